#!/usr/bin/env bash
# What `cmake --install` puts in place for callora-sheets: the program in bin, its manual page in
# section 1, a socket unit that holds the printer FIFO for group lp and a service unit that names the
# installed program and is handed that FIFO, both as systemd-analyze verify has them, a tmpfiles.d
# entry for the keep folder and a sysusers.d entry for the service's user. The manual page renders
# without a groff warning.
#   serve-install.sh BUILD_DIR MANUAL_PAGE
set -uo pipefail
build=$1 manual=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failed=0
fail() { echo "FAIL: $*"; failed=1; }

warnings=$(groff -man -Tutf8 -ww -z "$manual" 2>&1) || fail "groff failed on $manual"
[ -z "$warnings" ] || fail "groff -man -Tutf8 -ww: $warnings"

prefix=$scratch/prefix
cmake --install "$build" --prefix "$prefix" >"$scratch/install.log" 2>&1 || { cat "$scratch/install.log"; exit 1; }
for file in bin/callora-sheets share/man/man1/callora-sheets.1.gz lib/systemd/system/callora-sheets.service \
            lib/systemd/system/callora-sheets.socket lib/tmpfiles.d/callora-sheets.conf \
            lib/sysusers.d/callora-sheets.conf; do
  [ -f "$prefix/$file" ] || fail "not installed: $file"
done
[ -x "$prefix/bin/callora-sheets" ] || fail "bin/callora-sheets is not executable"
unit=$prefix/lib/systemd/system/callora-sheets.service
grep -qxF "ExecStart=$prefix/bin/callora-sheets --serve /run/callora/printer --spool /var/spool/callora-sheets --cards /var/lib/callora-sheets/cards.sqlite" "$unit" ||
  fail "the unit does not start the installed program: $(grep ExecStart "$unit")"
grep -qxF "StateDirectory=callora-sheets" "$unit" || fail "the unit has no state directory for its card store"
grep -qF "systemd-tmpfiles --create $prefix/lib/tmpfiles.d/callora-sheets.conf" "$unit" ||
  fail "the unit does not make its keep folder from the installed tmpfiles.d entry"
# The service runs as the user of its sysusers.d entry, not as a dynamic user, whose state folder
# systemd would hide from everyone but root: its card store is for anyone to read. It keeps the
# protections a dynamic user brings.
for line in Requires=callora-sheets.socket MemoryMax=128M TimeoutStopSec=45 Also=callora-sheets.socket \
            User=_callora-sheets Group=_callora-sheets SupplementaryGroups=lp StateDirectoryMode=0755 \
            ProtectSystem=strict ProtectHome=yes PrivateTmp=yes RemoveIPC=yes NoNewPrivileges=yes \
            RestrictSUIDSGID=yes; do
  grep -qxF -- "$line" "$unit" || fail "the unit lacks: $line"
done
grep -q '^DynamicUser=' "$unit" && fail "the unit runs as a dynamic user"
grep -qxF 'u _callora-sheets - "CALLORA card sheets" -' "$prefix/lib/sysusers.d/callora-sheets.conf" &&
  grep -qxF 'm _callora-sheets lp' "$prefix/lib/sysusers.d/callora-sheets.conf" ||
  fail "the sysusers.d entry does not make the user _callora-sheets in group lp"
# The service neither makes nor removes the FIFO: a restart must leave it open.
grep -qE '^(RuntimeDirectory=callora$|ExecStartPre=.*(mkfifo|chgrp))' "$unit" &&
  fail "the service makes its own FIFO: $(grep -E 'RuntimeDirectory|mkfifo|chgrp' "$unit")"
socket=$prefix/lib/systemd/system/callora-sheets.socket
for line in ListenFIFO=/run/callora/printer SocketMode=0660 SocketGroup=lp WantedBy=sockets.target; do
  grep -qxF -- "$line" "$socket" || fail "the socket unit lacks: $line"
done
if command -v systemd-analyze >/dev/null; then
  verified=$(systemd-analyze verify --man=no "$socket" "$unit" 2>&1) || fail "systemd-analyze verify: $verified"
  [ -z "$verified" ] || fail "systemd-analyze verify warns: $verified"
fi

# The tmpfiles.d entry, applied to a scratch root that knows the group lp. It makes no printer FIFO:
# one that outlives the service would stop callora's printing on /dev/lp0.
if command -v systemd-tmpfiles >/dev/null && [ "$(id -u)" -eq 0 ] && getent group lp >/dev/null; then
  root=$scratch/root
  mkdir -p "$root/etc" "$root/run" "$root/var/spool"
  getent passwd >"$root/etc/passwd"
  getent group >"$root/etc/group"
  systemd-tmpfiles --create --root="$root" "$prefix/lib/tmpfiles.d/callora-sheets.conf" || fail "systemd-tmpfiles --create"
  [ -e "$root/run/callora/printer" ] && fail "tmpfiles.d made a printer FIFO that outlives the service"
  for folder in "" /outgoing /kept; do
    [ "$(stat -c '%F %a %U %G' "$root/var/spool/callora-sheets$folder" 2>&1)" = "directory 2770 root lp" ] ||
      fail "the spool folder$folder is: $(stat -c '%F %a %U %G' "$root/var/spool/callora-sheets$folder" 2>&1)"
  done
fi
exit $failed
