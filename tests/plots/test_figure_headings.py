"""What the study figures say they show, read from the matplotlib figures that
the figure commands build (plot_study.Figures, plot_sequence.SequenceStudy,
plot_two_d.TwoDStudy) on synthetic study folders (synthetic_study.py).

    test_figure_headings.py --work-dir DIR      (run by a Python that imports matplotlib)

- The heading of an adaptive study names the integrator, its tolerance and
  the steps the points took (from their result.toml), and no step counts
  of a fixed step; a study of the fixed step names that.
- The heading of a study of [[bath]] tables names each bath, its coupling,
  keys and decomposition (Pade and Matsubara differ), and leaves out delta
  and zeta, which such points do not use.
- spectra.png of a resolvent study draws the resolvent's lines, with its peak
  markers at the summary's peak_omega and peak_magnitude.
- records.png, echo.png, fringes.png, two_d_NNNN.png and widths.png carry the
  study's name and its fixed parameters; the heat maps' colour bars are
  labelled.
- A CPMG scan at one train length draws the echo against the number of
  pulses; a scan of tau draws it against the echo time.
- Points whose summary row carries warnings are named under the heading and
  ringed in red in every figure; a summary with the column and no warning,
  and one without it, name none.
"""

import argparse
import os
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(HERE, "..", "..", "plots"))
import synthetic_study  # noqa: E402

import matplotlib  # noqa: E402
matplotlib.use("Agg")
from matplotlib import pyplot as plt  # noqa: E402

import plot_sequence  # noqa: E402
import plot_study  # noqa: E402
import plot_two_d  # noqa: E402
import study_files  # noqa: E402

WORK = None
DRUDE = {"type": '"drude"', "coupling": "{ x = 0.1, y = 0.0, z = 0.3 }", "lambda": "0.01", "gamma": "0.5",
         "terms": "2", "correction": "true"}
WARNING = "rho11 = -0.0123 is below -1e-6: use the Pade decomposition, the correction or a deeper hierarchy"


def folder(name):
    return os.path.join(tempfile.mkdtemp(prefix=f"{name}.", dir=WORK), name)


def study_figures(path, names=("observables.png", "spectra.png")):
    """{file name: (figure, PNG text entries)} of a study's figures, as plot_study draws them."""
    figures = plot_study.Figures(study_files.read_study(path), plt)
    made = {"observables.png": figures.observables, "spectra.png": figures.spectra}
    return {name: made[name]() for name in names}


def built(study):
    """{file name: (figure, PNG text entries)} of a sequence or two-dimensional study."""
    return {name: make() for name, make in study.makers(plt)}


def heading(fig):
    return fig._suptitle.get_text()


def ringed(fig):
    """The (x, y) of the red rings drawn in a figure's axes."""
    found = []
    for ax in fig.axes:
        for line in ax.get_lines():
            if line.get_markeredgecolor() == "red" and line.get_markerfacecolor() == "none":
                found += list(zip(line.get_xdata(), line.get_ydata()))
    return found


