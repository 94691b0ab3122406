#!/bin/bash
# A study point of the program's parameters with the fixed step against the
# same point with the error-controlled integrator (integrator = "adaptive",
# tolerance 1e-8), each with the relaxation and with the steady-state solve,
# side by side in every round (one heom_study point process each).  Prints
# the wall times from result.toml, the steps the adaptive points took, and
# the ratios to the fixed-step relaxation point.  The core count is this
# process's (run it under taskset for fewer).
#
#   bench/adaptive_points.sh BUILD_DIR [ROUNDS] [THREADS]
set -euo pipefail
build=${1:?usage: adaptive_points.sh BUILD_DIR [ROUNDS] [THREADS]}
rounds=${2:-1}
cores=$(nproc)
threads=${3:-$cores}
study=$build/study/heom_study
work=$(mktemp -d "${TMPDIR:-/tmp}/adaptive_points.XXXXXX")
trap 'rm -rf "$work"' EXIT

variant() {  # name, [run] lines
  printf '# the program'"'"'s point: %s\n[run]\n%b[scan]\nnmax = [15]\n' "$1" "$2" > "$work/$1.toml"
}
variant fixed ''
variant adaptive 'integrator = "adaptive"\ntolerance = 1e-8\n'
variant fixed_steady 'equilibrium = "steady-state"\n'
variant adaptive_steady 'integrator = "adaptive"\ntolerance = 1e-8\nequilibrium = "steady-state"\n'

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $cores cores, $threads threads per point, load average $(cut -d' ' -f1-3 /proc/loadavg)"
for r in $(seq 1 "$rounds"); do
  for v in fixed adaptive fixed_steady adaptive_steady; do
    out="$work/$v.$r"
    "$study" point "$work/$v.toml" --out "$out" --index 0 --threads "$threads" 2> "$work/$v.$r.log" ||
      { echo "adaptive_points: $v failed:" >&2; cat "$work/$v.$r.log" >&2; exit 1; }
    cp "$out/points/0000/result.toml" "$work/$v.$r.result"
  done
done
python3 - "$work" "$rounds" <<'PY'
import sys, statistics
work, rounds = sys.argv[1], int(sys.argv[2])
def value(path, key):
    for line in open(path):
        if line.startswith(key + " = "):
            return float(line.split(" = ")[1])
    return None
names = ["fixed", "adaptive", "fixed_steady", "adaptive_steady"]
wall = {n: [value(f"{work}/{n}.{r}.result", "wall_seconds") for r in range(1, rounds + 1)] for n in names}
for n in names:
    steps = value(f"{work}/{n}.1.result", "steps_taken")
    rejected = value(f"{work}/{n}.1.result", "steps_rejected")
    extra = f", {int(steps)} steps taken, {int(rejected)} rejected" if steps is not None else ""
    print(f"{n:16s} " + " ".join(f"{w:7.2f}" for w in wall[n]) + f"  s (median {statistics.median(wall[n]):.2f}){extra}")
base = statistics.median(wall["fixed"])
for n in names[1:]:
    print(f"{n} / fixed: {statistics.median(wall[n]) / base:.3f}")
PY
