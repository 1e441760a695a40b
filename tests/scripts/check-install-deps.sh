#!/usr/bin/env bash
# scripts/install-deps as a user who is not root and has no sudo: one line that names what is
# missing and what to run as root, status 1, and no attempt to install anything.
#   check-install-deps.sh SOURCE_DIR
set -uo pipefail
source=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# A PATH of stand-ins: dpkg-query knows no package, id says a plain user, apt-get notes that it
# was called; no sudo anywhere on it.
bin=$scratch/bin
mkdir "$bin"
printf '#!/bin/bash\nexit 1\n' >"$bin/dpkg-query"
printf '#!/bin/bash\necho 1000\n' >"$bin/id"
printf '#!/bin/bash\necho called >>"%s"\n' "$scratch/apt-called" >"$bin/apt-get"
chmod +x "$bin"/*

PATH=$bin /bin/bash "$source/scripts/install-deps" build >"$scratch/out" 2>"$scratch/err"
status=$?
failed=0
[ $status -eq 1 ] || { echo "FAIL: status $status, not 1"; failed=1; }
[ -e "$scratch/apt-called" ] && { echo "FAIL: apt-get was called"; failed=1; }
[ "$(wc -l <"$scratch/err")" -eq 1 ] || { echo "FAIL: standard error is not one line"; failed=1; }
grep -q "as root, run: apt-get install .*libcairo2-dev" "$scratch/err" ||
  { echo "FAIL: the line does not say what to run as root"; failed=1; }
grep -q "no sudo" "$scratch/err" || { echo "FAIL: the line does not say that sudo is missing"; failed=1; }
[ $failed -eq 0 ] || { echo "--- standard output:"; cat "$scratch/out"; echo "--- standard error:"; cat "$scratch/err"; }
exit $failed
