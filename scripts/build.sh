#!/usr/bin/env bash
# Configures and builds the service, the simulator and the tests in build/;
# arguments go to the configure step (e.g. -DKT450_WERROR=ON).
set -euo pipefail
cd "$(dirname "$0")/.."
generator=(); command -v ninja >/dev/null && generator=(-G Ninja)
cmake -S . -B build "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
cmake --build build -j"$(nproc)"
