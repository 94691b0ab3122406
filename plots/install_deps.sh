#!/bin/sh
# Installs the plotting package, Debian's python3-matplotlib, when no Python 3
# on this machine can import matplotlib yet.  Needs root or passwordless sudo;
# otherwise it prints one line saying what to install and exits 1.
# Exit status: 0 when matplotlib is available afterwards, 1 otherwise.
set -u
here=$(cd "$(dirname "$0")" && pwd)
package=python3-matplotlib
advice="plots: matplotlib is missing: install Debian's $package (apt-get install $package) to get the figures"

if py=$("$here/find_python.sh"); then
    echo "plots: matplotlib is available ($py)"
    exit 0
fi

if ! command -v apt-get >/dev/null 2>&1; then
    echo "plots: matplotlib is missing and this machine has no apt-get: install matplotlib for Python 3 to get the figures" >&2
    exit 1
fi

if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
    as_root="sudo -n"
else
    echo "$advice (needs root)" >&2
    exit 1
fi

log=$(mktemp "${TMPDIR:-/tmp}/plots-install.XXXXXX") || { echo "$advice" >&2; exit 1; }
echo "plots: installing $package with apt-get ..."
if $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q >"$log" 2>&1 &&
   $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends "$package" >>"$log" 2>&1 &&
   py=$("$here/find_python.sh"); then
    rm -f "$log"
    echo "plots: matplotlib is available ($py)"
    exit 0
fi
tail -n 5 "$log" >&2
rm -f "$log"
echo "$advice (the automatic installation failed, see above)" >&2
exit 1
