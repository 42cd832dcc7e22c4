#!/usr/bin/env bash
# The local server's pace beside nginx's on this machine: nginx with one worker, access log off, keep-alive off and
# sendfile on, both serving the same 50 KB file from the same folder on loopback ports, `wrk -t2 -c16` against each,
# alternating for ROUNDS rounds in the same run (the machine's load changes from minute to minute), then the ratio of
# the summed rates. The local server's standard output goes through a pipe, as in the running client whose lines a
# terminal or the journal reads; into /dev/null its per-request line would cost nothing and flatter it.
#   benchmarks/local_server_vs_nginx.sh [build folder]     (DURATION=5s, ROUNDS=5 by default)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
duration="${DURATION:-5s}"
rounds="${ROUNDS:-5}"

missing=()
command -v wrk >/dev/null || missing+=(wrk)
[ -x /usr/sbin/nginx ] || missing+=(nginx-light)
if [ ${#missing[@]} -gt 0 ]; then
  sudo_if_needed=""
  [ "$(id -u)" -eq 0 ] || sudo_if_needed="sudo"
  $sudo_if_needed apt-get install -y --no-install-recommends "${missing[@]}"
fi

cmake --build "$build" --target local_server_host >/dev/null

work="$(mktemp -d)"
chmod 755 "$work"  # nginx's worker may run as another user
nginx_pid=""
server_pid=""
cleanup() {
  [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
  [ -n "$nginx_pid" ] && kill "$nginx_pid" 2>/dev/null || true
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

mkdir -p "$work/root/1.0.0/pc" "$work/nginx/logs"
head -c 51200 /dev/urandom >"$work/root/1.0.0/pc/app.js"
chmod -R a+rX "$work/root"
path="/web-content/1.0.0/pc/app.js"

nginx_port="$(free_port)"
cat >"$work/nginx/nginx.conf" <<CONF
worker_processes 1;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/logs/error.log;
events { worker_connections 4096; }
http {
  access_log off;
  keepalive_timeout 0;
  sendfile on;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$nginx_port;
    location /web-content/ { alias $work/root/; }
  }
}
CONF
/usr/sbin/nginx -p "$work/nginx" -c "$work/nginx/nginx.conf" &
nginx_pid=$!

server_port="$(free_port)"
"$build/local_server_host" "$work/root" "$server_port" 2>"$work/server.log" > >(cat >"$work/server.out") &
server_pid=$!

wait_for() {
  for _ in $(seq 100); do
    curl -fsS -o /dev/null "http://127.0.0.1:$1$path" && return 0
    sleep 0.1
  done
  echo "nothing answers on port $1" >&2
  exit 1
}
wait_for "$nginx_port"
wait_for "$server_port"

# Requests per second of one wrk run; a run with failed answers counts as no result.
measure() {
  local output
  output="$(wrk -t2 -c16 -d"$duration" "http://127.0.0.1:$1$path")"
  echo "$output" >&2
  if grep -q "Non-2xx" <<<"$output"; then
    echo "failed answers on port $1" >&2
    exit 1
  fi
  awk '/^Requests\/sec:/ { print $2 }' <<<"$output"
}

nginx_total=0
server_total=0
for round in $(seq "$rounds"); do
  nginx_rate="$(measure "$nginx_port")"
  server_rate="$(measure "$server_port")"
  echo "round $round: nginx $nginx_rate requests/s, local server $server_rate requests/s"
  nginx_total="$(awk -v a="$nginx_total" -v b="$nginx_rate" 'BEGIN { print a + b }')"
  server_total="$(awk -v a="$server_total" -v b="$server_rate" 'BEGIN { print a + b }')"
done
awk -v ours="$server_total" -v theirs="$nginx_total" -v n="$rounds" 'BEGIN {
  printf "nginx:        %.0f requests/s\nlocal server: %.0f requests/s\nratio:        %.2f x nginx\n",
         theirs / n, ours / n, ours / theirs }'
