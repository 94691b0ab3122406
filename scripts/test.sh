#!/bin/bash
# Builds everything, tests and benchmarks included, in build/ and runs every
# test.
set -euo pipefail
cd "$(dirname "$0")/.."
# Everything the build and the tests need, where missing; where this user may
# not install, one line says what to install (and what needs it fails).
scripts/install_deps.sh || true
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release -DHEOM_BUILD_TESTS=ON -DHEOM_BUILD_BENCH=ON
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
