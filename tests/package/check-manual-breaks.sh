#!/usr/bin/env bash
# The manual pages never break a word across two lines at the widths people read them at: not by
# hyphenation, and not after a hyphen inside a command name, an option, a path or a screen text,
# where a reader who copies the line gets a command that fails.
#   check-manual-breaks.sh PAGE...
set -uo pipefail
failed=0
for page; do
  # man(1) sets the line length two columns short of the terminal's width.
  for columns in 80 100; do
    lines=$(groff -man -Tutf8 -P-cbou -rLL=$((columns - 2))n "$page" 2>/dev/null)
    breaks=$(awk '
      function lastWord(line,   n, words) { n = split(line, words, /[ \t]+/); return words[n] }
      function firstWord(line,   words) { sub(/^[ \t]+/, "", line); split(line, words, /[ \t]+/); return words[1] }
      NR > 1 && previous ~ /[[:alnum:]](‐|-)$/ && $0 ~ /^[ \t]*[[:alnum:]]/ {
        head = lastWord(previous); tail = firstWord($0)
        # groff marks a hyphenation with U+2010; a break after a plain hyphen is one the text had.
        if (head ~ /‐$/ || head tail ~ /callora|\/|^[(]?-|^[A-Z][A-Z-]+$/) printf "%d: %s | %s\n", NR - 1, head, tail
      }
      { previous = $0 }' <<<"$lines")
    if [ -n "$breaks" ]; then
      echo "$(basename "$page") at $columns columns breaks words across lines:"
      echo "$breaks"
      failed=1
    fi
  done
done
exit $failed
