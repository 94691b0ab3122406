"""General baths against an independent HEOM implementation (QuTiP's HEOMSolver).

For an underdamped bath, a Pade Drude bath with its correction, two baths at
once and a bath of explicit exponents, heom_study computes a point with the
equilibrium by a direct solve and the free-induction decay after the pi/2
pulse; QuTiP computes the same from the same exponents (its own bath
classes, from lambda, gamma, omega and the temperature), with the same
truncation (its max_depth is our nmax - 1).  Compared:

- the equilibrium rho (result.toml, full precision): within 1e-12;
- rho12 of the decay (FID.dat, printed to 1e-6): within 2e-6 at every sample.

QuTiP integrates with an adaptive ODE solver (atol 1e-11, rtol 1e-9), the
point with Runge-Kutta steps of 0.01: their difference is far below the
printed digits.  Skipped (exit 77) when QuTiP cannot be imported.

usage: test_qutip_baths.py --study HEOM_STUDY --work DIR
"""
import argparse
import os
import shutil
import subprocess
import sys

QUTIP_PYTHONS = ("/usr/bin/python3",)


def have_qutip():
    try:
        import qutip  # noqa: F401
        return True
    except ImportError:
        return False


if not have_qutip():
    # Debian's python3-qutip belongs to /usr/bin/python3, which an interpreter
    # earlier on PATH (pyenv, a virtual environment) often does not see.
    for py in QUTIP_PYTHONS:
        if os.path.realpath(py) != os.path.realpath(sys.executable) and os.access(py, os.X_OK):
            if subprocess.run([py, "-c", "import qutip"], capture_output=True).returncode == 0:
                os.execv(py, [py, "-B"] + sys.argv)
    print("SKIPPED: QuTiP (Debian python3-qutip) cannot be imported; the comparison with its HEOM solver "
          "needs it")
    sys.exit(77)

import numpy as np  # noqa: E402
import qutip  # noqa: E402
from qutip.nonmarkov.heom import (BosonicBath, DrudeLorentzBath, DrudeLorentzPadeBath,  # noqa: E402
                                  HEOMSolver, UnderDampedBath)

OMEGA_0 = 1.0
BETA = 2.0
ST = 0.01
FID_POINTS = 64
STEPS_PER_FID_POINT = 25

SX, SY, SZ = qutip.sigmax(), qutip.sigmay(), qutip.sigmaz()


def coupling(x=0.0, y=0.0, z=0.0):
    return x * SX + y * SY + z * SZ


def toml_coupling(x=0.0, y=0.0, z=0.0):
    return f"{{ x = {x!r}, y = {y!r}, z = {z!r} }}"


def complex_list(values):
    def one(c):
        c = complex(c)
        return repr(c.real) if c.imag == 0 else f"{{ re = {c.real!r}, im = {c.imag!r} }}"
    return "[" + ", ".join(one(c) for c in values) + "]"


# Each case: its [[bath]] tables, its QuTiP baths (and terminators), nmax.
EXPONENTS = dict(ck_real=[0.05, 0.02 + 0.01j, 0.02 - 0.01j], vk_real=[0.6, 1.0 + 0.5j, 1.0 - 0.5j],
                 ck_imag=[-0.03], vk_imag=[0.6])
CASES = {
    "underdamped": dict(
        nmax=6,
        toml=f"""[[bath]]
type = "underdamped"
coupling = {toml_coupling(x=0.5, z=0.5)}
lambda = 0.3
gamma = 0.2
omega = 1.0
terms = 2
decomposition = "matsubara"
""",
        qutip=lambda: ([UnderDampedBath(coupling(x=0.5, z=0.5), 0.3, 0.2, 1.0, 1.0 / BETA, 2)], False)),
    "drude_pade_corrected": dict(
        nmax=5,
        toml=f"""[[bath]]
type = "drude"
coupling = {toml_coupling(x=0.6, z=0.4)}
lambda = 0.05
gamma = 0.5
terms = 2
decomposition = "pade"
correction = true
""",
        qutip=lambda: ([DrudeLorentzPadeBath(coupling(x=0.6, z=0.4), 0.05, 0.5, 1.0 / BETA, 2)], True)),
    "two_baths": dict(
        nmax=5,
        toml=f"""[[bath]]
type = "drude"
coupling = {toml_coupling(z=1.0)}
lambda = 0.05
gamma = 0.4
terms = 1

[[bath]]
type = "underdamped"
coupling = {toml_coupling(x=1.0)}
lambda = 0.2
gamma = 0.3
omega = 1.1
terms = 1
""",
        qutip=lambda: ([DrudeLorentzBath(coupling(z=1.0), 0.05, 0.4, 1.0 / BETA, 1),
                        UnderDampedBath(coupling(x=1.0), 0.2, 0.3, 1.1, 1.0 / BETA, 1)], False)),
    "exponents": dict(
        nmax=5,
        toml=f"""[[bath]]
type = "exponents"
coupling = {toml_coupling(x=0.8, y=0.2)}
ck_real = {complex_list(EXPONENTS["ck_real"])}
vk_real = {complex_list(EXPONENTS["vk_real"])}
ck_imag = {complex_list(EXPONENTS["ck_imag"])}
vk_imag = {complex_list(EXPONENTS["vk_imag"])}
""",
        qutip=lambda: ([BosonicBath(coupling(x=0.8, y=0.2), EXPONENTS["ck_real"], EXPONENTS["vk_real"],
                                    EXPONENTS["ck_imag"], EXPONENTS["vk_imag"])], False)),
}


