#!/usr/bin/env python3
"""Two-dimensional spectra in studies: the [sequence] table's refusals of the
preset two_d, a scan of t2 with the point files in their layout, and the
figures drawn by heom_study.

  test_two_d.py SUITE --study PATH --work DIR
"""
import argparse
import math
import os
import shutil
import subprocess
import sys

from test_study import check, failures, fresh, read_summary, run_suites, study, write

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.dirname(os.path.dirname(HERE))
EXAMPLE = os.path.join(ROOT, "study", "examples", "two_d.toml")
PLOT = os.path.join(ROOT, "plots", "plot_two_d.sh")
SKIP = 77

SMALL_RUN = """[parameters]
nmax = 4
Jmax = 0
coupling_transverse = 0.0
coupling_longitudinal = 0.3
beta_hbar = 0.5
[run]
relaxation_samples = 2
steps_per_relaxation_sample = 500
"""

GRID = 'preset = "two_d"\nt1_points = 16\nt3_points = 16\nevery = 1.0\n'

# (name, [sequence] and [scan] text, what the message must say, the line it
# names, counted from the end of SMALL_RUN, and optionally more of [run],
# which the line counts after where it is over 1)
BAD = [
    ("t1_points_one", '[sequence]\npreset = "two_d"\nt1_points = 1\nt3_points = 16\n[scan]\ngamma = [0.05]\n',
     "key 'sequence.t1_points': must be a power of two of at least 2, not 1", 3),
    ("t3_points_not_power", '[sequence]\npreset = "two_d"\nt1_points = 16\nt3_points = 24\n[scan]\ngamma = [0.05]\n',
     "key 'sequence.t3_points': must be a power of two of at least 2, not 24", 4),
    ("t1_points_real", '[sequence]\npreset = "two_d"\nt1_points = 16.0\nt3_points = 16\n[scan]\ngamma = [0.05]\n',
     "key 'sequence.t1_points': expected an integer", 3),
    ("t3_points_missing", '[sequence]\npreset = "two_d"\nt1_points = 16\n[scan]\ngamma = [0.05]\n',
     "key 'sequence': the preset \"two_d\" needs t3_points", 1),
    ("every_not_steps", '[sequence]\n' + GRID.replace("every = 1.0", "every = 0.015") + '[scan]\ngamma = [0.05]\n',
     "key 'sequence.every': 0.015 is not a whole number of steps ST = 0.01: the nearest allowed values are 0.01 and 0.02", 5),
    ("negative_t2", '[sequence]\n' + GRID + 't2 = -1.0\n[scan]\ngamma = [0.05]\n',
     "key 'sequence.t2': a time cannot be negative, not -1", 6),
    ("negative_t2_scanned", '[sequence]\n' + GRID + '[scan]\nt2 = [0.0, -2.0]\n',
     "key 'scan.t2': a time cannot be negative, not -2", 7),
    ("t2_not_steps", '[sequence]\n' + GRID + 't2 = 0.005\n[scan]\ngamma = [0.05]\n',
     "key 'sequence.t2': 0.005 is not a whole number of steps ST = 0.01", 6),
    ("unknown_cycle", '[sequence]\n' + GRID + 'phase_cycle = "eight_step"\n[scan]\ngamma = [0.05]\n',
     "key 'sequence.phase_cycle': unknown phase cycle \"eight_step\" (expected one of \"pathways\", \"literal\")", 6),
    ("pad_too_short", '[sequence]\n' + GRID + 'pad = 8\n[scan]\ngamma = [0.05]\n',
     "key 'sequence.pad': must be at least t1_points and t3_points, not 8", 6),
    ("memory", '[sequence]\n' + GRID + 'pad = 16777216\n[scan]\ngamma = [0.05]\n',
     "key 'sequence.pad': the grid's signals and spectra take", 6),
    ("grid_key_elsewhere", '[sequence]\npreset = "hahn_echo"\ntau = 2.0\nt1_points = 16\n[scan]\ngamma = [0.05]\n',
     "key 'sequence.t1_points': belongs to the preset \"two_d\"", 4),
    ("record_in_two_d", '[sequence]\n' + GRID + 'record = 16.0\n[scan]\ngamma = [0.05]\n',
     "key 'sequence.record': the preset \"two_d\" records t3 on its grid", 6),
    ("t2_scanned_elsewhere", '[sequence]\npreset = "ramsey"\ntau = 2.0\n[scan]\nt2 = [1.0]\n',
     "key 'scan.t2': the sequence \"ramsey\" has no waiting time t2", 5),
    ("t2_scanned_without_table", '[scan]\nt2 = [1.0]\n',
     "key 'scan.t2': the sequence \"fid\" has no waiting time t2", 2),
    ("two_d_with_resolvent", '[sequence]\n' + GRID + '[scan]\ngamma = [0.05]\n',
     "key 'run.spectrum': the preset \"two_d\" has no record for the resolvent spectrum", 1,
     'spectrum = "resolvent"\nspectrum_omega = { start = 0.5, stop = 1.5, count = 11 }\n'),
    ("tau_in_two_d", '[sequence]\n' + GRID + 'tau = 2.0\n[scan]\ngamma = [0.05]\n',
     "key 'sequence.tau': the sequence \"two_d\" has no delay tau", 6),
]


