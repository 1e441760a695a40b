#!/usr/bin/env bash
# callora-sheets --serve killed (SIGKILL) at random moments of its work against a CUPS scheduler of
# the test's own: while it reads and draws a run, once the PDF is named, while it makes the job or
# sends the document, after the scheduler's answer. The FIFO is held open by the test and passed to
# the service as systemd passes it (descriptor 3, LISTEN_FDS, LISTEN_PID), so bytes not yet read
# wait in it. After every kill the service is started again; in the end every line of every run has
# been printed exactly once: none lost, none twice.
#   serve-kill.sh CALLORA_SHEETS [KILLS]
set -uo pipefail
sheets=$1 kills=${2:-30}
export CUPSD_LIFETIME=400
# shellcheck source=private-cupsd.sh
. "$(dirname "$0")/private-cupsd.sh"
command -v pdftotext >/dev/null || { echo "FAIL: pdftotext is missing (scripts/install-deps test installs it)"; exit 1; }

mkfifo "$scratch/printer"
exec 4<>"$scratch/printer"  # held open, as the socket unit holds it
spool=$scratch/sheets
# The service as systemd starts it, handed the FIFO as descriptor 3.
start() {  # log
  : >"$1"
  sh -c 'export LISTEN_PID=$$ LISTEN_FDS=1; exec "$0" "$@"' "$sheets" --serve "$scratch/printer" --spool "$spool" \
    --quiet-time 0.2 --retry 1 3<&4 4<&- 2>>"$1" &
  server=$!
  waitFor 300 grep -q serving "$1" || fail "callora-sheets did not start: $(cat "$1")"
}
# A run of two pages whose every line says which run and line it is.
run() {  # number
  for ((l = 1; l <= 120; ++l)); do
    printf '\x12\x0e    run %d line %d\r\n' "$1" "$l"
    [ $l -eq 60 ] && printf '\x0c\r\n'
  done
  printf '\x0c\r\n'
}
left() { compgen -G "$spool/outgoing/*" >/dev/null; }
settled() { ! left && [ -z "$(lpstat -o 2>/dev/null)" ]; }

for ((k = 1; k <= kills; ++k)); do
  start "$scratch/serve-$k.log"
  run "$k" >&4
  # A moment while the run is read and drawn (a quarter of the kills), or from the end of its quiet
  # time (0.2 s) to after the scheduler has answered.
  if [ $((RANDOM % 4)) -eq 0 ]; then pause=$((RANDOM % 20)); else pause=$((195 + RANDOM % 60)); fi
  sleep "0.$(printf '%03d' $pause)"
  kill -KILL "$server"
  wait "$server" 2>/dev/null
  server=
  # The next start takes up what was left: in the FIFO, in the spool folder, at the scheduler.
  start "$scratch/again-$k.log"
  waitFor 300 settled || fail "kill $k: not delivered after the restart: $(ls -A "$spool/outgoing"; lpstat -o; cat "$scratch/again-$k.log")"
  kill -TERM "$server"
  wait "$server" 2>/dev/null
  server=
done

# Every line of every run, in the documents the scheduler has (it keeps them) and the kept PDFs.
for document in "$scratch"/spool/d*-001 "$spool"/kept/*.pdf; do
  [ -f "$document" ] && pdftotext -layout "$document" - 2>/dev/null
done | tr -s ' ' | grep -o 'run [0-9]* line [0-9]*' | sort | uniq -c >"$scratch/lines"
expected=$((kills * 120))
got=$(wc -l <"$scratch/lines")
[ "$got" -eq $expected ] || fail "$got of the $expected lines were printed: $(awk '{ print $3 }' "$scratch/lines" | sort -un | tr '\n' ' ')"
twice=$(awk '$1 != 1' "$scratch/lines" | head -5)
[ -z "$twice" ] || fail "lines printed more than once: $twice"
# Where the kills fell, as the next start found it.
earlier=$(cat "$scratch"/again-*.log | grep -c "left by an earlier run")
already=$(cat "$scratch"/again-*.log | grep -c "already on")
before=$(grep -l "printed on cards as job" "$scratch"/serve-*.log | wc -l)
echo "$kills kills: $before runs printed before the kill, $earlier jobs left to the next start ($already of them found at the scheduler already)"
echo "$kills kills: $(ls "$scratch"/spool/d*-001 | wc -l) documents printed, $(ls "$spool/kept" | wc -l) kept"
exit $failed
