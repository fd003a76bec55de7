#!/usr/bin/env bash
# Times a firmware upload and an event-log read through the service against
# the simulator at the line's speed and reports the overhead above the line
# time. Usage: bash bench/procedures.sh [IMAGE_BYTES] [LOG_ROWS]
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/build.sh >/dev/null
node bench/procedures.mjs build/service/kt450-service build/sim/kt450-sim "$@"
