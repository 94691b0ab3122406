#!/bin/sh
# plot_study.sh STUDY_DIR
# Draws the PNG figures of a summarized parameter study (the folder that holds
# summary.csv and points/NNNN/) into STUDY_DIR/figures/, with a Python 3 that
# has matplotlib.
# Exit status: 0 figures written (or no point completed), 1 summary.csv or a
# file of a point is missing or damaged (no figure written), 2 wrong command
# line, 3 matplotlib is not installed, 4 the figures could not be written.
set -u
here=$(cd "$(dirname "$0")" && pwd)
usage="usage: plot_study.sh STUDY_DIR   (writes PNG figures of the study into STUDY_DIR/figures/)"
if [ "$#" -ne 1 ]; then
    echo "$usage" >&2
    exit 2
fi
if [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
    echo "$usage"
    exit 0
fi
if ! py=$("$here/find_python.sh"); then
    echo "plot_study: no figures: matplotlib is not installed for Python 3; install Debian's python3-matplotlib (as root: plots/install_deps.sh)" >&2
    exit 3
fi
PYTHONDONTWRITEBYTECODE=1 MPLBACKEND=Agg exec "$py" -B "$here/plot_study.py" "$1"
