#!/usr/bin/env bash
# The manual page renders without a single groff warning, and it explains every error text the
# program can stop with and every line it can end with when it cannot start.
#   check-manual.sh MANUAL_PAGE ERROR_TABLE_SOURCE [SOURCE_DIR]
set -uo pipefail
page=$1 errors=$2 sources=${3:-}
failed=0

warnings=$(groff -ww -man -Tutf8 "$page" 2>&1 >/dev/null)
status=$?
if [ $status -ne 0 ] || [ -n "$warnings" ]; then
  echo "groff -ww -man -Tutf8 $page: status $status"
  echo "$warnings"
  failed=1
fi

# whatis(1) and apropos(1) show the NAME line as "callora (6)", padded to 20 columns, " - " and the
# description, cut to the width of an 80-column terminal: the whole line must fit.
name=$(sed -n '/^\.SH NAME$/{n;p;q}' "$page" | sed 's/\\-/-/g')
description=${name#* - }
whatis=$(printf '%-20s - %s' "callora (6)" "$description")
if [ "$name" = "$description" ] || [ ${#whatis} -gt 80 ]; then
  echo "whatis cuts the NAME line at 80 columns: \"$whatis\" (${#whatis} columns)"
  failed=1
fi

# The texts of the error table, {number, "text"}, each must head an entry of DIAGNOSTICS.
mapfile -t texts < <(grep -oE '\{[0-9]+, "[^"]+"\}' "$errors" | sed -E 's/^\{[0-9]+, "(.*)"\}$/\1/')
if [ ${#texts[@]} -eq 0 ]; then
  echo "no error texts found in $errors"
  failed=1
fi
diagnostics=$(sed -n '/^\.SH DIAGNOSTICS/,/^\.SH /p' "$page")
for text in "${texts[@]}"; do
  if ! grep -qxF ".B $text" <<<"$diagnostics"; then
    echo "DIAGNOSTICS has no entry \".B $text\""
    failed=1
  fi
done

# The lines the program ends with at start, as the sources write them: each one stands in
# DIAGNOSTICS, read as rendered (a %d or a name may stand for any word there).
if [ -n "$sources" ]; then
  rendered=$(groff -man -Tutf8 -P-cbou -rLL=400n "$page" 2>/dev/null | sed -n '/^DIAGNOSTICS/,/^[A-Z]/p')
  lines=()
  while IFS= read -r text; do lines+=("callora: $text"); done < <(
    grep -rhoE 'TerminalFailure\{"[^"]+"\}' "$sources" | sed -E 's/^TerminalFailure\{"(.*)"\}$/\1/'
    grep -rhoE '"the terminal[^"]*%d[^"]*"' "$sources" | sed -E 's/^"(.*)"$/\1/'
    grep -rhoE 'fputs\("callora: [^"]+\\n"' "$sources" | sed -E 's/^fputs\("callora: (.*)\\n"$/\1/')
  # Why a terminal type cannot be used: the reason's start, then each of its endings.
  need=$(grep -rhoE 'need = "[^"]+"' "$sources" | sed -E 's/^need = "(.*)"$/\1/')
  while IFS= read -r ending; do lines+=("callora: $need$ending"); done < <(
    grep -rhE 'return need \+' "$sources" |
      sed -E 's/.*return need \+ //; s/;.*$//; s/\bterm\b/"TERM=NAME"/g; s/" \+ "//g; s/^"//; s/"$//')
  for line in "${lines[@]}"; do
    pattern=$(printf '%s' "$line" | sed -E 's/[][\.^$*+?(){}|/]/\\&/g; s/%d|NAME/[^ ]+/g')
    if ! grep -qE -- "$pattern" <<<"$rendered"; then
      echo "DIAGNOSTICS does not explain the line \"$line\""
      failed=1
    fi
  done
  [ ${#lines[@]} -ge 5 ] || { echo "only ${#lines[@]} start lines found in $sources"; failed=1; }
fi
exit $failed
