# shellcheck shell=bash
# Sourced by the scripts that run a test command (scripts/rerun-if-leak-checker-crashed, scripts/run-gui-test): the
# command runs as a process group of its own, and a termination the script receives (ctest stopping a test at its
# time limit, Ctrl-C, a closed terminal) is passed on to the whole group, which the script waits for before it ends.
# Without that the script would end alone and leave the test, its output's copies, an X server and a window manager
# running for the tests after it.

group_leader=""

# Runs "$@" in the background as a process group of its own, whose id (its leader's) goes to $group_leader.
start_as_a_group() {
  set -m
  "$@" &
  group_leader=$!
  set +m
}

# The status of the group's leader once it has ended.
wait_for_the_group() {
  local status=0
  wait "$group_leader" || status=$?
  group_leader=""
  return "$status"
}

# Passes the signal on to the group, waits until the whole group has ended (forced after ten seconds) and ends the
# script as the signal would have.
end_the_group_with() {
  local signal=$1 number=$2
  trap - "$signal"
  if [ -n "$group_leader" ]; then
    kill -"$signal" -- -"$group_leader" 2>/dev/null || true
    wait "$group_leader" 2>/dev/null || true
    for _ in $(seq 1 100); do
      kill -0 -- -"$group_leader" 2>/dev/null || break
      sleep 0.1
    done
    kill -KILL -- -"$group_leader" 2>/dev/null || true
  fi
  exit $((128 + number))
}

pass_termination_on_to_the_group() {
  trap 'end_the_group_with TERM 15' TERM
  trap 'end_the_group_with INT 2' INT
  trap 'end_the_group_with HUP 1' HUP
}
