#!/usr/bin/env bash
# The serve path's throughput, two builds of callora-sheets side by side: a card stream written
# into the FIFO of `callora-sheets --serve FIFO --out DIR` by cat, from the first byte until the
# job's PDF is in DIR (the job ends when cat closes the FIFO). The runs alternate between the two
# builds; each gets a FIFO and folders of its own. AFTER_OPTIONS go to the second build only (the
# spool folder: --spool DIR is given to it, in the run's own scratch folder, unless it is "none").
#   bench/serve-spool.sh BEFORE AFTER STREAM [RUNS]
# Prints one table row per build (median, range, MB/s) and the ratio of the medians' throughput.
set -euo pipefail
before=$1 after=$2 stream=$3 runs=${4:-9}
scratch=$(mktemp -d)
server=
trap '[ -n "$server" ] && kill -KILL "$server" 2>/dev/null; rm -rf "$scratch"' EXIT
bytes=$(stat -c %s "$stream")

waitFor() {  # tenths of a second, command...
  local tenths=$1
  shift
  for ((i = 0; i < tenths * 20; ++i)); do
    "$@" && return 0
    sleep 0.005
  done
  echo "serve-spool: timed out: $*" >&2
  exit 1
}
pdfThere() { compgen -G "$1/out/*.pdf" >/dev/null; }

# One run: the microseconds from the first byte to the PDF.
one() {  # binary spool(yes|no)
  local dir
  dir=$(mktemp -d -p "$scratch")
  mkfifo "$dir/fifo"
  mkdir "$dir/out"
  local spool=()
  [ "$2" = yes ] && spool=(--spool "$dir/spool")
  : >"$dir/log"
  TMPDIR=$dir "$1" --serve "$dir/fifo" --out "$dir/out" --paper a4 --quiet-time 0.2 "${spool[@]}" 2>"$dir/log" &
  server=$!
  waitFor 100 grep -q serving "$dir/log"
  local began ended
  began=$(date +%s%N)
  cat "$stream" >"$dir/fifo"
  waitFor 600 pdfThere "$dir"
  ended=$(date +%s%N)
  kill -TERM "$server"
  wait "$server" || true
  server=
  rm -rf "$dir"
  echo $(((ended - began) / 1000))
}

declare -a timesBefore timesAfter
for ((run = 0; run < runs; ++run)); do
  timesBefore+=("$(one "$before" no)")
  timesAfter+=("$(one "$after" yes)")
done

median() { printf '%s\n' "$@" | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
range() { printf '%s\n' "$@" | sort -n | awk 'NR == 1 { lo = $1 } { hi = $1 } END { printf "%.3f s – %.3f s", lo / 1e6, hi / 1e6 }'; }
row() {  # name times...
  local name=$1
  shift
  local m
  m=$(median "$@")
  awk -v n="$name" -v m="$m" -v b="$bytes" -v r="$(range "$@")" \
    'BEGIN { printf "| %s | %.3f s | %s | %.1f MB/s |\n", n, m / 1e6, r, b / m }'
}
echo "| serve path, $bytes bytes, $runs runs each, alternating | median | range | throughput |"
echo "|---|---|---|---|"
row "before: $before" "${timesBefore[@]}"
row "after, with --spool: $after" "${timesAfter[@]}"
awk -v a="$(median "${timesAfter[@]}")" -v b="$(median "${timesBefore[@]}")" \
  'BEGIN { printf "throughput after / before: %.2fx (target >= 0.9x: %s)\n", b / a, (b / a >= 0.9 ? "met" : "missed") }'
