#!/usr/bin/env python3
"""The adaptive integrator against QuTiP's HEOM solver on the same hierarchy.

The program's bath in QuTiP's terms (a Drude-Lorentz bath, lambda = gamma/2 =
0.05, gamma = 0.1, T = 1/3, three Matsubara terms and the terminator of the
rest, coupling Q = sigma_x + sigma_z/2, max_depth = nmax - 1 = 14: the same
3060 elements) from the program's initial state over t = 0 .. 100.  The
reference is the program's fixed step (heom_study with integrator = "rk4");
heom_study with integrator = "adaptive" at the given tolerances and QuTiP
at several ODE tolerances are timed and compared with it (largest deviation
of rho12 over the 11 samples).  QuTiP runs on one core (its ODE solver is
serial); heom_study on --threads.  Needs QuTiP (Debian python3-qutip) under
/usr/bin/python3.

usage: bench/qutip_compare.py --study BUILD/study/heom_study [--threads T]
"""
import argparse
import os
import subprocess
import sys
import tempfile
import time

try:
    import numpy as np
    import qutip
    from qutip.nonmarkov.heom import DrudeLorentzBath, HEOMSolver
except ImportError:
    if os.path.realpath(sys.executable) != os.path.realpath("/usr/bin/python3") and os.access("/usr/bin/python3", os.X_OK):
        os.execv("/usr/bin/python3", ["/usr/bin/python3", "-B"] + sys.argv)
    print("qutip_compare: QuTiP (Debian python3-qutip) cannot be imported", file=sys.stderr)
    sys.exit(77)

SAMPLES, STEPS = 11, 1000  # t = 0, 10, ..., 100 with ST = 0.01
RHO11 = 0.04742587317756678


def ours(study, work, name, run_lines, threads):
    path = os.path.join(work, name + ".toml")
    with open(path, "w") as f:
        f.write(f"[run]\nrelaxation_samples = {SAMPLES}\nsteps_per_relaxation_sample = {STEPS}\n"
                f"fid_points = 8\nsteps_per_fid_point = 1\n{run_lines}[scan]\nnmax = [15]\n")
    out = os.path.join(work, name)
    r = subprocess.run([study, "point", path, "--out", out, "--index", "0", "--threads", str(threads)],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"{name}: {r.stderr}")
    point = os.path.join(out, "points", "0000")
    rho12 = [complex(float(a), float(b)) for _, a, b in
             (line.split() for line in open(os.path.join(point, "rho12_0.dat")) if line.strip())]
    result = dict(line.strip().split(" = ") for line in open(os.path.join(point, "result.toml"))
                  if " = " in line)
    return rho12, float(result["wall_seconds"]), result.get("steps_taken")


def theirs(rtol, atol):
    sx, sz = qutip.sigmax(), qutip.sigmaz()
    Q = sx + 0.5 * sz
    bath = DrudeLorentzBath(Q, 0.05, 0.1, 1.0 / 3.0, 3)
    L = qutip.liouvillian(0.5 * sz) + bath.terminator()[1]
    options = qutip.Options(nsteps=10 ** 7, atol=atol, rtol=rtol)
    start = time.perf_counter()
    solver = HEOMSolver(L, [bath], max_depth=14, options=options)
    rho0 = qutip.Qobj(np.diag([RHO11, 1.0 - RHO11]))
    times = [STEPS * 0.01 * k for k in range(SAMPLES)]
    result = solver.run(rho0, times)
    seconds = time.perf_counter() - start
    return [s.full()[0, 1] for s in result.states], seconds


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--study", required=True)
    parser.add_argument("--threads", type=int, default=os.cpu_count())
    args = parser.parse_args()
    with tempfile.TemporaryDirectory() as work:
        reference, t_ref, _ = ours(args.study, work, "fixed", "", args.threads)
        print(f"{time.strftime('%Y-%m-%d %H:%M UTC', time.gmtime())}, {len(os.sched_getaffinity(0))} cores, "
              f"heom_study on {args.threads} threads, QuTiP {qutip.__version__} on one; "
              f"load average {' '.join(open('/proc/loadavg').read().split()[:3])}")
        print(f"fixed step (the reference): {t_ref:.2f} s")
        for tol in ("1e-6", "1e-8", "1e-10"):
            rho12, t, steps = ours(args.study, work, "adaptive" + tol,
                                   f'integrator = "adaptive"\ntolerance = {tol}\n', args.threads)
            dev = max(abs(a - b) for a, b in zip(rho12, reference))
            print(f"adaptive, tolerance {tol}: {t:.2f} s, {steps} steps, largest deviation of rho12 {dev:.1e}")
        for rtol, atol in ((1e-6, 1e-8), (1e-8, 1e-10), (1e-10, 1e-12)):
            rho12, t = theirs(rtol, atol)
            dev = max(abs(a - b) for a, b in zip(rho12, reference))
            print(f"QuTiP HEOMSolver, rtol {rtol:g} atol {atol:g}: {t:.2f} s (set-up included), "
                  f"largest deviation of rho12 {dev:.1e}")


if __name__ == "__main__":
    main()
