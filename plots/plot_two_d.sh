#!/bin/sh
# plot_two_d.sh STUDY_DIR
# Draws the PNG figures of a summarized study of two-dimensional spectra into
# STUDY_DIR/figures/: for every point the heat maps of its absorptive,
# rephasing and non-rephasing spectra with contour lines and the diagonal,
# axes in units of omega_0, and the diagonal and anti-diagonal widths of the
# absorptive peak against t2, with a Python 3 that has matplotlib.
# Exit status: 0 figures written (or no point completed), 1 summary.csv or a
# point's spectrum is missing or damaged (no figure written), 2 wrong command
# line, 3 matplotlib is not installed, 4 the figures could not be written.
exec "$(dirname "$0")/launch.sh" plot_two_d "usage: plot_two_d.sh STUDY_DIR   (writes PNG figures of a study of two-dimensional spectra into STUDY_DIR/figures/)" 1 "$@"
