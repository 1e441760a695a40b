#!/usr/bin/env bash
# callora-sheets --serve against a real CUPS scheduler of the test's own: a private configuration,
# a private domain socket and no network listener, with raw queues whose device is a file. One
# writer keeps the FIFO open and prints two runs with a pause between them: two jobs must reach the
# scheduler, each one PDF with its pages. Jobs the spooler refuses go to the keep folder, with the
# true reason; a job for a scheduler that is not there waits in the spool folder and is delivered
# at the next start. The machine is set to A4: a Letter queue still gets Letter pages. A scheduler
# that hangs (stopped with SIGSTOP) neither keeps the service from stopping nor loses a job, and
# the next start prints each of its jobs once.
#   serve-cups.sh CALLORA_SHEETS
# Exit status 77 when cupsd is not installed.
set -uo pipefail
sheets=$1

# shellcheck source=private-cupsd.sh
. "$(dirname "$0")/private-cupsd.sh"

# A page of the card stream: double-width lines, then a form feed with its line end.
page() { for ((l = 0; l < 60; ++l)); do printf '\x12\x0e    line %d\r\n' "$l"; done; printf '\x0c\r\n'; }
completed() { lpstat -W completed -o 2>/dev/null | grep -c "^$1-"; }
queueEmpty() { [ -z "$(lpstat -o 2>/dev/null)" ]; }  # no job of the scheduler's still to print
completedAtLeast() { [ "$(completed "$1")" -ge "$2" ]; }
serve() {  # log, options...
  local log=$1
  shift
  : >"$log"
  "$sheets" --serve "$scratch/printer" --spool "$scratch/sheets" --quiet-time 0.2 --retry 60 "$@" 2>"$log" &
  server=$!
  waitFor 300 grep -q serving "$log" || fail "callora-sheets did not start: $(cat "$log")"
}
# Where each thread of a process and of its children waits: state and kernel wait channel, then the
# stacks where gdb is there (and the process not traced already).
threadsOf() {  # pid
  local pid task
  for pid in "$1" $(ps -o pid= --ppid "$1"); do
    grep -E '^(Name|State|TracerPid)' "/proc/$pid/status" 2>/dev/null | tr '\n' ' '
    echo
    for task in /proc/"$pid"/task/*; do
      echo "  ${task##*/} $(cat "$task/comm") $(cut -d' ' -f3 "$task/stat") $(cat "$task/wchan") $(cat "$task/syscall")"
    done 2>/dev/null
  done
  if command -v gdb >/dev/null; then
    gdb -batch -p "$1" -ex "thread apply all bt" 2>&1 | grep -E '^(Thread|#)|ptrace' | head -n 80
  fi
}
# Whether the process waits for nothing but its input: every thread asleep, one of them in ppoll()
# with no time limit (its third argument), so no quiet time or retry is running out.
ppoll=$(printf '#include <sys/syscall.h>\nSYS_ppoll\n' | cpp -P - | tail -n 1)
idle() {  # pid
  local task calm=0
  for task in /proc/"$1"/task/*; do
    [ "$(cut -d' ' -f3 "$task/stat")" = S ] || return 1
    read -r number _ _ limit _ <"$task/syscall" && [ "$number" = "$ppoll" ] && [ "$limit" = 0x0 ] && calm=1
  done 2>/dev/null
  [ $calm -eq 1 ]
}
ended() { [ ! -e "/proc/$1" ] || [ "$(cut -d' ' -f3 "/proc/$1/stat" 2>/dev/null)" = Z ]; }
# Sends the service SIGTERM and waits for its end, `status` its exit status. One that still runs 30 s
# later has its threads shown and is killed.
endServer() {
  kill -TERM "$server"
  if ! waitFor 300 ended "$server"; then
    echo "callora-sheets still runs 30 s after SIGTERM; its threads:"
    threadsOf "$server"
    kill -KILL "$server"
  fi
  wait "$server"
  status=$?
  server=
}
stop() {  # log
  exec 3>&-
  endServer
  [ $status -eq 0 ] || fail "callora-sheets ended with status $status: $(cat "$1")"
}

mkfifo "$scratch/printer"
serve "$scratch/serve.log" --keep "$scratch/keep"
exec 3>"$scratch/printer"
{ page; page; } >&3
waitFor 300 completedAtLeast cards 1 || fail "the first run did not become a job"
page >&3  # the first run has ended (by its quiet time): this is a second one
waitFor 300 completedAtLeast cards 2 || fail "the second run did not become a job"
# The service has read everything and waits for more with no time limit (see idle): no third job
# is coming.
waitFor 300 idle "$server" || fail "callora-sheets did not come to rest: $(threadsOf "$server")"
grep -q "job 3 " "$scratch/serve.log" && fail "a third job: $(cat "$scratch/serve.log")"
[ "$(completed cards)" -eq 2 ] || fail "$(completed cards) jobs, not 2: $(lpstat -W completed -o)"
for job in 1 2; do
  document=$scratch/spool/d0000$job-001
  pages=$(pdfinfo "$document" 2>/dev/null | sed -n 's/^Pages: *//p')
  [ "$pages" = $((3 - job)) ] || fail "job $job reached the scheduler with \"$pages\" pages, not $((3 - job))"
  grep -qF "job $job ($((3 - job)) page" "$scratch/serve.log" && grep -q "printed on cards as job $job\b" "$scratch/serve.log" ||
    fail "no report of job $job: $(cat "$scratch/serve.log")"
done

# The scheduler goes away: the next run waits in the spool folder, and is said to; the service
# stops with it there, and the next start, with the scheduler back, prints it.
kill -TERM "$scheduler"
wait "$scheduler" 2>/dev/null
scheduler=
page >&3
waitFor 300 grep -q "job 3 (1 page[^)]*): the spooler did not take it: cannot reach the scheduler at $CUPS_SERVER; kept and tried again every 60 s" \
  "$scratch/serve.log" || fail "the third run does not wait: $(cat "$scratch/serve.log")"
stop "$scratch/serve.log"
grep -q "job 3 (1 page[^)]*): .*; left in $scratch/sheets/outgoing/job-.*\.pdf for the next start" "$scratch/serve.log" ||
  fail "the third run was not left for the next start: $(cat "$scratch/serve.log")"
left=("$scratch"/sheets/outgoing/job-*.pdf)
[ ${#left[@]} -eq 1 ] && [ "$(pdfinfo "${left[0]}" 2>/dev/null | sed -n 's/^Pages: *//p')" = 1 ] ||
  fail "the spool folder holds: $(ls -A "$scratch/sheets/outgoing")"
[ -z "$(ls -A "$scratch/keep")" ] || fail "a job for a scheduler that was not there was kept: $(ls -A "$scratch/keep")"
"${bounded[@]}" "$cupsd" -f -c "$scratch/etc/cupsd.conf" -s "$scratch/etc/cups-files.conf" >>"$scratch/log/cupsd.out" 2>&1 &
scheduler=$!
waitFor 300 lpstat -r >/dev/null 2>&1 || fail "the scheduler did not start again"
serve "$scratch/again.log"
waitFor 300 grep -q "job 1 (left by an earlier run, job-[^)]*): printed on cards as job 3\b" "$scratch/again.log" ||
  fail "the job left was not printed at the next start: $(cat "$scratch/again.log")"
[ -z "$(ls -A "$scratch/sheets/outgoing")" ] || fail "the spool folder still holds: $(ls -A "$scratch/sheets/outgoing")"
stop "$scratch/again.log"

# A destination that does not accept jobs refuses them.
rm -f "$scratch"/keep/*
serve "$scratch/closed.log" --destination closed --keep "$scratch/keep"
exec 3>"$scratch/printer"
page >&3
waitFor 300 grep -q "job 1 (1 page[^)]*): the spooler did not take it: .*not accepting jobs.*; written to $scratch/keep/" \
  "$scratch/closed.log" || fail "the refused job was not kept: $(cat "$scratch/closed.log")"
stop "$scratch/closed.log"

# A destination that is not there: libcups's reason, without a full stop before the next clause.
serve "$scratch/missing.log" --destination nosuch --keep "$scratch/keep"
exec 3>"$scratch/printer"
page >&3
waitFor 300 grep -q "job 1 (1 page[^)]*): the spooler did not take it: .*not exist; written to $scratch/keep/" \
  "$scratch/missing.log" || fail "the job for a missing destination: $(cat "$scratch/missing.log")"
stop "$scratch/missing.log"

# The destination's own paper: on this A4 machine, a queue whose default is Letter gets Letter pages
# (the spooler would otherwise shrink the A4 cards), and the job's line names the paper.
serve "$scratch/letter.log" --destination letter
exec 3>"$scratch/printer"
page >&3
waitFor 300 grep -q "printed on letter as job" "$scratch/letter.log" || fail "no Letter job: $(cat "$scratch/letter.log")"
id=$(sed -n 's/.*printed on letter as job \([0-9]*\).*/\1/p' "$scratch/letter.log" | head -1)
size=$(pdfinfo "$scratch/spool/d$(printf %05d "${id:-0}")-001" 2>/dev/null | sed -n 's/^Page size: *//p')
[ "$size" = "612 x 792 pts (letter)" ] || fail "the Letter queue got pages of \"$size\""
grep -q "job 1 (1 page, letter)" "$scratch/letter.log" || fail "the job's line does not name its paper: $(cat "$scratch/letter.log")"
stop "$scratch/letter.log"

# A scheduler that hangs before the first job: stopped (SIGSTOP) half a second after the service
# starts, three runs, then SIGTERM. The service ends within 30 s, with every job's PDF in its spool
# folder; the scheduler let go again and the service started anew, each job is printed once.
rm -rf "$scratch"/sheets
documents() { ls "$scratch"/spool/d*-001 2>/dev/null | wc -l; }
before=$(documents)
cupsd_pid=$(ps -o pid= --ppid "$scheduler" | tr -d ' ')  # the scheduler itself, not its timeout
serve "$scratch/hung.log"
sleep 0.5  # the moment of the hang this case is about
kill -STOP "$cupsd_pid"
for run in 1 2 3; do
  page >"$scratch/printer"
  sleep 0.5  # the pause between two runs, longer than the quiet time, is what makes them two jobs
done
began=$(date +%s%N)
endServer
took=$((($(date +%s%N) - began) / 1000000))
echo "stop with the scheduler hung: $took ms"
[ $took -le 30000 ] || fail "the stop took $took ms with the scheduler hung"
[ $status -eq 0 ] || fail "callora-sheets ended with status $status: $(cat "$scratch/hung.log")"
spooled=$(ls "$scratch"/sheets/outgoing/job-*.pdf "$scratch"/sheets/kept/*.pdf 2>/dev/null | wc -l)
[ "$spooled" -eq 3 ] || fail "the spool folder holds $spooled PDFs, not 3: $(ls -AR "$scratch/sheets"; cat "$scratch/hung.log")"
kill -CONT "$cupsd_pid"
waitFor 300 lpstat -r >/dev/null 2>&1 || fail "the scheduler did not come back"
serve "$scratch/after.log"
printedOnce() { [ -z "$(ls -A "$scratch/sheets/outgoing")" ] && [ "$(documents)" -ge $((before + 3)) ]; }
waitFor 600 printedOnce || fail "the three runs were not printed after the hang: $(lpstat -W all -o; cat "$scratch/after.log")"
waitFor 600 queueEmpty || fail "the three runs were not printed after the hang: $(lpstat -o)"
stop "$scratch/after.log"
[ "$(documents)" -eq $((before + 3)) ] ||
  fail "$(($(documents) - before)) documents printed for 3 runs: $(lpstat -W completed -o; cat "$scratch/hung.log" "$scratch/after.log")"

# A spool folder that fails while the service runs, with a healthy scheduler: full (a tmpfs of 64 KiB,
# filled), then read-only. Every job is drawn in the runtime folder instead, the log says so, and
# every job is printed. Mounting needs root; without it the case is passed over.
mkdir -p "$scratch/small" "$scratch/run"
if mount -t tmpfs -o size=64k tmpfs "$scratch/small" 2>/dev/null; then
  waitFor 600 queueEmpty || fail "jobs before this case still wait: $(lpstat -o)"
  before=$(completed cards)
  RUNTIME_DIRECTORY=$scratch/run serve "$scratch/small.log" --spool "$scratch/small/spool"
  head -c 1M /dev/zero >"$scratch/small/filler" 2>/dev/null
  exec 3>"$scratch/printer"
  page >&3
  waitFor 300 completedAtLeast cards $((before + 1)) || fail "the run for a full spool folder was not printed: $(cat "$scratch/small.log")"
  rm -f "$scratch/small/filler"
  mount -o remount,ro "$scratch/small" || fail "the spool folder could not be made read-only"
  page >&3
  waitFor 300 completedAtLeast cards $((before + 2)) || fail "the run for a read-only spool folder was not printed: $(cat "$scratch/small.log")"
  stop "$scratch/small.log"
  waitFor 600 queueEmpty || fail "the jobs for a failing spool folder were not printed: $(lpstat -o)"
  [ "$(grep -c "the job in progress is drawn in $scratch/run instead" "$scratch/small.log")" -eq 2 ] ||
    fail "the log does not say where the two jobs were drawn: $(cat "$scratch/small.log")"
  grep -q "No space left on device; the job in progress is drawn in" "$scratch/small.log" &&
    grep -q "Read-only file system; the job in progress is drawn in" "$scratch/small.log" ||
    fail "the log does not say why: $(cat "$scratch/small.log")"
  [ -z "$(ls -A "$scratch/run")" ] || fail "the runtime folder still holds: $(ls -A "$scratch/run")"
  umount "$scratch/small"
else
  echo "SKIP: a spool folder that fails: no right to mount a tmpfs here"
fi

# The scheduler refuses the document after the job was made (it takes no request above 4 KiB): the
# job is cancelled, not left waiting on the queue, and the run is kept.
kill -TERM "$scheduler"
wait "$scheduler" 2>/dev/null
{ cat "$scratch/etc/cupsd.conf"; echo "MaxRequestSize 4k"; } >"$scratch/etc/small.conf"
"${bounded[@]}" "$cupsd" -f -c "$scratch/etc/small.conf" -s "$scratch/etc/cups-files.conf" >>"$scratch/log/cupsd.out" 2>&1 &
scheduler=$!
waitFor 300 lpstat -r >/dev/null 2>&1 || fail "the scheduler did not start a third time"
rm -f "$scratch"/keep/*
before=$(completed cards)
serve "$scratch/large.log" --keep "$scratch/keep"
exec 3>"$scratch/printer"
page >&3
waitFor 600 grep -q "job 1 (1 page[^)]*): the spooler did not take it: .*; written to $scratch/keep/" "$scratch/large.log" ||
  fail "the refused document was not kept: $(cat "$scratch/large.log")"
stop "$scratch/large.log"
cancelled() { [ -z "$(lpstat -o)" ] && [ "$(completed cards)" -eq $((before + 1)) ]; }
waitFor 300 cancelled || fail "the refused job was not cancelled: $(lpstat -W all -o)"

if [ $failed -ne 0 ]; then
  echo "--- scheduler log:"
  tail -20 "$scratch/log/error_log" 2>/dev/null
fi
exit $failed
