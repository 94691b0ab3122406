#!/usr/bin/env python3
"""End-to-end tests of heom_study: a small study run with its folders, summary
and figures; bad study files; a study killed in the middle and run again; a
point that fails while running; the program's own parameters as a point.

  test_study.py SUITE --study PATH --golden DIR --work DIR
"""
import argparse
import csv
import math
import os
import re
import shutil
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import unprivileged  # noqa: E402

FILES = ["output.txt", "rho11_0.dat", "rho12_0.dat", "eq.dat", "FID.dat", "fft_FID.dat"]
POINT_FILES = FILES + ["console.txt", "parameters.toml", "result.toml"]
OBSERVABLES = ["elements", "rho11", "rho22", "re_rho12", "im_rho12", "rho11_drift", "peak_omega",
               "peak_magnitude", "fwhm", "decay_time", "equilibrium_distance", "wall_seconds"]

# Three temperatures on a small hierarchy with short runs: seconds in all.
SMALL = """# three temperatures on a small hierarchy
[parameters]
nmax = 4
[run]
relaxation_samples = 4
steps_per_relaxation_sample = 500
fid_points = 128
steps_per_fid_point = 50
[scan]
beta_hbar = [1.0, 2.0, 3.0]
"""

failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def study(args, *command, timeout=600, **kw):
    return subprocess.run([args.study, *command], stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, timeout=timeout, **kw)


def fresh(path):
    shutil.rmtree(path, ignore_errors=True)
    os.makedirs(path)
    return path


def write(path, text):
    with open(path, "w") as f:
        f.write(text)
    return path


def read_summary(folder):
    with open(os.path.join(folder, "summary.csv"), newline="") as f:
        return list(csv.reader(f))


def records(path):
    with open(path, "rb") as f:
        data = f.read()
    check(data.endswith(b"\r\n"), f"{path}: does not end with CR LF")
    return data.decode("ascii").split("\r\n")[:-1]


def printed_as(value, text):
    """True when `text`, a number as a free-form record prints it (15 or 16
    significant digits), is `value` rounded to those digits."""
    x = float(text)
    return any(float(f"{value:.{d}e}") == x for d in (14, 15))


def without_wall_times(rows):
    column = rows[0].index("wall_seconds")
    return [r[:column] + r[column + 1:] for r in rows]


def check_point_against_files(folder, row, header):
    """The summary's values of one point against the point's own files."""
    value = dict(zip(header, row))
    point = os.path.join(folder, "points", f"{int(value['point']):04d}")
    for name in POINT_FILES:
        check(os.path.isfile(os.path.join(point, name)), f"{point}: {name} missing")
    # rho(0) at the end of the relaxation: eq.dat shows it in E13.6.
    eq = records(os.path.join(point, "eq.dat"))
    first = eq[1]
    check(first.startswith("P(1,    0) = "), f"{point}/eq.dat: first element record {first!r}")
    shown = [float(first[13:26]), float(first[42:55]), float(first[56:69])]
    for v, s, name in zip((value["rho11"], value["re_rho12"], value["im_rho12"]), shown,
                          ("rho11", "re_rho12", "im_rho12")):
        check(float(f"{float(v):.5e}") == s, f"{point}: summary {name} {v} is not eq.dat's {s}")
    check(float(value["rho11"]) + float(value["rho22"]) - 1 < 1e-12, f"{point}: rho11 + rho22 != 1")
    check(int(value["elements"]) == len(eq) - 2, f"{point}: elements {value['elements']} vs eq.dat")
    # The line: the largest magnitude of fft_FID.dat and its frequency.
    spectrum = [line.split() for line in records(os.path.join(point, "fft_FID.dat"))]
    peak = max(spectrum, key=lambda r: float(r[1]))
    check(printed_as(float(value["peak_omega"]), peak[0]), f"{point}: peak_omega {value['peak_omega']} vs {peak[0]}")
    check(printed_as(float(value["peak_magnitude"]), peak[1]),
          f"{point}: peak_magnitude {value['peak_magnitude']} vs {peak[1]}")
    # The decay time from FID.dat's printed samples (six decimals): close,
    # not equal, to the full-precision value.
    samples = [(float(r[:9]), math.hypot(float(r[9:21]), float(r[21:33])))
               for r in records(os.path.join(point, "FID.dat"))]
    level = samples[0][1] / math.e
    t = next((t1 + (t2 - t1) * (a1 - level) / (a1 - a2)
              for (t1, a1), (t2, a2) in zip(samples, samples[1:]) if a2 <= level), None)
    check(t is not None and abs(t - float(value["decay_time"])) < 1e-3,
          f"{point}: decay_time {value['decay_time']} vs {t} from FID.dat")
    # The drift: the last two relaxation samples are in rho11_0.dat only up to
    # t_last; its size must be small against rho11 itself for a converged run.
    check(abs(float(value["rho11_drift"])) < abs(float(value["rho11"])), f"{point}: drift as large as rho11")
    check(float(value["wall_seconds"]) > 0, f"{point}: wall_seconds")
    check(value["status"] == "ok", f"{point}: status {value['status']!r}")


def suite_end_to_end(args):
    work = fresh(os.path.join(args.work, "end_to_end"))
    file = write(os.path.join(work, "small.toml"), SMALL)
    out = os.path.join(work, "study")
    plan = study(args, "plan", file)
    check(plan.returncode == 0, f"plan: status {plan.returncode}: {plan.stderr}")
    check("3 points" in plan.stdout and "0002" in plan.stdout and "35" in plan.stdout,
          f"plan: {plan.stdout}")
    check(not os.path.exists(out), "plan wrote a folder")

    p = study(args, "run", file, "--out", out)
    if not check(p.returncode == 0, f"run: status {p.returncode}: {p.stderr}"):
        return
    check("3 of 3 points complete" in p.stderr, f"run: no final progress line: {p.stderr}")
    rows = read_summary(out)
    header = rows[0]
    check(header == ["point", "beta_hbar"] + OBSERVABLES + ["status", "warnings"], f"summary header {header}")
    check([r[1] for r in rows[1:]] == ["1.0", "2.0", "3.0"], f"summary scanned values {rows}")
    for row in rows[1:]:
        check_point_against_files(out, row, header)
    # The temperature shows: the colder the bath, the more of the lower level.
    rho11 = [float(r[header.index("rho11")]) for r in rows[1:]]
    check(rho11[0] > rho11[1] > rho11[2], f"rho11 does not fall with beta_hbar: {rho11}")
    with open(os.path.join(out, "study.toml")) as f:
        check(f.read() == SMALL, "study.toml is not the study file")
    figures = os.path.join(out, "figures")
    pngs = sorted(n for n in os.listdir(figures) if n.endswith(".png")) if os.path.isdir(figures) else []
    check(len(pngs) >= 2, f"figures: {pngs}")
    for name in pngs:
        with open(os.path.join(figures, name), "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", f"{name} is not a PNG")

    # Run again: nothing to do, the same summary.
    again = study(args, "run", file, "--out", out, "--no-figures")
    check(again.returncode == 0 and "3 complete; 0 to run" in again.stderr, f"rerun: {again.stderr}")
    check(read_summary(out) == rows, "rerun changed the summary")
    # A different study file aimed at the folder is refused, and nothing changes.
    other = write(os.path.join(work, "other.toml"), SMALL.replace("3.0]", "4.0]"))
    refused = study(args, "run", other, "--out", out)
    check(refused.returncode != 0 and "another study file" in refused.stderr, f"other study: {refused.stderr}")
    check(read_summary(out) == rows, "a refused study changed the summary")
    # One point on its own into a new folder gives the same files.
    single = os.path.join(work, "single")
    one = study(args, "point", file, "--out", single, "--index", "1", "--threads", "2")
    check(one.returncode == 0, f"point: {one.stderr}")
    for name in FILES + ["console.txt", "parameters.toml"]:
        with open(os.path.join(single, "points", "0001", name), "rb") as a, \
             open(os.path.join(out, "points", "0001", name), "rb") as b:
            check(a.read() == b.read(), f"point 1 alone: {name} differs from the study's")


