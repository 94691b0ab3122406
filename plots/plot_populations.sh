#!/bin/sh
# plot_populations.sh STUDY_DIR
# Draws the PNG figure of a summarized study of an N-level system ([system])
# into STUDY_DIR/figures/: the populations of every level against time, one
# panel per point, with a Python 3 that has matplotlib.
# Exit status: 0 figure written (or no point completed), 1 summary.csv or a
# point's populations.dat is missing or damaged (no figure written), 2 wrong
# command line, 3 matplotlib is not installed, 4 the figure could not be
# written.
exec "$(dirname "$0")/launch.sh" plot_populations "usage: plot_populations.sh STUDY_DIR   (writes the populations figure of an N-level study into STUDY_DIR/figures/)" 1 "$@"
