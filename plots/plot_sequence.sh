#!/bin/sh
# plot_sequence.sh STUDY_DIR [FID_POINT_DIR]
# Draws the PNG figures of a summarized study with a pulse sequence of its own
# into STUDY_DIR/figures/: every point's last record, the echo magnitude
# against the echo time (over the free decay of FID_POINT_DIR, a point of the
# same parameters run with the sequence fid, when given) and the Ramsey
# fringes, with a Python 3 that has matplotlib.
# Exit status: 0 figures written (or no point completed), 1 summary.csv or a
# point's FID.dat is missing or damaged (no figure written), 2 wrong command
# line, 3 matplotlib is not installed, 4 the figures could not be written.
exec "$(dirname "$0")/launch.sh" plot_sequence "usage: plot_sequence.sh STUDY_DIR [FID_POINT_DIR]   (writes PNG figures of a pulse-sequence study into STUDY_DIR/figures/)" 2 "$@"
