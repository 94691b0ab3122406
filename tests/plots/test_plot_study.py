"""Runs the study plot command (plots/plot_study.sh) on synthetic study folders
(synthetic_study.py: summary.csv and the points' files in their layouts).

    test_plot_study.py figures|methods|log_axes|damaged --plot-command PLOT_STUDY_SH --work-dir DIR

figures: for a one-parameter scan, a two-parameter grid, a zip scan, an nmax
         scan with a failed and a diverged point and an nmax x Jmax grid whose
         deepest point fails, the command writes exactly the expected PNG files, each a valid
         PNG, whose text entries name the points drawn, the failed points left
         out, the x axis and the curves (and, for convergence, the reference
         points); the failed points are listed on standard output.
methods: the heading says how the points' equilibrium and line were found (a
         relaxation of so many steps, or a steady-state solve; the transform of
         the decay, or the resolvent); the drift and equilibrium_distance
         panels of steady-state points say "not applicable" and list no point
         as missing; every point with a value is drawn (a resolvent line whose
         decay diverged too); equilibrium_distance has a panel.
log_axes: the log axes of convergence figures that span less than two decades
         label two ticks or more.
damaged: a missing, cut or malformed summary.csv or point file stops the command
         with a message naming the file (and the line), and no figure is written
         or changed.

Without matplotlib the suites report themselves skipped (exit status 77).
"""

import argparse
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import heom_files  # noqa: E402
import synthetic_study  # noqa: E402

OPTIONS = None
BASE = ("observables.png", "spectra.png")


def plot(folder):
    result = subprocess.run([OPTIONS.plot_command, folder], capture_output=True, text=True, timeout=240)
    if result.returncode == 3:
        raise AssertionError("the plot command cannot run because matplotlib is not installed: "
                             "run plots/install_deps.sh as root (it installs Debian's python3-matplotlib)\n"
                             + result.stderr)
    return result


def png_texts(path):
    """The text entries of a PNG, after checking that it is a well-formed, drawn image."""
    png = heom_files.read_png(path)
    assert 1000 <= png.width <= 2500 and 600 <= png.height <= 2000, f"{path}: {png.width} x {png.height}"
    assert png.size > 60000, f"{path}: figure looks empty"
    return png.texts


def panel(entries, name):
    """The lines of a panel's text entry as a dict: title, points, not applicable,
    missing, y axis, y tick labels."""
    text = entries.get(f"Panel {name}")
    assert text is not None, f"no panel {name}: {sorted(entries)}"
    return dict(line.split(": ", 1) if ": " in line else (line.rstrip(":"), "") for line in text.split("\n"))


def numbers(*points):
    return " ".join(f"{n:04d}" for n in points)


