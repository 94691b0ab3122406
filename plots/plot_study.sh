#!/bin/sh
# plot_study.sh STUDY_DIR
# Draws the PNG figures of a summarized parameter study (the folder that holds
# summary.csv and points/NNNN/) into STUDY_DIR/figures/, with a Python 3 that
# has matplotlib.
# Exit status: 0 figures written (or no point completed), 1 summary.csv or a
# file of a point is missing or damaged (no figure written), 2 wrong command
# line, 3 matplotlib is not installed, 4 the figures could not be written.
exec "$(dirname "$0")/launch.sh" plot_study "usage: plot_study.sh STUDY_DIR   (writes PNG figures of the study into STUDY_DIR/figures/)" 1 "$@"
