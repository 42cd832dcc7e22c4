#!/usr/bin/env bash
# Runs a leak-check fixture told its fault and passes only when the leak checker reported a leak naming each of the
# given functions of ours (a frame "in <function> "), and the fixture ended with the sanitizer's failure.
#   expect_leaks_reported_in.sh "<function> [<function>...]" <command> [<argument>...]
set -uo pipefail

functions=$1
shift
output=$(mktemp)
trap 'rm -f "$output"' EXIT

"$@" >"$output" 2>&1
status=$?
cat "$output"
missing=0
if [ "$status" -eq 0 ] || ! grep -q 'ERROR: LeakSanitizer: detected memory leaks' "$output"; then
  echo "expect-leaks: no leak reported (status $status)" >&2
  missing=1
fi
for function in $functions; do
  if ! grep -q " in $function " "$output"; then
    echo "expect-leaks: no reported leak names $function" >&2
    missing=1
  fi
done
exit "$missing"
