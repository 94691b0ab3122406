#!/bin/sh
# launch.sh NAME USAGE MOST ARGS...
# The common start of the figure commands: checks that ARGS are one to MOST
# arguments (else prints USAGE and exits 2; -h or --help prints it and exits
# 0), finds a Python 3 with matplotlib (else says why there is none and
# exits 3) and runs NAME.py from
# this folder on ARGS with the non-interactive backend.
set -u
here=$(cd "$(dirname "$0")" && pwd)
name=$1 usage=$2 most=$3
shift 3
if [ "$#" -lt 1 ] || [ "$#" -gt "$most" ]; then
    echo "$usage" >&2
    exit 2
fi
if [ "$1" = "-h" ] || [ "$1" = "--help" ]; then
    echo "$usage"
    exit 0
fi
if ! py=$("$here/find_python.sh"); then
    # find_python.sh said why: matplotlib is not installed, Python could not
    # start, or matplotlib could not be loaded.
    echo "$name: no figures: $py" >&2
    exit 3
fi
PYTHONDONTWRITEBYTECODE=1 MPLBACKEND=Agg exec "$py" -B "$here/$name.py" "$@"
