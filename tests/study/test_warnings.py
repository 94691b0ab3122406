#!/usr/bin/env python3
"""Warnings of points that finished: records of element 0 that no density
matrix has (a truncated Matsubara bath at low temperature), the depth
advice of [[bath]] points, and the convergence check one level deeper.

  test_warnings.py SUITE --study PATH --work DIR
"""
import math
import os
import sys

from test_study import check, fresh, read_summary, run_suites, study, write

# A Drude bath on sigma_x at beta_hbar = 20 with no Matsubara term and no
# correction: the equilibrium population rho11 goes to about -0.059.
TRUNCATED = """[parameters]
beta_hbar = 20.0
nmax = 3
[run]
relaxation_samples = 5
steps_per_relaxation_sample = 2000
fid_points = 16
steps_per_fid_point = 20
[scan]
bath1.lambda = [0.5]
[[bath]]
type = "drude"
coupling = { x = 1.0 }
gamma = 2.0
terms = 0
decomposition = "matsubara"
"""

# The same bath at a high temperature with a Matsubara term: a physical
# point.
HEALTHY = """[parameters]
beta_hbar = 3.0
nmax = 3
[run]
relaxation_samples = 5
steps_per_relaxation_sample = 200
fid_points = 64
steps_per_fid_point = 20
[scan]
bath1.lambda = [0.05]
[[bath]]
type = "drude"
coupling = { x = 0.3, z = 0.5 }
gamma = 0.5
terms = 1
decomposition = "matsubara"
"""

WARNING = "unphysical rho: population rho11 = -0.05929 at "
ADVICE = ("a bath truncated at low temperature: Pade terms (decomposition = \"pade\"), the correction (Drude), "
          "more terms or a deeper hierarchy (docs/physics.md)")


def result_warnings(point):
    import tomllib
    with open(os.path.join(point, "result.toml"), "rb") as f:
        return tomllib.load(f).get("warnings")


def suite_unphysical(args):
    """The truncated bath's negative population is a warning in the summary's
    last column, in result.toml and on the console of run and point, with
    the status ok and exit 0; a healthy point has none."""
    work = fresh(os.path.join(args.work, "unphysical"))
    for name, text in (("truncated", TRUNCATED), ("healthy", HEALTHY)):
        file = write(os.path.join(work, name + ".toml"), text)
        out = os.path.join(work, name)
        p = study(args, "run", file, "--out", out, "--no-figures")
        if not check(p.returncode == 0, f"{name}: run exits {p.returncode}: {p.stderr}"):
            continue
        rows = read_summary(out)
        check(rows[0][-2:] == ["status", "warnings"], f"{name}: summary header {rows[0]}")
        row = dict(zip(rows[0], rows[1]))
        row.setdefault("warnings", None)
        check(row["status"] == "ok", f"{name}: status {row['status']!r}")
        warnings = result_warnings(os.path.join(out, "points", "0000"))
        console = [line for line in p.stderr.splitlines() if "warning:" in line]
        if name == "healthy":
            check(row["warnings"] == "", f"healthy: warnings {row['warnings']!r}")
            check(warnings is None, f"healthy: result.toml warnings {warnings}")
            check(console == [], f"healthy: console {console}")
            continue
        check(float(row["rho11"]) < -1e-6, f"truncated: rho11 {row['rho11']} is not negative")
        if not check(row["warnings"] is not None and row["warnings"].startswith(WARNING)
                     and row["warnings"].endswith(ADVICE), f"truncated: warnings {row['warnings']!r}"):
            continue
        check(warnings == [row["warnings"]], f"truncated: result.toml warnings {warnings}")
        check(console == ["heom_study: point 0: warning: " + row["warnings"]], f"truncated: console {console}")
        # The point command says it too (a Slurm task's log).
        again = os.path.join(work, "truncated_point")
        p = study(args, "point", file, "--out", again, "--index", "0")
        check(p.returncode == 0 and "heom_study: point 0: warning: " + row["warnings"] in p.stderr,
              f"truncated: point: {p.returncode}: {p.stderr}")


