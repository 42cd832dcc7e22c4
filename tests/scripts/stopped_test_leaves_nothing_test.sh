#!/usr/bin/env bash
# Stops a test command at its time limit through each way one is run, and checks that nothing it started lives on:
# - the rerun wrapper told TERM (as a runner does), and ctest stopping the wrapper at a test's TIMEOUT;
# - scripts/run-gui-test told TERM, which must also stop the X server and the window manager.
# The stub test starts a child of its own and waits forever. Every process below the stopped script is listed
# before it is stopped; once the script has ended, none of them may be running.
#   stopped_test_leaves_nothing_test.sh [--with-gui]
set -uo pipefail

scripts="$(cd "$(dirname "$0")/../.." && pwd)/scripts"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
cat >"$work/stub" <<'STUB'
#!/usr/bin/env bash
sleep 600 &
echo "test started" >"$1"
wait
STUB
chmod +x "$work/stub"

failures=0

# The processes below one, by their parent process ids.
descendants_of() {
  local child
  for child in $(ps -o pid= --ppid "$1"); do
    echo "$child"
    descendants_of "$child"
  done
}

# Those of the processes still running (a process that ended but is not yet reaped counts as ended).
still_running() {
  local pid state
  for pid in "$@"; do
    state=$(ps -o stat= -p "$pid" 2>/dev/null) || continue
    [[ $state == Z* ]] || ps -o pid=,args= -p "$pid"
  done
}

# Waits (bounded) until the stub has written that it has started.
wait_for_the_stub() {
  local started=$1
  for _ in $(seq 1 600); do
    [ -e "$started" ] && return 0
    sleep 0.05
  done
  return 1
}

# check NAME WHAT_WENT_WRONG BELOW...: passes the row when nothing went wrong and none of the processes that were below
# the stopped script is still running; else says which are, and ends them.
check() {
  local name=$1 wrong=$2
  shift 2
  local left
  left=$(still_running "$@")
  if [ -z "$wrong" ] && [ -n "$*" ] && [ -z "$left" ]; then
    echo "ok   $name ($# processes stopped)"
    return
  fi
  echo "FAIL $name${wrong:+ ($wrong)}; still running:"
  echo "$left"
  cat "$work/$name.out"
  failures=$((failures + 1))
  kill -KILL "$@" 2>/dev/null
}

# term_row NAME COMMAND...: runs the command over the stub in the background, and stops it with TERM once the stub
# runs; the command must end as TERM ends a process.
term_row() {
  local name=$1
  shift
  local started="$work/$name.started"
  "$@" "$work/stub" "$started" >"$work/$name.out" 2>&1 &
  local runner=$!
  local below=""
  if wait_for_the_stub "$started"; then
    below=$(descendants_of "$runner")
  fi
  kill -TERM "$runner"
  local status=0
  wait "$runner" || status=$?
  local wrong=""
  [ "$status" -eq 143 ] || wrong="status $status, 143 expected"
  # shellcheck disable=SC2086
  check "$name" "$wrong" $below
}

# ctest stops the wrapper at the test's TIMEOUT, as in a build folder.
timeout_row() {
  local name=ctest_timeout
  local project="$work/ctest-project"
  mkdir -p "$project"
  cat >"$project/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(stopped_test NONE)
enable_testing()
add_test(NAME waits_forever COMMAND "$scripts/rerun-if-leak-checker-crashed" "$work/stub" "$work/$name.started")
set_tests_properties(waits_forever PROPERTIES TIMEOUT 3)
CMAKE
  cmake -S "$project" -B "$project/build" >/dev/null
  (cd "$project/build" && ctest >"$work/$name.out" 2>&1) &
  local runner=$!
  local below=""
  if wait_for_the_stub "$work/$name.started"; then
    below=$(descendants_of "$runner")
  fi
  wait "$runner"
  local wrong=""
  grep -q "Timeout" "$work/$name.out" || wrong="ctest did not stop the test at its limit"
  # shellcheck disable=SC2086
  check "$name" "$wrong" $below
}

term_row rerun_wrapper "$scripts/rerun-if-leak-checker-crashed"
timeout_row
if [ "${1:-}" = "--with-gui" ]; then
  term_row gui_test "$scripts/run-gui-test"
fi
exit "$failures"
