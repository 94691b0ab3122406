#!/bin/bash
# Builds the program and runs the simulation in the folder run/: the six
# output files, the console log console.txt, and the figures in run/figures/.
# The build needs only a C++ compiler with OpenMP, CMake and Ninja; it lives
# in build-run/, without the tests and benchmarks (scripts/test.sh builds
# those in build/).
set -euo pipefail
cd "$(dirname "$0")/.."
# The build tools, the plotting package and the study command's libraries,
# where missing; where this user may not install, one line says what to
# install.  Whatever is missing of the optional parts, the run goes on.
scripts/install_deps.sh --run || true
cmake -S . -B build-run -G Ninja -DCMAKE_BUILD_TYPE=Release \
      -DHEOM_BUILD_TESTS=OFF -DHEOM_BUILD_BENCH=OFF >/dev/null
cmake --build build-run
if [ ! -x build-run/study/heom_study ]; then
  echo "run: heom_study was not built: it needs toml++, CLI11 and Eigen (libtomlplusplus-dev, libcli11-dev, libeigen3-dev)"
fi
mkdir -p run
(cd run && ../build-run/driver/two_level_heom > console.txt)
echo "run: the simulation wrote its files into $(pwd)/run (console log: run/console.txt)"
# The figures need matplotlib; without it the run's files still stand.
# Status 3: no Python with matplotlib here, and the line above says why.
figures=0
plots/plot_run.sh run || figures=$?
if [ "$figures" -eq 3 ]; then
  echo "run: no figures were drawn"
elif [ "$figures" -ne 0 ]; then
  exit "$figures"
fi