def study_file(case):
    return f"""# {case}: equilibrium by a direct solve, then the decay after the pulse
[parameters]
omega_0 = {OMEGA_0!r}
beta_hbar = {BETA!r}
ST = {ST!r}
[run]
equilibrium = "steady-state"
fid_points = {FID_POINTS}
steps_per_fid_point = {STEPS_PER_FID_POINT}
[scan]
nmax = [{CASES[case]["nmax"]}]

{CASES[case]["toml"]}"""


def ours(study, work, case):
    folder = os.path.join(work, case)
    shutil.rmtree(folder, ignore_errors=True)
    os.makedirs(folder)
    path = os.path.join(folder, "study.toml")
    with open(path, "w") as f:
        f.write(study_file(case))
    out = os.path.join(folder, "out")
    r = subprocess.run([study, "point", path, "--out", out, "--index", "0", "--threads", "1"],
                       capture_output=True, text=True)
    if r.returncode != 0:
        raise SystemExit(f"{case}: heom_study point failed ({r.returncode}): {r.stderr}")
    point = os.path.join(out, "points", "0000")
    values = {}
    with open(os.path.join(point, "result.toml")) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                k, v = line.split("=", 1)
                values[k.strip()] = float(v)
    fid = []
    with open(os.path.join(point, "FID.dat")) as f:
        for line in f:
            t, re, im = (float(x) for x in line.split())
            fid.append((t, complex(re, im)))
    return values, fid


def theirs(case):
    baths, with_terminator = CASES[case]["qutip"]()
    H = 0.5 * OMEGA_0 * SZ
    L = qutip.liouvillian(H)
    if with_terminator:
        for b in baths:
            L = L + b.terminator()[1]
    options = qutip.Options(nsteps=100000, atol=1e-11, rtol=1e-9, store_states=True)
    solver = HEOMSolver(L, baths, max_depth=CASES[case]["nmax"] - 1, options=options)
    rho, ados = solver.steady_state()
    U = (qutip.qeye(2) - 1j * SX).full() / np.sqrt(2.0)
    state = np.array(ados._ado_state, dtype=complex)
    for k in range(state.shape[0]):
        m = state[k].T  # each ADO stored transposed (column-stacked)
        state[k] = (U @ m @ U.conj().T).T
    times = [STEPS_PER_FID_POINT * ST * k for k in range(FID_POINTS + 1)]
    result = solver.run(state, times, ado_init=True)
    return rho.full(), [(t, s.full()[0, 1]) for t, s in zip(times[1:], result.states[1:])]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--study", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    failures = []
    for case in CASES:
        values, fid = ours(args.study, args.work, case)
        rho, their_fid = theirs(case)
        mine = {"rho11": values["rho11"], "rho22": values["rho22"],
                "re_rho12": values["re_rho12"], "im_rho12": values["im_rho12"]}
        expected = {"rho11": rho[0, 0].real, "rho22": rho[1, 1].real,
                    "re_rho12": rho[0, 1].real, "im_rho12": rho[0, 1].imag}
        worst_eq = max(abs(mine[k] - expected[k]) for k in mine)
        worst_fid = max(abs(a[1] - b[1]) for a, b in zip(fid, their_fid))
        moved = max(abs(a[1] - fid[0][1]) for a in fid)
        print(f"{case}: equilibrium rho11 {mine['rho11']:.10f} (QuTiP {expected['rho11']:.10f}), largest "
              f"difference {worst_eq:.2e}; decay: largest difference {worst_fid:.2e} over {len(fid)} samples "
              f"(rho12 moves by {moved:.3f})")
        if len(fid) != FID_POINTS or abs(fid[-1][0] - their_fid[-1][0]) > 1e-9:
            failures.append(f"{case}: the decay's samples do not line up")
        if not worst_eq <= 1e-12:
            failures.append(f"{case}: equilibrium differs by {worst_eq:.3e} (tolerance 1e-12)")
        if not worst_fid <= 2e-6:
            failures.append(f"{case}: decay differs by {worst_fid:.3e} (tolerance 2e-6)")
        if not moved > 0.05:
            failures.append(f"{case}: the decay hardly moves ({moved:.3e}); the comparison would show nothing")
    for f in failures:
        print("FAILED:", f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