def suite_depth_advice(args):
    """A [[bath]] point's console has the program's depth advice: the
    recommended nmax, and nmax against each bath's terms."""
    work = fresh(os.path.join(args.work, "depth_advice"))
    cases = [  # nmax, the first bath's terms, lines the console must have, lines it must not
        (2, 3, [" current nmax = 2 :  recommended nmax value >= 5", " nmax should be larger than the 3 terms of bath 1"],
         []),
        (4, 1, [" current nmax = 4 :  recommended nmax value >= 5"], ["nmax should be larger"]),
        (6, 1, [" current nmax = 6 :  recommended nmax value >= 2"], ["nmax should be larger"]),
    ]
    for nmax, terms, present, absent in cases:
        text = HEALTHY.replace("nmax = 3", f"nmax = {nmax}").replace("terms = 1", f"terms = {terms}")
        text = text.replace("relaxation_samples = 5", "relaxation_samples = 1")
        file = write(os.path.join(work, f"nmax_{nmax}.toml"), text)
        out = os.path.join(work, f"nmax_{nmax}")
        p = study(args, "run", file, "--out", out, "--no-figures")
        if not check(p.returncode == 0, f"nmax {nmax}: run exits {p.returncode}: {p.stderr}"):
            continue
        with open(os.path.join(out, "points", "0000", "console.txt")) as f:
            lines = f.read().splitlines()
        check(" hierarchy depth check (rough estimation)" in lines, f"nmax {nmax}: no depth check: {lines[:12]}")
        for line in present:
            check(line in lines, f"nmax {nmax}: console lacks {line!r}: {lines[:12]}")
        for part in absent:
            check(not any(part in line for line in lines), f"nmax {nmax}: console has {part!r}")


def files_equal(a, b):
    with open(a, "rb") as f, open(b, "rb") as g:
        return f.read() == g.read()


def suite_convergence(args):
    """[run] convergence_check = true: the point again one level deeper in
    deeper/, byte for byte the same point run at nmax + 1; the largest
    difference of element 0's records in the summary and result.toml, at
    least what the two runs' files show; a warning above 1e-3 only."""
    work = fresh(os.path.join(args.work, "convergence"))
    # The program's bath (Jmax = 1) and a [[bath]] point, each at nmax = 3
    # and 4 without the check, and at 3 with it; the program's point as the
    # preset fid, so that populations.dat holds the record's populations in
    # full.
    program = ("[parameters]\nJmax = 1\nbeta_hbar = 1.0\ncoupling_longitudinal = 0.0\nNMAX\n[run]\nrelaxation_samples = 3\n"
               "steps_per_relaxation_sample = 300\nCHECK\n[sequence]\npreset = \"fid\"\n"
               "record = 8.0\nevery = 0.2\n[scan]\ncoupling_transverse = [0.02, 0.5]\n")
    baths = (HEALTHY.replace("nmax = 3", "NMAX").replace("[run]", "[run]\nCHECK")
             .replace("bath1.lambda = [0.05]", "bath1.lambda = [0.05, 0.2]"))
    for name, text in (("program", program), ("baths", baths)):
        runs = {}
        for label, nmax, checked in (("plain", 3, False), ("deeper", 4, False), ("checked", 3, True)):
            file = write(os.path.join(work, f"{name}_{label}.toml"),
                         text.replace("NMAX", f"nmax = {nmax}")
                         .replace("CHECK", "convergence_check = true" if checked else ""))
            out = os.path.join(work, f"{name}_{label}")
            p = study(args, "run", file, "--out", out, "--no-figures")
            if not check(p.returncode == 0, f"{name} {label}: run exits {p.returncode}: {p.stderr}"):
                return
            rows = read_summary(out)
            runs[label] = (out, [dict(zip(rows[0], r)) for r in rows[1:]], rows[0], p.stderr)
        out, rows, header, stderr = runs["checked"]
        check(header[-4:] == ["convergence_difference", "wall_seconds", "status", "warnings"],
              f"{name}: header {header}")
        check("convergence_difference" not in runs["plain"][2], f"{name}: a plain study has the column")
        for n, row in enumerate(rows):
            point = os.path.join(out, "points", f"{n:04d}")
            plain = os.path.join(runs["plain"][0], "points", f"{n:04d}")
            deeper = os.path.join(runs["deeper"][0], "points", f"{n:04d}")
            files = [f for f in os.listdir(plain) if f.endswith(".dat")]
            for f in files:
                check(files_equal(os.path.join(point, f), os.path.join(plain, f)), f"{name} {n}: {f} differs")
                check(files_equal(os.path.join(point, "deeper", f), os.path.join(deeper, f)),
                      f"{name} {n}: deeper/{f} is not the point at nmax = 4")
            difference = float(row["convergence_difference"])
            import tomllib
            with open(os.path.join(point, "result.toml"), "rb") as f:
                check(tomllib.load(f)["convergence_difference"] == difference, f"{name} {n}: result.toml")
            # At least the difference of the equilibria (full precision in
            # the summaries) and of the last record's populations.
            a, b = runs["plain"][1][n], runs["deeper"][1][n]
            seen = max(abs(float(a[k]) - float(b[k])) for k in ("rho11", "rho22", "re_rho12", "im_rho12"))
            if name == "program":
                pa = [l.split() for l in open(os.path.join(plain, "populations.dat")).read().splitlines()[1:]]
                pb = [l.split() for l in open(os.path.join(deeper, "populations.dat")).read().splitlines()[1:]]
                seen = max([seen] + [abs(float(x[i]) - float(y[i])) for x, y in zip(pa, pb) for i in (1, 2)])
            check(difference > 0 and seen <= difference,
                  f"{name} {n}: difference {difference} below what the files show, {seen}")
            # No more than a hierarchy one level deeper can change: rho
            # itself stays within [-1, 2] in every component here.
            check(difference < 1.0, f"{name} {n}: difference {difference}")
            warned = row["warnings"].startswith("not converged: element 0 changes by up to ")
            check(warned == (difference > 1e-3), f"{name} {n}: difference {difference}, warnings {row['warnings']!r}")
            check(("heom_study: point %d: warning: not converged" % n in stderr) == warned,
                  f"{name} {n}: console {stderr}")
            check(row["status"] == "ok", f"{name} {n}: status {row['status']}")
        check(any(r["warnings"] for r in rows) and not all(r["warnings"] for r in rows),
              f"{name}: expected one converged and one unconverged point: {[r['convergence_difference'] for r in rows]}")


