#!/bin/bash
# Builds everything and runs every test.
set -euo pipefail
cd "$(dirname "$0")/.."
# The plot tests need matplotlib: installed here where this user may install
# packages, otherwise one line says what to install (and those tests fail).
plots/install_deps.sh || true
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
