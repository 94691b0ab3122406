#!/usr/bin/env python3
"""Studies of N-level systems ([system]): the dimer example run with its files
and summary, a scan of temperature; two levels given as [system] against the
same bath given as [[bath]] on the two-level path; scans of a bath key and of
a Hamiltonian entry; the flag of a negative population and a diverged record;
the refused study files; the plan.

  test_nlevel.py SUITE --study PATH --work DIR
"""
import math
import os
import shutil
import subprocess
import sys
import tomllib

from test_study import check, failures, fresh, read_summary, run_suites, study, write

SOURCE = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
DIMER = os.path.join(SOURCE, "study", "examples", "dimer.toml")

# A small two-level system in the code's units, on one Drude bath.
SMALL = """[system]
hamiltonian = [[0.5, 0.1], [0.1, -0.5]]
temperature = 3.0
initial = { site = 1 }
[[bath]]
type = "drude"
coupling = "each site"
lambda = 0.1
gamma = 0.5
terms = 1
[parameters]
nmax = 3
ST = 0.01
[run]
fid_points = 20
steps_per_fid_point = 5
"""


def rows(path):
    """The comment line and the rows of numbers of a .dat file."""
    with open(path) as f:
        lines = f.read().splitlines()
    return lines[0], [[float(x) for x in line.split()] for line in lines[1:]]


def run(args, name, text, *extra):
    folder = fresh(os.path.join(args.work, "nlevel", name))
    path = write(os.path.join(folder, name + ".toml"), text)
    out = os.path.join(folder, "out")
    p = study(args, "run", path, "--out", out, *extra)
    return p, out


