"""Writes a run folder with the six files of a run, in the program's record
layouts, filled with physically shaped synthetic data:

* the relaxation: populations decaying from 0.0474/0.9526 towards 0.068/0.932,
  a small coherence growing from zero;
* the free-induction decay: a damped oscillation of rho12 at angular
  frequency 1 (decay time 60), sampled at t = 1 ... 512;
* its spectrum: the magnitude of the 512-point transform with the
  exponent sign +1, frequency indices 1 ... 254.

    synthetic_run.py FOLDER
"""

import cmath
import math
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from heom_files import exponent, fixed_point, free_record, integer  # noqa: E402

CRLF = "\r\n"


# ------------------------------------------------------------ the run

RHO11_START = 0.04742587317756678
RHO11_EQ = 0.068
FID_OMEGA = 1.0
FID_DECAY = 60.0
ST = 0.01


def parameter_records(n_total=3875):
    return [
        free_record("omega_0  [angle freq. (2pi f)]  =", 1.0),
        free_record("delta    [angle freq. (2pi f)]  =", 0.0),
        free_record("zeta                    =", 1.0),
        free_record("gamma    [angle freq. (2pi f)]  =", 0.1),
        free_record("beta*habr*omega_0 =", 3.0),
        free_record("beta*habr*gamma/2 =", 0.15000000000000002),
        free_record("D_logitudinal*sqrt{zeta/gamma} = ", 1.0),
        free_record("D_transverse*sqrt{zeta/gamma}  = ", 1.0),
        free_record("Maxmum num. for each hierahchy = ", 15),
        free_record("The number of Matsubara freq.  = ", 3),
        free_record("total number of hierarchies =", n_total),
        free_record("ST (time step) =", ST),
        free_record(" "),
    ]


def relaxation(t, rho11_eq=RHO11_EQ):
    rho11 = rho11_eq + (RHO11_START - rho11_eq) * math.exp(-t / 250.0)
    growth = 1.0 - math.exp(-t / 300.0)
    return rho11, 1.0 - rho11, -2.1e-3 * growth, 1.5e-4 * growth * math.exp(-t / 400.0)


def fid_sample(t, rho11_eq=RHO11_EQ, omega=FID_OMEGA, decay=FID_DECAY):
    # After the pi/2 pulse rho12 starts at i (rho11 - rho22) / 2 and precesses.
    start = 0.5j * (rho11_eq - (1.0 - rho11_eq))
    return start * cmath.exp(complex(-t / decay, -omega * t))


def write_run(folder, n_elements=3060, fid_points=512, rho11_eq=RHO11_EQ, fid_omega=FID_OMEGA,
              fid_decay=FID_DECAY):
    """The six files of a run with fid_points decay samples (the program's run
    lengths otherwise) whose populations settle at rho11_eq and whose decay
    oscillates at fid_omega with the decay time fid_decay."""
    os.makedirs(folder, exist_ok=True)

    def write(name, records):
        with open(os.path.join(folder, name), "w", newline="") as f:
            f.write("".join(r + CRLF for r in records))

    write("output.txt", parameter_records())

    pop, coh = [], []
    for r in range(15):
        t = float(r * 10000) * ST
        rho11, rho22, re, im = relaxation(t, rho11_eq)
        pop.append(fixed_point(t, 9, 1) + fixed_point(rho11, 9, 5) + fixed_point(rho22, 9, 5))
        coh.append(free_record(t, re, im))
    write("rho11_0.dat", pop)
    write("rho12_0.dat", coh)

    rho11, _, re, im = relaxation(1500.0, rho11_eq)
    eq = [free_record("---------------  calculated value  -----------------")]
    for j in range(n_elements):
        scale = 1.0 if j == 0 else 0.3 ** (1 + j % 7) / (1 + j)
        p1 = rho11 if j == 0 else scale * math.cos(j)
        z = complex(re, im) if j == 0 else scale * complex(math.sin(j), -math.cos(2 * j))
        eq.append("P(1, " + integer(j, 4) + ") = " + exponent(p1, 13, 6) + " : P(2, " + integer(j, 4)
                  + ") = " + exponent(z.real, 13, 6) + " " + exponent(z.imag, 13, 6))
    eq.append(free_record("-" * 52))
    write("eq.dat", eq)

    samples = [fid_sample(float(k), rho11_eq, fid_omega, fid_decay) for k in range(1, fid_points + 1)]
    write("FID.dat", [fixed_point(float(k), 9, 1) + fixed_point(s.real, 12, 6) + fixed_point(s.imag, 12, 6)
                      for k, s in enumerate(samples, start=1)])

    n = len(samples)
    d_omega = 6.2831854820251465 / ((float(n) * ST) * 100.0)
    spectrum = []
    for m in range(1, n // 2 - 1):
        x = sum(s * cmath.exp(2j * math.pi * m * k / n) for k, s in enumerate(samples))
        spectrum.append(free_record(float(m) * d_omega, math.sqrt(x.real * x.real + x.imag * x.imag)))
    write("fft_FID.dat", spectrum)


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: synthetic_run.py FOLDER")
    write_run(sys.argv[1])
