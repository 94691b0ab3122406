#!/bin/sh
# Installs, where they are missing, the Debian packages that the README's two
# commands need, and says in one line what to install where it may not
# (neither root nor passwordless sudo, or no apt-get).
#
#   scripts/install_deps.sh            everything for scripts/test.sh
#   scripts/install_deps.sh --run      what scripts/run.sh uses: the build
#                                      tools, the plotting package and the
#                                      study command's libraries
#   scripts/install_deps.sh --plots    only the plotting package
#   scripts/install_deps.sh --slurm    everything, and Slurm with munge for
#                                      the batch-system test (combines with
#                                      --run and --plots)
#
# Exit status: 0 when every package asked for is there afterwards, 1 otherwise.
set -u
here=$(cd "$(dirname "$0")" && pwd)
top=$(dirname "$here")

build_tools="g++ cmake ninja-build"
# python3-qutip: the independent HEOM solver that the general baths are
# checked against (tests only).
test_libraries="libgtest-dev libbenchmark-dev python3-qutip"
plotting="python3-matplotlib"
study_libraries="libtomlplusplus-dev libcli11-dev libeigen3-dev"
slurm="slurm-wlm munge"

groups=all
with_slurm=no
for arg in "$@"; do
    case $arg in
        --run) groups=run ;;
        --plots) groups=plots ;;
        --slurm) with_slurm=yes ;;
        *) echo "install_deps: unknown option $arg (use --run, --plots or --slurm)" >&2; exit 2 ;;
    esac
done
case $groups in
    all) wanted="$build_tools $test_libraries $plotting $study_libraries" ;;
    run) wanted="$build_tools $plotting $study_libraries" ;;
    plots) wanted="$plotting" ;;
esac
[ "$with_slurm" = yes ] && wanted="$wanted $slurm"

# matplotlib counts as missing only when no Python 3 has it; a Python that
# cannot start or load it here (a low ulimit -v) is not mended by installing,
# and the figure commands say what stops them.
matplotlib_present() {
    "$top/plots/find_python.sh" >/dev/null 2>&1
    [ $? -ne 1 ]
}

# Whether a package is there: installed as a Debian package, or what it
# provides found by its files and commands (the same software installed
# another way).
present() {
    if command -v dpkg-query >/dev/null 2>&1 &&
       dpkg-query -W -f='${Status}' "$1" 2>/dev/null | grep -q 'install ok installed'; then
        [ "$1" != python3-matplotlib ] || matplotlib_present
        return
    fi
    case $1 in
        g++) command -v g++ >/dev/null 2>&1 ;;
        cmake) command -v cmake >/dev/null 2>&1 ;;
        ninja-build) command -v ninja >/dev/null 2>&1 ;;
        libgtest-dev) [ -f /usr/include/gtest/gtest.h ] || [ -f /usr/local/include/gtest/gtest.h ] ;;
        libbenchmark-dev) [ -f /usr/include/benchmark/benchmark.h ] || [ -f /usr/local/include/benchmark/benchmark.h ] ;;
        python3-matplotlib) matplotlib_present ;;
        python3-qutip) /usr/bin/python3 -c 'import qutip' >/dev/null 2>&1 ;;
        libtomlplusplus-dev) [ -f /usr/include/toml++/toml.h ] || [ -f /usr/local/include/toml++/toml.h ] ;;
        libcli11-dev) [ -f /usr/include/CLI/CLI.hpp ] || [ -f /usr/local/include/CLI/CLI.hpp ] ;;
        libeigen3-dev) [ -f /usr/include/eigen3/Eigen/Core ] || [ -f /usr/local/include/eigen3/Eigen/Core ] ;;
        slurm-wlm) command -v slurmctld >/dev/null 2>&1 && command -v srun >/dev/null 2>&1 ;;
        munge) command -v munged >/dev/null 2>&1 ;;
        *) return 1 ;;
    esac
}

missing_packages() {
    list=""
    for p in $wanted; do present "$p" || list="$list $p"; done
    printf '%s' "${list# }"
}

missing=$(missing_packages)
if [ -z "$missing" ]; then
    echo "install_deps: everything is installed ($wanted)"
    exit 0
fi

advice="install_deps: missing: $missing; install them with: apt-get install $missing"
if ! command -v apt-get >/dev/null 2>&1; then
    echo "$advice (this machine has no apt-get: install the same software with its package manager)" >&2
    exit 1
fi
if [ "$(id -u)" -eq 0 ]; then
    as_root=""
elif command -v sudo >/dev/null 2>&1 && sudo -n true >/dev/null 2>&1; then
    as_root="sudo -n"
else
    echo "$advice (as root)" >&2
    exit 1
fi

log=$(mktemp "${TMPDIR:-/tmp}/install_deps.XXXXXX") || { echo "$advice" >&2; exit 1; }
echo "install_deps: installing $missing with apt-get ..."
# shellcheck disable=SC2086  # the package list is split on purpose
if $as_root env DEBIAN_FRONTEND=noninteractive apt-get update -q >"$log" 2>&1 &&
   $as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -q --no-install-recommends $missing >>"$log" 2>&1; then
    :
fi
still=$(missing_packages)
if [ -z "$still" ]; then
    rm -f "$log"
    echo "install_deps: installed $missing"
    exit 0
fi
tail -n 5 "$log" >&2
rm -f "$log"
echo "install_deps: missing: $still; install them with: apt-get install $still (the automatic installation failed, see above)" >&2
exit 1