def suite_bad_convergence(args):
    """convergence_check refused where it makes no sense."""
    work = fresh(os.path.join(args.work, "bad_convergence"))
    cases = [
        ("not_a_flag", "[run]\nconvergence_check = \"yes\"\n[scan]\nbeta_hbar = [1.0]\n",
         ":2: key 'run.convergence_check': must be true or false"),
        # Jmax = 6: nmax = 46 (133 784 560 elements) fits the fast engine's 32-bit
        # offsets, nmax = 47 (154 143 080 elements of 14 links each) does not.
        ("too_deep", "[parameters]\nJmax = 6\n[run]\nconvergence_check = true\n[scan]\nnmax = [46]\n",
         ":4: key 'run.convergence_check': the hierarchy one level deeper (Jmax = 6, nmax = 47) has 154143080 "
         "propagated elements of 7 terms, more than the fast engine's 32-bit slot offsets can address"),
        ("two_d", "[run]\nconvergence_check = true\n[sequence]\npreset = \"two_d\"\nt1_points = 16\n"
                  "t3_points = 16\nevery = 1.0\n[scan]\ngamma = [0.05]\n",
         ":2: key 'run.convergence_check': the preset \"two_d\" keeps no records of element 0"),
    ]
    for name, text, message in cases:
        file = write(os.path.join(work, name + ".toml"), text)
        out = os.path.join(work, name + "_out")
        for command in (["run", file, "--out", out], ["plan", file]):
            p = study(args, *command)
            check(p.returncode == 2 and file + message in p.stderr,
                  f"{name}: {command[0]}: {p.returncode}: {p.stderr.strip()!r} lacks {message!r}")
            check(not os.path.exists(out), f"{name}: {command[0]} wrote a folder")


if __name__ == "__main__":
    sys.exit(run_suites(globals(), golden=False))
