#!/bin/sh
# plot_spectra.sh POINT_DIR [OUT.png]
# The resolvent spectrum and the sampled-decay spectrum of a study point in
# one figure (see plot_spectra.py), with a Python 3 that has matplotlib.
# Exit status: 0 written, 1 a file is missing or malformed, 2 wrong command
# line, 3 matplotlib is not installed.
set -u
here=$(cd "$(dirname "$0")" && pwd)
if ! py=$("$here/find_python.sh"); then
    echo "plot_spectra: no figure: matplotlib is not installed for Python 3; install Debian's python3-matplotlib (as root: plots/install_deps.sh)" >&2
    exit 3
fi
PYTHONDONTWRITEBYTECODE=1 MPLBACKEND=Agg exec "$py" -B "$here/plot_spectra.py" "$@"
