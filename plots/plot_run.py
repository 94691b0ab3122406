"""Turns the files of one finished run into PNG figures.

    plot_run.py RUN_DIR

reads output.txt, rho11_0.dat, rho12_0.dat, eq.dat, FID.dat and fft_FID.dat
from RUN_DIR, checks every record of them, and only then writes into
RUN_DIR/figures/:

    relaxation_populations.png  rho11 and rho22 against time (relaxation run)
    relaxation_coherence.png    Re rho12 and Im rho12 against time (relaxation run)
    fid.png                     the free-induction decay: Re, Im and |rho12| against time
    spectrum.png                magnitude spectrum against angular frequency, main peak marked

Each figure is written under a temporary name and renamed into place once all
four are drawn.  On success the last line on standard output is

    spectrum peak: omega = <angular frequency as fft_FID.dat writes it> omega_0, ...

Exit status: 0 figures written; 1 a file is missing or not laid out as the
program writes it (nothing written); 2 wrong command line; 3 matplotlib
cannot be imported; 4 the figures could not be written.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figure_files  # noqa: E402
import run_files  # noqa: E402

FIGURES = ("relaxation_populations.png", "relaxation_coherence.png", "fid.png", "spectrum.png")
PEAK_KEY = "Peak angular frequency"   # PNG text entry of spectrum.png with the marked peak position

TIME_LABEL = "time  [1/omega_0]"
FREQUENCY_LABEL = "angular frequency omega  [omega_0]"


def _say(stream, text):
    print(f"plot_run: {text}", file=stream)


def _g(value):
    return f"{value:.6g}"


def parameter_line(p):
    return (f"omega_0 = {_g(p['omega_0'])}, delta = {_g(p['delta'])}, zeta = {_g(p['zeta'])}, "
            f"gamma = {_g(p['gamma'])}, beta hbar omega_0 = {_g(p['beta_hbar_omega_0'])}, "
            f"Jmax = {p['Jmax']}, nmax = {p['nmax']}, ST = {_g(p['ST'])}")


def decay_time(times, re, im):
    """First time at which |rho12| has fallen to 1/e of its first sample, or None."""
    first = math.hypot(re[0], im[0])
    if not first > 0.0:
        return None
    for t, x, y in zip(times, re, im):
        if math.hypot(x, y) <= first / math.e:
            return t
    return None


class Figures:
    def __init__(self, run, plt):
        self.run = run
        self.plt = plt
        self.subtitle = parameter_line(run.parameters)

    def _new(self, title, rows=1, height=6.0):
        fig, axes = self.plt.subplots(rows, 1, figsize=(10.0, height), sharex=True, squeeze=False,
                                      layout="constrained")
        fig.suptitle(f"{title}\n{self.subtitle}", fontsize=12)
        for ax in axes[:, 0]:
            ax.grid(True, alpha=0.3)
        return fig, list(axes[:, 0])

    @staticmethod
    def _note_hidden(fig, series, names):
        hidden = [h for h in series.hidden if h[1] in names]
        if hidden:
            fig.text(0.01, 0.005, f"{len(hidden)} value(s) of {os.path.basename(series.path)} do not fit "
                                  "their field or are not finite and are left out",
                     fontsize=8, color="firebrick")

    def populations(self):
        run, pop = self.run, self.run.populations
        t = pop.columns["time"]
        t_end = run.relaxation_end()
        fig, (top, bottom) = self._new("Relaxation to equilibrium: populations", rows=2, height=7.5)
        for ax, name, colour in ((top, "rho22", "tab:red"), (bottom, "rho11", "tab:blue")):
            values = pop.columns[name]
            ax.plot(t, values, "o-", color=colour, label=f"{name} (rho11_0.dat)")
            ax.set_ylabel(f"population {name}")
            last = next((v for v in reversed(values) if not math.isnan(v)), None)
            if last is not None:
                ax.axhline(last, color=colour, linestyle=":", linewidth=1)
                ax.annotate(f"{name} = {last:.5f} at t = {t[-1]:g}", xy=(t[-1], last),
                            xytext=(-10, 12 if name == "rho22" else -18), textcoords="offset points",
                            ha="right", fontsize=10, color=colour)
        bottom.plot([t_end], [run.equilibrium.rho11], "*", color="black", markersize=12,
                    label=f"rho11 at t = {t_end:g} (eq.dat): {run.equilibrium.rho11:.6g}")
        for ax in (top, bottom):
            ax.legend(loc="best", fontsize=9)
        bottom.set_xlabel(TIME_LABEL)
        self._note_hidden(fig, pop, ("rho11", "rho22"))
        return fig, {}

    def coherence(self):
        run, coh = self.run, self.run.coherence
        t = coh.columns["time"]
        t_end = run.relaxation_end()
        fig, axes = self._new("Relaxation to equilibrium: coherence rho12", rows=2, height=7.5)
        for ax, name, colour, eq in zip(axes, ("Re rho12", "Im rho12"), ("tab:green", "tab:purple"),
                                        run.equilibrium.rho12):
            ax.plot(t, coh.columns[name], "o-", color=colour, label=f"{name} (rho12_0.dat)")
            ax.plot([t_end], [eq], "*", color="black", markersize=12,
                    label=f"{name} at t = {t_end:g} (eq.dat): {eq:.6g}")
            ax.axhline(0.0, color="grey", linewidth=0.8)
            ax.set_ylabel(name)
            ax.legend(loc="best", fontsize=9)
        axes[-1].set_xlabel(TIME_LABEL)
        self._note_hidden(fig, coh, ("Re rho12", "Im rho12"))
        return fig, {}

    def fid(self):
        fid = self.run.fid
        t, re, im = fid.columns["time"], fid.columns["Re rho12"], fid.columns["Im rho12"]
        fig, (ax,) = self._new("Free-induction decay after the pi/2 pulse")
        magnitude = [math.hypot(x, y) for x, y in zip(re, im)]
        ax.plot(t, re, "-", color="tab:blue", linewidth=1.0, label="Re rho12")
        ax.plot(t, im, "-", color="tab:orange", linewidth=1.0, label="Im rho12")
        ax.plot(t, magnitude, "--", color="black", linewidth=1.2, label="|rho12|")
        ax.axhline(0.0, color="grey", linewidth=0.8)
        t_decay = decay_time(t, re, im)
        if t_decay is not None:
            level = magnitude[0] / math.e
            ax.axvline(t_decay, color="firebrick", linestyle=":", linewidth=1.2)
            ax.plot([t_decay], [level], "o", color="firebrick",
                    label=f"|rho12| down to 1/e of its first sample at t = {t_decay:g}")
            ax.annotate(f"t = {t_decay:g}", xy=(t_decay, level), xytext=(8, 8),
                        textcoords="offset points", color="firebrick", fontsize=10)
        ax.set_xlabel("time after the pulse  [1/omega_0]")
        ax.set_ylabel("coherence rho12 (FID.dat)")
        ax.set_xlim(0.0, t[-1])
        ax.legend(loc="upper right", fontsize=9)
        self._note_hidden(fig, fid, ("Re rho12", "Im rho12"))
        return fig, {}

    def spectrum(self):
        spectrum = self.run.spectrum
        peak = spectrum.peak()
        omega, height = spectrum.omega[peak], spectrum.magnitude[peak]
        fig, (ax,) = self._new("Spectrum of the free-induction decay")
        ax.plot(spectrum.omega, spectrum.magnitude, "-", color="tab:blue", linewidth=1.2, marker=".",
                markersize=3, label="magnitude of the transform of rho12 (fft_FID.dat)")
        ax.axvline(omega, color="firebrick", linestyle="--", linewidth=1.0)
        ax.plot([omega], [height], "o", color="firebrick", markersize=8,
                label=f"main peak: omega = {omega:.5g} omega_0")
        step = spectrum.omega[1] - spectrum.omega[0] if len(spectrum.omega) > 1 else 0.0
        right = omega < 0.6 * spectrum.omega[-1]   # the label goes where there is room
        ax.annotate(f"peak at omega = {omega:.5g} omega_0\n|F| = {height:.4g}\n"
                    f"(frequency step {step:.4g} omega_0)", xy=(omega, height),
                    xytext=(15 if right else -15, -30), textcoords="offset points", color="firebrick",
                    fontsize=11, ha="left" if right else "right", va="top",
                    arrowprops={"arrowstyle": "->", "color": "firebrick"})
        ax.set_xlabel(FREQUENCY_LABEL)
        ax.set_ylabel("magnitude |F(omega)|  (unnormalised)")
        ax.set_xlim(0.0, spectrum.omega[-1])
        ax.set_ylim(0.0, height * 1.1 if height > 0.0 else 1.0)
        ax.legend(loc="upper right" if right else "upper left", fontsize=9)
        return fig, {PEAK_KEY: spectrum.omega_text[peak]}


def write_figures(run, figure_dir):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot as plt

    figures = Figures(run, plt)
    makers = (figures.populations, figures.coherence, figures.fid, figures.spectrum)
    figure_files.save_figures(plt, figure_dir, zip(FIGURES, makers))


def main(argv):
    folder, status = figure_files.folder_argument(argv, "usage: plot_run.sh RUN_DIR   (writes PNG figures of the run into RUN_DIR/figures/)", lambda text: _say(sys.stderr, text))
    if folder is None:
        return status
    try:
        run = run_files.read_run(folder)
    except run_files.RunFolderError as e:
        for error in e.errors:
            _say(sys.stderr, f"error: {error}")
        _say(sys.stderr, "no figure was written")
        return 1
    hidden = run.hidden_values()
    for path, line, name, what in hidden[:10]:
        _say(sys.stderr, f"warning: {path}, line {line}: {name} is {what}; it is left out of the figure")
    if len(hidden) > 10:
        _say(sys.stderr, f"warning: {len(hidden) - 10} more values are left out of the figures")
    figure_dir = os.path.join(folder, "figures")
    status = figure_files.write_figure_set(lambda text: _say(sys.stderr, text), figure_dir,
                                           lambda where: write_figures(run, where))
    if status:
        return status
    spectrum = run.spectrum
    peak = spectrum.peak()
    print(f"figures of {folder}: " + " ".join(os.path.join(figure_dir, n) for n in FIGURES))
    print(f"spectrum peak: omega = {spectrum.omega_text[peak]} omega_0, magnitude = "
          f"{spectrum.magnitude_text[peak]}, {spectrum.path} line {spectrum.lines[peak]}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
