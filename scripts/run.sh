#!/bin/sh
# Builds the program and runs the simulation in the folder run/, which
# receives the console log (console.txt), the six output files and figures.
set -eu
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target two_level_heom
mkdir -p run
cd run
../build/two_level_heom | tee console.txt
