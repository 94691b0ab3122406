#!/bin/sh
# Finds a Python 3 interpreter that can import matplotlib.
# Prints its path and exits 0.  Otherwise prints one line saying why there is
# none, on the standard output, and exits with
#   1  matplotlib is not installed (or there is no Python 3 at all),
#   2  Python could not start (for example under a low address-space limit,
#      ulimit -v: its shared libraries cannot be mapped),
#   3  matplotlib is installed but could not be loaded (the same limit, or a
#      broken installation).
# HEOM_PLOT_PYTHON, when set, names the one interpreter to try.  Otherwise
# Debian's /usr/bin/python3, to which python3-matplotlib belongs, is tried
# first; an interpreter earlier on PATH (a virtual environment, pyenv) often
# does not see the Debian packages.

# Imports matplotlib; exits 10 when it is not there, 11 (printing the
# innermost error) when it is there but fails to load.
probe='
import sys
try:
    import matplotlib
except BaseException as e:
    if isinstance(e, ModuleNotFoundError) and e.name == "matplotlib":
        sys.exit(10)
    while e.__cause__ is not None or e.__context__ is not None:
        e = e.__cause__ or e.__context__
    lines = [x for x in str(e).splitlines() if x.strip()]
    print(type(e).__name__ + (": " + lines[-1].strip() if lines else ""))
    sys.exit(11)
'

# The last line that is not blank of a text.
last_line() {
    printf '%s\n' "$1" | sed '/^[[:space:]]*$/d' | tail -n 1
}

# " (the address-space limit, ulimit -v, is N KiB)" when there is one.
address_limit() {
    limit=$(ulimit -v 2>/dev/null)
    case $limit in
        ''|unlimited) ;;
        *) printf '; the address-space limit (ulimit -v) is %s KiB' "$limit" ;;
    esac
}

if [ -n "${HEOM_PLOT_PYTHON:-}" ]; then
    candidates=$HEOM_PLOT_PYTHON
else
    candidates="/usr/bin/python3 $(command -v python3 2>/dev/null) /usr/local/bin/python3"
fi

# The first interpreter tried that is there but fails sets the message.
tried="" failure="" failure_status=1
for py in $candidates; do
    case " $tried " in *" $py "*) continue ;; esac
    if [ -z "${HEOM_PLOT_PYTHON:-}" ] && [ ! -x "$py" ]; then
        continue
    fi
    tried="$tried $py"
    output=$( ("$py" -c "$probe") 2>&1)
    status=$?
    case $status in
        0)
            printf '%s\n' "$py"
            exit 0 ;;
        10) ;;
        11)
            if [ -z "$failure" ]; then
                failure="matplotlib could not be loaded by $py ($(last_line "$output")$(address_limit))"
                failure_status=3
            fi ;;
        *)
            if [ "$status" -gt 128 ] && [ -z "$(last_line "$output")" ]; then
                why="$py was ended by signal $((status - 128))"
            elif printf '%s\n' "$output" | grep -q '^Fatal Python error:'; then
                # The interpreter's own account, not the dump that follows it.
                why="$py: $(printf '%s\n' "$output" | grep '^Fatal Python error:' | head -n 1)"
            elif [ -n "$(last_line "$output")" ]; then
                why=$(last_line "$output")
            else
                why="$py exited with status $status"
            fi
            if [ -z "$failure" ]; then
                failure="Python could not start ($why$(address_limit))"
                failure_status=2
            fi ;;
    esac
done

if [ -n "$failure" ]; then
    printf '%s\n' "$failure"
    exit "$failure_status"
fi
if [ -z "$tried" ]; then
    echo "there is no Python 3 (looked for $candidates); install Debian's python3-matplotlib (as root: plots/install_deps.sh)"
else
    echo "matplotlib is not installed for Python 3 (tried${tried}); install Debian's python3-matplotlib (as root: plots/install_deps.sh)"
fi
exit 1