# Bad study files: (name, study file text, what the message must contain).
BAD = [
    ("unknown_key", "[parameters]\nnmax = 4\ncolour = 3\n[scan]\nbeta_hbar = [1.0]\n", ":3: key 'parameters.colour': unknown parameter"),
    ("unknown_table", "[scan]\nbeta_hbar = [1.0]\n[plots]\nx = 1\n", ":3: key 'plots': unknown key"),
    ("wrong_type", "[parameters]\nnmax = \"four\"\n[scan]\nbeta_hbar = [1.0]\n", ":2: key 'parameters.nmax': expected an integer"),
    ("real_for_integer", "[scan]\nnmax = [4, 5.5]\n", ":2: key 'scan.nmax': expected an integer"),
    ("empty_scan", "[scan]\ncombine = \"grid\"\n", ":1: key 'scan': the study scans nothing"),
    ("empty_list", "[scan]\nbeta_hbar = []\n", ":2: key 'scan.beta_hbar': an empty list"),
    ("duplicates", "[scan]\nbeta_hbar = [1.0, 2.0, 1.0]\n", "points 0 and 2 have the same parameters"),
    ("zip_lengths", "[scan]\ncombine = \"zip\"\nbeta_hbar = [1.0, 2.0]\ngamma = [0.1]\n", ":4: key 'scan.gamma': combine = \"zip\" takes lists of equal length"),
    ("bad_combine", "[scan]\ncombine = \"cross\"\nbeta_hbar = [1.0]\n", ":2: key 'scan.combine'"),
    ("negative_Jmax", "[parameters]\nJmax = -1\n[scan]\nbeta_hbar = [1.0]\n", ":2: key 'parameters.Jmax': must be at least 0"),
    ("zero_nmax", "[scan]\nnmax = [0, 4]\n", ":2: key 'scan.nmax': must be at least 1"),
    ("zero_ST", "[parameters]\nST = 0.0\n[scan]\nbeta_hbar = [1.0]\n", ":2: key 'parameters.ST': must be positive"),
    ("negative_beta", "[scan]\nbeta_hbar = [1.0, -2.0]\n", ":2: key 'scan.beta_hbar': must be positive"),
    ("zero_gamma", "[scan]\ngamma = [0.0]\n", ":2: key 'scan.gamma': must be positive"),
    ("short_run", "[run]\nfid_points = 64\nsteps_per_fid_point = 0\n[scan]\nbeta_hbar = [1.0]\n", ":3: key 'run.steps_per_fid_point': must be between 1"),
    ("transform_length", "[run]\nfid_points = 500\n[scan]\nbeta_hbar = [1.0]\n", ":2: key 'run.fid_points': the transform needs a power of two"),
    ("cot_pole", "[parameters]\ngamma = 1.0\n[scan]\nbeta_hbar = [6.283185307179586]\n", ":4: key 'scan.beta_hbar': cot has a pole"),
    ("log_range", "[scan]\ngamma = { start = 0.0, stop = 0.2, count = 3, spacing = \"log\" }\n", ":2: key 'scan.gamma': a log range needs a positive start"),
    ("range_key", "[scan]\ngamma = { start = 0.1, stop = 0.2, number = 3 }\n", "key 'scan.gamma.number': unknown key"),
    ("too_many_elements", "[parameters]\nJmax = 40\n[scan]\nnmax = [60]\n", ":4: key 'scan.nmax': the hierarchy of Jmax = 40, nmax = 60 has more elements"),
    ("set_and_scanned", "[parameters]\ngamma = 0.2\n[scan]\ngamma = [0.1, 0.3]\n", ":4: key 'scan.gamma': also set by key 'parameters.gamma' on line 2"),
    ("one_value_range", "[scan]\ngamma = { start = 0.1, stop = 0.2, count = 1 }\n", ":2: key 'scan.gamma.count': a range of one value from 0.1 to 0.2"),
    ("one_frequency", "[run]\nspectrum = \"resolvent\"\nspectrum_omega = { start = 0.5, stop = 0.5, count = 1 }\n[scan]\nbeta_hbar = [1.0]\n", ":3: key 'run.spectrum_omega.count': must be between 2"),
    ("too_many_steps", "[run]\nsteps_per_relaxation_sample = 2000000000\n[scan]\nbeta_hbar = [1.0]\n", "do not fit the step counter"),
    ("not_toml", "[scan\nbeta_hbar = [1.0]\n", ":1: "),
    ("bad_equilibrium", "[run]\nequilibrium = \"direct\"\n[scan]\nbeta_hbar = [1.0]\n", ":2: key 'run.equilibrium': expected \"relaxation\" or \"steady-state\""),
    ("resolvent_without_range", "[run]\nspectrum = \"resolvent\"\n[scan]\nbeta_hbar = [1.0]\n", ":2: key 'run.spectrum': spectrum = \"resolvent\" needs spectrum_omega"),
    ("range_without_resolvent", "[run]\nspectrum_omega = { start = 0.5, stop = 1.5, count = 11 }\n[scan]\nbeta_hbar = [1.0]\n", ":2: key 'run.spectrum_omega': needs spectrum = \"resolvent\""),
    ("bad_integrator", "[run]\nintegrator = \"euler\"\n[scan]\nbeta_hbar = [1.0]\n", ":2: key 'run.integrator': expected \"rk4\" or \"adaptive\""),
    ("zero_tolerance", "[run]\nintegrator = \"adaptive\"\ntolerance = 0.0\n[scan]\nbeta_hbar = [1.0]\n", ":3: key 'run.tolerance': the tolerance must lie above 0 and below 1"),
    ("negative_tolerance", "[run]\ntolerance = -1e-8\n[scan]\nbeta_hbar = [1.0]\n", ":2: key 'run.tolerance': the tolerance must lie above 0 and below 1"),
    ("unit_tolerance", "[run]\ntolerance = 1.0\n[scan]\nbeta_hbar = [1.0]\n", ":2: key 'run.tolerance': the tolerance must lie above 0 and below 1"),
    ("infinite_tolerance", "[run]\ntolerance = inf\n[scan]\nbeta_hbar = [1.0]\n", ":2: key 'run.tolerance': expected a finite number"),
    ("nan_tolerance", "[run]\ntolerance = nan\n[scan]\nbeta_hbar = [1.0]\n", ":2: key 'run.tolerance': expected a finite number"),
    ("resolvent_at_zero", "[run]\nspectrum = \"resolvent\"\nspectrum_omega = { start = -1.0, stop = 1.0, count = 3 }\n[scan]\nbeta_hbar = [1.0]\n", ":3: key 'run.spectrum_omega': the frequencies include 0"),
]

# Settings that another setting would silently override or ignore: refused
# like a parameter both set and scanned, or spectrum_omega without the
# resolvent.  A steady-state solve needs a unique equilibrium, which a
# coupling that commutes with the system's Hamiltonian (for every bath) does
# not give: the populations are conserved.
DRUDE_Z = "[[bath]]\ntype = \"drude\"\ncoupling = { z = 1.0 }\nlambda = 0.1\ngamma = 0.5\n"
STEADY = "[run]\nequilibrium = \"steady-state\"\n"
OVERRIDES = [
    ("bath_set_and_scanned", DRUDE_Z + "[scan]\nbath1.gamma = [0.5, 1.0]\n",
     ":7: key 'scan.bath1.gamma': also set by key 'bath1.gamma' on line 5: a bath key is either set in its [[bath]] table or scanned"),
    ("bath_set_and_scanned_as_table", DRUDE_Z + "[scan]\nbath1 = { lambda = [0.1, 0.2] }\n",
     ":7: key 'scan.bath1.lambda': also set by key 'bath1.lambda' on line 4"),
    ("bath_key_left_out", DRUDE_Z.replace("gamma = 0.5\n", "") + "[scan]\nnmax = [2, 3]\n",
     ":1: key 'bath1.gamma': is missing (point 0)"),
    ("tolerance_without_integrator", "[run]\ntolerance = 1e-6\n[scan]\nbeta_hbar = [1.0]\n",
     ":2: key 'run.tolerance': needs integrator = \"adaptive\""),
    ("tolerance_with_rk4", "[run]\nintegrator = \"rk4\"\ntolerance = 1e-6\n[scan]\nbeta_hbar = [1.0]\n",
     ":3: key 'run.tolerance': needs integrator = \"adaptive\""),
    ("steady_pure_dephasing", "[parameters]\ncoupling_transverse = 0.0\n" + STEADY + "[scan]\nbeta_hbar = [1.0]\n",
     ":4: key 'run.equilibrium': a steady-state solve needs a unique equilibrium, and there is none: the coupling "
     "commutes with the system's Hamiltonian (pure dephasing: coupling_transverse = 0), so the populations never "
     "relax (point 0); use equilibrium = \"relaxation\""),
    ("steady_dephasing_scanned", STEADY + "[scan]\ncoupling_transverse = [0.5, 0.0]\n",
     ":2: key 'run.equilibrium': a steady-state solve needs a unique equilibrium, and there is none: the coupling "
     "commutes with the system's Hamiltonian (pure dephasing: coupling_transverse = 0), so the populations never "
     "relax (point 1)"),
    ("steady_uncoupled", "[parameters]\ncoupling_transverse = 0.0\ncoupling_longitudinal = 0.0\n" + STEADY
     + "[scan]\nbeta_hbar = [1.0]\n", ":5: key 'run.equilibrium': a steady-state solve needs a unique "
     "equilibrium, and there is none: the bath is uncoupled"),
    ("steady_dephasing_baths", STEADY + DRUDE_Z + DRUDE_Z.replace("z = 1.0", "z = -0.3")
     + "[scan]\nbeta_hbar = [1.0]\n", ":2: key 'run.equilibrium': a steady-state solve needs a unique "
     "equilibrium, and there is none: every bath's coupling commutes with the system's Hamiltonian (pure "
     "dephasing: no sx or sy)"),
    ("steady_one_axis", "[parameters]\nomega_0 = 0.0\n" + STEADY + DRUDE_Z.replace("z = 1.0", "x = 1.0, y = 1.0")
     + "[scan]\nbeta_hbar = [1.0]\n", ":4: key 'run.equilibrium': a steady-state solve needs a unique "
     "equilibrium, and there is none: the system's Hamiltonian and every coupling lie along one axis"),
]

# Files that look like the refused ones above but are sound: each plans.
# (name, study file text, what plan's output must contain)
ACCEPTED = [
    ("no_scan", "[parameters]\nnmax = 4\n", ": 1 point (nothing scanned)"),
    ("no_scan_baths", DRUDE_Z, ": 1 point (nothing scanned)"),
    ("bath_key_scanned_only", DRUDE_Z.replace("gamma = 0.5\n", "") + "[scan]\nbath1.gamma = [0.5, 1.0]\n",
     ": 2 points (grid of bath1.gamma: 2 values)"),
    ("tolerance_with_adaptive", "[run]\nintegrator = \"adaptive\"\ntolerance = 1e-6\n",
     "the error-controlled integrator at tolerance 1e-06"),
    ("steady_transverse", "[parameters]\ncoupling_longitudinal = 0.0\nnmax = 4\n" + STEADY,
     "the equilibrium by a steady-state solve"),
    ("steady_bath_transverse", STEADY + DRUDE_Z + DRUDE_Z.replace("z = 1.0", "y = 0.2"),
     "the equilibrium by a steady-state solve"),
    ("steady_no_system_hamiltonian", "[parameters]\nomega_0 = 0.0\n" + STEADY + DRUDE_Z
     + DRUDE_Z.replace("z = 1.0", "x = 1.0"), "the equilibrium by a steady-state solve"),
]


