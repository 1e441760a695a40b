#!/usr/bin/env bash
# Both guards of the layers' order refuse an include that goes up:
# - scripts/check-layers, run over a copy of the sources in which a lower folder includes a higher
#   one (console/ including flow/), the printer includes the terminal beside it, and callora-sheets
#   includes a caller folder other than cp437/, fails and names all three files;
# - the build: a file compiled as the console library compiles it (its compile command in
#   BUILD_DIR's compile_commands.json) finds its own folder's header but not one of flow/, and one
#   compiled as the printer library compiles it finds none of terminal/.
#   check-layers-refuses.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
source=$1
build=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

# -- scripts/check-layers over a copy with two includes against the order
copy=$scratch/tree
mkdir -p "$copy/scripts"
cp "$source/scripts/check-layers" "$copy/scripts/"
cp -r "$source/src" "$source/sheets" "$copy/"
"$copy/scripts/check-layers" >"$scratch/clean.out" 2>&1 ||
  fail "check-layers refuses the sources as they are: $(cat "$scratch/clean.out")"
printf '#include "flow/ProgramLoop.h"\n' >>"$copy/src/console/Screen.h"
printf '#include "board/BoardScreen.h"\n' >>"$copy/sheets/Paper.h"
printf '#include "terminal/TerminalSession.h"\n' >>"$copy/src/printer/PrinterPort.h"
if "$copy/scripts/check-layers" >"$scratch/wrong.out" 2>&1; then
  fail "check-layers passed sources in which console/ includes flow/"
fi
grep -q '^src/printer/PrinterPort.h: includes terminal/' "$scratch/wrong.out" ||
  fail "check-layers does not name src/printer/PrinterPort.h"
grep -q '^src/console/Screen.h: includes flow/' "$scratch/wrong.out" ||
  fail "check-layers does not name src/console/Screen.h"
grep -q '^sheets/Paper.h: includes board/' "$scratch/wrong.out" ||
  fail "check-layers does not name sheets/Paper.h"

# -- the build's include paths: the compile command without its source, output and dependency files,
# as scripts/tidy takes it apart.
# refuses SOURCE OWN_HEADER FOREIGN_HEADER: a file compiled as SOURCE's library compiles it finds
# OWN_HEADER and not FOREIGN_HEADER.
refuses() {
  local command directory arguments
  command=$(python3 -B - "$source/scripts/tidy" "$build/compile_commands.json" "$source/$1" <<'EOF'
import importlib.machinery, importlib.util, json, shlex, sys
loader = importlib.machinery.SourceFileLoader("tidy", sys.argv[1])
tidy = importlib.util.module_from_spec(importlib.util.spec_from_loader("tidy", loader))
loader.exec_module(tidy)
for entry in json.load(open(sys.argv[2])):
    if entry["file"] == sys.argv[3]:
        print(entry["directory"])
        print(shlex.join([shlex.split(entry["command"])[0], *tidy.compile_arguments(entry)]))
        break
EOF
  )
  directory=$(sed -n 1p <<<"$command")
  arguments=$(sed -n 2p <<<"$command")
  if [ -z "$arguments" ]; then
    fail "no compile command for $1 in $build/compile_commands.json"
    return
  fi
  printf '#include "%s"\n' "$2" >"$scratch/own.cpp"
  printf '#include "%s"\n' "$3" >"$scratch/foreign.cpp"
  (cd "$directory" && eval "$arguments -fsyntax-only $scratch/own.cpp") >"$scratch/compile.out" 2>&1 ||
    fail "$1: its library's own header does not compile: $(cat "$scratch/compile.out")"
  if (cd "$directory" && eval "$arguments -fsyntax-only $scratch/foreign.cpp") >"$scratch/compile.out" 2>&1; then
    fail "a file compiled as $1 compiles with an include of $3"
  elif ! grep -q "$3: No such file" "$scratch/compile.out"; then
    fail "the include of $3 failed for another reason: $(cat "$scratch/compile.out")"
  fi
}
refuses src/console/TextConsole.cpp console/Screen.h flow/ProgramLoop.h
refuses src/printer/PrinterPort.cpp printer/PrinterPort.h terminal/TerminalSession.h
[ $failed -eq 0 ] && echo "check-layers and the build both refuse an include against the order"
exit $failed
