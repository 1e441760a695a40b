# A CUPS scheduler of the test's own, for the callora-sheets tests that source this file: a private
# configuration, a private domain socket and no network listener, with raw queues whose device is a
# file (cards, the default; letter, with Letter as its media; closed, not accepting jobs). It sets
# scratch (the test's folder, removed at the end), scheduler (its pid), server (the pid of the
# callora-sheets the test runs, ended at the end), CUPS_SERVER, and the helpers fail, waitFor and
# bounded; `failed` is 1 once a check has failed. Exit status 77 when cupsd is not installed.
cupsd=$(command -v cupsd || echo /usr/sbin/cupsd)
[ -x "$cupsd" ] || { echo "SKIP: cupsd is not installed (scripts/install-deps test installs it)"; exit 77; }
for tool in lpstat pdfinfo; do
  command -v $tool >/dev/null || { echo "FAIL: $tool is missing (scripts/install-deps test installs it)"; exit 1; }
done

scratch=$(mktemp -d)
scheduler= server=
cleanup() {
  exec 3>&- 2>/dev/null
  for pid in $server $scheduler; do kill -TERM "$pid" 2>/dev/null; kill -CONT "$pid" 2>/dev/null; done
  wait 2>/dev/null
  # A file system a test mounted in its folder goes with it.
  findmnt -rn -o TARGET | grep "^$scratch/" | xargs -r umount -l 2>/dev/null
  rm -rf "$scratch"
}
trap cleanup EXIT
trap 'exit 1' INT TERM HUP PIPE
# The scheduler ends by itself after this long, even if the test is killed. The bound is far beyond
# any wait of the test, so a slow step is never cut short by it. The test ends each callora-sheets
# it starts itself.
bounded=(timeout -k 60 "${CUPSD_LIFETIME:-80}")
failed=0
fail() { echo "FAIL: $*"; failed=1; }
waitFor() {  # tenths of a second, command...
  local tenths=$1
  shift
  for ((i = 0; i < tenths; ++i)); do
    "$@" && return 0
    sleep 0.1
  done
  return 1
}

# The scheduler. Run by root it keeps its default user for filters; run by anyone else it runs as
# that user. The queues are written before it starts, so no administration rights are needed.
mkdir -p "$scratch"/{etc,spool,cache,state,tmp,log,keep}
cat >"$scratch/etc/cupsd.conf" <<END
Listen $scratch/cups.sock
Browsing No
WebInterface No
PreserveJobFiles Yes
LogLevel warn
END
{
  echo "ServerRoot $scratch/etc"
  for dir in RequestRoot:spool CacheDir:cache StateDir:state TempDir:tmp; do
    echo "${dir%%:*} $scratch/${dir#*:}"
  done
  for log in ErrorLog:error_log AccessLog:access_log PageLog:page_log; do
    echo "${log%%:*} $scratch/log/${log#*:}"
  done
  echo "FileDevice Yes"
  if [ "$(id -u)" -ne 0 ]; then
    echo "User $(id -un)"
    echo "Group $(id -gn)"
  fi
  echo "SystemGroup $(id -gn)"
} >"$scratch/etc/cups-files.conf"
cat >"$scratch/etc/printers.conf" <<END
<DefaultPrinter cards>
DeviceURI file:$scratch/cards.out
State Idle
Accepting Yes
Shared No
</DefaultPrinter>
<Printer letter>
DeviceURI file:$scratch/letter.out
State Idle
Accepting Yes
Shared No
Option media na_letter_8.5x11in
</Printer>
<Printer closed>
DeviceURI file:$scratch/closed.out
State Idle
Accepting No
Shared No
</Printer>
END

export CUPS_SERVER=$scratch/cups.sock HOME=$scratch PAPERSIZE=a4
unset PRINTER LPDEST
"${bounded[@]}" "$cupsd" -f -c "$scratch/etc/cupsd.conf" -s "$scratch/etc/cups-files.conf" >"$scratch/log/cupsd.out" 2>&1 &
scheduler=$!
if ! waitFor 300 lpstat -r >/dev/null 2>&1; then
  echo "FAIL: the scheduler did not start"
  cat "$scratch/log/cupsd.out" "$scratch/log/error_log" 2>/dev/null
  exit 1
fi

