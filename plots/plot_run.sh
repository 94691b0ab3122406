#!/bin/sh
# plot_run.sh RUN_DIR
# Draws the PNG figures of a finished run (the folder in which the program
# wrote output.txt, rho11_0.dat, rho12_0.dat, eq.dat, FID.dat and
# fft_FID.dat) into RUN_DIR/figures/, with a Python 3 that has matplotlib.
# Exit status: 0 figures written, 1 a file of the run is missing or damaged
# (no figure written), 2 wrong command line, 3 matplotlib is not installed,
# 4 the figures could not be written.
exec "$(dirname "$0")/launch.sh" plot_run "usage: plot_run.sh RUN_DIR   (writes PNG figures of the run into RUN_DIR/figures/)" 1 "$@"
