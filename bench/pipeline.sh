#!/usr/bin/env bash
# Measures the service binary by hand: idle memory, start to first answer,
# the pipeline's cost per request on a keep-alive connection, and 1001
# connections held at once. Usage: bash bench/pipeline.sh [port]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
port=${1:-18745}
bin=build/service/kt450-service
load=build/bench/kt450-http-bench
appdata=$(mktemp -d)
export XDG_CONFIG_HOME=$appdata
# No serial port is searched: the timed route answers without a session.
export KT450_SERIAL_PORTS=

echo "== start to first answered request (5 runs)"
for _ in 1 2 3 4 5; do "$load" startup "$bin" "$port"; done

"$bin" "$port" >/dev/null & pid=$!
trap 'kill $pid 2>/dev/null; rm -rf "$appdata"' EXIT
for _ in $(seq 200); do
  "$load" latency "$port" 1 'GET /api/kt450/dispose HTTP/1.1\r\nHost: localhost\r\n\r\n' >/dev/null 2>&1 && break
  sleep 0.01
done
echo "== resident memory when idle"
grep VmRSS /proc/$pid/status

echo "== binary, keep-alive, 20000 requests of GET /api/kt450/dispose: host checks, routing, limiter, binding, writing"
"$load" latency "$port" 20000 'GET /api/kt450/dispose HTTP/1.1\r\nHost: localhost\r\n\r\n'

echo "== 1001 simultaneous connections"
"$load" hold "$port" 1001
grep VmRSS /proc/$pid/status

echo "== in-process host, JSON body route: routing, limiter, binding, writing"
"$load" inprocess 20000
