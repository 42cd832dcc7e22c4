#!/usr/bin/env bash
# The local server's pace beside nginx's on this machine: nginx with one worker and keep-alive off, both serving the
# same 50 KB file on loopback ports, `wrk -t2 -c16` against each in the same run, then the ratio.
#   benchmarks/local_server_vs_nginx.sh [build folder]     (DURATION=10s by default)
set -euo pipefail

here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
duration="${DURATION:-10s}"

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
"$build/local_server_host" "$work/root" "$server_port" >/dev/null 2>"$work/server.log" &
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

nginx_rate="$(measure "$nginx_port")"
server_rate="$(measure "$server_port")"
echo "nginx:        $nginx_rate requests/s"
echo "local server: $server_rate requests/s"
awk -v ours="$server_rate" -v theirs="$nginx_rate" 'BEGIN { printf "ratio:        %.2f x nginx\n", ours / theirs }'
