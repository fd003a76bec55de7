#!/usr/bin/env bash
# Installs what is missing, builds, and runs every test: the main build; every
# test folder again under AddressSanitizer and UndefinedBehaviorSanitizer with
# g++; and, built by clang, the model and contract tests with the fuzzers for
# a bounded time (scripts/fuzz.sh runs a longer campaign of one fuzzer).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
scripts/format.sh --check
python3 scripts/check-coroutines.py model device contract service sim tests bench fuzz
scripts/build.sh -DKT450_WERROR=ON
jobs=$(nproc)
ctest --test-dir build --output-on-failure -j"$jobs"

generator=(); command -v ninja >/dev/null && generator=(-G Ninja)

# -O1 keeps the real-time tests against the simulator within their bounds;
# the compiler is named because the folder may hold an older configuration.
cmake -S . -B build-asan "${generator[@]}" -DCMAKE_CXX_COMPILER=g++ -DCMAKE_BUILD_TYPE=Debug \
  -DCMAKE_CXX_FLAGS_DEBUG="-O1 -g" -DKT450_SANITIZE=ON >/dev/null
cmake --build build-asan -j"$jobs"
scripts/sanitized-ctest.sh build-asan -j"$jobs"

scripts/build-fuzz.sh -j"$jobs"
scripts/sanitized-ctest.sh build-fuzz -j"$jobs"
