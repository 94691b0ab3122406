#!/bin/sh
# Installs the plotting package, Debian's python3-matplotlib, where no Python 3
# on this machine can import matplotlib yet (scripts/install_deps.sh --plots).
# Exit status: 0 when matplotlib is available afterwards, 1 otherwise.
exec "$(cd "$(dirname "$0")" && pwd)/../scripts/install_deps.sh" --plots
