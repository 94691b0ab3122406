#!/usr/bin/env python3
"""The whole run on a busy machine, side by side with the same run on two
dedicated cores.

With P processors, P - 2 busy processes (endless loops) are started, and two
variants run in turn, `--rounds` times each:

  busy      the busy processes and the run unpinned: the run has to find the
            two free cores' worth of processor time among the others;
  pinned    the busy processes pinned to all processors but two, and the run
            pinned with taskset to those two;
  idle      (with --idle) the run unpinned on the machine without the busy
            processes, for the speed of an idle machine;
  other     (with --other PROGRAM) another build of the program run like
            busy, for a comparison of two versions side by side.

Every run's files are compared byte for byte with the golden files; the
script prints each run's wall time, processor time and the ratio busy/pinned,
with the load average before and after each run (the busy processes of
this script included).  Where the pinned run got clearly less than its two
cores, other work shared them, and the ratio measures that work as much as
the program: the script says so.

  bench/busy_machine.py --program build/driver/two_level_heom [--rounds N] [--idle]
                        [--other PROGRAM]
"""
import argparse
import os
import resource
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

FILES = ["console.txt", "output.txt", "rho11_0.dat", "rho12_0.dat", "eq.dat", "FID.dat",
         "fft_FID.dat"]


def start_busy(count, cpus):
    """`count` endless loops, pinned to `cpus` (a list) or unpinned (None)."""
    busy = []
    for i in range(count):
        command = ["sh", "-c", "while :; do :; done"]
        if cpus is not None:
            command = ["taskset", "-c", str(cpus[i % len(cpus)])] + command
        busy.append(subprocess.Popen(command))
    return busy


def stop_busy(busy):
    for p in busy:
        p.kill()
    for p in busy:
        p.wait()


def loadavg():
    with open("/proc/loadavg") as f:
        return " ".join(f.read().split()[:3])


def children_cpu():
    u = resource.getrusage(resource.RUSAGE_CHILDREN)
    return u.ru_utime + u.ru_stime


def one_run(program, golden, pin):
    work = tempfile.mkdtemp(prefix="heom_busy_")
    try:
        command = [os.path.abspath(program)]
        if pin is not None:
            command = ["taskset", "-c", pin] + command
        cpu0 = children_cpu()
        t0 = time.monotonic()
        with open(os.path.join(work, "console.txt"), "wb") as out:
            rc = subprocess.run(command, cwd=work, stdout=out, stdin=subprocess.DEVNULL).returncode
        wall = time.monotonic() - t0
        cpu = children_cpu() - cpu0
        same = rc == 0
        for name in FILES:
            with open(os.path.join(work, name), "rb") as a, open(os.path.join(golden, name), "rb") as b:
                same = same and a.read() == b.read()
        return wall, cpu, same
    finally:
        shutil.rmtree(work)


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser()
    parser.add_argument("--program", required=True)
    parser.add_argument("--golden", default=os.path.join(here, "..", "tests", "driver", "golden"))
    parser.add_argument("--rounds", type=int, default=2)
    parser.add_argument("--idle", action="store_true")
    parser.add_argument("--other", help="another build, run like the busy variant")
    args = parser.parse_args()

    cpus = sorted(os.sched_getaffinity(0))
    if len(cpus) < 3:
        print(f"SKIP: {len(cpus)} processors: no room for busy processes beside two cores")
        sys.exit(0)
    free = [cpus[0], cpus[1]]
    others = cpus[2:]
    pin = ",".join(str(c) for c in free)
    print(f"{len(cpus)} processors (nproc {os.cpu_count()}), {len(others)} busy processes; "
          f"pinned variant on cores {pin}; load average {loadavg()}", flush=True)

    times = {"busy": [], "pinned": [], "idle": [], "other": []}
    pinned_cores = []
    ok = True
    variants = (["busy", "pinned"] + (["idle"] if args.idle else []) +
                (["other"] if args.other else []))
    for r in range(args.rounds):
        for v in variants:
            busy = []
            if v in ("busy", "other"):
                busy = start_busy(len(others), None)
            elif v == "pinned":
                busy = start_busy(len(others), others)
            time.sleep(0.5)
            load_before = loadavg()
            try:
                wall, cpu, same = one_run(args.other if v == "other" else args.program,
                                          args.golden, pin if v == "pinned" else None)
            finally:
                stop_busy(busy)
            ok = ok and same
            times[v].append(wall)
            if v == "pinned":
                pinned_cores.append(cpu / wall)
            print(f"round {r + 1} {v:6s}: {wall:7.1f} s wall, {cpu:7.1f} s processor "
                  f"({cpu / wall:4.2f} cores), {'golden bytes' if same else 'OUTPUT DIFFERS'}; "
                  f"load average {load_before} before, {loadavg()} after", flush=True)

    b, p = statistics.median(times["busy"]), statistics.median(times["pinned"])
    print(f"median busy {b:.1f} s, pinned to 2 cores {p:.1f} s: busy / pinned = {b / p:.2f}")
    if min(pinned_cores) < 1.8:
        print(f"note: the pinned runs got {min(pinned_cores):.2f}-{max(pinned_cores):.2f} cores of their two: "
              "other work shared them, so busy / pinned does not measure the program alone")
    if args.other:
        o = statistics.median(times["other"])
        print(f"median other build, busy: {o:.1f} s: other / pinned = {o / p:.2f}")
    if args.idle:
        print(f"median idle ({len(cpus)} processors, no busy processes): "
              f"{statistics.median(times['idle']):.1f} s")
    sys.exit(0 if ok else 1)


if __name__ == "__main__":
    main()
