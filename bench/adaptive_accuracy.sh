#!/bin/bash
# The error-controlled integrator's accuracy against its tolerance: the
# program's point (relaxation and decay) with integrator = "adaptive" at
# tolerances 1e-6 .. 1e-11, and the program's fixed step, each against a
# reference run, the fixed step with a step of ST/4 (four times the steps,
# the same sampling times).  Prints, per run, the steps taken (rejected),
# the largest deviation of rho12 over the relaxation samples of
# rho12_0.dat (each of Re and Im against its own column's largest
# magnitude, and as a complex number), that of the spectrum fft_FID.dat over
# its largest value, and the wall time from result.toml.
#
#   bench/adaptive_accuracy.sh BUILD_DIR [THREADS]
set -euo pipefail
build=${1:?usage: adaptive_accuracy.sh BUILD_DIR [THREADS]}
threads=${2:-$(nproc)}
study=$build/study/heom_study
work=$(mktemp -d "${TMPDIR:-/tmp}/adaptive_accuracy.XXXXXX")
trap 'rm -rf "$work"' EXIT

run() {  # name, [parameters] lines, [run] lines
  printf '# the program'"'"'s point: %s\n[parameters]\n%b[run]\n%b[scan]\nnmax = [15]\n' "$1" "$2" "$3" \
    > "$work/$1.toml"
  "$study" point "$work/$1.toml" --out "$work/$1" --index 0 --threads "$threads" 2> "$work/$1.log" ||
    { echo "adaptive_accuracy: $1 failed:" >&2; cat "$work/$1.log" >&2; exit 1; }
}

echo "$(date -u '+%Y-%m-%d %H:%M UTC'), $(nproc) cores, $threads threads per point, load average $(cut -d' ' -f1-3 /proc/loadavg)"
run reference 'ST = 0.0025\n' 'steps_per_relaxation_sample = 40000\nsteps_per_fid_point = 400\n'
run fixed '' ''
names=(fixed)
for tol in 1e-6 1e-7 1e-8 1e-9 1e-10 1e-11; do
  run "adaptive_$tol" '' "integrator = \"adaptive\"\ntolerance = $tol\n"
  names+=("adaptive_$tol")
done

python3 - "$work" "${names[@]}" <<'PY'
import sys
work, names = sys.argv[1], sys.argv[2:]
def rows(path):
    text = open(path, newline="").read()
    return [[float(f.replace("D", "E")) for f in line.split()] for line in text.split("\r\n") if line.strip()]
def value(path, key):
    for line in open(path):
        if line.startswith(key + " = "):
            return line.split(" = ")[1].strip()
    return None
def point(name, file):
    return rows(f"{work}/{name}/points/0000/{file}")
ref12, reffft = point("reference", "rho12_0.dat"), point("reference", "fft_FID.dat")
re_max = max(abs(r[1]) for r in ref12)
im_max = max(abs(r[2]) for r in ref12)
fft_max = max(abs(r[1]) for r in reffft)
print(f"{'run':16s} {'steps (rejected)':>18s} {'dRe/max':>9s} {'dIm/max':>9s} {'|drho12|':>9s} {'dX/maxX':>9s} {'time':>8s}")
for n in names:
    a12, afft = point(n, "rho12_0.dat"), point(n, "fft_FID.dat")
    dre = max(abs(x[1] - y[1]) for x, y in zip(a12, ref12))
    dim = max(abs(x[2] - y[2]) for x, y in zip(a12, ref12))
    dc = max(abs(complex(x[1], x[2]) - complex(y[1], y[2])) for x, y in zip(a12, ref12))
    dx = max(abs(x[1] - y[1]) for x, y in zip(afft, reffft))
    result = f"{work}/{n}/points/0000/result.toml"
    steps = value(result, "steps_taken")
    steps = f"{steps} ({value(result, 'steps_rejected')})" if steps else "201200"
    wall = float(value(result, "wall_seconds"))
    print(f"{n:16s} {steps:>18s} {dre / re_max:9.1e} {dim / im_max:9.1e} {dc:9.1e} {dx / fft_max:9.1e} {wall:7.2f}s")
PY
