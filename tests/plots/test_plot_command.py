"""Runs the plot command (plots/plot_run.sh) on the files of a run.

    test_plot_command.py figures|damaged --plot-command PLOT_RUN_SH --work-dir DIR [--run-dir RUN]

RUN is the folder of a finished run; without --run-dir the test writes a
synthetic run in the program's record layouts (synthetic_run.py).  The files
are copied into a scratch folder under DIR, so RUN itself is never written.

figures: the command draws every figure as a valid PNG, and the spectrum's
         marked peak (stdout line and the PNG's text entry) is the frequency
         of the largest magnitude in fft_FID.dat.
damaged: a cut, missing or malformed file stops the command with a message
         naming the file and the line, and no figure is written.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import heom_files  # noqa: E402
import synthetic_run  # noqa: E402

RUN_FILES = heom_files.FILE_NAMES
FIGURES = ("relaxation_populations.png", "relaxation_coherence.png", "fid.png", "spectrum.png")
PEAK_KEY = "Peak angular frequency"
OPTIONS = None


def make_run_copy(work_dir):
    """A scratch folder holding the six files of the run under test."""
    folder = tempfile.mkdtemp(prefix="run.", dir=work_dir)
    if OPTIONS.run_dir:
        for name in RUN_FILES:
            source = os.path.join(OPTIONS.run_dir, name)
            if os.path.exists(source):
                shutil.copyfile(source, os.path.join(folder, name))
    else:
        synthetic_run.write_run(folder)
    return folder


def plot(folder):
    result = subprocess.run([OPTIONS.plot_command, folder], capture_output=True, text=True, timeout=240)
    if result.returncode == 3:
        raise AssertionError("the plot command cannot run because matplotlib is not installed: "
                             "run plots/install_deps.sh as root (it installs Debian's python3-matplotlib)\n"
                             + result.stderr)
    return result


class RunCase(unittest.TestCase):
    def setUp(self):
        os.makedirs(OPTIONS.work_dir, exist_ok=True)
        self.folder = make_run_copy(OPTIONS.work_dir)
        missing = [n for n in RUN_FILES if not os.path.isfile(os.path.join(self.folder, n))]
        self.assertEqual(missing, [], f"the run folder {OPTIONS.run_dir} lacks files")

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def path(self, name):
        return os.path.join(self.folder, name)


class FiguresOfRun(RunCase):
    def test_every_figure_is_a_png_and_the_marked_peak_is_the_largest_magnitude(self):
        result = plot(self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)

        figure_dir = self.path("figures")
        self.assertEqual(sorted(os.listdir(figure_dir)), sorted(FIGURES), "stray or missing files")
        texts = {}
        for name in FIGURES:
            with self.subTest(figure=name):
                png = heom_files.read_png(os.path.join(figure_dir, name))
                self.assertTrue(800 <= png.width <= 2500 and 500 <= png.height <= 2000, (png.width, png.height))
                # A drawn figure (lines, labels) does not compress like an empty canvas.
                self.assertGreater(png.size, 30000, "figure looks empty")
                texts[name] = png.texts

        # The largest magnitude of the spectrum file, by the strict reader.
        spectrum = heom_files.read_spectrum(self.path("fft_FID.dat"))
        line = max(range(len(spectrum.magnitude)), key=lambda i: (spectrum.magnitude[i], -i))
        expected = spectrum.omega_text[line]

        peak_lines = [ln for ln in result.stdout.splitlines() if ln.startswith("spectrum peak:")]
        self.assertEqual(len(peak_lines), 1, result.stdout)
        m = re.fullmatch(r"spectrum peak: omega = (\S+) omega_0, magnitude = (\S+), (.+) line (\d+)",
                         peak_lines[0])
        self.assertIsNotNone(m, peak_lines[0])
        self.assertEqual(m.group(1), expected)
        self.assertEqual(m.group(2), spectrum.magnitude_text[line])
        self.assertEqual(int(m.group(4)), spectrum.lines[line])
        self.assertEqual(texts["spectrum.png"].get(PEAK_KEY), expected, "the peak marked in spectrum.png")


def cut_inside_line(lineno):
    def damage(data):
        start = 0
        for _ in range(lineno - 1):
            start = data.index(b"\r\n", start) + 2
        return data[:start + 15]
    return damage


def drop_last_lines(count):
    def damage(data):
        lines = data.split(b"\r\n")[:-1]
        return b"".join(ln + b"\r\n" for ln in lines[:-count])
    return damage


def replace_line(lineno, change):
    def damage(data):
        lines = data.split(b"\r\n")
        lines[lineno - 1] = change(lines[lineno - 1])
        return b"\r\n".join(lines)
    return damage


def eq_last_line(folder):
    with open(os.path.join(folder, "eq.dat"), "rb") as f:
        return f.read().count(b"\r\n")


# (case, file, damage or None to delete the file, text that the message must hold)
DAMAGE = (
    ("cut inside a record", "FID.dat", cut_inside_line(300), "FID.dat, line 300:"),
    ("last records missing", "fft_FID.dat", drop_last_lines(10), "fft_FID.dat: has 244 records"),
    ("file missing", "rho11_0.dat", None, "rho11_0.dat: file is missing"),
    ("LF line ends", "rho12_0.dat", lambda d: d.replace(b"\r\n", b"\n"), "rho12_0.dat, line 1:"),
    ("closing rule line missing", "eq.dat", drop_last_lines(1), "eq.dat, line {eq_last}:"),
    ("field shifted by a column", "FID.dat", replace_line(17, lambda ln: ln[1:] + b" "), "FID.dat, line 17:"),
    ("blank parameter value", "output.txt", replace_line(4, lambda ln: ln[:-24] + b" " * 24),
     "output.txt, line 4:"),
)


class DamagedRunFiles(RunCase):
    def test_damaged_file_is_named_and_no_figure_is_written(self):
        for case, name, damage, message in DAMAGE:
            with self.subTest(case=case, file=name):
                folder = make_run_copy(OPTIONS.work_dir)
                try:
                    message = message.format(eq_last=eq_last_line(folder) - 1)
                    path = os.path.join(folder, name)
                    if damage is None:
                        os.remove(path)
                    else:
                        with open(path, "rb") as f:
                            data = f.read()
                        with open(path, "wb") as f:
                            f.write(damage(data))
                    result = plot(folder)
                    self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                    self.assertIn(os.path.join(folder, message), result.stderr)
                    self.assertIn("no figure was written", result.stderr)
                    self.assertNotIn("spectrum peak", result.stdout)
                    self.assertFalse(os.path.exists(os.path.join(folder, "figures")),
                                     "figures folder created although nothing may be written")
                finally:
                    shutil.rmtree(folder, ignore_errors=True)

    def test_value_too_large_for_its_field_is_left_out_with_a_warning(self):
        # A diverging run writes asterisks; the figures are still drawn.
        path = self.path("FID.dat")
        with open(path, "rb") as f:
            data = f.read()
        with open(path, "wb") as f:
            f.write(replace_line(40, lambda ln: ln[:21] + b"*" * 12)(data))
        result = plot(self.folder)
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn(f"{path}, line 40: Im rho12 is asterisks", result.stderr)
        self.assertTrue(os.path.isfile(self.path(os.path.join("figures", "fid.png"))))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("suite", choices=("figures", "damaged"))
    parser.add_argument("--plot-command", required=True)
    parser.add_argument("--work-dir", required=True)
    parser.add_argument("--run-dir", default="")
    OPTIONS = parser.parse_args()
    OPTIONS.work_dir = os.path.join(OPTIONS.work_dir, OPTIONS.suite)
    heom_files.skip_unless_matplotlib()
    suite = {"figures": FiguresOfRun, "damaged": DamagedRunFiles}[OPTIONS.suite]
    tests = unittest.defaultTestLoader.loadTestsFromTestCase(suite)
    outcome = unittest.TextTestRunner(verbosity=2).run(tests)
    sys.exit(0 if outcome.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
