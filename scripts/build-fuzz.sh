#!/usr/bin/env bash
# Configures and builds the clang build of the fuzz targets in build-fuzz/
# (with the model and contract tests), with AddressSanitizer and
# UndefinedBehaviorSanitizer. Arguments go to the build step (e.g. -j8).
set -euo pipefail
cd "$(dirname "$0")/.."
generator=(); command -v ninja >/dev/null && generator=(-G Ninja)
# The compiler is named because the folder may hold an older configuration.
cmake -S . -B build-fuzz "${generator[@]}" -DCMAKE_CXX_COMPILER=clang++ -DCMAKE_BUILD_TYPE=Debug \
  -DKT450_SANITIZE=ON -DKT450_FUZZ=ON -DKT450_MODEL_ONLY=ON \
  -DKT450_WITH_CONTRACT=ON >/dev/null
cmake --build build-fuzz "$@"
