#!/bin/bash
# Builds the program and runs the simulation in the folder run/: the six
# output files, the console log console.txt, and the figures in run/figures/.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build --target two_level_heom
mkdir -p run
(cd run && ../build/driver/two_level_heom > console.txt)
echo "run: the simulation wrote its files into $(pwd)/run (console log: run/console.txt)"
# The figures need matplotlib; without it the run's files still stand.
if plots/install_deps.sh; then
  plots/plot_run.sh run
else
  echo "run: no figures were drawn (see the line above on what to install)"
fi