class Headings(unittest.TestCase):
    def tearDown(self):
        plt.close("all")

    # (case, options of write_study, texts the heading holds, texts it must not hold)
    STUDIES = (
        ("adaptive integrator", {"tolerance": 1e-6},
         ("integrator: adaptive, tolerance 1e-06: 3100 to 3300 steps taken per point, 3 to 5 rejected",
          "a relaxation to t = 1500 (15 samples 100 apart)", "decay of 256 samples 1 apart"),
         ("15 x 10000 steps", "x 100 steps", "fixed step")),
        ("fixed step", {}, ("integrator: the fixed step ST (rk4)", "a relaxation of 15 x 10000 steps"),
         ("adaptive", "tolerance")),
        ("Drude bath, Pade", {"baths": [dict(DRUDE, decomposition='"pade"')], "equilibrium": "steady-state"},
         ("bath 1: Drude-Lorentz, Q = 0.1 sigma_x + 0.3 sigma_z, lambda = 0.01, gamma = 0.5, 2 Pade terms, "
          "with the correction for the terms left out", "fixed: omega_0 = 1, nmax = 15, ST = 0.01"),
         ("delta =", "zeta =", "Matsubara", "gamma = 0.1,")),
        ("Drude bath, Matsubara", {"baths": [dict(DRUDE, decomposition='"matsubara"', correction="false")],
                                   "equilibrium": "steady-state"},
         ("2 Matsubara terms, no correction for the terms left out",), ("delta =", "zeta =", "Pade")),
    )

    def test_study_headings_name_the_integrator_and_the_baths(self):
        for case, options, holds, lacks in self.STUDIES:
            with self.subTest(case=case):
                path = folder("study")
                synthetic_study.write_study(path, {"beta_hbar": [1.0, 2.0, 3.0]}, **options)
                for name, (fig, entries) in study_figures(path).items():
                    text = heading(fig)
                    self.assertEqual(entries["Heading"], text, name)
                    for words in holds:
                        self.assertIn(words, text, name)
                    for words in lacks:
                        self.assertNotIn(words, text, name)

    def test_scanned_bath_key_is_named_as_scanned(self):
        path = folder("study")
        synthetic_study.write_study(path, {"bath1.lambda": [0.1, 0.2]}, equilibrium="steady-state",
                                    baths=[dict(DRUDE, decomposition='"pade"')])
        fig, _ = study_figures(path, ("observables.png",))["observables.png"]
        self.assertIn("bath 1: Drude-Lorentz, Q = 0.1 sigma_x + 0.3 sigma_z, lambda scanned, gamma = 0.5",
                      heading(fig))

    def test_resolvent_spectra_are_drawn_with_the_summarys_peaks(self):
        path = folder("study")
        synthetic_study.write_study(path, {"gamma": [0.05, 0.1, 0.2]}, equilibrium="steady-state", resolvent=True)
        study = study_files.read_study(path)
        fig, entries = study_figures(path, ("spectra.png",))["spectra.png"]
        self.assertEqual(entries["Spectra from"], "resolvent")
        self.assertIn("from the resolvent", heading(fig))
        for p in study.completed():
            line = p.line_spectrum
            with self.subTest(point=p.name):
                # The synthetic resolvent's peak is not that of the transform of the decay.
                self.assertNotEqual(p.spectrum.omega[p.spectrum.peak()], p.values["peak_omega"])
                for ax in fig.axes[:1]:
                    marks = [m for m in ax.get_lines() if m.get_gid() == f"peak {p.name}"]
                    self.assertEqual(len(marks), 1)
                    self.assertEqual(list(marks[0].get_xdata()), [p.values["peak_omega"]])
                    self.assertEqual(list(marks[0].get_ydata()), [p.values["peak_magnitude"]])
                    curves = [c for c in ax.get_lines() if c.get_label().endswith(f"(point {p.name})")]
                    self.assertEqual([(list(c.get_xdata()), list(c.get_ydata())) for c in curves],
                                     [(line.omega, line.magnitude)])
                    self.assertEqual(max(line.magnitude), p.values["peak_magnitude"])


class TrainFigures(unittest.TestCase):
    def tearDown(self):
        plt.close("all")

    # (case, preset, scan, combine, fixed sequence keys, figure, x axis label holds, x data of the curves)
    ECHOES = (
        ("CPMG at one train length", "cpmg", {"pulses": [1, 2, 4, 8], "tau": [16.0, 8.0, 4.0, 2.0]}, "zip",
         {"record": "32.0"}, "number of refocusing pulses", [[1, 2, 4, 8]]),
        ("Hahn echo against tau", "hahn_echo", {"tau": [2.5, 5.0, 10.0]}, "grid", {},
         "refocusing instant", [[5.0, 10.0, 20.0]]),
        ("CPMG of two pulse counts against tau", "cpmg", {"pulses": [2, 4], "tau": [1.0, 2.0]}, "grid", {},
         "refocusing instant", [[2.0, 4.0], [4.0, 8.0]]),
    )

    def test_echo_abscissa_is_what_varies(self):
        for case, preset, scan, combine, fixed, label, xs in self.ECHOES:
            with self.subTest(case=case):
                path = folder("echo")
                synthetic_study.write_train_study(path, scan, preset=preset, combine=combine, fixed=fixed)
                fig, _ = built(plot_sequence.SequenceStudy(path))["echo.png"]
                ax = fig.axes[0]
                self.assertIn(label, ax.get_xlabel())
                self.assertEqual([list(line.get_xdata()) for line in ax.get_lines()], xs)

    def test_sequence_figures_name_the_study_and_its_parameters(self):
        for preset, scan, names in (("cpmg", {"tau": [1.0, 2.0], "nmax": [4, 6]}, ("records.png", "echo.png")),
                                    ("ramsey", {"tau": [1.0, 2.0, 3.0]}, ("records.png", "fringes.png"))):
            with self.subTest(preset=preset):
                path = folder("sequence_" + preset)
                synthetic_study.write_train_study(path, scan, preset=preset, fixed={"pulses": "2"})
                figures = built(plot_sequence.SequenceStudy(path))
                self.assertEqual(sorted(figures), sorted(names))
                for name, (fig, entries) in figures.items():
                    text = heading(fig)
                    self.assertEqual(entries["Heading"], text)
                    self.assertIn(f"study sequence_{preset}: {len(scan['tau']) * len(scan.get('nmax', [1]))} "
                                  "points", text, name)
                    self.assertIn("fixed: omega_0 = 1, delta = 0, zeta = 1, gamma = 0.1", text, name)
                    self.assertNotIn("nmax =" if "nmax" in scan else "tau =", text, name)
                    self.assertIn(f"sequence {preset}: every = 0.5, pulses = 2, tau scanned", text, name)
                    self.assertIn("integrator: the fixed step ST (rk4)", text, name)

    def test_two_d_figures_name_the_study_and_label_their_colour_bars(self):
        path = folder("two_d")
        synthetic_study.write_two_d_study(path, {"gamma": [0.05], "t2": [0.0, 10.0]})
        figures = built(plot_two_d.TwoDStudy(path))
        self.assertEqual(sorted(figures), ["two_d_0000.png", "two_d_0001.png", "widths.png"])
        for name, (fig, entries) in figures.items():
            text = heading(fig)
            with self.subTest(figure=name):
                self.assertIn("study two_d: 2 points, 2 completed", text)
                self.assertIn("fixed: omega_0 = 1, delta = 0, zeta = 1, beta_hbar = 3", text)
                self.assertIn("sequence two_d: t1_points = 16, t3_points = 16, every = 1, t2 scanned", text)
        self.assertIn("point 0001: gamma = 0.05, t2 = 10", heading(figures["two_d_0001.png"][0]))
        fig, entries = figures["two_d_0000.png"]
        maps = [ax for ax in fig.axes if ax.collections and ax.get_label() != "<colorbar>"]
        bars = [ax for ax in fig.axes if ax.get_label() == "<colorbar>"]
        self.assertEqual((len(maps), len(bars)), (3, 3))
        self.assertEqual([b.get_ylabel() for b in bars], [plot_two_d.COLOUR_BAR_LABEL] * 3)
        self.assertIn("Re S", plot_two_d.COLOUR_BAR_LABEL)


