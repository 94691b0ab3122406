#!/bin/sh
# Prints the path of a Python 3 interpreter that can import matplotlib and
# exits 0; exits 1 (printing nothing) when there is none.
# Debian's python3-matplotlib belongs to /usr/bin/python3, so that one is
# tried first; an interpreter earlier on PATH (a virtual environment, pyenv)
# often does not see the Debian packages.
for py in /usr/bin/python3 "$(command -v python3 2>/dev/null)" /usr/local/bin/python3; do
    [ -n "$py" ] && [ -x "$py" ] || continue
    if "$py" -c 'import matplotlib' >/dev/null 2>&1; then
        printf '%s\n' "$py"
        exit 0
    fi
done
exit 1
