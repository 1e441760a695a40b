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
hallDeb=$(debOf callora-hall) || exit 1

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
# Terms that allow no change and no fee are not free by the DFSG: the archive area is non-free, for
# the caller and for the companions built from the same source alike.
[ "$(field Section)" = non-free/games ] || fail "Section is \"$(field Section)\""
for companion in "$sheetsDeb" "$hallDeb"; do
  area=$(dpkg-deb -f "$companion" Section)
  [ "${area%%/*}" = non-free ] || fail "$(basename "$companion") is in Section \"$area\", not in non-free"
done
grep -q "not free software by the DFSG" "$tree/debian/copyright" || fail "debian/copyright does not say why it is non-free"
[ -n "$(field Maintainer)" ] || fail "no Maintainer"
[ -n "$(field Description)" ] || fail "no Description"
[ "$(field Suggests)" = callora-sheets ] || fail "callora suggests \"$(field Suggests)\", not callora-sheets"
dependsOn "$deb" libc6 libstdc++6 libtinfo6

# The companion: its program, manual page, service, the tmpfiles.d entry for its keep folder and the
# sysusers.d entry for its user, its own copy of the terms, the libraries it draws and prints with,
# and what makes its user.
hasEntries "$sheetsDeb" "-rwxr-xr-x ./usr/bin/callora-sheets" \
           "-rw-r--r-- ./usr/share/man/man1/callora-sheets.1.gz" \
           "-rw-r--r-- ./lib/systemd/system/callora-sheets.service" \
           "-rw-r--r-- ./lib/systemd/system/callora-sheets.socket" \
           "-rw-r--r-- ./usr/lib/tmpfiles.d/callora-sheets.conf" \
           "-rw-r--r-- ./usr/lib/sysusers.d/callora-sheets.conf" \
           "-rw-r--r-- ./usr/share/doc/callora-sheets/copyright"
dependsOn "$sheetsDeb" libc6 libstdc++6 libcairo2 libcups2 libpaper1 libsqlite3-0 fonts-dejavu-core systemd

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
# (DPKG_ROOT) with systemctl, deb-systemd-invoke, systemd-tmpfiles and systemd-sysusers only noting
# what they are asked, leaves no link to its unit; it asks for the service's user in that root.
if command -v deb-systemd-helper >/dev/null; then
  mkdir -p "$scratch/control" "$scratch/shims"
  dpkg-deb -e "$sheetsDeb" "$scratch/control"
  for tool in systemctl deb-systemd-invoke systemd-tmpfiles systemd-sysusers; do
    printf '#!/bin/sh\necho "%s $*" >>"%s"\n' "$tool" "$scratch/calls" >"$scratch/shims/$tool"
    chmod +x "$scratch/shims/$tool"
  done
  DPKG_MAINTSCRIPT_PACKAGE=callora-sheets DPKG_MAINTSCRIPT_NAME=postinst DPKG_ROOT=$root \
    PATH="$scratch/shims:$PATH" sh "$scratch/control/postinst" configure "" >"$scratch/postinst.log" 2>&1 ||
    fail "the companion's postinst failed: $(cat "$scratch/postinst.log")"
  [ -d "$root/var/lib/systemd/deb-systemd-helper-enabled" ] ||
    fail "the companion's postinst did not reach deb-systemd-helper: $(cat "$scratch/postinst.log")"
  links=$(find "$root/etc/systemd" -name 'callora-sheets.s*' 2>/dev/null)
  [ -z "$links" ] || fail "installing callora-sheets enables its service: $links"
  grep -qxF "systemd-sysusers --root=$root callora-sheets.conf" "$scratch/calls" ||
    fail "the companion's postinst does not make its user: $(cat "$scratch/calls")"
fi
grep -qxF "ExecStart=/usr/bin/callora-sheets --serve /run/callora/printer --spool /var/spool/callora-sheets --cards /var/lib/callora-sheets/cards.sqlite" \
  "$root/lib/systemd/system/callora-sheets.service" || fail "the unit does not start /usr/bin/callora-sheets"