def suite_bad_files(args):
    work = fresh(os.path.join(args.work, "bad_files"))
    for name, text, message in BAD + OVERRIDES:
        file = write(os.path.join(work, name + ".toml"), text)
        out = os.path.join(work, name + "_out")
        for command in (["run", file, "--out", out], ["plan", file]):
            p = study(args, *command)
            check(p.returncode == 2, f"{name}: {command[0]} exits {p.returncode}, not 2")
            check(file in p.stderr and message in p.stderr,
                  f"{name}: {command[0]}: message {p.stderr.strip()!r} lacks {message!r}")
            check(not os.path.exists(out), f"{name}: {command[0]} wrote a folder")
    for name, text, output in ACCEPTED:
        file = write(os.path.join(work, name + ".toml"), text)
        p = study(args, "plan", file)
        check(p.returncode == 0 and output in p.stdout,
              f"{name}: plan: status {p.returncode}, {p.stdout!r} lacks {output!r}: {p.stderr}")
    # Bad command lines: exit 2 (as any input that cannot be used), a plain
    # message, nothing written.  (CLI11's own statuses were 105, 106 and
    # 109, and --threads 0 printed a range of 300 digits.)
    good = write(os.path.join(work, "good.toml"), SMALL)
    out = os.path.join(work, "command_line_out")
    for command, message in [
            (["plan", good, "--threads", "0"], "--threads: must be a whole number of at least 1, not 0"),
            (["run", good, "--out", out, "--concurrent", "-2"], "--concurrent: must be a whole number of at least 1, not -2"),
            (["run", good, "--out", out, "--threads", "2.5"], "--threads: must be a whole number of at least 1, not 2.5"),
            (["point", good, "--out", out, "--index", "0", "--threads", "99999999999"],
             "--threads: must be at most 2147483647, not 99999999999"),
            (["submit", good, "--out", out, "--max-running", "0"], "--max-running: must be a whole number of at least 1"),
            (["run", good, "--out", out, "--bogus"], "--bogus"),
            (["run", good], "--out is required"),
            (["frob", good], "heom_study: unknown subcommand 'frob' (plan, run, point, summarize, submit, status)"),
            ([], "A subcommand is required")]:
        p = study(args, *command)
        check(p.returncode == 2 and message in p.stderr and len(p.stderr) < 400,
              f"command line {command}: status {p.returncode}, {p.stderr!r} lacks {message!r}")
        check(not os.path.exists(out), f"command line {command}: wrote {out}")
    p = study(args, "plan", "--help")
    check(p.returncode == 0 and "--threads" in p.stdout, f"plan --help: {p.returncode} {p.stderr}")
    # A folder given as the study file is named as one.
    for command in (["run", work, "--out", os.path.join(work, "dir_out")], ["plan", work]):
        p = study(args, *command)
        check(p.returncode == 2 and f"{work}: is a directory, not a study file" in p.stderr,
              f"directory as the study file: {command[0]}: {p.returncode} {p.stderr}")
    # An output folder that cannot be written: nothing runs.
    good = write(os.path.join(work, "good.toml"), SMALL)
    blocker = write(os.path.join(work, "a_file"), "")
    p = study(args, "run", good, "--out", os.path.join(blocker, "study"))
    check(p.returncode != 0 and "cannot create the folder" in p.stderr and f"{blocker} is a file, not a folder" in p.stderr,
          f"unwritable folder: {p.stderr}")
    # --out at a file says so.
    p = study(args, "run", good, "--out", blocker)
    check(p.returncode == 2 and f"{blocker}: is a file, not a folder" in p.stderr, f"--out at a file: {p.stderr}")
    # A point number out of range is told the numbers there are.
    for index in ("-1", "3"):
        p = study(args, "point", good, "--out", os.path.join(work, "point_out"), "--index", index)
        check(p.returncode == 2 and f"there is no point {index}: the study's 3 points are numbered 0 to 2" in p.stderr
              and "e+308" not in p.stderr and "e308" not in p.stderr, f"point --index {index}: {p.stderr}")
    check(not os.path.exists(os.path.join(work, "point_out")), "point out of range wrote a folder")
    if os.geteuid() == 0:
        # A folder that the operating system refuses, as the unprivileged
        # user (it refuses root nothing).  That user cannot reach a checkout
        # in a private folder: this work folder is made private as such a
        # checkout would be, and what the user runs and reads is copied into
        # a folder of its own.
        os.chmod(work, 0o700)
        with unprivileged.unprivileged_folder("heom_bad_files_") as u:
            program = u.copy(args.study, 0o755)
            study_file = u.copy(good)
            locked = u.folder("locked", 0o555)
            p = subprocess.run(unprivileged.command([program, "run", study_file, "--out",
                                                     os.path.join(locked, "study")]),
                               stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
            check(p.returncode != 0 and "cannot create the folder" in p.stderr
                  and f"{locked}/study" in p.stderr, f"read-only parent: {p.returncode} {p.stderr}")
            check(not os.path.exists(os.path.join(locked, "study")), "read-only parent: folder written")
        os.chmod(work, 0o755)


def suite_plan_messages(args):
    """What plan says: singular counts, how a steady-state point runs, memory
    beyond this machine (a warning, while run refuses), and the shipped
    examples free of diverging points."""
    work = fresh(os.path.join(args.work, "plan_messages"))
    one = write(os.path.join(work, "one.toml"), "[parameters]\nnmax = 4\n[scan]\nbeta_hbar = [1.0]\n")
    p = study(args, "plan", one)
    check(p.returncode == 0 and ": 1 point (grid of beta_hbar: 1 value)" in p.stdout and "1 points" not in p.stdout,
          f"one point: {p.stdout}")
    check("each point: 15 relaxation samples of 10000 steps, 512 decay points of 100 steps" in p.stdout,
          f"relaxation point: {p.stdout}")
    steady = write(os.path.join(work, "steady.toml"),
                   "[parameters]\nnmax = 4\n[run]\nequilibrium = \"steady-state\"\n[scan]\nbeta_hbar = [1.0, 2.0]\n")
    p = study(args, "plan", steady)
    check(p.returncode == 0 and "relaxation samples" not in p.stdout
          and "each point: the equilibrium by a steady-state solve (no relaxation), 512 decay points" in p.stdout,
          f"steady-state point: {p.stdout}")
    # Memory: the plan warns and exits 0 (to size the study for another
    # machine); run refuses before it writes anything.  Jmax = 6, nmax = 46:
    # 133 784 560 elements, within the fast engine's offsets, far beyond 80 %
    # of 24 GiB.
    big = write(os.path.join(work, "big.toml"), "[parameters]\nJmax = 6\n[scan]\nnmax = [46]\n")
    p = study(args, "plan", big)
    check(p.returncode == 0 and "(more than 80 % of this machine's memory)" in p.stdout
          and ":4: key 'scan.nmax': point 0 (Jmax = 6, nmax = 46) needs" in p.stderr and "80 %" in p.stderr
          and "warning" in p.stderr, f"plan of a large study: {p.returncode} {p.stdout} {p.stderr}")
    out = os.path.join(work, "big_out")
    p = study(args, "run", big, "--out", out)
    check(p.returncode == 2 and ":4: key 'scan.nmax': point 0 (Jmax = 6, nmax = 46) needs" in p.stderr
          and not os.path.exists(out), f"run of a large study: {p.returncode} {p.stderr}")
    # The table of points: every column as wide as its widest entry, here
    # 17-digit values and a bath key longer than the old fixed fields, each
    # field right-aligned under its heading.
    wide = write(os.path.join(work, "wide.toml"),
                 "[parameters]\nnmax = 3\n[scan]\ncombine = \"zip\"\n"
                 "gamma = [0.1, 0.30000000000000004, 2.0000000000000005e-05]\n"
                 "beta_hbar = [1.0, 1.2345678901234567, 3.0]\n")
    p = study(args, "plan", wide)
    lines = p.stdout.splitlines()
    table = [l for l in lines if re.match(r"point |\d{4} ", l)][:4]
    fields = [[(m.group(0), m.end()) for m in re.finditer(r"\S+(?: \S+)*", line)] for line in table]
    check(p.returncode == 0 and len(table) == 4 and all(len(f) == len(fields[0]) == 6 for f in fields)
          and all(f[c][1] == fields[0][c][1] for f in fields for c in range(1, 6))
          and fields[2][1][0] == "0.30000000000000004" and fields[3][1][0] == "2.0000000000000005e-05"
          and fields[2][2][0] == "1.2345678901234567",
          f"plan's columns do not line up: {p.returncode}\n" + "\n".join(table) + p.stderr)
    short = write(os.path.join(work, "short.toml"),
                  "[run]\nrelaxation_samples = 1\nsteps_per_relaxation_sample = 1\nfid_points = 8\n"
                  "steps_per_fid_point = 1\n[[bath]]\ntype = \"drude\"\ncoupling = { z = 1.0 }\nlambda = 0.1\n"
                  "gamma = 0.5\nterms = 0\ndecomposition = \"pade\"\n")
    p = study(args, "plan", short)
    check(p.returncode == 0 and "each point: 1 relaxation sample of 1 step, 8 decay points of 1 step" in p.stdout
          and "baths: 1 [[bath]] table (point 0: bath 1 with 1 term)" in p.stdout
          and ": 1 point (nothing scanned)" in p.stdout, f"singular counts: {p.stdout} {p.stderr}")
    # The shipped examples plan without a diverging point.
    examples = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "study", "examples")
    for name in sorted(os.listdir(examples)):
        p = study(args, "plan", os.path.join(examples, name))
        check(p.returncode == 0 and "unstable" not in p.stdout and "diverge" not in p.stdout,
              f"example {name}: {p.returncode} {p.stdout} {p.stderr}")
        # The total counts the figures that run draws after the points.
        total = re.search(r"about (\d+) s in all, (\d+) s of them for the figures", p.stdout)
        check(total is not None and int(total.group(1)) >= int(total.group(2)) >= 1,
              f"example {name}: the figures' time: {p.stdout}")


def processes_with(text):
    """Processes whose command line contains `text`."""
    found = []
    for pid in os.listdir("/proc"):
        if not pid.isdigit():
            continue
        try:
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                if text.encode() in f.read():
                    found.append(int(pid))
        except OSError:
            pass
    return found


LONGER = SMALL.replace("steps_per_relaxation_sample = 500", "steps_per_relaxation_sample = 60000") \
              .replace("beta_hbar = [1.0, 2.0, 3.0]", "beta_hbar = [0.5, 1.0, 1.5, 2.0, 2.5, 3.0]")


