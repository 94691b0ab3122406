#!/bin/sh
# plot_baths.sh POINT_DIR [OUT.png]
# Each bath of a study point of [[bath]] tables: its spectral density, and
# its correlation function from the exponential terms kept against the
# integral of the spectral density (see plot_baths.py), with a Python 3 that
# has matplotlib.  Exit status: 0 written, 1 a file is missing or malformed,
# 2 wrong command line, 3 matplotlib is not installed.
exec "$(dirname "$0")/launch.sh" plot_baths "usage: plot_baths.sh POINT_DIR [OUT.png]   (each bath's J(omega) and C(t) of a study point)" 2 "$@"
