#!/usr/bin/env bash
# The uploader's pace beside `curl -T` over https to a loopback object store, in one run.
#   benchmarks/upload_vs_curl.sh [build folder] [megabytes]     (200 MiB by default)
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
build="$(cd "${1:-$here/../build}" && pwd)"
command -v curl >/dev/null || { [ "$(id -u)" -eq 0 ] && apt-get install -y curl || sudo apt-get install -y curl; }
cmake --build "$build" --target upload_vs_curl >/dev/null
"$build/upload_vs_curl" "${2:-200}"
