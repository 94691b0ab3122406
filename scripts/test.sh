#!/bin/sh
# Builds everything and runs every test.
set -eu
cd "$(dirname "$0")/.."
if [ -x plots/install_deps.sh ]; then plots/install_deps.sh; fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release
cmake --build build
ctest --test-dir build --output-on-failure -j "$(nproc)"