# Installed and purged: the companion leaves nothing behind. A scratch root with a dpkg database
# of its own and the folders a Debian system has, the maintainer scripts run against it
# (DPKG_ROOT), systemctl and deb-systemd-invoke only noting what they are asked, the real
# systemd-tmpfiles making the keep folder and the real systemd-sysusers the service's user, in group
# lp. Its files before the install and after the purge are the same, but for dpkg's own database:
# the card store the service made goes too; the user stays, as system users do. A keep folder that
# holds cards stays, and the purge says so.
if command -v systemd-tmpfiles >/dev/null && command -v systemd-sysusers >/dev/null &&
   command -v deb-systemd-helper >/dev/null; then
  system=$scratch/system
  mkdir -p "$system/var/lib/dpkg/info" "$system/var/lib/dpkg/updates" "$system/var/spool" \
    "$system/var/lib/systemd" "$system/etc" "$scratch/noop"
  : >"$system/var/lib/dpkg/status"
  # The user and group files as a Debian system has them, with the backups and the lock that
  # changing them leaves.
  cp /etc/passwd /etc/group "$system/etc/"
  for file in shadow gshadow passwd- group- shadow- gshadow- .pwd.lock; do
    [ -f "/etc/$file" ] && cp -p "/etc/$file" "$system/etc/"
  done
  for tool in systemctl deb-systemd-invoke; do
    printf '#!/bin/sh\nexit 0\n' >"$scratch/noop/$tool"
    chmod +x "$scratch/noop/$tool"
  done
  systemFiles() { (cd "$system" && find . -path ./var/lib/dpkg -prune -o -print | sort); }
  # dpkg's log of what it did goes into the scratch folder, not into the host's /var/log/dpkg.log.
  dpkgIn() {
    PATH="$scratch/noop:$PATH" dpkg --root="$system" --log="$scratch/dpkg-actions.log" --force-script-chrootless \
      --force-depends "$@"
  }
  systemFiles >"$scratch/files-before"
  for kept in no yes; do
    dpkgIn -i "$sheetsDeb" >"$scratch/dpkg.log" 2>&1 || fail "dpkg -i callora-sheets: $(tail -n 5 "$scratch/dpkg.log")"
    [ -d "$system/var/spool/callora-sheets" ] || fail "installing callora-sheets made no keep folder"
    user=$(grep '^_callora-sheets:' "$system/etc/passwd")
    [ -n "$user" ] || fail "installing callora-sheets made no user _callora-sheets: $(tail -n 3 "$system/etc/passwd")"
    grep -qE '^lp:[^:]*:[^:]*:(.*,)?_callora-sheets(,.*)?$' "$system/etc/group" ||
      fail "the user _callora-sheets is not in group lp: $(grep '^lp:' "$system/etc/group")"
    shell=${user##*:}
    [ "$shell" = /usr/sbin/nologin ] || [ "$shell" = /sbin/nologin ] || fail "the user _callora-sheets may log in: $user"
    # The store as the service leaves it.
    mkdir -p "$system/var/lib/callora-sheets"
    : >"$system/var/lib/callora-sheets/cards.sqlite"
    : >"$system/var/lib/callora-sheets/cards.sqlite-wal"
    : >"$system/var/lib/callora-sheets/cards.sqlite-shm"
    [ $kept = yes ] && : >"$system/var/spool/callora-sheets/kept/cards-20261221-193012.pdf"
    dpkgIn --purge callora-sheets >"$scratch/dpkg.log" 2>&1 || fail "dpkg --purge callora-sheets: $(tail -n 5 "$scratch/dpkg.log")"
    [ -e "$system/var/lib/callora-sheets" ] && fail "purging callora-sheets leaves its card store"
    if [ $kept = no ]; then
      systemFiles >"$scratch/files-after"
      diff "$scratch/files-before" "$scratch/files-after" >"$scratch/files-diff" ||
        fail "purging callora-sheets leaves files behind: $(cat "$scratch/files-diff")"
    else
      [ -f "$system/var/spool/callora-sheets/kept/cards-20261221-193012.pdf" ] ||
        fail "purging callora-sheets took a keep folder with cards in it"
      grep -q "/var/spool/callora-sheets still holds kept cards" "$scratch/dpkg.log" ||
        fail "the purge does not say that the keep folder with cards stays: $(cat "$scratch/dpkg.log")"
    fi
  done
else
  echo "SKIP: install and purge: systemd-tmpfiles, systemd-sysusers or deb-systemd-helper is missing"
fi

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
  exec timeout -k 5 60 script -qefc "stty rows 25 cols 80; exec '$callora'" /dev/null \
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
if waitFor "N O T I C E" 300; then
  printf 'nnnEn' >&3
  waitFor "PLAY ANOTHER GAME (Y/N)?" 300 || failOnTerminal "the end-of-game question did not come up"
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

# ---- callora-hall --------------------------------------------------------------------------------
# Its program, manual page, terms and nginx example, and the libraries it plays the game, serves and
# publishes with. Unpacked, it plays the game in a pseudo-terminal, serves the page on a free port,
# and ends with the game, as the caller does.
hasEntries "$hallDeb" "-rwxr-xr-x ./usr/bin/callora-hall" \
           "-rw-r--r-- ./usr/share/man/man1/callora-hall.1.gz" \
           "-rw-r--r-- ./usr/share/doc/callora-hall/copyright" \
           "-rw-r--r-- ./usr/share/doc/callora-hall/examples/callora-hall.conf"
dependsOn "$hallDeb" libc6 libstdc++6 libmicrohttpd12 libtinfo6 libcurl4 libsqlite3-0
dpkg -x "$hallDeb" "$root" || { echo "FAIL: dpkg -x $hallDeb"; exit 1; }
mkfifo "$scratch/hallkeys"
(
  export TERM=xterm LC_ALL=C.UTF-8
  exec timeout -k 5 60 script -qefc "stty rows 25 cols 80; exec '$root/usr/bin/callora-hall' --listen 127.0.0.1:0 2>'$scratch/hall.log'" \
    /dev/null <"$scratch/hallkeys" >"$scratch/hallscreen" 2>&1
) &
runner=$!
exec 3>"$scratch/hallkeys"
hallPort=
for ((i = 0; i < 300; ++i)); do
  hallPort=$(sed -n 's/^callora-hall: listening on 127\.0\.0\.1:\([0-9]*\)$/\1/p' "$scratch/hall.log" 2>/dev/null)
  [ -n "$hallPort" ] && break
  sleep 0.1
done
if [ -z "$hallPort" ]; then
  fail "the unpacked callora-hall did not say where it listens: $(cat "$scratch/hall.log" 2>/dev/null)"
else
  if exec 5<>"/dev/tcp/127.0.0.1/$hallPort"; then
    printf 'GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n' >&5
    timeout 30 cat <&5 >"$scratch/hallpage"
    exec 5<&-
  fi
  head -n 1 "$scratch/hallpage" | grep -q '^HTTP/1.1 200' || fail "the page was not served: $(head -c 300 "$scratch/hallpage")"
  grep -qF 'data-number="75" data-called="false"' "$scratch/hallpage" || fail "the page has no board"
  for ((i = 0; i < 300; ++i)); do grep -qF "N O T I C E" "$scratch/hallscreen" && break; sleep 0.1; done
  grep -qF "N O T I C E" "$scratch/hallscreen" || fail "the caller's notice did not come in callora-hall"
  printf 'nnnEn' >&3
  wait "$runner"
  status=$?
  runner=
  [ $status -eq 0 ] || fail "callora-hall ended with status $status, not the caller's 0"
fi
exec 3>&-
# ---- end of callora-hall -------------------------------------------------------------------------
exit $failed
