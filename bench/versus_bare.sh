#!/usr/bin/env bash
# Runs the service and a bare Boost.Beast server (build/bench/kt450-bare-beast)
# side by side in interleaved rounds, both driven by the one client
# build/bench/kt450-versus-client, and prints the medians of the per-round
# ratios; then, against the simulated interlock, the time of requests that
# report to the hub while 1, 10 and 100 hub clients read along, interleaved.
# Usage: bash bench/versus_bare.sh [rounds] [first-port]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
rounds=${1:-7}
base=${2:-18760}
service=build/service/kt450-service
bare=build/bench/kt450-bare-beast
client=build/bench/kt450-versus-client
requests=20000
held=1000
connects=3
work=$(mktemp -d)
export XDG_CONFIG_HOME=$work/appdata
mkdir -p "$XDG_CONFIG_HOME"
pids=()
cleanup() {
  for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# Waits, within two seconds, until PORT answers.
await_port() {
  for _ in $(seq 200); do
    curl -s -o /dev/null "http://127.0.0.1:$1/api/kt450/dispose" && return 0
    sleep 0.01
  done
  echo "nothing answers on port $1" >&2
  return 1
}

# Starts NAME (service or bare) on PORT in the background; sets `started`.
start() {
  if [[ $1 == service ]]; then
    KT450_SERIAL_PORTS= "$service" "$2" >/dev/null 2>&1 &
  else
    "$bare" "$2" >/dev/null 2>&1 &
  fi
  started=$!
  pids+=("$started")
  await_port "$2"
}

# One round of NAME on a fresh process: held connections first, while the
# heap has not yet grown, then one connection, then 64.
measure() {
  local name=$1 port=$2
  start "$name" "$port"
  local pid=$started
  {
    echo -n "round=$round "
    "$client" hold "$port" "$held" "$pid" | tr '\n' ' '
    "$client" latency "$port" "$requests" "$pid" | tr '\n' ' '
    "$client" throughput "$port" 64 1000 "$pid"
  } >>"$work/$name"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
  unset 'pids[-1]'
}

echo "== $rounds interleaved rounds: $held held connections, $requests requests on one connection, 1 s over 64"
for round in $(seq "$rounds"); do
  if (( round % 2 )); then order=(service bare); else order=(bare service); fi
  for name in "${order[@]}"; do
    offset=0; [[ $name == bare ]] && offset=1
    measure "$name" $((base + 2 + round * 2 + offset))
  done
done

echo "== the hub, against the simulator: a read of the conditions (one step to the hub) 500 times per round,"
echo "   and a connect (its search reports the port and the connection) $connects times per round"
# The simulator answers until its standard input ends: this script holds it open.
mkfifo "$work/sim.in"
build/sim/kt450-sim <"$work/sim.in" >"$work/sim.out" 2>&1 &
pids+=($!)
exec 3>"$work/sim.in"
for _ in $(seq 200); do [[ -s $work/sim.out ]] && break; sleep 0.01; done
pty=$(head -n1 "$work/sim.out")
KT450_SERIAL_PORTS=$pty "$service" "$base" >/dev/null 2>&1 &
pids+=($!)
await_port "$base"
counts=(1 10 100)
for route in conditions connect; do
  count=500; [[ $route == connect ]] && count=$connects
  for round in $(seq "$rounds"); do
    for i in 0 1 2; do
      clients=${counts[$(( (i + round) % 3 ))]}
      echo "route=$route clients=$clients $("$client" hub "$base" "$clients" "$count" "$route")" >>"$work/hub"
    done
  done
done

python3 - "$work" "$rounds" <<'EOF'
import statistics, sys
work, rounds = sys.argv[1], sys.argv[2]

def rows(name):
    return [dict(field.split("=") for field in line.split()) for line in open(f"{work}/{name}")]

service, bare = rows("service"), rows("bare")
def column(table, key):
    return [float(row[key]) for row in table]
def ratio(key):
    return statistics.median(s / b for s, b in zip(column(service, key), column(bare, key)))

print(f"\n| measure | service | bare Beast | ratio (median of {len(service)} rounds) |")
print("|---|---|---|---|")
for label, key, unit in [("p50, one keep-alive connection", "p50", " us"),
                         ("p99, one keep-alive connection", "p99", " us"),
                         ("CPU per request (user + sys), one connection", "cpu", " us"),
                         ("CPU per request (user + sys), 64 connections", "cpu64", " us"),
                         ("requests/s, 64 connections", "rps", ""),
                         ("memory per held connection", "kb", " KB")]:
    s, b = statistics.median(column(service, key)), statistics.median(column(bare, key))
    print(f"| {label} | {s:,.1f}{unit} | {b:,.1f}{unit} | {ratio(key):.2f} |")

hub = rows("hub")
def hub_column(route, clients, key):
    return [float(row[key]) for row in hub if row["route"] == route and row["clients"] == str(clients)]
print(f"\n| hub route | hub clients | p50 | p90 | hub records per request | p50 ratio to 1 client (median of {rounds} rounds) |")
print("|---|---|---|---|---|---|")
for route, label in (("conditions", "GET /api/kt450/conditions"), ("connect", "GET /api/kt450")):
    for clients in (1, 10, 100):
        ratios = [c / o for c, o in zip(hub_column(route, clients, "p50"), hub_column(route, 1, "p50"))]
        print(f"| {label} | {clients} | {statistics.median(hub_column(route, clients, 'p50')):,.1f} us"
              f" | {statistics.median(hub_column(route, clients, 'p90')):,.1f} us"
              f" | {statistics.median(hub_column(route, clients, 'records')):.1f}"
              f" | {statistics.median(ratios):.2f} |")
EOF
