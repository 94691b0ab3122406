#!/bin/bash
# Throughput of a study: 8 points of the program's size run by heom_study's
# own schedule, against the same 8 points one after another with every core
# (--threads = all cores, one point at a time).  Prints both wall times and
# their ratio; the core count is this process's.
#
#   bench/study_throughput.sh BUILD_DIR [POINTS]
set -euo pipefail
build=${1:?usage: study_throughput.sh BUILD_DIR [POINTS]}
points=${2:-8}
study=$build/study/heom_study
cores=$(nproc)
work=$(mktemp -d "${TMPDIR:-/tmp}/study_throughput.XXXXXX")
trap 'rm -rf "$work"' EXIT

values=$(python3 -c "print(', '.join(str(1.0 + 0.25 * i) for i in range($points)))")
cat > "$work/study.toml" <<TOML
# $points points of the program's size: only the temperature differs.
[scan]
beta_hbar = [$values]
TOML

now() { date +%s.%N; }
t0=$(now)
"$study" run "$work/study.toml" --out "$work/concurrent" --no-figures 2> "$work/concurrent.log"
t1=$(now)
"$study" run "$work/study.toml" --out "$work/sequential" --threads "$cores" --no-figures 2> "$work/sequential.log"
t2=$(now)

for n in $(seq 0 $((points - 1))); do
  d=$(printf %04d "$n")
  for f in output.txt rho11_0.dat rho12_0.dat eq.dat FID.dat fft_FID.dat; do
    cmp -s "$work/concurrent/points/$d/$f" "$work/sequential/points/$d/$f" ||
      { echo "study_throughput: point $d: $f differs between the two runs" >&2; exit 1; }
  done
done
head -n 1 "$work/concurrent.log"
python3 - "$t0" "$t1" "$t2" "$cores" "$points" <<'PY'
import sys
t0, t1, t2 = map(float, sys.argv[1:4])
cores, points = sys.argv[4], sys.argv[5]
c, s = t1 - t0, t2 - t1
print(f"{points} points on {cores} cores: concurrent {c:.1f} s, one after another with all cores {s:.1f} s, "
      f"ratio {c / s:.2f} (the same bytes)")
PY