# (case, scan, combine, failed points, points that diverged, convergence figures,
#  expected text entries: figure -> {key: value})
STUDIES = (
    ("one parameter, log-spaced", {"beta_hbar": [0.3 * 10 ** (i / 4) for i in range(9)]}, "grid", (), (), (),
     {"observables.png": {"Plotted points": numbers(*range(9)), "Failed points": "",
                          "X axis": "beta_hbar log", "Curves": "single"},
      "spectra.png": {"Plotted points": numbers(*range(9)), "Failed points": ""}}),
    # gamma = 0.01 decays too slowly to reach 1/e within the decay: no decay_time.
    ("two-parameter grid, spanning more than a decade", {"gamma": [0.01, 0.03, 0.1, 0.2],
                                                         "beta_hbar": [1.0, 2.0, 3.0]}, "grid",
     (4,), (), (),
     {"observables.png": {"Plotted points": numbers(0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11), "Failed points": numbers(4),
                          "X axis": "gamma log",
                          "Curves": "beta_hbar = 1.0 | beta_hbar = 2.0 | beta_hbar = 3.0"},
      "spectra.png": {"Plotted points": numbers(0, 1, 2, 3, 5, 6, 7, 8, 9, 10, 11), "Failed points": numbers(4)}}),
    ("zip of two parameters, constant factor", {"beta_hbar": [1.0, 2.0, 4.0], "gamma": [0.05, 0.1, 0.3]}, "zip",
     (), (), (),
     {"observables.png": {"Plotted points": numbers(0, 1, 2), "X axis": "beta_hbar log", "Curves": "zip"}}),
    # Point 0 (nmax = 1) completes with values that are not numbers: in no curve.
    ("nmax scan with a failed and a diverged point", {"nmax": [1, 2, 4, 6, 8, 10]}, "grid", (3,), (0,), ("nmax",),
     {"observables.png": {"Plotted points": numbers(1, 2, 4, 5), "Failed points": numbers(3),
                          "X axis": "nmax linear", "Curves": "single"},   # a span of exactly ten
      "spectra.png": {"Plotted points": numbers(1, 2, 4, 5)},
      "convergence_nmax.png": {"Plotted points": numbers(1, 2, 4, 5), "Failed points": numbers(3),
                               "Reference points": numbers(5)}}),
    # Grid order: nmax slowest.  Point 4 (nmax 7, Jmax 1) fails, so the nmax
    # reference of Jmax = 1 is point 2 (nmax 5), and nmax = 7 has no Jmax curve.
    ("nmax x Jmax grid, deepest point failed", {"nmax": [3, 5, 7], "Jmax": [1, 2]}, "grid", (4,), (), ("nmax", "Jmax"),
     {"observables.png": {"Plotted points": numbers(0, 1, 2, 3, 5), "Failed points": numbers(4),
                          "X axis": "nmax linear", "Curves": "Jmax = 1 | Jmax = 2"},
      "convergence_nmax.png": {"Plotted points": numbers(0, 1, 2, 3, 5), "Reference points": numbers(2, 5)},
      "convergence_Jmax.png": {"Plotted points": numbers(0, 1, 2, 3), "Reference points": numbers(1, 3, 5)}}),
)


