#!/usr/bin/env bash
# Runs scripts/rerun-if-leak-checker-crashed over stub test commands, one per row: each stub prints what a test run
# of that kind prints, exits with its status, and counts its runs. Only a passed test whose sole trouble is the
# tracer's crash may run twice; every other first result must stand. A sanitizer line's "==SELF==" becomes the stub's
# own process id, as the test process's own report reads; any other id is a child's.
set -euo pipefail

wrapper="$(cd "$(dirname "$0")/../.." && pwd)/scripts/rerun-if-leak-checker-crashed"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

passed=$'[==========] 1 test from 1 test suite ran. (5 ms total)\n[  PASSED  ] 1 test.'
failed=$'[  PASSED  ] 0 tests.\n[  FAILED  ] 1 test, listed below:\n[  FAILED  ] Suite.Case'
tracer=$'Tracer caught signal 11: addr=0x0 pc=0x7f00 sp=0x7f10\n==SELF==LeakSanitizer has encountered a fatal error.'
child_tracer=${tracer/SELF/42}
child_leak=$'==43==ERROR: LeakSanitizer: detected memory leaks\nDirect leak of 16 byte(s) in 1 object(s)'
child_leak+=$' allocated from:\nSUMMARY: AddressSanitizer: 16 byte(s) leaked in 1 allocation(s).'
ubsan=$'src/x.cpp:3:5: runtime error: signed integer overflow: 2147483647 + 1 cannot be represented in type \'int\''

failures=0

# row NAME EXPECTED_RUNS EXPECTED_STATUS FIRST_STATUS FIRST_STDOUT FIRST_STDERR: the stub's first run prints and exits
# as given; a second run passes cleanly.
row() {
  local name=$1 expected_runs=$2 expected_status=$3
  local folder="$work/$name"
  mkdir -p "$folder"
  printf '%s' "$4" >"$folder/status"
  printf '%s\n' "$5" >"$folder/stdout"
  printf '%s\n' "$6" >"$folder/stderr"
  cat >"$folder/stub" <<STUB
#!/usr/bin/env bash
echo run >>"$folder/runs"
if [ "\$(wc -l <"$folder/runs")" -gt 1 ]; then
  echo "$passed"
  exit 0
fi
sed "s/==SELF==/==\$\$==/" "$folder/stdout"
sed "s/==SELF==/==\$\$==/" "$folder/stderr" >&2
exit \$(cat "$folder/status")
STUB
  chmod +x "$folder/stub"
  local status=0
  KZ_RERUN_LOG="$folder/reruns" "$wrapper" "$folder/stub" >"$folder/out" 2>"$folder/err" || status=$?
  local runs reruns_logged
  runs=$(wc -l <"$folder/runs")
  reruns_logged=$( [ -e "$folder/reruns" ] && wc -l <"$folder/reruns" || echo 0)
  if [ "$runs" -ne "$expected_runs" ] || [ "$status" -ne "$expected_status" ] ||
    [ "$reruns_logged" -ne $((expected_runs - 1)) ]; then
    echo "FAIL $name: $runs run(s), status $status, $reruns_logged rerun(s) logged;" \
      "expected $expected_runs run(s), status $expected_status" >&2
    failures=$((failures + 1))
    return
  fi
  # What the first run printed passes through unchanged, on the stream it was printed on.
  if ! grep -qF "$(head -n 1 "$folder/stdout")" "$folder/out" ||
    ! grep -qF "$(head -n 1 "$folder/stderr")" "$folder/err"; then
    echo "FAIL $name: the first run's output did not pass through" >&2
    failures=$((failures + 1))
    return
  fi
  echo "ok   $name"
}

#   name                             runs status first  stdout   stderr
row passed_then_tracer_crashed       2    0      1      "$passed" "$tracer"
row failed_assertion_tracer_crashed  1    1      1      "$failed" "$tracer"
row child_leak_tracer_crashed        1    1      1      "$passed" "$child_leak"$'\n'"$tracer"
row undefined_behaviour_tracer       1    1      1      "$passed" "$ubsan"$'\n'"$tracer"
row crashed_before_its_summary       1    1      1      "[ RUN      ] Suite.Case" "$tracer"
row failed_without_tracer_crash      1    1      1      "$passed" "Segmentation fault"
row passed_cleanly                   1    0      0      "$passed" "nothing"
row tracer_crash_on_stdout_leak_too  1    1      1      "$passed"$'\n'"$child_leak" "$tracer"
row child_tracer_crashed             1    1      1      "$passed" "$child_tracer"
row static_destructor_aborted        1    134    134    "$passed" "$child_tracer"
row own_tracer_crash_then_aborted    1    134    134    "$passed" "$tracer"

if [ "$failures" -ne 0 ]; then
  echo "$failures row(s) failed" >&2
  exit 1
fi
