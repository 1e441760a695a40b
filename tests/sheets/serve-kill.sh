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
# The jobs the scheduler printed, as its page log has them: the documents of a job it cancelled or
# aborted (one made but never sent whole) stay in its spool folder too.
printedJobs() { awk '$1 == "cards" { print $3 }' "$scratch/log/page_log" 2>/dev/null | sort -un; }
document() { printf '%s/spool/d%05d-001' "$scratch" "$1"; }
# Whether a job after job `seen` printed the last line of run `k` (the rest of a run can still be in
# the FIFO when what the killed service had of it is printed).
runEnded() {
  local id
  for id in $(printedJobs); do
    [ "$id" -gt "$seen" ] || continue
    pdftotext -layout "$(document "$id")" - 2>/dev/null | tr -s ' ' | grep -qE "run $k line 120( |\$)" && return 0
  done
  return 1
}
settled() { ! left && [ -z "$(lpstat -o 2>/dev/null)" ] && runEnded; }

for ((k = 1; k <= kills; ++k)); do
  seen=$(printedJobs | tail -n 1)
  seen=${seen:-0}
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

# Every line of every run, in the documents of the jobs printed (the scheduler keeps them) and the
# kept PDFs.
for file in $(printedJobs | while read -r id; do document "$id"; echo; done) "$spool"/kept/*.pdf; do
  [ -f "$file" ] && pdftotext -layout "$file" - 2>/dev/null
done | tr -s ' ' | grep -o 'run [0-9]* line [0-9]*' | sort | uniq -c >"$scratch/lines"
expected=$((kills * 120))
got=$(wc -l <"$scratch/lines")
if [ "$got" -ne $expected ]; then
  short=$(awk '{ n[$3]++ } END { for (r in n) if (n[r] != 120) printf "run %d has %d of its lines; ", r, n[r] }' "$scratch/lines")
  fail "$got of the $expected lines were printed: $short"
  for r in $(awk '{ n[$3]++ } END { for (r in n) if (n[r] != 120) print r }' "$scratch/lines"); do
    echo "--- run $r:"
    cat "$scratch/serve-$r.log" "$scratch/again-$r.log"
  done
fi
twice=$(awk '$1 != 1' "$scratch/lines" | head -5)
if [ -n "$twice" ]; then
  fail "lines printed more than once: $twice"
  for r in $(awk '$1 != 1 { print $3 }' "$scratch/lines" | sort -un); do
    echo "--- run $r:"
    cat "$scratch/serve-$r.log" "$scratch/again-$r.log"
  done
fi
# Where the kills fell, as the next start found it.
earlier=$(cat "$scratch"/again-*.log | grep -c "left by an earlier run")
already=$(cat "$scratch"/again-*.log | grep -c "already on")
before=$(grep -l "printed on cards as job" "$scratch"/serve-*.log | wc -l)
echo "$kills kills: $before runs printed before the kill, $earlier jobs left to the next start ($already of them found at the scheduler already)"
echo "$kills kills: $(printedJobs | wc -l) jobs printed, $(ls "$scratch"/spool/d*-001 | wc -l) documents received, $(ls "$spool/kept" | wc -l) kept"
exit $failed