def suite_dimer(args):
    """The example runs; populations.dat holds t and both populations, the
    trace stays 1; the two temperatures give two points of other
    populations; the summary's columns."""
    with open(DIMER) as f:
        text = f.read()
    p, out = run(args, "dimer", text)
    check(p.returncode == 0, f"dimer: status {p.returncode}: {p.stderr}")
    summary = read_summary(out)
    check(summary[0] == ["point", "temperature", "rho_11", "rho_22", "trace_drift", "elements", "wall_seconds",
                         "status", "warnings"], f"dimer: summary columns {summary[0]}")
    check(len(summary) == 3 and all(r[-2:] == ["ok", ""] for r in summary[1:]), f"dimer: summary {summary}")
    finals = []
    for n in (0, 1):
        folder = os.path.join(out, "points", f"{n:04d}")
        head, data = rows(os.path.join(folder, "populations.dat"))
        check(head == "# t (fs)  rho11  rho22", f"dimer {n}: populations.dat heading {head!r}")
        check(len(data) == 201 and all(len(r) == 3 for r in data),
              f"dimer {n}: populations.dat has {len(data)} rows of {set(len(r) for r in data)} columns")
        check(data[0] == [0.0, 1.0, 0.0] and data[-1][0] == 1000.0, f"dimer {n}: from {data[0]} to {data[-1]}")
        drift = max(abs(r[1] + r[2] - 1.0) for r in data)
        check(drift < 1e-10, f"dimer {n}: the trace drifts by {drift}")
        # Site 1 gives away part of its population, less at the lower temperature.
        check(0.5 < data[-1][1] < 0.95, f"dimer {n}: rho11 ends at {data[-1][1]}")
        finals.append(data[-1][1])
        row = summary[1 + n]
        check(float(row[2]) == data[-1][1] and float(row[3]) == data[-1][2],
              f"dimer {n}: summary {row[2:4]} against populations.dat {data[-1][1:]}")
        check(float(row[4]) < 1e-10 and row[5] == "84", f"dimer {n}: trace_drift {row[4]}, elements {row[5]}")
        with open(os.path.join(folder, "result.toml")) as f:
            result = f.read()
        check("warnings" not in result, f"dimer {n}: result.toml has warnings: {result}")
        check(not os.path.exists(os.path.join(folder, "density.dat")), f"dimer {n}: density.dat unasked")
    check(finals[0] > finals[1] + 0.05, f"dimer: rho11 at 77 K {finals[0]}, at 300 K {finals[1]}")
    # With dipoles a ground level 0 is added, which the baths and H leave
    # alone: rho00 stays 0 and the sites' populations are the same numbers.
    with_dipole = text.replace("initial = { site = 1 }", "initial = { site = 1 }\ndipole = [1.0, -0.3]")
    with_dipole = with_dipole.replace("temperature = [77.0, 300.0]", "temperature = [300.0]")
    p_dipole, out_dipole = run(args, "dimer_dipole", with_dipole)
    check(p_dipole.returncode == 0, f"dimer with dipoles: status {p_dipole.returncode}: {p_dipole.stderr}")
    if p_dipole.returncode == 0:
        head, ground = rows(os.path.join(out_dipole, "points", "0000", "populations.dat"))
        _, sites = rows(os.path.join(out, "points", "0001", "populations.dat"))
        check(head == "# t (fs)  rho00  rho11  rho22" and all(g[1] == 0.0 and g[2:] == s[1:] for g, s in zip(ground, sites)),
              f"dimer with dipoles: {head!r}, {ground[-1]} against {sites[-1]}")
        check(read_summary(out_dipole)[0][2:5] == ["rho_00", "rho_11", "rho_22"], "dimer with dipoles: summary columns")
    # The figure, drawn by plot_populations.sh where matplotlib is installed.
    has_matplotlib = subprocess.run([os.path.join(SOURCE, "plots", "find_python.sh")],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0
    figure = os.path.join(out, "figures", "populations.png")
    if has_matplotlib:
        check(os.path.isfile(figure) and f"figures of {out}: {figure}" in p.stdout + p.stderr,
              f"dimer: no populations figure: {p.stdout} {p.stderr}")
        # A damaged populations.dat: no figure, and summarize says so.
        broken = os.path.join(args.work, "nlevel", "dimer", "broken")
        shutil.copytree(out, broken)
        shutil.rmtree(os.path.join(broken, "figures"))
        path = os.path.join(broken, "points", "0000", "populations.dat")
        with open(path) as f:
            lines = f.read().splitlines(True)
        lines[4] = "20 0.99\n"
        with open(path, "w") as f:
            f.writelines(lines)
        p = study(args, "summarize", broken)
        check(p.returncode != 0 and "populations.dat, line 5: has 2 numbers, not 3" in p.stderr
              and not os.path.exists(os.path.join(broken, "figures")),
              f"dimer: a damaged populations.dat: {p.returncode} {p.stderr}")
    else:
        print("dimer: matplotlib is not installed: the figure is not checked")


# Two levels given both ways: the program's initial populations and one
# step of relaxation on the two-level path, then a record of every step;
# the [system] starts from those populations and records every step.
TWO_LEVEL_BATH = """[parameters]
nmax = 4
ST = 0.01
beta_hbar = 3.0
[run]
relaxation_samples = 1
steps_per_relaxation_sample = 1
[[sequence.steps]]
record = { time = 2.0, every = 0.01 }
[[bath]]
type = "drude"
coupling = { x = 0.5, z = 0.5 }
lambda = 0.2
gamma = 0.5
terms = 1
decomposition = "matsubara"
"""
TWO_LEVEL_SYSTEM = """[system]
hamiltonian = [[0.5, 0], [0, -0.5]]
temperature = 3.0
initial = { populations = [0.04742587317756678, 0.9525741268224333] }
[[bath]]
type = "drude"
coupling = [[0.5, 0.5], [0.5, -0.5]]
lambda = 0.2
gamma = 0.5
terms = 1
decomposition = "matsubara"
[parameters]
nmax = 4
ST = 0.01
[run]
fid_points = 201
steps_per_fid_point = 1
density = true
"""


def suite_two_levels(args):
    """N = 2 as [system] follows the two-level [[bath]] path within 1e-12
    (H = sigma_z/2, Q = (sigma_x + sigma_z)/2); density.dat holds element 0
    whole."""
    p, bath = run(args, "two_level_bath", TWO_LEVEL_BATH)
    check(p.returncode == 0, f"[[bath]] path: status {p.returncode}: {p.stderr}")
    p, system = run(args, "two_level_system", TWO_LEVEL_SYSTEM)
    check(p.returncode == 0, f"[system]: status {p.returncode}: {p.stderr}")
    if failures:
        return
    _, a = rows(os.path.join(bath, "points", "0000", "populations.dat"))
    _, b = rows(os.path.join(system, "points", "0000", "populations.dat"))
    check(len(a) == 200 and len(b) == 202, f"records of {len(a)} and {len(b)} samples")
    # Sample k of the two-level record is 1 + k steps after the start.
    worst = max(max(abs(x[1] - y[1]), abs(x[2] - y[2])) for x, y in zip(a, b[2:]))
    same = sum(x[1] == y[1] for x, y in zip(a, b[2:]))
    print(f"two levels: largest difference {worst:.3g}, {same} of {len(a)} rho11 bit for bit")
    check(worst <= 1e-12, f"[system] and [[bath]] differ by {worst}")
    head, d = rows(os.path.join(system, "points", "0000", "density.dat"))
    check(head.split()[1:] == ["t", "(1/omega0)", "Re_rho11", "Im_rho11", "Re_rho12", "Im_rho12", "Re_rho21",
                               "Im_rho21", "Re_rho22", "Im_rho22"], f"density.dat heading {head!r}")
    check(all(len(r) == 9 for r in d) and len(d) == len(b), "density.dat rows")
    check(all(r[1] == s[1] and r[7] == s[2] for r, s in zip(d, b)), "density.dat's rho11, rho22 against populations.dat")
    check(all(r[3] == r[5] and r[4] == -r[6] for r in d), "density.dat: rho21 is not the conjugate of rho12")
    check(max(abs(r[3]) for r in d) > 1e-4, "density.dat: no coherence builds up")


def suite_scans(args):
    """A scan of a bath key and of a Hamiltonian entry: both entries (1,2)
    and (2,1) set, points of other populations."""
    text = SMALL.replace("lambda = 0.1\n", "") + '[scan]\nbath1.lambda = [0.05, 0.2]\n"hamiltonian[1][2]" = [0.0, 0.3]\n'
    p, out = run(args, "scans", text)
    check(p.returncode == 0, f"scans: status {p.returncode}: {p.stderr}")
    summary = read_summary(out)
    check(summary[0][:3] == ["point", "bath1.lambda", "hamiltonian[1][2]"] and len(summary) == 5,
          f"scans: summary {summary}")
    coupled = {float(r[3]) for r in summary[1:] if float(r[2]) != 0.0}
    check(len(coupled) == 2 and all(x < 0.99 for x in coupled), f"scans: final rho11 with H12 = 0.3: {coupled}")
    # With no coupling between the levels and a bath on each site's
    # projector, the populations stay as they are.
    for r in summary[1:]:
        if float(r[2]) == 0.0:
            check(float(r[3]) == 1.0, f"scans: H12 = 0 moves rho11 to {r[3]}")
    with open(os.path.join(out, "points", "0003", "parameters.toml"), "rb") as f:
        params = tomllib.load(f)
    check(params["system"]["hamiltonian"] == [[0.5, 0.3], [0.3, -0.5]] and params["bath"][0]["lambda"] == 0.2,
          f"scans: point 3's parameters.toml {params}")


def suite_flags(args):
    """A population below -1e-6 is flagged in result.toml (the point is
    complete); a record that diverges fails the point by the finiteness
    rule."""
    shallow = """[system]
hamiltonian = [[0.5, 0.0], [0.0, -0.5]]
temperature = 20.0
initial = { site = 1 }
[[bath]]
type = "drude"
coupling = [[0, 1], [1, 0]]
lambda = 1.0
gamma = 0.2
terms = 0
[parameters]
nmax = 2
ST = 0.01
[run]
fid_points = 100
steps_per_fid_point = 20
"""
    p, out = run(args, "negative", shallow)
    check(p.returncode == 0, f"negative: status {p.returncode}: {p.stderr}")
    with open(os.path.join(out, "points", "0000", "result.toml"), "rb") as f:
        result = tomllib.load(f)
    warnings = result.get("warnings", [])
    check(len(warnings) == 1 and warnings[0].startswith("unphysical rho: population rho11 = -")
          and "a larger nmax" in warnings[0], f"negative: result.toml {result}")
    # The summary's last column and the console say it too.
    summary = read_summary(out)
    check(summary[0][-1] == "warnings" and summary[1][-1].startswith("unphysical rho: population rho11 = -"),
          f"negative: summary {summary}")
    check("heom_study: point 0: warning: unphysical rho: population rho11 = -" in p.stderr, f"negative: console {p.stderr}")
    p, out = run(args, "diverged", SMALL.replace("ST = 0.01", "ST = 8.0"))
    check(p.returncode == 1, f"diverged: status {p.returncode}")
    summary = read_summary(out)
    check(summary[1][-2].startswith("failed: the run diverged: the populations (populations.dat) exceeds 1e3"),
          f"diverged: status {summary[1][-2]!r}")
    check(not os.path.exists(os.path.join(out, "points", "0000")), "diverged: a point folder was kept")


EQUILIBRIUM = """[system]
hamiltonian = [[0.5, 0.1], [0.1, -0.5]]
temperature = 2.0
initial = "equilibrium"
[[bath]]
type = "drude"
coupling = "each site"
lambda = 0.2
gamma = 1.0
terms = 1
decomposition = "pade"
[parameters]
nmax = 3
ST = 0.05
[run]
relaxation_samples = 10
steps_per_relaxation_sample = 1000
fid_points = 10
steps_per_fid_point = 10
"""


def suite_equilibrium(args):
    """initial = "equilibrium": the relaxation from the maximally mixed state
    ends near the Gibbs state of H (the bath shifts it by little at this
    coupling), and the record that follows stays there."""
    p, out = run(args, "equilibrium", EQUILIBRIUM)
    check(p.returncode == 0, f"equilibrium: status {p.returncode}: {p.stderr}")
    if failures:
        return
    _, data = rows(os.path.join(out, "points", "0000", "populations.dat"))
    # H = a sigma_z + c sigma_x: rho11 = (1 - tanh(beta E) a / E) / 2, E = sqrt(a^2 + c^2).
    a, c, beta = 0.5, 0.1, 2.0
    energy = math.hypot(a, c)
    gibbs = (1.0 - math.tanh(beta * energy) * a / energy) / 2.0
    check(abs(data[0][1] - gibbs) < 0.005, f"equilibrium: rho11 = {data[0][1]} after the relaxation, Gibbs {gibbs}")
    moved = max(abs(r[1] - data[0][1]) for r in data)
    check(moved < 1e-3, f"equilibrium: the record moves rho11 by {moved}")
    with open(os.path.join(out, "points", "0000", "console.txt")) as f:
        console = f.read()
    check("relaxation from the maximally mixed state: 10000 steps" in console, f"equilibrium: console {console}")


def suite_steady_state(args):
    """equilibrium = "steady-state": the whole equilibrium hierarchy by the
    direct solve.  Element 0 is that of the relaxation run long enough (RK4
    keeps A x = 0 fixed, so only the relaxation's unfinished decay, below
    1e-9 here, and rounding part them); the record that follows stays put
    (every auxiliary element solved, not only element 0: started from the
    same element 0 alone, rho11 moves by 6e-3 over the record); plan counts the solve's
    memory."""
    dense = EQUILIBRIUM + "density = true\n"
    steady = dense.replace("[run]\n", '[run]\nequilibrium = "steady-state"\n')
    # One thread each: a hierarchy of 15 elements gains nothing from a team.
    p_relax, out_relax = run(args, "relaxed", dense.replace("relaxation_samples = 10", "relaxation_samples = 40"),
                             "--threads", "1")
    p_steady, out_steady = run(args, "steady", steady, "--threads", "1")
    check(p_relax.returncode == 0 and p_steady.returncode == 0,
          f"steady state: status {p_relax.returncode}, {p_steady.returncode}: {p_relax.stderr} {p_steady.stderr}")
    if failures:
        return
    _, relaxed = rows(os.path.join(out_relax, "points", "0000", "density.dat"))
    _, solved = rows(os.path.join(out_steady, "points", "0000", "density.dat"))
    difference = max(abs(a - b) for a, b in zip(relaxed[0][1:], solved[0][1:]))
    check(len(solved[0]) == 9 and difference < 1e-9,
          f"steady state: element 0 {solved[0]} against the relaxation's {relaxed[0]}: {difference}")
    moved = max(abs(a - b) for r in solved for a, b in zip(r[1:], solved[0][1:]))
    check(moved < 1e-10, f"steady state: the record moves element 0 by {moved}")
    with open(os.path.join(out_steady, "points", "0000", "console.txt")) as f:
        console = f.read()
    check("equilibrium by the steady-state solve" in console and "relaxation" not in console,
          f"steady state: console {console}")
    memory = []
    for name, text in (("relaxed", dense), ("steady", steady)):
        path = write(os.path.join(args.work, "nlevel", name + "_plan.toml"), text)
        p = study(args, "plan", path)
        row = [l.split() for l in p.stdout.splitlines() if l.startswith("0000")]
        check(p.returncode == 0 and len(row) == 1 and row[0][3] == "KiB", f"steady state: plan {p.stdout} {p.stderr}")
        memory.append(float(row[0][2]) if row and len(row[0]) > 3 else 0.0)
    check(memory[1] > memory[0], f"steady state: plan's memory {memory[1]} KiB not above the relaxation's {memory[0]}")


# Two uncoupled sites in cm-1, each on a weak bath of its own, with dipoles
# 1 and 0.5: lines at the sites' energies above the ground level.
ABSORPTION = """[system]
units = "cm-1"
hamiltonian = [[12000, 0], [0, 12400]]
temperature = 300
initial = "equilibrium"
dipole = [1.0, 0.5]
[[bath]]
type = "drude"
coupling = "each site"
lambda = 1
gamma = 100
terms = 1
[parameters]
nmax = 3
ST = 0.1
[run]
spectrum = "resolvent"
spectrum_omega = { start = 11700, stop = 12700, count = 501 }
relaxation_samples = 1
steps_per_relaxation_sample = 10
fid_points = 2
steps_per_fid_point = 10
"""


def suite_absorption(args):
    """spectrum = "resolvent" on a system with a dipole: absorption.dat on
    spectrum_omega's grid in cm-1, its two lines at the sites' transition
    frequencies 12000 and 12400 cm-1 (within 4 cm-1: the grid's 2 cm-1 and
    the bath's shift of at most lambda = 1 cm-1), the stronger first; the
    summary's absorption_peak."""
    p, out = run(args, "absorption", ABSORPTION, "--threads", "1")
    check(p.returncode == 0, f"absorption: status {p.returncode}: {p.stderr}")
    if failures:
        return
    head, data = rows(os.path.join(out, "points", "0000", "absorption.dat"))
    check(head.startswith("# omega (cm-1; solved at 2 pi c omega in rad/fs") and "I(omega)" in head,
          f"absorption: heading {head!r}")
    check(len(data) == 501 and data[0][0] == 11700.0 and data[-1][0] == 12700.0 and all(len(r) == 2 for r in data),
          f"absorption: {len(data)} rows from {data[0]} to {data[-1]}")
    peaks = [data[i] for i in range(1, len(data) - 1)
             if data[i][1] > data[i - 1][1] and data[i][1] >= data[i + 1][1] and data[i][1] > 1e-3 * max(r[1] for r in data)]
    check(len(peaks) == 2 and abs(peaks[0][0] - 12000) <= 4 and abs(peaks[1][0] - 12400) <= 4,
          f"absorption: peaks {peaks}")
    check(len(peaks) == 2 and peaks[0][1] > 2 * peaks[1][1], f"absorption: heights {peaks}")
    summary = read_summary(out)
    check("absorption_peak" in summary[0], f"absorption: summary columns {summary[0]}")
    if "absorption_peak" in summary[0]:
        peak = float(summary[1][summary[0].index("absorption_peak")])
        check(peak == max(data, key=lambda r: r[1])[0] and abs(peak - 12000) <= 4, f"absorption: summary peak {peak}")


# (name, change to SMALL, the message's line and key and words[, further changes])
BAD = [
    ("two_level_key", ("nmax = 3\n", "nmax = 3\nbeta_hbar = 2.0\n"), 13, "parameters.beta_hbar",
     "belongs to the program's two-level system and does not apply with [system]"),
    ("sequence", ("", '[sequence]\npreset = "ramsey"\n'), 17, "sequence", "pulse sequences on N levels are not built yet"),
    ("two_d", ("", '[sequence]\npreset = "two_d"\n'), 18, "sequence.preset",
     "two-dimensional spectra on N levels are not built yet"),
    ("steady_state_initial", ("fid_points = 20\n", 'fid_points = 20\nequilibrium = "steady-state"\n'), 16,
     "run.equilibrium", 'a steady-state point needs initial = "equilibrium"'),
    # H diagonal and every coupling a site projector: the populations are
    # conserved (pure dephasing), the commutation check finds one more.
    ("pure_dephasing", ("fid_points = 20\n", 'fid_points = 20\nequilibrium = "steady-state"\n'), 16,
     "run.equilibrium", "a steady-state solve needs a unique equilibrium, and there is none: besides the trace, "
     "1 quantity Tr[P rho] conserved", {"[[0.5, 0.1], [0.1, -0.5]]": "[[0.5, 0.0], [0.0, -0.5]]",
                                        "{ site = 1 }": '"equilibrium"'}),
    # The ground level that `dipole` adds is reached by no coupling.
    ("ground_level_steady", ("fid_points = 20\n", 'fid_points = 20\nequilibrium = "steady-state"\n'), 16,
     "run.equilibrium", "use equilibrium = \"relaxation\" (the default)",
     {"{ site = 1 }": '"equilibrium"\ndipole = [1.0, 0.5]'}),
    ("adaptive", ("fid_points = 20\n", 'fid_points = 20\nintegrator = "adaptive"\n'), 16, "run.integrator",
     "the error-controlled integrator on N levels is not built yet"),
    ("spectrum_without_dipole", ("fid_points = 20\n", 'fid_points = 20\nspectrum = "resolvent"\n'
                                 'spectrum_omega = { start = 0.5, stop = 1.5, count = 3 }\n'), 16, "run.spectrum",
     "the absorption spectrum needs the system's dipole (system.dipole or system.dipole_operator)",
     {"{ site = 1 }": '"equilibrium"'}),
    ("spectrum_initial", ("fid_points = 20\n", 'fid_points = 20\nspectrum = "resolvent"\n'
                          'spectrum_omega = { start = 0.5, stop = 1.5, count = 3 }\n'), 16, "run.spectrum",
     'the spectrum needs initial = "equilibrium"', {"{ site = 1 }": "{ site = 1 }\ndipole = [1.0, 0.5]"}),
    ("spectrum_omega_alone", ("fid_points = 20\n", 'fid_points = 20\nspectrum_omega = { start = 0.5, stop = 1.5, count = 3 }\n'),
     16, "run.spectrum_omega", 'needs spectrum = "resolvent"', {"{ site = 1 }": '"equilibrium"\ndipole = [1.0, 0.5]'}),
    ("scan_set_key", ("", "[scan]\ntemperature = [1.0, 2.0]\n"), 18, "scan.temperature",
     "also set by key 'system.temperature' on line 3"),
    ("scan_bath_set", ("", "[scan]\nbath1.lambda = [0.1, 0.2]\n"), 18, "scan.bath1.lambda",
     "also set by key 'bath1.lambda' on line 8"),
    ("scan_two_level", ("", "[scan]\ngamma = [0.1, 0.2]\n"), 18, "scan.gamma",
     "belongs to the program's two-level system"),
    ("scan_entry", ("", '[scan]\n"hamiltonian[1][3]" = [0.1, 0.2]\n'), 18, "scan.hamiltonian[1][3]",
     "i and j from 1 to 2"),
    ("scan_bath", ("", "[scan]\nbath2.lambda = [0.1, 0.2]\n"), 18, "scan.bath2.lambda", "there is no bath 2"),
    ("temperature", ("temperature = 3.0", "temperature = -3.0"), 3, "system.temperature", "must be positive"),
    ("convergence_check", ("fid_points = 20\n", "fid_points = 20\nconvergence_check = true\n"), 16,
     "run.convergence_check", "the convergence check on N levels is not built yet"),
]


def suite_bad_nlevel(args):
    """Refused N-level study files: exit 2, the file, line and key, nothing
    written."""
    folder = fresh(os.path.join(args.work, "nlevel", "bad"))
    for name, (old, new), line, key, words, *more in BAD:
        text = SMALL.replace(old, new, 1) if old else SMALL + new
        check(text != SMALL, f"{name}: the change does not apply")
        # Further changes above the key's line, of as many lines as they add.
        for before, after in (more[0] if more else {}).items():
            check(before in text, f"{name}: {before!r} is not in the file")
            line += after.count("\n") if before in text else 0
            text = text.replace(before, after, 1)
        path = write(os.path.join(folder, name + ".toml"), text)
        out = os.path.join(folder, name + "_out")
        for command in (["run", path, "--out", out], ["plan", path]):
            p = study(args, *command)
            check(p.returncode == 2, f"{name}: {command[0]} exits {p.returncode}, not 2: {p.stderr}")
            check(f"{path}:{line}: key '{key}': " in p.stderr and words in p.stderr,
                  f"{name}: {command[0]}: {p.stderr!r} lacks {path}:{line}: key '{key}': ... {words}")
        check(not os.path.exists(out), f"{name}: run wrote a folder")
    # A scanned value that the [system] reader refuses is named by the
    # scan's line and key, with the point and its values.
    scanned = [
        ("scanned_temperature", SMALL.replace("temperature = 3.0\n", "") + "[scan]\ntemperature = [1.0, -2.0]\n",
         17, "scan.temperature", "(point 1, with temperature = -2.0)"),
        ("scanned_lambda", SMALL.replace("lambda = 0.1\n", "") + "[scan]\nbath1.lambda = [0.1, -0.2]\n",
         17, "scan.bath1.lambda", "must not be negative (point 1, with bath1.lambda = -0.2)"),
    ]
    for name, text, line, key, words in scanned:
        path = write(os.path.join(folder, name + ".toml"), text)
        p = study(args, "plan", path)
        check(p.returncode == 2 and f"{path}:{line}: key '{key}': " in p.stderr and words in p.stderr,
              f"{name}: {p.returncode} {p.stderr!r}")
    # density.dat belongs to a study with [system].
    path = write(os.path.join(folder, "density.toml"), "[parameters]\nnmax = 3\n[run]\ndensity = true\n")
    p = study(args, "plan", path)
    check(p.returncode == 2 and f"{path}:4: key 'run.density': density.dat is written for a study with [system]"
          in p.stderr, f"density: {p.returncode} {p.stderr!r}")


def suite_plan(args):
    """plan gives N, the elements, the memory and a time for N-level points."""
    p = study(args, "plan", DIMER)
    check(p.returncode == 0, f"plan: status {p.returncode}: {p.stderr}")
    check("system: N = 2 levels, units cm-1, 2 baths with 6 terms" in p.stdout, f"plan: {p.stdout}")
    lines = [l.split() for l in p.stdout.splitlines() if l.startswith("000")]
    check(len(lines) == 2 and all(l[2] == "84" and l[4] == "KiB" and l[6] == "s" for l in lines),
          f"plan: rows {lines}")


if __name__ == "__main__":
    sys.exit(run_suites(globals(), golden=False))
