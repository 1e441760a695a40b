#!/usr/bin/env bash
# Builds the Debian packages from a copy of the source tree as Debian builds them
# (dpkg-buildpackage), has lintian check them, checks what they hold, unpacks both into a scratch
# root, has the companion draw a card stream and plays a short run of the caller in a
# pseudo-terminal.
#   check-package.sh SOURCE_DIR
set -uo pipefail
source=$1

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

# The copy: the files git knows (tracked or new, not ignored), so no build directory comes along;
# from a tree that is not a git checkout, everything but the build directories.
tree=$scratch/callora
mkdir "$tree"
if git -C "$source" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  (cd "$source" && git ls-files -z --cached --others --exclude-standard |
    while IFS= read -r -d '' file; do [ -e "$file" ] && printf '%s\0' "$file"; done |
    tar --null -T - -cf -) | tar -C "$tree" -xf - || { echo "FAIL: copying the source tree"; exit 1; }
else
  tar -C "$source" --exclude='./build*' -cf - . | tar -C "$tree" -xf - ||
    { echo "FAIL: copying the source tree"; exit 1; }
fi

# The build, as Debian's own tools do it; the .debs land beside the tree.
if ! (cd "$tree" && DEB_BUILD_OPTIONS="parallel=$(nproc) noddebs" \
      dpkg-buildpackage -us -uc -b) >"$scratch/build.log" 2>&1; then
  tail -n 60 "$scratch/build.log"
  echo "FAIL: dpkg-buildpackage -us -uc -b"
  exit 1
fi
changes=("$scratch"/*.changes)
[ -f "${changes[0]}" ] || { echo "FAIL: dpkg-buildpackage made no .changes file"; exit 1; }

# lintian: no error and no warning, and none of the hardening tags that say Debian's build flags
# did not reach the compiler or the linker.
lintian --display-info --pedantic --fail-on none "${changes[0]}" >"$scratch/lintian.log" 2>&1
cat "$scratch/lintian.log"
grep -E '^[EW]: ' "$scratch/lintian.log" && fail "lintian reports errors or warnings"
grep -E '^[A-Z]: .* hardening-' "$scratch/lintian.log" && fail "the binaries lack Debian's hardening"

# The one package NAME_*.deb beside the tree.
debOf() {
  local found=("$scratch/$1"_*.deb)
  [ ${#found[@]} -eq 1 ] && [ -f "${found[0]}" ] || { echo "FAIL: expected one $1 .deb, found: ${found[*]}"; return 1; }
  printf '%s' "${found[0]}"
}
deb=$(debOf callora) || exit 1
sheetsDeb=$(debOf callora-sheets) || exit 1

# hasEntries DEB "MODE ./PATH"...: dpkg -c lists each of them.
hasEntries() {
  local deb=$1 entry
  shift
  dpkg -c "$deb" | awk '{print $1, $NF}' >"$scratch/contents"
  for entry; do
    grep -qxF -- "$entry" "$scratch/contents" || fail "dpkg -c $(basename "$deb") does not list \"$entry\""
  done
}
# dependsOn DEB PACKAGE...: Depends names each of them.
dependsOn() {
  local deb=$1 package depends names
  shift
  depends=$(dpkg-deb -f "$deb" Depends)
  names=$(tr ',' '\n' <<<"$depends" | sed -E 's/^ *//; s/ .*//')
  for package; do
    grep -qxF "$package" <<<"$names" || fail "$(basename "$deb"): Depends lacks $package: $depends"
  done
}

# The caller: the program where games go, the manual page gzipped in section 6, the terms of
# copying and the Debian changelog where Debian keeps them, nothing in a bin directory.
hasEntries "$deb" "-rwxr-xr-x ./usr/games/callora" "-rw-r--r-- ./usr/share/man/man6/callora.6.gz" \
           "-rw-r--r-- ./usr/share/doc/callora/copyright" \
           "-rw-r--r-- ./usr/share/doc/callora/changelog.Debian.gz"
grep -q '/bin/' "$scratch/contents" && fail "the callora package installs into a bin directory"
field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = callora ] || fail "Package is \"$(field Package)\""
[ "$(field Section)" = games ] || fail "Section is \"$(field Section)\""
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
[ "$(field Suggests)" = callora-sheets ] || fail "callora suggests \"$(field Suggests)\", not callora-sheets"
dependsOn "$deb" libc6 libstdc++6 libncursesw6 libtinfo6

# The companion: its program, manual page, service and the tmpfiles.d entry for its keep folder, its own
# copy of the terms, and the libraries it draws and prints with.
hasEntries "$sheetsDeb" "-rwxr-xr-x ./usr/bin/callora-sheets" \
           "-rw-r--r-- ./usr/share/man/man1/callora-sheets.1.gz" \
           "-rw-r--r-- ./lib/systemd/system/callora-sheets.service" \
           "-rw-r--r-- ./usr/lib/tmpfiles.d/callora-sheets.conf" \
           "-rw-r--r-- ./usr/share/doc/callora-sheets/copyright"