# A whole file: the preset on general baths.
BATHS = ('[parameters]\nnmax = 3\n[run]\nrelaxation_samples = 2\nsteps_per_relaxation_sample = 500\n'
         '[sequence]\n' + GRID + '[[bath]]\ntype = "drude"\ncoupling = { z = 0.5 }\nlambda = 0.2\ngamma = 0.1\n'
         'terms = 1\n[scan]\nbeta_hbar = [0.5]\n')


def suite_bad_two_d(args):
    work = fresh(os.path.join(args.work, "bad_two_d"))
    file = write(os.path.join(work, "baths.toml"), BATHS)
    for command in (["run", file, "--out", os.path.join(work, "baths_out")], ["plan", file]):
        p = study(args, *command)
        message = f"{file}:7: key 'sequence.preset': the preset \"two_d\" runs on the program's bath, not on [[bath]] tables"
        check(p.returncode == 2 and message in p.stderr, f"baths: {command[0]}: {p.returncode}: {p.stderr}")
    check(not os.path.exists(os.path.join(work, "baths_out")), "baths: a folder written")
    p = study(args, "plan", EXAMPLE)
    check(p.returncode == 0 and "0011" in p.stdout, f"example: {p.returncode}: {p.stdout} {p.stderr}")
    for name, text, message, line, *run in BAD:
        file = write(os.path.join(work, name + ".toml"), SMALL_RUN + "".join(run) + text)
        line += "".join(run).count(chr(10)) if line > 1 or not run else 0
        where = f"{file}:{line + SMALL_RUN.count(chr(10))}: "
        out = os.path.join(work, name + "_out")
        for command in (["run", file, "--out", out], ["plan", file]):
            p = study(args, *command)
            check(p.returncode == 2, f"{name}: {command[0]} exits {p.returncode}, not 2: {p.stderr}")
            check(where + message in p.stderr,
                  f"{name}: {command[0]}: message {p.stderr.strip()!r} lacks {where + message!r}")
            check(not os.path.exists(out), f"{name}: {command[0]} wrote a folder")


def grid_blocks(path, first_axis, second_axis):
    """The blocks of a two_d file: lists of (a, b, re, im), one per value of the first axis."""
    with open(path, encoding="ascii") as f:
        text = f.read()
    check(text.startswith("# ") and text.endswith("\n") and "\r" not in text, f"{path}: not a comment line, LF lines")
    body = text.split("\n", 1)[1]
    blocks = [[tuple(float(v) for v in line.split(" ")) for line in block.split("\n") if line]
              for block in body.split("\n\n")]
    check(len(blocks) == len(first_axis), f"{path}: {len(blocks)} blocks, not {len(first_axis)}")
    for block, a in zip(blocks, first_axis):
        check([v[0] for v in block] == [a] * len(second_axis), f"{path}: the block of {a} has other first values")
        check([v[1] for v in block] == second_axis, f"{path}: the block of {a} has another second axis")
    return blocks


