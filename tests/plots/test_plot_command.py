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
import struct
import subprocess
import sys
import tempfile
import unittest
import zlib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import synthetic_run  # noqa: E402

RUN_FILES = ("output.txt", "rho11_0.dat", "rho12_0.dat", "eq.dat", "FID.dat", "fft_FID.dat")
FIGURES = ("relaxation_populations.png", "relaxation_coherence.png", "fid.png", "spectrum.png")
PEAK_KEY = b"Peak angular frequency"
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


def png_chunks(path):
    """(type, body) of every chunk; fails unless the file is a well-formed PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: no PNG signature"
    chunks, pos = [], 8
    while pos < len(data):
        assert pos + 12 <= len(data), f"{path}: chunk header cut off at byte {pos}"
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert len(body) == length and zlib.crc32(kind + body) == crc, f"{path}: bad {kind} chunk"
        chunks.append((kind, body))
        pos += 12 + length
    assert chunks[0][0] == b"IHDR" and chunks[-1] == (b"IEND", b""), f"{path}: IHDR/IEND misplaced"
    return chunks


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
            path = os.path.join(figure_dir, name)
            with self.subTest(figure=name):
                chunks = png_chunks(path)
                width, height, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
                channels = {2: 3, 6: 4}.get(colour)
                self.assertIsNotNone(channels, f"colour type {colour}")
                self.assertEqual(depth, 8)
                self.assertTrue(800 <= width <= 2500 and 500 <= height <= 2000, (width, height))
                pixels = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
                self.assertEqual(len(pixels), height * (1 + width * channels), "pixel data size")
                # A drawn figure (lines, labels) does not compress like an empty canvas.
                self.assertGreater(os.path.getsize(path), 30000, "figure looks empty")
                texts[name] = dict(body.split(b"\0", 1) for kind, body in chunks if kind == b"tEXt")

        # The largest magnitude of the spectrum file, read here on its own.
        with open(self.path("fft_FID.dat"), "rb") as f:
            records = f.read().decode("ascii").split("\r\n")[:-1]
        magnitudes = [float(r[24:48]) for r in records]
        line = magnitudes.index(max(magnitudes))
        expected = records[line][0:24].strip()

        peak_lines = [ln for ln in result.stdout.splitlines() if ln.startswith("spectrum peak:")]
        self.assertEqual(len(peak_lines), 1, result.stdout)
        m = re.fullmatch(r"spectrum peak: omega = (\S+) omega_0, magnitude = (\S+), (.+) line (\d+)",
                         peak_lines[0])
        self.assertIsNotNone(m, peak_lines[0])
        self.assertEqual(m.group(1), expected)
        self.assertEqual(m.group(2), records[line][24:48].strip())
        self.assertEqual(int(m.group(4)), line + 1)
        self.assertEqual(texts["spectrum.png"].get(PEAK_KEY), expected.encode("ascii"),
                         "the peak marked in spectrum.png")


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
    suite = {"figures": FiguresOfRun, "damaged": DamagedRunFiles}[OPTIONS.suite]
    tests = unittest.defaultTestLoader.loadTestsFromTestCase(suite)
    outcome = unittest.TextTestRunner(verbosity=2).run(tests)
    sys.exit(0 if outcome.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
