#!/usr/bin/env bash
# Builds the .deb from a built tree, checks what it holds and what it depends on, unpacks it into a
# scratch root and plays a short run of the unpacked program in a pseudo-terminal.
#   check-package.sh BUILD_DIR PRINTER_DEVICE...
set -uo pipefail
build=$1
shift
devices=("$@")

scratch=$(mktemp -d)
runner=
cleanup() {
  exec 3>&- 2>/dev/null
  [ -n "$runner" ] && kill "$runner" 2>/dev/null && wait "$runner" 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT

failed=0 terminalFailed=0
fail() { echo "FAIL: $*"; failed=1; }
failOnTerminal() { fail "$@"; terminalFailed=1; }

# The package.
if ! cpack -G DEB --config "$build/CPackConfig.cmake" -B "$scratch/out" >"$scratch/cpack.log" 2>&1; then
  cat "$scratch/cpack.log"
  echo "FAIL: cpack -G DEB"
  exit 1
fi
debs=("$scratch"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}

# Its contents: the program where games go, the manual page gzipped in section 6, nothing in bin.
dpkg -c "$deb" | awk '{print $1, $NF}' >"$scratch/contents"
for entry in "-rwxr-xr-x ./usr/games/callora" "-rw-r--r-- ./usr/share/man/man6/callora.6.gz"; do
  grep -qxF -- "$entry" "$scratch/contents" || fail "dpkg -c does not list \"$entry\""
done
grep -q '/bin/' "$scratch/contents" && fail "the package installs into a bin directory"

# Its control fields.
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = callora ] || fail "Package is \"$(field Package)\""
[ "$(field Section)" = games ] || fail "Section is \"$(field Section)\""
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
depends=$(field Depends)
names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/ .*//')
for library in libc6 libstdc++6 libncursesw6 libtinfo6; do
  grep -qxF "$library" <<<"$names" || fail "Depends lacks $library: $depends"
done

# The unpacked files.
root=$scratch/root
dpkg -x "$deb" "$root" || { echo "FAIL: dpkg -x"; exit 1; }
callora=$root/usr/games/callora
manual=$root/usr/share/man/man6/callora.6.gz
gzip -t "$manual" || fail "the manual page is not a sound gzip file"
# gzip -n leaves no name and no time stamp in the header (bytes 4 to 7 are the time, flag 8 a name).
header=$(od -An -tx1 -N8 "$manual" | tr -d ' \n')
[ "${header:6:10}" = "0000000000" ] || fail "the manual page's gzip header keeps a name or a time: $header"
# Its FILES section lists the printer devices of the build, in their order.
files=$(zcat "$manual" | sed -n '/^\.SH FILES/,/^\.SH /p' | sed -n 's/^\.I //p' | sed 's/\\-/-/g')
[ "$files" = "$(printf '%s\n' "${devices[@]}")" ] ||
  fail "the installed manual page lists the printer devices \"${files//$'\n'/ }\", not \"${devices[*]}\""

# Not on a terminal: a message and status 1, nothing drawn.
"$callora" </dev/null >"$scratch/notty.out" 2>"$scratch/notty.err"
status=$?
[ $status -eq 1 ] || fail "without a terminal the status is $status, not 1"
grep -q "must be a terminal" "$scratch/notty.err" || fail "without a terminal: $(cat "$scratch/notty.err")"
[ -s "$scratch/notty.out" ] && fail "without a terminal something was written to standard output"

# On a terminal of 80 by 25: the notice comes up; then no instructions, no graphics, plain printer,
# end the game and decline another one, and the run ends with status 0.
mkfifo "$scratch/keys"
(
  export TERM=xterm LC_ALL=C.UTF-8
  exec timeout -k 1 8 script -qefc "stty rows 25 cols 80; exec '$callora'" /dev/null \
    <"$scratch/keys" >"$scratch/screen" 2>&1
) &
runner=$!
exec 3>"$scratch/keys"

waitFor() {  # text, tenths of a second
  for ((i = 0; i < $2; ++i)); do
    grep -qF -- "$1" "$scratch/screen" 2>/dev/null && return 0
    sleep 0.1
  done
  return 1
}
if waitFor "N O T I C E" 50; then
  printf 'nnnEn' >&3
  waitFor "PLAY ANOTHER GAME (Y/N)?" 50 || failOnTerminal "the end-of-game question did not come up"
  wait "$runner"
  status=$?
  runner=
  [ $status -eq 0 ] || failOnTerminal "the run ended with status $status, not 0"
else
  failOnTerminal "the notice screen did not come up"
fi
exec 3>&-
if [ $terminalFailed -ne 0 ]; then
  echo "--- what the terminal showed:"
  cat -v "$scratch/screen" | head -c 4000
  echo
fi
exit $failed