def suite_two_d_scan(args):
    """Points of a t2 scan write the signals and spectra on their grids; the
    absorptive spectrum is the sum of the other two; the literal cycle gives
    the pathways' spectrum; the figures are drawn, none for a damaged file."""
    work = fresh(os.path.join(args.work, "two_d_scan"))
    file = write(os.path.join(work, "scan.toml"),
                 SMALL_RUN + '[sequence]\n' + GRID + 'pad = 32\n[scan]\ngamma = [0.05]\nt2 = [0.0, 4.0]\n')
    out = os.path.join(work, "out")
    p = study(args, "run", file, "--out", out)
    check(p.returncode == 0, f"run: {p.returncode}: {p.stderr}")
    rows = read_summary(out)
    check(rows[0][:3] == ["point", "gamma", "t2"] and len(rows) == 3, f"summary: {rows[:2]}")
    times = [float(k) for k in range(16)]
    dw = 2 * math.pi / 32
    omegas = [(m - 16) * dw for m in range(32)]
    spectra = {}
    for point in ("0000", "0001"):
        folder = os.path.join(out, "points", point)
        for kind in ("rephasing", "nonrephasing"):
            blocks = grid_blocks(os.path.join(folder, f"signal_2d_{kind}.dat"), times, times)
            check(abs(complex(*blocks[0][0][2:])) > 1e-3, f"{point}: the {kind} signal is zero")
        for kind in ("rephasing", "nonrephasing", "absorptive"):
            spectra[point, kind] = grid_blocks(os.path.join(folder, f"spectrum_2d_{kind}.dat"), omegas, omegas)
        for r, n, a in zip(*(sum(spectra[point, k], []) for k in ("rephasing", "nonrephasing", "absorptive"))):
            if abs(r[2] + n[2] - a[2]) > 1e-12 * (1 + abs(a[2])):
                check(False, f"{point}: absorptive {a} is not rephasing {r} + non-rephasing {n}")
                break
        with open(os.path.join(folder, "parameters.toml")) as f:
            check('preset = "two_d"' in f.read(), f"{point}: parameters.toml lacks the preset")
    check(spectra["0000", "absorptive"] != spectra["0001", "absorptive"], "t2 changes nothing")
    # The literal cycle: the same spectrum to rounding.
    literal = write(os.path.join(work, "literal.toml"),
                    SMALL_RUN + '[sequence]\n' + GRID.replace("16", "4") + 'pad = 32\nt2 = 4.0\nphase_cycle = "literal"\n'
                    '[scan]\ngamma = [0.05]\n')
    pathways = write(os.path.join(work, "pathways.toml"),
                     SMALL_RUN + '[sequence]\n' + GRID.replace("16", "4") + 'pad = 32\nt2 = 4.0\n[scan]\ngamma = [0.05]\n')
    got = {}
    for name, f in (("literal", literal), ("pathways", pathways)):
        o = os.path.join(work, name)
        p = study(args, "run", f, "--out", o, "--no-figures")
        check(p.returncode == 0, f"{name}: {p.returncode}: {p.stderr}")
        got[name] = sum(grid_blocks(os.path.join(o, "points", "0000", "spectrum_2d_absorptive.dat"), omegas, omegas), [])
    scale = max(abs(v[2]) for v in got["pathways"])
    worst = max(abs(a[2] - b[2]) + abs(a[3] - b[3]) for a, b in zip(got["literal"], got["pathways"]))
    check(scale > 0 and worst < 1e-10 * scale, f"literal cycle against pathways: {worst} of {scale}")
    # The figures.
    if subprocess.run([os.path.join(ROOT, "plots", "find_python.sh")], capture_output=True).returncode != 0:
        print("matplotlib is not installed for Python 3: the figures are not checked")
        return
    figures = os.path.join(out, "figures")
    for name in ("two_d_0000.png", "two_d_0001.png", "widths.png"):
        check(os.path.isfile(os.path.join(figures, name)), f"{name} not drawn: {p.stdout}")
    shutil.rmtree(figures)
    damaged = os.path.join(out, "points", "0001", "spectrum_2d_rephasing.dat")
    with open(damaged) as f:
        text = f.read()
    with open(damaged, "w") as f:
        f.write(text.replace("\n", "\nx ", 2))
    p = subprocess.run([PLOT, out], capture_output=True, text=True, timeout=300)
    check(p.returncode == 1 and damaged in p.stderr, f"damaged spectrum: {p.returncode}: {p.stderr}")
    check(not os.path.exists(figures), "damaged spectrum: figures written")


if __name__ == "__main__":
    sys.exit(run_suites(globals(), golden=False))
