#!/usr/bin/env bash
# Runs the sanitized client as a user starts it, with a home of its own, on its sign-in page (the built-in front end:
# the service address leads nowhere but a closed loopback port), and keeps it there for two minutes: the web
# engine's garbage collector and its timers run only after the GUI tests have ended, and a report from them must
# fail the run. Fails when the page does not load, when the client exits early, when anything prints a sanitizer
# report, or when the client does not end cleanly on SIGTERM. Run under scripts/run-gui-test (a display of its own).
#   sanitized_client_stays_on_its_page.sh <client executable> [seconds on the page, 120 unless given]
set -euo pipefail

client=$1
stay_seconds=${2:-120}
home=$(mktemp -d)
output="$home/client-output"
client_pid=""
cleanup() {
  if [ -n "$client_pid" ] && kill -0 "$client_pid" 2>/dev/null; then
    kill -KILL "$client_pid" 2>/dev/null || true
  fi
  rm -rf "$home"
}
trap cleanup EXIT

fail() {
  echo "sanitized-client: $1" >&2
  echo "---- the client's output ----" >&2
  cat "$output" >&2
  exit 1
}

sanitizer_reported() {
  grep -Eq 'ERROR: [A-Za-z]+Sanitizer|SUMMARY: [A-Za-z]+Sanitizer|runtime error: ' "$output"
}

mkdir -p "$home/run" && chmod 0700 "$home/run"
# The exit-time leak check stays with the whole-client GUI tests, which the rerun wrapper guards against the leak
# checker's own crash; here the two minutes on the page are what is checked.
HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache" XDG_DATA_HOME="$home/.local/share" \
  XDG_RUNTIME_DIR="$home/run" KZ_API_BASE_URL="http://127.0.0.1:9/api" \
  KZ_WEB_PACKAGE_DEFAULT_URL="http://127.0.0.1:9/web/pc.zip" KZ_KEYMAPPING_PACKAGE_URL="http://127.0.0.1:9/keymapping" \
  KZ_ERROR_REPORTING_DSN="" ASAN_OPTIONS="${ASAN_OPTIONS:-}:detect_leaks=0" \
  "$client" >"$output" 2>&1 &
client_pid=$!

# Until the page has loaded: a sanitized client on a loaded machine takes its time, so only a hang reaches this bound.
for ((waited = 0; waited < 600; waited++)); do
  grep -q "✅ 页面加载完成" "$output" && break
  kill -0 "$client_pid" 2>/dev/null || fail "the client exited before its page loaded"
  sleep 1
done
grep -q "✅ 页面加载完成" "$output" || fail "the page did not load within 600 s"
echo "sanitized-client: on its page after ${waited} s; staying ${stay_seconds} s"

for ((stayed = 0; stayed < stay_seconds; stayed++)); do
  sleep 1
  kill -0 "$client_pid" 2>/dev/null || fail "the client exited after ${stayed} s on its page"
  sanitizer_reported && fail "a sanitizer report after ${stayed} s on its page"
done

kill -TERM "$client_pid"
status=0
wait "$client_pid" || status=$?
client_pid=""
sanitizer_reported && fail "a sanitizer report at the end"
[ "$status" -eq 0 ] || fail "the client ended with status $status on SIGTERM"
echo "sanitized-client: stayed ${stay_seconds} s on its page with no sanitizer report and ended cleanly"