class Warnings(unittest.TestCase):
    def tearDown(self):
        plt.close("all")

    def assert_warned(self, fig, entries, named, rings):
        text = heading(fig)
        if named:
            self.assertIn(f"WARNINGS at {len(named)} point", text)
            for n in named:
                self.assertIn(f"{n:04d} (", text)
            self.assertIn(WARNING[:60], text)
        else:
            self.assertNotIn("WARNING", text)
        self.assertEqual(entries["Warning points"], " ".join(f"{n:04d}" for n in named))
        self.assertEqual(len(ringed(fig)) > 0, rings)

    def test_points_with_warnings_are_named_and_ringed(self):
        # (case, warnings column: None for a summary without it, points named)
        for case, warnings in (("two points warned", {1: WARNING, 2: WARNING + "; " + WARNING}),
                               ("the column, no warning", {}), ("an older summary without the column", None)):
            with self.subTest(case=case):
                named = sorted(warnings or {})
                path = folder("study")
                synthetic_study.write_study(path, {"beta_hbar": [1.0, 2.0, 3.0, 4.0]}, warnings=warnings)
                study = study_files.read_study(path)
                self.assertEqual([p.number for p in study.points if p.warnings], named)
                for name, (fig, entries) in study_figures(path).items():
                    self.assert_warned(fig, entries, named, bool(named))
                observables, _ = study_figures(path, ("observables.png",))["observables.png"]
                rho11 = observables.axes[0]
                rings = [(x, y) for line in rho11.get_lines() if line.get_markeredgecolor() == "red"
                         for x, y in zip(line.get_xdata(), line.get_ydata())]
                self.assertEqual(rings, [(p.scan_values[0], p.values["rho11"]) for p in study.points
                                         if p.warnings])

                path = folder("echo")
                synthetic_study.write_train_study(path, {"tau": [1.0, 2.0, 3.0, 4.0]}, preset="hahn_echo",
                                                  warnings=warnings)
                for name, (fig, entries) in built(plot_sequence.SequenceStudy(path)).items():
                    self.assert_warned(fig, entries, named, bool(named) and name == "echo.png")

                path = folder("two_d")
                synthetic_study.write_two_d_study(path, {"t2": [0.0, 5.0, 10.0, 20.0]}, warnings=warnings)
                for name, (fig, entries) in built(plot_two_d.TwoDStudy(path)).items():
                    own = [n for n in named if name in ("widths.png", f"two_d_{n:04d}.png")]
                    self.assert_warned(fig, entries, own, bool(own) and name == "widths.png")


def main():
    global WORK
    parser = argparse.ArgumentParser()
    parser.add_argument("--work-dir", required=True)
    WORK = os.path.join(parser.parse_args().work_dir, "figure_headings")
    os.makedirs(WORK, exist_ok=True)
    outcome = unittest.main(argv=[sys.argv[0], "-v"], exit=False).result
    sys.exit(0 if outcome.wasSuccessful() else 1)


if __name__ == "__main__":
    main()
