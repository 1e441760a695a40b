#!/usr/bin/env bash
# The manual page renders without a single groff warning, and it explains every error text the
# program can stop with.
#   check-manual.sh MANUAL_PAGE ERROR_TABLE_SOURCE
set -uo pipefail
page=$1 errors=$2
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
exit $failed