class StudyFigures(unittest.TestCase):
    def test_expected_figures_with_their_points(self):
        for case, scan, combine, failed, diverged, convergence, texts in STUDIES:
            with self.subTest(case=case):
                folder = os.path.join(tempfile.mkdtemp(prefix="study.", dir=OPTIONS.work_dir), "study")
                synthetic_study.write_study(folder, scan, combine=combine, failed=failed, diverged=diverged)
                result = plot(folder)
                self.assertEqual(result.returncode, 0, result.stderr)
                expected = sorted(BASE + tuple(f"convergence_{d}.png" for d in convergence))
                figure_dir = os.path.join(folder, "figures")
                self.assertEqual(sorted(os.listdir(figure_dir)), expected, "stray or missing files")
                for name in expected:
                    entries = png_texts(os.path.join(figure_dir, name))
                    for key, value in texts.get(name, {}).items():
                        self.assertEqual(entries.get(key), value, f"{name}: {key}")
                listed = [ln for ln in result.stdout.splitlines() if "is left out of the figures" in ln]
                self.assertEqual([ln.split()[1] for ln in listed], [f"{n:04d}" for n in failed], result.stdout)
                for line in listed:
                    self.assertIn('failed: point process ended with exit status 1: "the decay diverged", '
                                  'rho11 = nan', line)
                warned = [ln.split()[3] for ln in result.stderr.splitlines() if "has no finite magnitude" in ln]
                self.assertEqual(warned, [f"{n:04d}" for n in diverged], result.stderr)
                shutil.rmtree(os.path.dirname(folder))

    def test_study_without_a_completed_point_draws_nothing(self):
        folder = os.path.join(tempfile.mkdtemp(prefix="study.", dir=OPTIONS.work_dir), "study")
        synthetic_study.write_study(folder, {"nmax": [2, 3]}, failed=(0, 1),
                                    failure_text="the point's process was killed\n(signal 9)")
        result = plot(folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("no figure to draw", result.stdout)
        self.assertIn("point 0001 (nmax = 3) is left out of the figures: failed: the point's process was "
                      "killed\n(signal 9)", result.stdout)
        self.assertFalse(os.path.exists(os.path.join(folder, "figures")))
        shutil.rmtree(os.path.dirname(folder))


ALL_FOUR = numbers(0, 1, 2, 3)
STEADY = "equilibrium by a direct steady-state solve (no relaxation)"
NOT_APPLICABLE = "the equilibrium is a direct steady-state solve, with no relaxation"
RELAXATION_WORDS = ("relaxation of", "relaxation steps", "end of the relaxation")

# How the points were computed, in the heading and the panels: (case, scan,
# options of synthetic_study.write_study, figure, texts the heading holds,
# texts it must not hold, panel -> {line of its entry: value, None: no such line}).
METHODS = (
    # Point 0's decay diverges; its line, from the resolvent, still has a peak.
    ("steady-state solve, line from the resolvent, a diverged decay", {"beta_hbar": [0.5, 1.0, 2.0, 3.0]},
     {"equilibrium": "steady-state", "resolvent": True, "diverged": (0,)}, "observables.png",
     (STEADY, "decay of 256 x 100 steps", "peak and width from the resolvent at 50 angular frequencies, 0.05 to 2.5"),
     RELAXATION_WORDS,
     {"rho11": {"title": "rho11, steady-state solve", "points": ALL_FOUR, "missing": None},
      "im_rho12": {"title": "Im rho12, steady-state solve", "points": ALL_FOUR},
      "rho11_drift": {"points": "", "not applicable": NOT_APPLICABLE, "missing": None},
      "equilibrium_distance": {"points": "", "not applicable": NOT_APPLICABLE, "missing": None},
      "peak_omega": {"points": ALL_FOUR, "missing": None},
      "peak_magnitude": {"points": ALL_FOUR, "missing": None},
      "fwhm": {"points": ALL_FOUR, "missing": None},
      "decay_time": {"points": numbers(1, 2, 3), "missing": "no finite value: 0000", "not applicable": None}}),
    ("relaxation, line from the transform", {"beta_hbar": [1.0, 2.0, 3.0, 4.0]}, {}, "observables.png",
     ("equilibrium at the end of a relaxation of 15 x 10000 steps", "peak and width from the transform of the decay"),
     (STEADY, "resolvent"),
     {"rho11": {"title": "rho11, end of the relaxation", "points": ALL_FOUR},
      "rho11_drift": {"points": ALL_FOUR, "not applicable": None, "missing": None},
      "equilibrium_distance": {"points": ALL_FOUR, "not applicable": None, "missing": None}}),
    ("steady-state solve, convergence in nmax", {"nmax": [4, 6, 8, 10]}, {"equilibrium": "steady-state"},
     "convergence_nmax.png", (STEADY, "peak and width from the transform of the decay"), RELAXATION_WORDS,
     {"rho11": {"title": "rho11, steady-state solve", "points": ALL_FOUR},
      "rho11_drift": {"points": "", "not applicable": NOT_APPLICABLE, "missing": None}}),
    ("steady-state solve with failed and incomplete points", {"gamma": [0.05, 0.1, 0.2, 0.3, 0.4]},
     {"equilibrium": "steady-state", "failed": (1,), "incomplete": (3,)}, "observables.png",
     (STEADY, "5 points, 3 completed, 1 failed, 1 incomplete"), RELAXATION_WORDS,
     {"rho11": {"points": numbers(0, 2, 4)},
      "rho11_drift": {"points": "", "not applicable": NOT_APPLICABLE, "missing": None}}),
)

# Scans whose convergence panels change by less than a decade (two depths:
# one change per curve) or by a little more (two curves).
NARROW_SCANS = (
    ("two depths", {"nmax": [6, 12]}, "convergence_nmax.png"),
    ("two Matsubara counts", {"Jmax": [1, 2]}, "convergence_Jmax.png"),
    ("a grid of two depths and two Matsubara counts", {"nmax": [5, 9], "Jmax": [2, 3]}, "convergence_Jmax.png"),
)


class StudyDrawing(unittest.TestCase):
    """Draws a synthetic study's figures (no test of its own)."""

    def draw(self, scan, **options):
        folder = os.path.join(tempfile.mkdtemp(prefix="study.", dir=OPTIONS.work_dir), "study")
        synthetic_study.write_study(folder, scan, **options)
        result = plot(folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.addCleanup(shutil.rmtree, os.path.dirname(folder))
        return os.path.join(folder, "figures")


class StudyMethods(StudyDrawing):
    def test_figures_say_how_the_points_were_computed(self):
        for case, scan, options, figure, holds, lacks, panels in METHODS:
            with self.subTest(case=case):
                entries = png_texts(os.path.join(self.draw(scan, **options), figure))
                heading = entries.get("Heading", "")
                for text in holds:
                    self.assertIn(text, heading)
                for text in lacks:
                    self.assertNotIn(text, heading)
                for name, expected in panels.items():
                    lines = panel(entries, name)
                    for key, value in expected.items():
                        self.assertEqual(lines.get(key), value, f"panel {name}, {key}: {lines}")
                if lacks is RELAXATION_WORDS:
                    titles = [v.split("\n")[0] for k, v in entries.items() if k.startswith("Panel ")]
                    self.assertFalse([t for t in titles if "end of the relaxation" in t], titles)


class StudyLogAxes(StudyDrawing):
    def test_log_axes_narrower_than_two_decades_label_two_ticks_or_more(self):
        for case, scan, figure in NARROW_SCANS:
            with self.subTest(case=case):
                entries = png_texts(os.path.join(self.draw(scan), figure))
                logs = {}
                for name in heom_files.OBSERVABLES:
                    lines = panel(entries, name)
                    if lines["y axis"] == "log":
                        logs[name] = lines["y tick labels"].split()
                self.assertGreaterEqual(len(logs), 5, f"too few log axes to test: {entries}")
                for name, labels in logs.items():
                    self.assertGreaterEqual(len(labels), 2, f"panel {name}: y tick labels {labels}")


# ------------------------------------------------------------------ damage

def edit(name, change):
    def damage(folder):
        path = os.path.join(folder, name)
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(change(data))
    return damage


def remove(name):
    def damage(folder):
        path = os.path.join(folder, name)
        shutil.rmtree(path) if os.path.isdir(path) else os.remove(path)
    return damage


def line(number, change):
    """Changes line `number` (1-based) of a file whose lines end with LF or CR LF."""
    def apply(data):
        end = b"\r\n" if b"\r\n" in data else b"\n"
        lines = data.split(end)
        lines[number - 1] = change(lines[number - 1])
        return end.join(lines)
    return apply


def field(number, column, text):
    """Sets field `column` (0-based) of summary line `number` (a line without quoted fields)."""
    def change(record):
        fields = record.split(b",")
        fields[column] = text
        return b",".join(fields)
    return line(number, change)


# The study: gamma x beta_hbar, 3 x 2 points, point 3 failed with a quoted
# error text that holds a comma and a line break, so its row spans lines 5-6
# and point 4 is on line 7.  Columns: point, gamma, beta_hbar, elements, rho11 ...
DAMAGED_SCAN = {"gamma": [0.05, 0.1, 0.2], "beta_hbar": [1.0, 3.0]}
DAMAGED_FAILED = (3,)
FAILURE_TEXT = 'exit status 1: "hierarchy diverged", at t = 3\nrho11 = nan'

# (case, damage, text that the message holds, with {d} for the study folder)
DAMAGE = (
    ("summary missing", remove("summary.csv"), "{d}/summary.csv: file is missing"),
    ("summary empty", edit("summary.csv", lambda d: b""), "{d}/summary.csv: file is empty"),
    ("summary cut inside a row", edit("summary.csv", lambda d: d[:d.index(b"\n1,") + 30]),
     "{d}/summary.csv, line 3: last line has no line end"),
    ("CR LF line ends", edit("summary.csv", lambda d: d.replace(b"\n", b"\r\n")),
     "{d}/summary.csv, line 1: line end is not LF"),
    ("header lacks a column", edit("summary.csv", line(1, lambda r: r.replace(b",fwhm", b""))),
     "{d}/summary.csv, line 1: header should read"),
    ("unknown parameter column", edit("summary.csv", line(1, lambda r: r.replace(b"gamma", b"gama"))),
     "{d}/summary.csv, line 1: column 'gama' is not a parameter"),
    ("row lacks a field", edit("summary.csv", line(4, lambda r: r.replace(b",0.25,ok", b",ok"))),
     "{d}/summary.csv, line 4: has 15 fields, the header has 16"),
    ("observable not a number", edit("summary.csv", field(2, 4, b"0.28x")),
     "{d}/summary.csv, line 2: rho11 is '0.28x', not a number"),
    ("wall time empty", edit("summary.csv", field(7, 14, b"")),
     "{d}/summary.csv, line 7: wall_seconds is empty although the point is ok"),
    ("scanned value not a number", edit("summary.csv", field(3, 2, b"three")),
     "{d}/summary.csv, line 3: beta_hbar is 'three', not a number"),
    ("unknown status", edit("summary.csv", field(8, 15, b"done")),
     "{d}/summary.csv, line 8: status is 'done'"),
    ("points out of order", edit("summary.csv", field(8, 0, b"2")),
     "{d}/summary.csv, line 8: point 2 does not follow point 4"),
    ("quoted field not closed", edit("summary.csv", lambda d: d[:d.rindex(b'"')] + b"\n"),
     "{d}/summary.csv, line 5: a quoted field is not closed"),
    ("summary's peak not that of the point's spectrum", edit("summary.csv", field(7, 9, b"0.5")),
     "{d}/summary.csv, line 7: peak_omega of point 4 is 0.5, but the largest magnitude of "
     "{d}/points/0004/fft_FID.dat is at line "),
    ("folder of a completed point missing", remove("points/0002"), "{d}/points/0002: folder of point 2 is missing"),
    ("spectrum missing", remove("points/0005/fft_FID.dat"), "{d}/points/0005/fft_FID.dat: file is missing"),
    ("spectrum cut inside a record", edit("points/0001/fft_FID.dat", lambda d: d[:40 * 50 + 17]),
     "{d}/points/0001/fft_FID.dat, line 41: last line has no CR LF line end"),
    ("spectrum records missing", edit("points/0004/fft_FID.dat", lambda d: d[:-5 * 50]),
     "{d}/points/0004/fft_FID.dat: has 121 records, the run writes 126"),
    ("spectrum field malformed", edit("points/0000/fft_FID.dat", line(9, lambda r: r[:30] + b"x" + r[31:])),
     "{d}/points/0000/fft_FID.dat, line 9: magnitude (columns 25-48)"),
    ("parameters missing", remove("points/0000/parameters.toml"), "{d}/points/0000/parameters.toml: file is missing"),
    ("parameters not TOML", edit("points/0002/parameters.toml", line(4, lambda r: r + b" = 2")),
     "{d}/points/0002/parameters.toml, line 4: is not valid TOML"),
    ("number of decay samples missing",
     edit("points/0002/parameters.toml", lambda d: d.replace(b"fid_points = 256", b"")),
     "{d}/points/0002/parameters.toml: [run] fid_points is missing"),
    ("equilibrium method unknown",
     edit("points/0002/parameters.toml", lambda d: d + b'equilibrium = "relaxed"\n'),
     "{d}/points/0002/parameters.toml: [run] equilibrium is 'relaxed', not one of 'relaxation', 'steady-state'"),
    ("spectrum source unknown", edit("points/0004/parameters.toml", lambda d: d + b'spectrum = "fft"\n'),
     "{d}/points/0004/parameters.toml: [run] spectrum is 'fft', not one of 'sampled', 'resolvent'"),
    ("resolvent spectrum missing",
     edit("points/0005/parameters.toml", lambda d: d + b'spectrum = "resolvent"\n'),
     "{d}/points/0005/spectrum_resolvent.dat: file is missing, although parameters.toml asks for the resolvent"),
    ("spectrum shorter than the decay samples say",
     edit("points/0001/parameters.toml", lambda d: d.replace(b"fid_points = 256", b"fid_points = 512")),
     "{d}/points/0001/fft_FID.dat: has 126 records, the run writes 254"),
)


class DamagedStudyFiles(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.template = os.path.join(tempfile.mkdtemp(prefix="template.", dir=OPTIONS.work_dir), "study")
        synthetic_study.write_study(cls.template, DAMAGED_SCAN, failed=DAMAGED_FAILED, failure_text=FAILURE_TEXT)

    @classmethod
    def tearDownClass(cls):
        shutil.rmtree(os.path.dirname(cls.template), ignore_errors=True)

    def copy(self):
        folder = os.path.join(tempfile.mkdtemp(prefix="study.", dir=OPTIONS.work_dir), "study")
        shutil.copytree(self.template, folder)
        return folder

    def test_undamaged_template_draws(self):
        # The damage below is the only fault: the study itself draws.
        folder = self.copy()
        result = plot(folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn('point 0003 (gamma = 0.1, beta_hbar = 3.0) is left out of the figures: failed: '
                      + FAILURE_TEXT, result.stdout)
        shutil.rmtree(os.path.dirname(folder))

    def test_damaged_file_is_named_and_no_figure_is_written(self):
        for case, damage, message in DAMAGE:
            with self.subTest(case=case):
                folder = self.copy()
                damage(folder)
                result = plot(folder)
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                self.assertIn(message.format(d=folder), result.stderr)
                self.assertIn("no figure was written", result.stderr)
                self.assertNotIn("figures of", result.stdout)
                self.assertFalse(os.path.exists(os.path.join(folder, "figures")),
                                 "figures folder created although nothing may be written")
                shutil.rmtree(os.path.dirname(folder))

    def test_figures_of_an_earlier_summary_stay_as_they_were(self):
        folder = self.copy()
        self.assertEqual(plot(folder).returncode, 0)
        figure_dir = os.path.join(folder, "figures")
        before = {n: open(os.path.join(figure_dir, n), "rb").read() for n in os.listdir(figure_dir)}
        # A second summary that lists one more completed point, whose folder is incomplete.
        edit("summary.csv", lambda d: d.replace(b'"failed: ' + FAILURE_TEXT.replace('"', '""').encode() + b'"',
                                                b"ok"))(folder)
        edit("summary.csv", lambda d: d.replace(b"3060,,,,,,,,,,,,ok", b"3060" + b",0.5" * 9 + b",,1,ok"))(folder)
        os.makedirs(os.path.join(folder, "points", "0003"))
        result = plot(folder)
        self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
        self.assertIn(f"{folder}/points/0003/parameters.toml: file is missing", result.stderr)
        after = {n: open(os.path.join(figure_dir, n), "rb").read() for n in os.listdir(figure_dir)}
        self.assertEqual(sorted(after), sorted(before), "stray or missing files")
        self.assertTrue(all(after[n] == before[n] for n in before), "a figure was changed")
        shutil.rmtree(os.path.dirname(folder))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("suite", choices=("figures", "methods", "log_axes", "damaged"))
    parser.add_argument("--plot-command", required=True)
    parser.add_argument("--work-dir", required=True)
    OPTIONS = parser.parse_args()
    OPTIONS.work_dir = os.path.join(OPTIONS.work_dir, "study_" + OPTIONS.suite)
    os.makedirs(OPTIONS.work_dir, exist_ok=True)
    heom_files.skip_unless_matplotlib()
    suites = {"figures": (StudyFigures,), "methods": (StudyMethods,), "log_axes": (StudyLogAxes,),
              "damaged": (DamagedStudyFiles,)}[OPTIONS.suite]
    tests = unittest.TestSuite(unittest.defaultTestLoader.loadTestsFromTestCase(s) for s in suites)
    outcome = unittest.TextTestRunner(verbosity=2).run(tests)
    sys.exit(0 if outcome.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
