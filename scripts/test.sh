#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the main build, the
# model and contract tests under AddressSanitizer and UndefinedBehaviorSanitizer,
# and the fuzzers for a bounded time.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/format.sh --check
scripts/build.sh -DKT450_WERROR=ON
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j"$jobs"

generator=(); command -v ninja >/dev/null && generator=(-G Ninja)
CC=clang CXX=clang++ cmake -S . -B build-asan "${generator[@]}" -DCMAKE_BUILD_TYPE=Debug \
  -DKT450_SANITIZE=ON -DKT450_FUZZ=ON -DKT450_MODEL_ONLY=ON \
  -DKT450_WITH_CONTRACT=ON >/dev/null
cmake --build build-asan -j"$jobs"
ctest --test-dir build-asan --output-on-failure -j"$jobs"