def suite_interrupted(args):
    """Killed in the middle and run again: the same study as an uninterrupted one."""
    work = fresh(os.path.join(args.work, "interrupted"))
    file = write(os.path.join(work, "longer.toml"), LONGER)
    whole = os.path.join(work, "whole")
    p = study(args, "run", file, "--out", whole, "--concurrent", "2", "--threads", "1", "--no-figures")
    if not check(p.returncode == 0, f"uninterrupted run: {p.stderr}"):
        return
    cut = os.path.join(work, "cut")
    runner = subprocess.Popen([args.study, "run", file, "--out", cut, "--concurrent", "2", "--threads", "1",
                               "--no-figures"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.DEVNULL)
    deadline = time.time() + 300
    while not os.path.isdir(os.path.join(cut, "points", "0000")) and time.time() < deadline:
        time.sleep(0.05)
    runner.kill()  # no chance to clean up
    runner.wait()
    # The points end with the study, each when it next runs: on a busy
    # machine that can take a while.
    deadline = time.time() + 60
    while processes_with(cut) and time.time() < deadline:
        time.sleep(0.1)
    check(processes_with(cut) == [], f"point processes outlived the study: {processes_with(cut)}")
    complete = sorted(n for n in os.listdir(os.path.join(cut, "points")) if not n.startswith("."))
    check(0 < len(complete) < 6, f"killed study: complete points {complete}")
    snapshot = {n: os.path.getmtime(os.path.join(cut, "points", n)) for n in os.listdir(os.path.join(cut, "points"))}
    time.sleep(0.5)
    check(snapshot == {n: os.path.getmtime(os.path.join(cut, "points", n))
                       for n in os.listdir(os.path.join(cut, "points"))}, "something still writes after the kill")
    again = study(args, "run", file, "--out", cut, "--concurrent", "2", "--threads", "1", "--no-figures")
    check(again.returncode == 0, f"resumed run: {again.stderr}")
    check(f"{len(complete)} complete; {6 - len(complete)} to run" in again.stderr, f"resume: {again.stderr}")
    check(without_wall_times(read_summary(cut)) == without_wall_times(read_summary(whole)),
          "the resumed study's summary differs from the uninterrupted one's")
    for n in range(6):
        for name in FILES + ["console.txt"]:
            with open(os.path.join(cut, "points", f"{n:04d}", name), "rb") as a, \
                 open(os.path.join(whole, "points", f"{n:04d}", name), "rb") as b:
                check(a.read() == b.read(), f"point {n}: {name} differs after the resume")
    check(not any(n.startswith(".") for n in os.listdir(os.path.join(cut, "points"))),
          "a partial folder was left behind")


def suite_threads(args):
    """The first line of a run states the threads that the points really get:
    each point process's --threads is among the team sizes it announces."""
    work = fresh(os.path.join(args.work, "threads"))
    file = write(os.path.join(work, "two.toml"), """# two points on a hierarchy that a team speeds up
[parameters]
nmax = 12
[run]
relaxation_samples = 2
steps_per_relaxation_sample = 3000
fid_points = 16
steps_per_fid_point = 50
[scan]
beta_hbar = [1.0, 2.0]
""")
    out = os.path.join(work, "study")
    runner = subprocess.Popen([args.study, "run", file, "--out", out, "--no-figures"], stdin=subprocess.DEVNULL,
                              stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seen = set()
    while runner.poll() is None:
        for pid in processes_with(out):
            try:
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    words = f.read().decode().split("\0")
            except OSError:
                continue
            if "point" in words and "--threads" in words:
                seen.add(int(words[words.index("--threads") + 1]))
        time.sleep(0.005)
    errors = runner.stderr.read()
    check(runner.returncode == 0, f"run: {runner.returncode}: {errors}")
    head = next((line for line in errors.splitlines() if " to run" in line), "")
    announced = {int(n) for n in re.findall(r"(\d+) threads?\b", head)}
    check(seen and seen <= announced, f"the points ran with {sorted(seen)} threads, announced: {head!r}")
    check("2 points, 0 complete; 2 to run" in head, f"first line {head!r}")
    # plan, reading the team figures that run measured, announces the same teams.
    plan = study(args, "plan", file)
    planned = re.search(r"points run(.*?), at most", plan.stdout)
    running = re.search(r"to run(.*?), at most", head)
    check(plan.returncode == 0 and planned and running and planned.group(1) == running.group(1),
          f"plan announces other teams than run: {plan.stdout!r} against {head!r}")


def suite_stopped(args):
    """SIGINT and SIGTERM, to the study's process or to its whole process group,
    stop a study with 128 + the signal: the points then running are incomplete,
    never failed, and running the study again completes it.  Each case a few
    times: the point processes and the study see a group's signal in either
    order."""
    work = fresh(os.path.join(args.work, "stopped"))
    file = write(os.path.join(work, "longer.toml"), LONGER)
    cases = [(sig, to_group) for sig in (signal.SIGINT, signal.SIGTERM) for to_group in (False, True)]
    for trial in range(3):
        for sig, to_group in cases:
            name = f"{sig.name} to the {'group' if to_group else 'process'}, try {trial + 1}"
            out = os.path.join(work, f"{sig.name}-{'group' if to_group else 'process'}-{trial}")
            runner = subprocess.Popen([args.study, "run", file, "--out", out, "--concurrent", "2", "--threads", "1",
                                       "--no-figures"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                      stderr=subprocess.PIPE, text=True, start_new_session=True)
            points = os.path.join(out, "points")
            deadline = time.time() + 120
            # A point is running once its partial folder exists.
            while time.time() < deadline and runner.poll() is None and not (
                    os.path.isdir(points) and any(n.startswith(".") for n in os.listdir(points))):
                time.sleep(0.01)
            time.sleep(0.05 * trial)  # early in a point's run, and later
            if to_group:
                os.killpg(runner.pid, sig)
            else:
                runner.send_signal(sig)
            _, errors = runner.communicate(timeout=120)
            if not check(runner.returncode != 0, f"{name}: the study ended before the signal"):
                continue
            check(runner.returncode == 128 + sig, f"{name}: status {runner.returncode}: {errors}")
            failed = os.path.join(out, "failed")
            recorded = os.listdir(failed) if os.path.isdir(failed) else []
            check(recorded == [], f"{name}: an interrupted point was recorded as failed: {recorded}")
            check("failed" not in errors.replace("0 failed", ""), f"{name}: a failure reported: {errors}")
            check("stopped;" in errors, f"{name}: no word of the stop: {errors}")
            # The summary is written as the folder stands.
            if check(os.path.isfile(os.path.join(out, "summary.csv")) and "summary in" in errors,
                     f"{name}: no summary after the stop: {errors}"):
                rows = read_summary(out)
                status = [r[rows[0].index("status")] for r in rows[1:]]
                check(set(status) <= {"ok", "incomplete"} and "incomplete" in status,
                      f"{name}: summary statuses after the stop {status}")
            check(not any(n.startswith(".") for n in os.listdir(points)), f"{name}: a partial folder was left")
            check(processes_with(out) == [], f"{name}: point processes outlived the study")
            state = study(args, "status", out)
            counts = dict(re.findall(r"^(complete|failed|incomplete) +(\d+)", state.stdout, re.M))
            check(state.returncode == 0 and counts.get("failed") == "0" and int(counts.get("incomplete", 0)) > 0,
                  f"{name}: status: {state.stdout}")
            check("Slurm" not in state.stdout and "heom_study run" in state.stdout,
                  f"{name}: status of a local study speaks of Slurm: {state.stdout}")
            summary = study(args, "summarize", out, "--no-figures")
            check(summary.returncode == 0 and " incomplete point" in summary.stderr,
                  f"{name}: summarize of an unfinished study: status {summary.returncode}: {summary.stderr}")
            rows = read_summary(out)
            status = [r[rows[0].index("status")] for r in rows[1:]]
            check(set(status) <= {"ok", "incomplete"} and "incomplete" in status,
                  f"{name}: summary statuses {status}")
    # The last one, run again, completes.
    again = study(args, "run", file, "--out", out, "--concurrent", "2", "--threads", "1", "--no-figures")
    check(again.returncode == 0 and "6 of 6 points complete" in again.stderr, f"resumed: {again.stderr}")


def suite_failed_point(args):
    """A point whose run ends with an error: marked failed, the others go on."""
    work = fresh(os.path.join(args.work, "failed_point"))
    file = write(os.path.join(work, "longer.toml"), LONGER.replace(", 2.5, 3.0]", "]"))
    out = os.path.join(work, "study")
    runner = subprocess.Popen([args.study, "run", file, "--out", out, "--concurrent", "2", "--threads", "1",
                               "--no-figures"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                              stderr=subprocess.PIPE, text=True)
    # The run of point 1 is the process working in point 1's partial folder.
    victim = None
    deadline = time.time() + 300
    while victim is None and time.time() < deadline:
        for pid in processes_with(out):
            try:
                cwd = os.readlink(f"/proc/{pid}/cwd")
            except OSError:
                continue
            if os.path.basename(cwd).startswith(".0001.partial-"):
                victim = pid
        time.sleep(0.02)
    if not check(victim is not None, "point 1 never ran"):
        runner.kill()
        return
    os.kill(victim, signal.SIGKILL)
    _, errors = runner.communicate(timeout=300)
    check(runner.returncode == 1, f"study with a failed point: status {runner.returncode}")
    check("point 1 failed" in errors, f"no failure line: {errors}")
    rows = read_summary(out)
    header = rows[0]
    status = [r[header.index("status")] for r in rows[1:]]
    check(status[0] == "ok" and status[2:] == ["ok", "ok"], f"statuses {status}")
    check(status[1].startswith("failed: the run was ended by signal 9"), f"failed status {status[1]!r}")
    check(all(v == "" for v in rows[2][header.index("elements"):header.index("status")]),
          f"a failed point has values: {rows[2]}")
    check(not os.path.exists(os.path.join(out, "points", "0001")), "the failed point has a folder")
    # Run again: only the failed point is redone.
    again = study(args, "run", file, "--out", out, "--concurrent", "2", "--threads", "1", "--no-figures")
    check(again.returncode == 0 and "3 complete; 1 to run" in again.stderr, f"rerun: {again.stderr}")
    check(all(r[header.index("status")] == "ok" for r in read_summary(out)[1:]), "rerun left a failure")
    check(not os.path.exists(os.path.join(out, "failed", "0001.txt")), "the failure file stayed")


# A signal to one process of point 1: (the process, the signal, how the
# summary must name the point).  SIGINT and SIGTERM stop a point: it is
# incomplete; any other signal (SIGKILL, as the out-of-memory killer sends
# it) fails it.
SIGNALLED = [
    ("point process", signal.SIGTERM, "incomplete"),
    ("point process", signal.SIGINT, "incomplete"),
    ("point process", signal.SIGKILL, "failed: the point process was ended by signal 9"),
    ("run", signal.SIGTERM, "incomplete"),
    ("run", signal.SIGKILL, "failed: the run was ended by signal 9"),
]


def point_one_process(out, which):
    """The point process of point 1 (heom_study point --index 1) or its run
    (the child working in point 1's partial folder), or None."""
    for pid in processes_with(out):
        try:
            cwd = os.path.basename(os.readlink(f"/proc/{pid}/cwd"))
            with open(f"/proc/{pid}/cmdline", "rb") as f:
                words = f.read().decode().split("\0")
        except OSError:
            continue
        if "--index" not in words or words[words.index("--index") + 1] != "1":
            continue
        if (which == "run") == cwd.startswith(".0001.partial-"):
            return pid
    return None


def suite_signalled_point(args):
    """A signal to a point's own process or to its run: incomplete or failed
    as the docs say, in the summary, in failed/ and in status; the rerun
    completes the study."""
    work = fresh(os.path.join(args.work, "signalled_point"))
    file = write(os.path.join(work, "longer.toml"), LONGER.replace(", 2.5, 3.0]", "]"))
    for which, sig, expected in SIGNALLED:
        name = f"{sig.name} to the {which}"
        out = os.path.join(work, f"{sig.name}-{which.replace(' ', '_')}")
        runner = subprocess.Popen([args.study, "run", file, "--out", out, "--concurrent", "2", "--threads", "1",
                                   "--no-figures"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.PIPE, text=True)
        victim = None
        deadline = time.time() + 300
        while victim is None and time.time() < deadline and runner.poll() is None:
            victim = point_one_process(out, which)
            time.sleep(0.02)
        if not check(victim is not None, f"{name}: point 1 never ran"):
            runner.kill()
            runner.wait()
            continue
        os.kill(victim, sig)
        _, errors = runner.communicate(timeout=300)
        check(runner.returncode == 1, f"{name}: status {runner.returncode}: {errors}")
        rows = read_summary(out)
        status = [r[rows[0].index("status")] for r in rows[1:]]
        check(status[1].startswith(expected) and status[0] == "ok" and status[2:] == ["ok", "ok"],
              f"{name}: statuses {status}")
        failure = os.path.exists(os.path.join(out, "failed", "0001.txt"))
        check(failure == expected.startswith("failed"), f"{name}: failed/0001.txt {'is' if failure else 'is not'} there")
        state = study(args, "status", out)
        kind = "failed" if expected.startswith("failed") else "incomplete"
        check(re.search(rf"^{kind} +1  \(point 1\)", state.stdout, re.M), f"{name}: status: {state.stdout}")
        again = study(args, "run", file, "--out", out, "--concurrent", "2", "--threads", "1", "--no-figures")
        check(again.returncode == 0 and "3 complete; 1 to run" in again.stderr, f"{name}: rerun: {again.stderr}")


DIVERGING = """# a hot bath whose deepest elements damp too fast for the time step
[parameters]
nmax = 10
[run]
relaxation_samples = 2
steps_per_relaxation_sample = 2000
fid_points = 16
[scan]
beta_hbar = [0.5, 1.0]
"""


def suite_diverged(args):
    """A run whose state becomes infinite is not reported as a success."""
    work = fresh(os.path.join(args.work, "diverged"))
    file = write(os.path.join(work, "hot.toml"), DIVERGING)
    plan = study(args, "plan", file)
    check(plan.returncode == 0 and "unstable time step" in plan.stdout.splitlines()[3]
          and "unstable" not in plan.stdout.splitlines()[4], f"plan does not warn: {plan.stdout}")
    out = os.path.join(work, "study")
    p = study(args, "run", file, "--out", out, "--no-figures")
    check(p.returncode == 1 and "1 of 2 points complete, 1 failed" in p.stderr
          and "1 point failed or diverged" in p.stderr, f"run: {p.returncode} {p.stderr}")
    rows = read_summary(out)
    header = rows[0]
    status = [r[header.index("status")] for r in rows[1:]]
    check(status[0].startswith("failed: the run diverged") and status[1] == "ok", f"statuses {status}")
    # A diverged point is failed like any other: no values, no point folder,
    # its failure file.
    check(all(v == "" for v in rows[1][header.index("elements"):header.index("status")]), f"diverged row {rows[1]}")
    check(not os.path.exists(os.path.join(out, "points", "0000")), "the diverged point has a folder")
    check(os.path.isfile(os.path.join(out, "failed", "0000.txt")), "the diverged point has no failure file")
    # With the direct solves the equilibrium and the resolvent's line are
    # finite, yet the decay diverged all the same: the point is diverged.
    direct = write(os.path.join(work, "hot_direct.toml"), DIVERGING.replace(
        "[run]\n", "[run]\nequilibrium = \"steady-state\"\nspectrum = \"resolvent\"\n"
                   "spectrum_omega = { start = 0.5, stop = 1.5, count = 21 }\n"))
    out = os.path.join(work, "direct")
    p = study(args, "run", direct, "--out", out, "--no-figures")
    check(p.returncode == 1, f"run with the direct solves: {p.returncode} {p.stderr}")
    rows = read_summary(out)
    status = [r[rows[0].index("status")] for r in rows[1:]]
    check(status[0].startswith("failed: the run diverged") and status[1] == "ok", f"direct statuses {status}")


# Points of every kind whose time step (ST = 0.5) is too large for their
# hierarchy's damping: (name, the study file's keys, the record that the
# failure must name).  With the steady state the equilibrium is finite and
# only what follows diverges.
UNSTABLE = """[parameters]
nmax = 6
ST = 0.5
[run]
relaxation_samples = 2
steps_per_relaxation_sample = 200
fid_points = 16
"""
STEADY = 'equilibrium = "steady-state"\n'
UNSTABLE_BATH = '[[bath]]\ntype = "drude"\ncoupling = { x = 0.5, z = 0.5 }\nlambda = 0.1\ngamma = 2.0\nterms = 1\n'
UNSTABLE_KINDS = [
    ("relaxation", "", "the equilibrium (eq.dat)"),
    ("steady_resolvent", STEADY + 'spectrum = "resolvent"\nspectrum_omega = { start = 0.5, stop = 1.5, count = 11 }\n',
     "(FID.dat)"),
    ("steady_record", STEADY + '[sequence]\npreset = "fid"\nrecord = 30.0\nevery = 1.0\n', "(FID.dat)"),
    ("steady_echo", STEADY + '[sequence]\npreset = "hahn_echo"\ntau = 10.0\nevery = 1.0\n', "(FID.dat)"),
    ("steady_two_d", STEADY + '[sequence]\npreset = "two_d"\nt1_points = 4\nt3_points = 4\nevery = 1.0\n',
     "(signal_2d_rephasing.dat)"),
    ("bath_relaxation", UNSTABLE_BATH, "the equilibrium (eq.dat)"),
    ("bath_steady", STEADY + UNSTABLE_BATH, "(FID.dat)"),
]


def suite_diverged_kinds(args):
    """Every kind of point whose records are not finite fails alike: in the
    summary, in status, in failed/, in the exit status, and again on a rerun."""
    work = fresh(os.path.join(args.work, "diverged_kinds"))
    for name, keys, record in UNSTABLE_KINDS:
        # Tables after [run] close it: the [run] keys go right after it.
        head, _, tables = keys.partition("[")
        text = UNSTABLE + head + ("[" + tables if tables else "") + "[scan]\nbeta_hbar = [1.0]\n"
        file = write(os.path.join(work, name + ".toml"), text)
        out = os.path.join(work, name)
        for attempt in ("run", "rerun"):
            p = study(args, "run", file, "--out", out, "--no-figures")
            check(p.returncode == 1 and "0 of 1 point complete, 1 failed" in p.stderr,
                  f"{name} {attempt}: status {p.returncode}: {p.stderr}")
            if attempt == "rerun":
                check("0 complete; 1 to run" in p.stderr, f"{name}: the rerun does not redo the point: {p.stderr}")
            rows = read_summary(out)
            status = rows[1][rows[0].index("status")]
            check(status.startswith("failed: the run diverged: ") and record in status,
                  f"{name} {attempt}: summary status {status!r}")
            check(not os.path.exists(os.path.join(out, "points", "0000")), f"{name} {attempt}: stored as a point")
            failure = os.path.join(out, "failed", "0000.txt")
            if check(os.path.isfile(failure), f"{name} {attempt}: no failed/0000.txt"):
                with open(failure) as f:
                    check("failed: " + f.read().strip() == status, f"{name} {attempt}: failure file vs summary")
            state = study(args, "status", out)
            counts = dict(re.findall(r"^(complete|failed|incomplete) +(\d+)", state.stdout, re.M))
            check(counts == {"complete": "0", "failed": "1", "incomplete": "0"} and "the run diverged" in state.stdout,
                  f"{name} {attempt}: status: {state.stdout}")


# Damages done to point 1 of a complete study: (name, what is done to the
# point folder, what the report of the damage must say).
def _empty(path):
    write(os.path.join(path, "result.toml"), "")


def _garbled(path):
    write(os.path.join(path, "result.toml"), "rho11 = \n")


def _without_rho(path):
    with open(os.path.join(path, "result.toml")) as f:
        lines = [line for line in f if not line.startswith("rho11 ")]
    write(os.path.join(path, "result.toml"), "".join(lines))


DAMAGES = [
    ("emptied_result", _empty, "result.toml is empty"),
    ("garbled_result", _garbled, "result.toml cannot be read"),
    ("result_without_rho11", _without_rho, "result.toml lacks rho11"),
    ("no_result", lambda path: os.remove(os.path.join(path, "result.toml")), "result.toml is missing"),
    ("no_parameters", lambda path: os.remove(os.path.join(path, "parameters.toml")), "parameters.toml is missing"),
]


def suite_damaged(args):
    """A damaged point is reported as damaged (never as diverged) and redone
    by the next run, to the same files."""
    work = fresh(os.path.join(args.work, "damaged"))
    file = write(os.path.join(work, "small.toml"), SMALL)
    whole = os.path.join(work, "whole")
    p = study(args, "run", file, "--out", whole, "--no-figures")
    if not check(p.returncode == 0, f"run: {p.stderr}"):
        return
    for name, damage, words in DAMAGES:
        out = os.path.join(work, name)
        shutil.copytree(whole, out)
        damage(os.path.join(out, "points", "0001"))
        p = study(args, "summarize", out, "--no-figures")
        check(p.returncode == 0 and "1 failed" in p.stderr, f"{name}: summarize: {p.returncode} {p.stderr}")
        rows = read_summary(out)
        status = rows[2][rows[0].index("status")]
        check(status.startswith("failed: the point's files are damaged (points/0001/" + words)
              and "diverged" not in status, f"{name}: summary status {status!r}")
        state = study(args, "status", out)
        check("failed      1  (point 1)" in state.stdout and "damaged" in state.stdout and "complete    2" in state.stdout,
              f"{name}: status: {state.stdout}")
        p = study(args, "run", file, "--out", out, "--no-figures")
        check(p.returncode == 0 and "2 complete; 1 to run" in p.stderr, f"{name}: rerun: {p.returncode} {p.stderr}")
        check(without_wall_times(read_summary(out)) == without_wall_times(read_summary(whole)),
              f"{name}: the redone study's summary differs")
        for f in FILES + ["console.txt", "parameters.toml"]:
            redone = os.path.join(out, "points", "0001", f)
            if not check(os.path.isfile(redone), f"{name}: the point is not redone: {f} is missing"):
                continue
            with open(redone, "rb") as a, open(os.path.join(whole, "points", "0001", f), "rb") as b:
                check(a.read() == b.read(), f"{name}: the redone point's {f} differs")


def tree(folder):
    """Every file under `folder` with its bytes, and every folder."""
    found = {}
    for root, dirs, files in os.walk(folder):
        for d in dirs:
            found[os.path.relpath(os.path.join(root, d), folder)] = None
        for f in files:
            with open(os.path.join(root, f), "rb") as h:
                found[os.path.relpath(os.path.join(root, f), folder)] = h.read()
    return found


def suite_user_folder(args):
    """A folder of the user's that is not a study folder is refused by every
    command that writes a study, with exit status 2 and nothing touched; an
    empty folder is taken; a dangling link is named as such."""
    work = fresh(os.path.join(args.work, "user_folder"))
    file = write(os.path.join(work, "small.toml"), SMALL)
    user = os.path.join(work, "mine")
    os.makedirs(os.path.join(user, "figures"))
    write(os.path.join(user, "summary.csv"), "my own table\n")
    write(os.path.join(user, "figures", "observables.png"), "my own figure\n")
    before = tree(user)
    for command in (["run", file, "--out", user], ["point", file, "--out", user, "--index", "0"],
                    ["submit", file, "--out", user]):
        p = study(args, *command)
        check(p.returncode == 2 and "not a study folder" in p.stderr and "summary.csv" in p.stderr,
              f"{command[0]} into a folder of the user's: {p.returncode} {p.stderr}")
        check(tree(user) == before, f"{command[0]} changed the user's folder")
    empty = os.path.join(work, "empty")
    os.makedirs(empty)
    p = study(args, "run", file, "--out", empty, "--no-figures")
    check(p.returncode == 0 and os.path.isfile(os.path.join(empty, "summary.csv")), f"empty folder: {p.stderr}")
    dangling = os.path.join(work, "dangling")
    os.symlink(os.path.join(work, "nowhere"), dangling)
    p = study(args, "run", file, "--out", dangling)
    check(p.returncode == 2 and "a symbolic link to" in p.stderr and "which does not exist" in p.stderr
          and "File exists" not in p.stderr, f"dangling link: {p.returncode} {p.stderr}")
    check(not os.path.exists(os.path.join(work, "nowhere")), "the dangling link's target was made")


def figure_pngs(folder):
    figures = os.path.join(folder, "figures")
    return sorted(n for n in os.listdir(figures) if n.endswith(".png")) if os.path.isdir(figures) else []


def suite_figures_status(args):
    """run ends with 1 when the figures fail (a failing command, a missing
    interpreter, a damaged point file), as summarize does, and no figure of
    an earlier summary stays beside the new one."""
    work = fresh(os.path.join(args.work, "figures_status"))
    file = write(os.path.join(work, "small.toml"), SMALL)
    out = os.path.join(work, "study")
    p = study(args, "run", file, "--out", out)
    if not check(p.returncode == 0 and len(figure_pngs(out)) >= 2, f"run: {p.returncode} {p.stderr}"):
        return
    failing = write(os.path.join(work, "failing.sh"), "#!/bin/sh\nexit 1\n")
    os.chmod(failing, 0o755)
    env = dict(os.environ, HEOM_PLOT_PYTHON=os.path.join(work, "no_python"))
    cases = [("a failing command", ["--plot-command", failing], None),
             ("a command that does not exist", ["--plot-command", os.path.join(work, "none.sh")], None),
             ("no interpreter", [], env)]
    for name, options, environment in cases:
        p = study(args, "run", file, "--out", out, *options, env=environment)
        check(p.returncode == 1 and "3 of 3 points complete" in p.stderr, f"run, {name}: {p.returncode} {p.stderr}")
        check(figure_pngs(out) == [], f"run, {name}: figures of the earlier summary stay: {figure_pngs(out)}")
        p = study(args, "summarize", out, *options, env=environment)
        check(p.returncode == 1, f"summarize, {name}: {p.returncode} {p.stderr}")
        p = study(args, "run", file, "--out", out)
        check(p.returncode == 0 and len(figure_pngs(out)) >= 2, f"figures again after {name}: {p.stderr}")
    # A damaged point file: the figures' command refuses it, and so does run.
    spectrum = os.path.join(out, "points", "0002", "fft_FID.dat")
    with open(spectrum, "rb") as f:
        kept = f.read()
    write(spectrum, "damaged\n")
    p = study(args, "run", file, "--out", out)
    check(p.returncode == 1 and figure_pngs(out) == [], f"run with a damaged point file: {p.returncode} {p.stderr}")
    with open(spectrum, "wb") as f:
        f.write(kept)
    # Without figures: those of the same summary stay, those of another go.
    p = study(args, "run", file, "--out", out)
    drawn = figure_pngs(out)
    p = study(args, "run", file, "--out", out, "--no-figures")
    check(p.returncode == 0 and figure_pngs(out) == drawn and drawn, f"--no-figures, same summary: {figure_pngs(out)}")
    shutil.rmtree(os.path.join(out, "points", "0001"))
    p = study(args, "run", file, "--out", out, "--no-figures")
    check(p.returncode == 0 and figure_pngs(out) == [] and "figures of the earlier summary were removed" in p.stderr,
          f"--no-figures, a new summary: {figure_pngs(out)} {p.stderr}")


def suite_concurrent(args):
    """While a local run computes a study, status sees its points running, and
    a second writer (run, point, summarize) is refused; once the run has
    ended, even by SIGKILL, nothing is held."""
    work = fresh(os.path.join(args.work, "concurrent"))
    # Points of several seconds each: the run is still at work while the
    # other commands try the folder (it is stopped after them).
    file = write(os.path.join(work, "slow.toml"), LONGER.replace("= 60000", "= 300000"))
    out = os.path.join(work, "study")
    for ending in (signal.SIGTERM, signal.SIGKILL):
        shutil.rmtree(out, ignore_errors=True)
        runner = subprocess.Popen([args.study, "run", file, "--out", out, "--concurrent", "2", "--threads", "1",
                                   "--no-figures"], stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                  stderr=subprocess.DEVNULL)
        points = os.path.join(out, "points")
        deadline = time.time() + 120
        while time.time() < deadline and runner.poll() is None and not (
                os.path.isdir(points) and any(n.startswith(".") for n in os.listdir(points))):
            time.sleep(0.01)
        state = study(args, "status", out)
        running = re.search(r"^running +(\d+)", state.stdout, re.M)
        check(running and int(running.group(1)) >= 1 and f"local run of the study (process {runner.pid})" in state.stdout,
              f"status during a run: {state.stdout}")
        incomplete = re.search(r"^incomplete +(\d+)", state.stdout, re.M)
        complete = re.search(r"^complete +(\d+)", state.stdout, re.M)
        check(running and incomplete and complete and
              int(running.group(1)) + int(incomplete.group(1)) + int(complete.group(1)) == 6,
              f"status counts during a run: {state.stdout}")
        before = sorted(os.listdir(points))
        for command, words in ((["point", file, "--out", out, "--index", "5"], "is computing its points"),
                               (["run", file, "--out", out, "--no-figures"], "is using this folder"),
                               (["summarize", out, "--no-figures"], "is using this folder")):
            p = study(args, *command)
            check(p.returncode == 2 and f"(process {runner.pid})" in p.stderr and words in p.stderr,
                  f"{command[0]} beside a run: {p.returncode} {p.stderr}")
        check(not os.path.exists(os.path.join(points, "0005")) or "0005" in before,
              "point 5 was computed beside the run")
        runner.send_signal(ending)
        runner.wait(timeout=120)
        deadline = time.time() + 60
        while processes_with(out) and time.time() < deadline:
            time.sleep(0.1)
        p = study(args, "point", file, "--out", out, "--index", "5", "--threads", "1")
        check(p.returncode == 0 and os.path.isdir(os.path.join(points, "0005")),
              f"point after the run ended by {ending.name}: {p.returncode} {p.stderr}")
        state = study(args, "status", out)
        check("local run" not in state.stdout and re.search(r"^running +0$", state.stdout, re.M),
              f"status after the run ended by {ending.name}: {state.stdout}")


def suite_failed_submit(args):
    """A submission that sbatch refuses writes nothing: a new folder is not
    made, a study folder keeps what it held (a stand-in sbatch refuses)."""
    work = fresh(os.path.join(args.work, "failed_submit"))
    file = write(os.path.join(work, "small.toml"), SMALL)
    bin_dir = os.path.join(work, "bin")
    os.makedirs(bin_dir)
    sbatch = write(os.path.join(bin_dir, "sbatch"),
                   "#!/bin/sh\necho 'sbatch: error: Batch job submission failed: Invalid partition' >&2\nexit 1\n")
    os.chmod(sbatch, 0o755)
    env = dict(os.environ, PATH=bin_dir + os.pathsep + os.environ.get("PATH", ""))
    local = os.path.join(work, "local")
    p = study(args, "run", file, "--out", local, "--no-figures")
    if not check(p.returncode == 0, f"run: {p.stderr}"):
        return
    shutil.rmtree(os.path.join(local, "points", "0001"))
    held = {k: v for k, v in tree(local).items() if not k.startswith(".")}
    for name, folder in (("a new folder", os.path.join(work, "new")), ("a study folder", local)):
        p = study(args, "submit", file, "--out", folder, env=env)
        check(p.returncode == 2 and "Invalid partition" in p.stderr, f"{name}: {p.returncode} {p.stderr}")
        if folder == local:
            after = {k: v for k, v in tree(local).items() if not k.startswith(".")}
            check(after == held, f"{name}: the submission changed {sorted(set(after) ^ set(held))}")
        else:
            check(not os.path.exists(folder), f"{name}: the refused submission left {tree(folder)}")


ADAPTIVE = """# the error-controlled integrator on a small hierarchy
[parameters]
nmax = 5
[run]
relaxation_samples = 3
steps_per_relaxation_sample = 2000
fid_points = 32
integrator = "adaptive"
{tolerance}[scan]
beta_hbar = [1.0, 3.0]
"""


def suite_adaptive(args):
    """integrator = "adaptive": the same files as with the fixed step, close to
    its values, result.toml with the steps taken and rejected; a tolerance no
    step can keep fails the point with the integrator's message."""
    work = fresh(os.path.join(args.work, "adaptive"))
    fixed_file = write(os.path.join(work, "fixed.toml"), ADAPTIVE.format(tolerance="").replace('integrator = "adaptive"\n', ""))
    file = write(os.path.join(work, "adaptive.toml"), ADAPTIVE.format(tolerance="tolerance = 1e-9\n"))
    fixed, out = os.path.join(work, "fixed"), os.path.join(work, "study")
    for f, o in ((fixed_file, fixed), (file, out)):
        p = study(args, "run", f, "--out", o, "--no-figures")
        if not check(p.returncode == 0, f"run {f}: {p.stderr}"):
            return
    plan = study(args, "plan", file)
    check("error-controlled integrator at tolerance 1e-09" in plan.stdout, f"plan: {plan.stdout}")
    for point in ("0000", "0001"):
        folder = os.path.join(out, "points", point)
        check(sorted(n for n in os.listdir(folder) if n.endswith(".dat")) ==
              sorted(n for n in os.listdir(os.path.join(fixed, "points", point)) if n.endswith(".dat")),
              f"point {point}: other files than with the fixed step")
        with open(os.path.join(folder, "result.toml")) as r:
            result = dict(line.split(" = ") for line in r.read().splitlines() if " = " in line)
        check(int(result.get("steps_taken", "0")) > 10 and int(result.get("steps_rejected", "-1")) >= 0,
              f"point {point}: result.toml {result}")
        with open(os.path.join(folder, "parameters.toml")) as r:
            check('integrator = "adaptive"\ntolerance = 1e-09\n' in r.read(), f"point {point}: parameters.toml")
        # rho and the decay within 1e-6 of the fixed step's (the state's scale is 1).
        for name in ("rho12_0.dat", "FID.dat", "fft_FID.dat"):
            a = numbers(os.path.join(folder, name))
            b = numbers(os.path.join(fixed, "points", point, name))
            largest = max(abs(x) for row in b for x in row[1:])
            worst = max(abs(x - y) for ra, rb in zip(a, b) for x, y in zip(ra[1:], rb[1:]))
            check(len(a) == len(b) and worst <= 1e-6 * max(1.0, largest), f"point {point} {name}: deviation {worst}")
    rows = read_summary(out)
    check(all(r[rows[0].index("status")] == "ok" for r in rows[1:]), f"statuses {rows}")

    # A tolerance far below rounding: the step falls to its floor at once.
    strict = write(os.path.join(work, "strict.toml"), ADAPTIVE.format(tolerance="tolerance = 1e-300\n"))
    out = os.path.join(work, "strict")
    p = study(args, "run", strict, "--out", out, "--no-figures")
    check(p.returncode == 1, f"strict: status {p.returncode} {p.stderr}")
    rows = read_summary(out)
    status = [r[rows[0].index("status")] for r in rows[1:]]
    check(all("the integrator could not keep the error below the tolerance at t = 0" in s for s in status),
          f"strict statuses {status}")
    check(not os.path.exists(os.path.join(out, "points", "0000")), "a failed point has a folder")


def suite_default_point(args):
    """A point with the program's parameters gives the program's files."""
    work = fresh(os.path.join(args.work, "default_point"))
    file = write(os.path.join(work, "program.toml"), "# the program's own parameters\n[scan]\nnmax = [15]\n")
    out = os.path.join(work, "study")
    p = study(args, "run", file, "--out", out, "--no-figures")
    if not check(p.returncode == 0, f"run: {p.stderr}"):
        return
    for name in FILES + ["console.txt"]:
        with open(os.path.join(out, "points", "0000", name), "rb") as a, \
             open(os.path.join(args.golden, name), "rb") as b:
            check(a.read() == b.read(), f"{name} differs from the program's golden file")


# The direct solves on a small hierarchy whose relaxation (t = 2000) has
# converged: the program's run, the same with the resolvent spectrum, and
# the steady state with the resolvent spectrum.
SOLVES = """# two temperatures, relaxation long enough to converge
[parameters]
nmax = 4
[run]
relaxation_samples = 4
steps_per_relaxation_sample = 50000
fid_points = 128
steps_per_fid_point = 50
{options}[scan]
beta_hbar = [1.0, 3.0]
"""
RESOLVENT = 'spectrum = "resolvent"\nspectrum_omega = { start = 0.2, stop = 3.0, count = 281 }\n'


def numbers(path):
    return [[float(x) for x in line.split()] for line in records(path)]


def eq_values(path):
    """Each element's three printed values (E13.6) with the unit of their last digit."""
    return [[(float(f), 10.0 ** (int(f[-3:]) - 6)) for f in (r[13:26], r[42:55], r[56:69])]
            for r in records(path)[1:-1]]


def suite_solves(args):
    work = fresh(os.path.join(args.work, "solves"))
    folders = {}
    for name, options in [("plain", ""), ("relaxation", RESOLVENT),
                          ("steady", 'equilibrium = "steady-state"\n' + RESOLVENT)]:
        file = write(os.path.join(work, name + ".toml"), SOLVES.format(options=options))
        out = os.path.join(work, name)
        p = study(args, "run", file, "--out", out, "--no-figures", "--threads", "1")
        if not check(p.returncode == 0, f"{name}: run: status {p.returncode}: {p.stderr}"):
            return
        folders[name] = out
    summaries = {name: read_summary(out) for name, out in folders.items()}
    header = summaries["plain"][0]
    check(header == ["point", "beta_hbar"] + OBSERVABLES + ["status", "warnings"], f"summary header {header}")
    column = {name: i for i, name in enumerate(header)}

    for n in range(2):
        point = {name: os.path.join(out, "points", f"{n:04d}") for name, out in folders.items()}
        row = {name: summaries[name][n + 1] for name in folders}
        for name in folders:
            check(row[name][column["status"]] == "ok", f"{name} point {n}: {row[name][column['status']]}")
        check_point_against_files(folders["plain"], row["plain"], header)

        # The resolvent spectrum adds its file and changes none of the program's.
        for name in FILES + ["console.txt"]:
            with open(os.path.join(point["plain"], name), "rb") as a, \
                 open(os.path.join(point["relaxation"], name), "rb") as b:
                check(a.read() == b.read(), f"point {n}: {name} changed by the resolvent spectrum")
        check(not os.path.exists(os.path.join(point["plain"], "spectrum_resolvent.dat")),
              f"point {n}: a resolvent spectrum nobody asked for")

        # A converged relaxation ends at the direct equilibrium.
        distance = row["relaxation"][column["equilibrium_distance"]]
        check(distance != "" and float(distance) < 1e-10, f"point {n}: equilibrium_distance {distance!r}")

        # The resolvent spectrum: its file, and the summary's line from it.
        for name in ("relaxation", "steady"):
            path = os.path.join(point[name], "spectrum_resolvent.dat")
            with open(path, "rb") as f:
                lines = f.read().decode("ascii").split("\n")
            check(lines[0].startswith("# omega") and lines[-1] == "", f"{path}: layout")
            table = [[float(x) for x in line.split()] for line in lines[1:-1]]
            check(len(table) == 281 and all(len(r) == 4 for r in table), f"{path}: {len(table)} records")
            check(table[0][0] == 0.2 and table[-1][0] == 3.0, f"{path}: frequency range")
            check(all(abs(math.hypot(r[1], r[2]) - r[3]) <= 1e-15 * r[3] for r in table), f"{path}: |F|")
            peak = max(table, key=lambda r: r[3])
            check(float(row[name][column["peak_omega"]]) == peak[0] and
                  float(row[name][column["peak_magnitude"]]) == peak[3],
                  f"{name} point {n}: summary line {row[name][column['peak_omega']]} is not the resolvent's {peak}")
            check(row[name][column["fwhm"]] != "" and 0 < float(row[name][column["fwhm"]]) < 1,
                  f"{name} point {n}: fwhm {row[name][column['fwhm']]!r}")
            # The sampled spectrum's line, one frequency step (2 pi / 64) apart at most.
            sampled = float(row["plain"][column["peak_omega"]])
            check(abs(peak[0] - sampled) <= 2 * math.pi / 64, f"{name} point {n}: peak {peak[0]} vs sampled {sampled}")

        # The steady state replaces the relaxation and says so.
        for name in ("rho11_0.dat", "rho12_0.dat"):
            check(not os.path.exists(os.path.join(point["steady"], name)), f"steady point {n}: {name} written")
        with open(os.path.join(point["steady"], "equilibrium_note.txt")) as f:
            check("rho11_0.dat and rho12_0.dat are not written" in f.read(), f"steady point {n}: note")
        for name in ("output.txt", "parameters.toml", "result.toml", "console.txt", "eq.dat", "FID.dat", "fft_FID.dat"):
            check(os.path.isfile(os.path.join(point["steady"], name)), f"steady point {n}: {name} missing")
        with open(os.path.join(point["steady"], "output.txt"), "rb") as a, \
             open(os.path.join(point["plain"], "output.txt"), "rb") as b:
            check(a.read() == b.read(), f"steady point {n}: output.txt differs")
        with open(os.path.join(point["steady"], "parameters.toml")) as f:
            check('equilibrium = "steady-state"' in f.read(), f"steady point {n}: parameters.toml")
        direct_eq = eq_values(os.path.join(point["steady"], "eq.dat"))
        relaxed_eq = eq_values(os.path.join(point["plain"], "eq.dat"))
        check(len(direct_eq) == len(relaxed_eq), f"steady point {n}: eq.dat has {len(direct_eq)} elements")
        # Printed alike, up to one unit of the last digit where the two round
        # to different sides, and to the relaxation's rounding noise around zero.
        check(all(abs(a - b) <= 1.001 * unit + 1e-14
                  for ra, rb in zip(direct_eq, relaxed_eq) for (a, _), (b, unit) in zip(ra, rb)),
              f"steady point {n}: eq.dat is not the relaxation's")
        for key in ("rho11", "rho22", "re_rho12"):
            a, b = float(row["steady"][column[key]]), float(row["plain"][column[key]])
            check(abs(a - b) <= float(distance) + 1e-13, f"steady point {n}: {key} {a} vs relaxation {b}")
        for key in ("rho11_drift", "equilibrium_distance"):
            check(row["steady"][column[key]] == "", f"steady point {n}: {key} {row['steady'][column[key]]!r}")
        # The decay from the direct equilibrium is the relaxed one's.
        fid = numbers(os.path.join(point["steady"], "FID.dat"))
        relaxed_fid = numbers(os.path.join(point["plain"], "FID.dat"))
        check(len(fid) == 128 and max(abs(a - b) for ra, rb in zip(fid, relaxed_fid) for a, b in zip(ra, rb)) <= 1e-6,
              f"steady point {n}: FID.dat is not the relaxed decay")

    # The study's figures take the line of a resolvent study from spectrum_resolvent.dat.
    p = study(args, "summarize", folders["steady"])
    check(p.returncode == 0 and os.path.isdir(os.path.join(folders["steady"], "figures")),
          f"summarize with figures: status {p.returncode}: {p.stderr}")

    # The two spectra in one figure; a point without a resolvent spectrum has none.
    plot = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "plots", "plot_line_shapes.sh")
    figure = os.path.join(work, "spectra.png")
    p = subprocess.run([plot, os.path.join(folders["steady"], "points", "0001"), figure],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    if check(p.returncode == 0, f"plot_line_shapes: status {p.returncode}: {p.stderr}"):
        with open(figure, "rb") as f:
            check(f.read(8) == b"\x89PNG\r\n\x1a\n", "plot_line_shapes: not a PNG")
    p = subprocess.run([plot, os.path.join(folders["plain"], "points", "0001"), figure + ".no"],
                       stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=300)
    check(p.returncode == 1 and "spectrum_resolvent.dat" in p.stderr and not os.path.exists(figure + ".no"),
          f"plot_line_shapes without a resolvent spectrum: status {p.returncode}: {p.stderr}")


def suite_steady_point(args):
    """The program's point with the steady state and the resolvent spectrum at
    the program's frequencies: the decay and its spectrum are the program's
    up to the equilibrium's rounding, the line the golden one."""
    work = fresh(os.path.join(args.work, "steady_point"))
    step = 2 * math.pi / 512
    file = write(os.path.join(work, "program.toml"),
                 "[run]\nequilibrium = \"steady-state\"\nspectrum = \"resolvent\"\n"
                 f"spectrum_omega = {{ start = {step!r}, stop = {254 * step!r}, count = 254 }}\n"
                 "[scan]\nnmax = [15]\n")
    out = os.path.join(work, "study")
    p = study(args, "run", file, "--out", out, "--no-figures")
    if not check(p.returncode == 0, f"run: {p.stderr}"):
        return
    point = os.path.join(out, "points", "0000")
    golden = args.golden
    fid, golden_fid = numbers(os.path.join(point, "FID.dat")), numbers(os.path.join(golden, "FID.dat"))
    check(len(fid) == 512 and max(abs(a - b) for ra, rb in zip(fid, golden_fid) for a, b in zip(ra, rb)) <= 1.001e-6,
          "FID.dat is not the program's decay")
    spectrum, golden_spectrum = (numbers(os.path.join(d, "fft_FID.dat")) for d in (point, golden))
    check(len(spectrum) == 254 and all(a[0] == b[0] and abs(a[1] - b[1]) <= 1e-9 * b[1]
                                       for a, b in zip(spectrum, golden_spectrum)),
          "fft_FID.dat is not the program's spectrum")
    direct_eq, golden_eq = eq_values(os.path.join(point, "eq.dat")), eq_values(os.path.join(golden, "eq.dat"))
    check(len(direct_eq) == 3060 and all(abs(a - b) <= 1.001 * unit + 1e-15
                                         for ra, rb in zip(direct_eq, golden_eq) for (a, _), (b, unit) in zip(ra, rb)),
          "eq.dat is not the golden equilibrium")
    for name in ("rho11_0.dat", "rho12_0.dat"):
        check(not os.path.exists(os.path.join(point, name)), f"{name} written")
    rows = read_summary(out)
    value = dict(zip(rows[0], rows[1]))
    golden_peak = max(golden_spectrum, key=lambda r: r[1])[0]
    check(abs(float(value["peak_omega"]) - golden_peak) <= 1.001 * step,
          f"resolvent peak {value['peak_omega']} vs the golden {golden_peak}")
    check(abs(float(value["rho11"]) - golden_eq[0][0][0]) <= 0.5e-7, f"rho11 {value['rho11']}")


def suite_skipped_solve(args):
    """Under an address-space limit of 8 GiB, a relaxation point whose time
    stepping needs about 0.4 GiB and whose steady-state solve for
    equilibrium_distance needs 21 GiB (Jmax = 6, nmax = 18; run refused it,
    budgeted for the solve) runs without the solve: the point is ok, its
    equilibrium_distance empty, and the note that says why stands in its
    result.toml, on run's and point's consoles and in the plan; a small point
    beside it keeps its distance."""
    import resource
    work = fresh(os.path.join(args.work, "skipped_solve"))
    file = write(os.path.join(work, "large.toml"),
                 "[parameters]\nJmax = 6\n[run]\nrelaxation_samples = 1\nsteps_per_relaxation_sample = 10\n"
                 "fid_points = 8\nsteps_per_fid_point = 1\n[scan]\nnmax = [4, 18]\n")
    limit = 8 << 30

    def limited():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    note = "equilibrium_distance skipped: the steady-state solve needs "
    p = study(args, "plan", file, preexec_fn=limited)
    check(p.returncode == 0 and p.stdout.count(note) == 1 and "available)" in p.stdout
          and "1 point leaves out the steady-state solve for equilibrium_distance" in p.stdout,
          f"plan: {p.returncode} {p.stdout} {p.stderr}")
    out = os.path.join(work, "study")
    p = study(args, "run", file, "--out", out, "--no-figures", "--threads", "2", preexec_fn=limited)
    if not check(p.returncode == 0, f"run under the limit: {p.returncode}: {p.stderr}"):
        return
    check(f"point 1: {note}" in p.stderr and "point 0: equilibrium_distance" not in p.stderr,
          f"run's console: {p.stderr}")
    with open(os.path.join(out, "points", "0001", "result.toml")) as f:
        result = f.read()
    check(re.search(r'^equilibrium_distance_note = "skipped: the steady-state solve needs [0-9.]+ GiB, '
                    r'[0-9.]+ [KMG]iB available"$', result, re.M) is not None
          and "\nequilibrium_distance =" not in result, f"point 1: result.toml {result}")
    with open(os.path.join(out, "points", "0000", "result.toml")) as f:
        small = f.read()
    check("equilibrium_distance = " in small and "_note" not in small, f"point 0: result.toml {small}")
    rows = read_summary(out)
    column = {name: i for i, name in enumerate(rows[0])}
    check(rows[2][column["status"]] == "ok" and rows[2][column["equilibrium_distance"]] == ""
          and rows[2][column["rho11"]] != "", f"point 1 in the summary: {rows[2]}")
    check(rows[1][column["equilibrium_distance"]] != "", f"point 0 in the summary: {rows[1]}")
    # The point on its own says it too.
    alone = os.path.join(work, "alone")
    p = study(args, "point", file, "--out", alone, "--index", "1", "--threads", "2", preexec_fn=limited)
    check(p.returncode == 0 and f"point 1: {note}" in p.stderr, f"point alone: {p.returncode} {p.stderr}")


# Many Matsubara terms at a shallow depth: the old count of the hierarchy
# (a product before its division) overflowed 64 bits here, and the run
# crashed on its undersized tables ("double free or corruption").
MANY_TERMS = """# Jmax = 18 and 19 at nmax = 3
[parameters]
nmax = 3
[run]
relaxation_samples = 2
steps_per_relaxation_sample = 20
fid_points = 8
steps_per_fid_point = 2
[scan]
Jmax = [18, 19]
"""

# Hierarchies whose element numbers fit 32 bits but whose 32-bit offsets do
# not: the fast engine's slot offsets (more than 268 435 455 elements) and
# the direct solves' sparse indices (the ordinary incomplete LU of Jmax = 3,
# nmax = 76 would reserve more than 2^31 - 1 entries).
TOO_LARGE_FOR_OFFSETS = [
    ("slot_offsets", "[scan]\nnmax = [282]\n",
     "key 'scan.nmax': the hierarchy of Jmax = 3, nmax = 282 has 269145735 propagated elements of 4 terms, "
     "more than the fast engine's 32-bit slot offsets can address (point 0)"),
    ("sparse_indices", "[run]\nequilibrium = \"steady-state\"\n[scan]\nnmax = [76]\n",
     "key 'scan.nmax': the hierarchy of Jmax = 3, nmax = 76 has 1502501 propagated elements of 4 terms, "
     "more than the sparse matrices' 32-bit indices of the direct solves can number (point 0)"),
]


def suite_sizes(args):
    """Hierarchies at the sizes where counts and offsets overflowed: run
    correctly where they fit, refused with the key and the point where they
    do not, before anything is computed."""
    work = fresh(os.path.join(args.work, "sizes"))
    file = write(os.path.join(work, "many_terms.toml"), MANY_TERMS)
    out = os.path.join(work, "many_terms")
    p = study(args, "run", file, "--out", out, "--no-figures")
    check(p.returncode == 0, f"Jmax = 18, 19 at nmax = 3: status {p.returncode}: {p.stderr}")
    if os.path.isfile(os.path.join(out, "summary.csv")):
        rows = read_summary(out)
        value = [dict(zip(rows[0], r)) for r in rows[1:]]
        # C(21, 19) and C(22, 20) regular elements; C(22, 19) - 1 and C(23, 20) - 1 in all.
        check([v["elements"] for v in value] == ["210", "231"], f"elements {[v['elements'] for v in value]}")
        check(all(v["status"] == "ok" for v in value), f"statuses {[v['status'] for v in value]}")
        for index, total in ((0, 1539), (1, 1770)):
            path = os.path.join(out, "points", f"{index:04d}", "output.txt")
            if not check(os.path.isfile(path), f"point {index}: no output.txt"):
                continue
            report = records(path)
            check(any(r.startswith(" total number of hierarchies =") and r.split("=")[1].strip() == str(total)
                      for r in report), f"point {index}: output.txt does not count {total} elements")
    for name, text, message in TOO_LARGE_FOR_OFFSETS:
        file = write(os.path.join(work, name + ".toml"), text)
        out = os.path.join(work, name + "_out")
        for command in (["run", file, "--out", out], ["plan", file]):
            p = study(args, *command)
            check(p.returncode == 2 and file in p.stderr and message in p.stderr,
                  f"{name}: {command[0]}: status {p.returncode}: {p.stderr.strip()!r} lacks {message!r}")
            check(not os.path.exists(out), f"{name}: {command[0]} wrote a folder")


def run_suites(namespace, golden=True):
    """The command line of a test script of studies: `SUITE --study heom_study
    --work DIR` (and `--golden DIR` where the script's suites read the golden
    files); runs the function suite_SUITE of `namespace` and returns the exit
    status: 0 when every check held, 1 otherwise."""
    parser = argparse.ArgumentParser()
    parser.add_argument("suite", choices=sorted(n[len("suite_"):] for n in namespace if n.startswith("suite_")))
    parser.add_argument("--study", required=True)
    if golden:
        parser.add_argument("--golden", required=True)
    parser.add_argument("--work", required=True)
    args = parser.parse_args()
    args.study = os.path.abspath(args.study)
    args.work = os.path.abspath(args.work)
    namespace["suite_" + args.suite](args)
    for f in failures:
        print("FAIL:", f)
    print(f"{args.suite}: {'failed' if failures else 'passed'}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(run_suites(globals()))
