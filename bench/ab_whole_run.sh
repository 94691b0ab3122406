#!/bin/bash
# Whole runs of two builds of the program, alternated, each in a scratch
# folder of its own:  ab_whole_run.sh PROGRAM_A PROGRAM_B [ROUNDS] [CPUS]
# CPUS (for example 0,1) restricts both to those cores.  Prints every run's
# wall time and the load, then the median and the fastest of each with
# their ratios A / B (on a shared machine the fastest run is the least
# disturbed), and checks that the two wrote the same bytes.
set -euo pipefail
a=$(realpath "$1"); b=$(realpath "$2"); rounds=${3:-5}; cpus=${4:-}
scratch=$(mktemp -d); trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/a" "$scratch/b"
run() {  # program folder
  local start end
  start=$(date +%s.%N)
  if [ -n "$cpus" ]; then (cd "$2" && taskset -c "$cpus" "$1" > console.txt)
  else (cd "$2" && "$1" > console.txt); fi
  end=$(date +%s.%N)
  echo "$end - $start" | bc
}
ta=(); tb=()
for ((r = 1; r <= rounds; ++r)); do
  if ((r % 2)); then x=$(run "$a" "$scratch/a"); y=$(run "$b" "$scratch/b")
  else y=$(run "$b" "$scratch/b"); x=$(run "$a" "$scratch/a"); fi
  ta+=("$x"); tb+=("$y")
  printf 'round %d: A %.2f s  B %.2f s  (load %s)\n' "$r" "$x" "$y" "$(cut -d' ' -f1 /proc/loadavg)"
done
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print (NR%2 ? v[(NR+1)/2] : (v[NR/2]+v[NR/2+1])/2)}'; }
ma=$(median "${ta[@]}"); mb=$(median "${tb[@]}")
mina=$(printf '%s\n' "${ta[@]}" | sort -g | head -1); minb=$(printf '%s\n' "${tb[@]}" | sort -g | head -1)
printf 'cores: %s; median A %.2f s, B %.2f s, A / B = %.2f; fastest A %.2f s, B %.2f s, A / B = %.2f\n' \
  "${cpus:-all $(nproc)}" "$ma" "$mb" "$(echo "$ma / $mb" | bc -l)" "$mina" "$minb" "$(echo "$mina / $minb" | bc -l)"
for f in console.txt output.txt rho11_0.dat rho12_0.dat eq.dat FID.dat fft_FID.dat; do
  cmp -s "$scratch/a/$f" "$scratch/b/$f" || { echo "different bytes in $f"; exit 1; }
done
echo "same bytes in all seven files"