dependsOn "$sheetsDeb" libc6 libstdc++6 libcairo2 libcups2 libpaper1 fonts-dejavu-core

# The unpacked files.
root=$scratch/root
for package in "$deb" "$sheetsDeb"; do
  dpkg -x "$package" "$root" || { echo "FAIL: dpkg -x $package"; exit 1; }
done
cmp -s "$root/usr/share/doc/callora/copyright" "$root/usr/share/doc/callora-sheets/copyright" ||
  fail "the two packages' copyright files differ"
callora=$root/usr/games/callora
manual=$root/usr/share/man/man6/callora.6.gz
gzip -t "$manual" || fail "the manual page is not a sound gzip file"
# gzip -n leaves no name and no time stamp in the header (bytes 4 to 7 are the time, flag 8 a name).
header=$(od -An -tx1 -N8 "$manual" | tr -d ' \n')
[ "${header:6:10}" = "0000000000" ] || fail "the manual page's gzip header keeps a name or a time: $header"
# The installed manual page's FILES section lists the printer devices of the package build, in
# their order, and each of them is compiled into the installed program.
built=$(sed -n 's/^CALLORA_PRINTER_DEVICE:[A-Z]*=//p' "$tree"/obj-*/CMakeCache.txt | tr ';' '\n')
files=$(zcat "$manual" | sed -n '/^\.SH FILES/,/^\.SH /p' | sed -n 's/^\.I //p' | sed 's/\\-/-/g')
[ -n "$built" ] && [ "$files" = "$built" ] ||
  fail "the installed manual page lists the printer devices \"${files//$'\n'/ }\", not \"${built//$'\n'/ }\""
for device in $files; do
  grep -qaF -- "$device" "$callora" || fail "the manual page names $device, the program does not"
done

# The terms of copying: the licence of the source tree, word for word, in the machine-readable
# copyright file.
copyright=$root/usr/share/doc/callora/copyright
head -n 1 "$copyright" | grep -qxF "Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/" ||
  fail "the copyright file is not in the machine-readable format"
licence=$(awk '/^License: CALLORA$/ { inside = 1; next } inside && !/^ / { inside = 0 }
               inside { sub(/^ /, ""); if ($0 == ".") $0 = ""; print }' "$copyright" | tr -s ' \n' ' ')
[ -n "$licence" ] && [ "$licence" = "$(tr -s ' \n' ' ' <"$source/LICENSE")" ] ||
  fail "the copyright file's licence CALLORA is not the text of LICENSE"

# Installing the companion enables no service: its postinst, run against the scratch root
# (DPKG_ROOT) with systemctl, deb-systemd-invoke and systemd-tmpfiles only noting what they are
# asked, leaves no link to its unit.
if command -v deb-systemd-helper >/dev/null; then
  mkdir -p "$scratch/control" "$scratch/shims"
  dpkg-deb -e "$sheetsDeb" "$scratch/control"
  for tool in systemctl deb-systemd-invoke systemd-tmpfiles; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$scratch/calls" >"$scratch/shims/$tool"
    chmod +x "$scratch/shims/$tool"
  done
  DPKG_MAINTSCRIPT_PACKAGE=callora-sheets DPKG_MAINTSCRIPT_NAME=postinst DPKG_ROOT=$root \
    PATH="$scratch/shims:$PATH" sh "$scratch/control/postinst" configure "" >"$scratch/postinst.log" 2>&1 ||
    fail "the companion's postinst failed: $(cat "$scratch/postinst.log")"
  [ -d "$root/var/lib/systemd/deb-systemd-helper-enabled" ] ||
    fail "the companion's postinst did not reach deb-systemd-helper: $(cat "$scratch/postinst.log")"
  links=$(find "$root/etc/systemd" -name callora-sheets.service 2>/dev/null)
  [ -z "$links" ] || fail "installing callora-sheets enables its service: $links"
fi
grep -qxF "ExecStart=/usr/bin/callora-sheets --serve /run/callora/printer --keep /var/spool/callora-sheets" \
  "$root/lib/systemd/system/callora-sheets.service" || fail "the unit does not start /usr/bin/callora-sheets"

# The unpacked companion draws a card stream (one line and a form feed) as a PDF of one page.
printf 'B  I  N  G  O\r\n\f' | "$root/usr/bin/callora-sheets" --paper=a4 --output="$scratch/sheet.pdf" ||
  fail "the unpacked callora-sheets failed on a card stream"
if command -v pdfinfo >/dev/null; then
  pdfinfo "$scratch/sheet.pdf" 2>&1 | grep -qE '^Pages: +1$' || fail "callora-sheets did not make a PDF of one page"
else
  [ "$(head -c 5 "$scratch/sheet.pdf" 2>/dev/null)" = "%PDF-" ] || fail "callora-sheets did not make a PDF"
fi

# The caller, not on a terminal: a message and status 1, nothing drawn.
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
