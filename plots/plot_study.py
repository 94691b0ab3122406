"""Turns a summarized parameter study into PNG figures.

    plot_study.py STUDY_DIR

reads STUDY_DIR/summary.csv and, for every completed point, its
points/NNNN/parameters.toml and points/NNNN/fft_FID.dat, checks them, and
only then writes into STUDY_DIR/figures/:

    observables.png         every observable of the summary against the first scanned
                            parameter; for a grid of several parameters one curve per
                            combination of the others, for a zip scan the others' values
                            written beside the points
    spectra.png             the spectra of all completed points overlaid, labelled by
                            their scanned values (with a close-up of the peaks)
    convergence_nmax.png    (when nmax is scanned) |value - value at the largest nmax| of
    convergence_Jmax.png    every observable against nmax; the same for Jmax

The x axis is logarithmic when the scanned values are all positive and span
more than a factor of ten, or are spaced by a constant factor.  Failed points
are left out of the curves; the figures' titles and the standard output list
them.  Each figure is written under a temporary name and renamed into place
once all are drawn.  The PNG files carry text entries naming the points that
were drawn (for checks by programs).

Exit status: 0 figures written (or no point completed: nothing to draw); 1 a
file is missing or not laid out as the study command writes it (nothing
written); 2 wrong command line; 3 matplotlib cannot be imported; 4 the
figures could not be written.
"""

import itertools
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figure_files  # noqa: E402
import run_files  # noqa: E402
import study_files  # noqa: E402
from study_files import OBSERVABLES  # noqa: E402

USAGE = "usage: plot_study.sh STUDY_DIR   (writes PNG figures of the study into STUDY_DIR/figures/)"

OBSERVABLES_FIGURE = "observables.png"
SPECTRA_FIGURE = "spectra.png"
CONVERGENCE_PARAMETERS = ("nmax", "Jmax")

# PNG text entries
KEY_PLOTTED = "Plotted points"       # point numbers drawn in the figure, blank separated
KEY_FAILED = "Failed points"         # point numbers left out because they failed
KEY_X_AXIS = "X axis"                # "<parameter> linear" or "<parameter> log"
KEY_CURVES = "Curves"                # labels of the curves, separated by " | "
KEY_REFERENCES = "Reference points"  # convergence: the deepest point of each curve

MARKERS = ("o", "s", "^", "D", "v", "P", "X", "*")   # one per curve, so curves on top of each other stay visible

NOTE_BOX = {"facecolor": "white", "edgecolor": "none", "alpha": 0.85, "pad": 1.5}
LINE_STYLES = ("-", "--", ":", "-.")

FREQUENCY_LABEL = "angular frequency omega  [omega_0]"

PARAMETER_LABELS = {
    "omega_0": "omega_0, system angular frequency",
    "delta": "delta  [omega_0]",
    "zeta": "zeta, system-bath coupling strength",
    "gamma": "gamma, bath decay rate  [omega_0]",
    "beta_hbar": "beta hbar, inverse temperature  [1/omega_0]",
    "coupling_longitudinal": "coupling_longitudinal D_l",
    "coupling_transverse": "coupling_transverse D_t",
    "Jmax": "Jmax, number of Matsubara terms",
    "nmax": "nmax, depth of the hierarchy",
    "ST": "ST, time step  [1/omega_0]",
}

BATH_KEY_LABELS = {"lambda": "coupling strength lambda", "gamma": "gamma", "omega": "mode frequency omega  [omega_0]",
                   "terms": "Matsubara or Pade terms"}


def parameter_label(name):
    """The axis label of a scanned parameter (bath keys as bath<b>.<key>)."""
    if name in PARAMETER_LABELS:
        return PARAMETER_LABELS[name]
    bath, key = name.split(".", 1)
    return f"{name}, {bath[:4]} {bath[4:]} {BATH_KEY_LABELS[key]}"


# observable -> (panel title, unit for the axis label)
OBSERVABLE_LABELS = {
    "rho11": ("rho11, end of the relaxation", ""),
    "rho22": ("rho22, end of the relaxation", ""),
    "re_rho12": ("Re rho12, end of the relaxation", ""),
    "im_rho12": ("Im rho12, end of the relaxation", ""),
    "rho11_drift": ("rho11 drift, last relaxation sample", ""),
    "peak_omega": ("spectrum peak position", "  [omega_0]"),
    "peak_magnitude": ("spectrum peak magnitude", "  (unnormalised)"),
    "fwhm": ("line width (full width at half max.)", "  [omega_0]"),
    "decay_time": ("1/e decay time of |rho12|", "  [1/omega_0]"),
}
AXIS_NAMES = {"re_rho12": "Re rho12", "im_rho12": "Im rho12", "peak_omega": "omega_peak",
              "peak_magnitude": "|F|_peak", "decay_time": "t_1/e"}


def _say(stream, text):
    print(f"plot_study: {text}", file=stream)


def _g(value):
    return f"{value:.6g}" if isinstance(value, float) else str(value)


def log_spaced(values):
    """True for values that belong on a logarithmic axis: all positive, and spanning
    more than a factor of ten or spaced by a constant factor (three values or more)."""
    v = sorted(set(values))
    if len(v) < 2 or v[0] <= 0:
        return False
    if v[-1] / v[0] > 10.0:
        return True
    if len(v) < 3:
        return False
    ratios = [b / a for a, b in zip(v, v[1:])]
    return all(abs(r - ratios[0]) <= 1e-6 * ratios[0] for r in ratios)


def _scan_axis(ax, values, log, integer):
    """An x axis for scanned values: ticks at the values themselves when there are
    few of them, otherwise the axis's own (whole numbers for an integer parameter)."""
    from matplotlib import ticker
    if log:
        ax.set_xscale("log")
    distinct = sorted(set(values))
    if len(distinct) <= 10:
        ax.set_xticks(distinct, [f"{v:.4g}" for v in distinct])
        ax.xaxis.set_minor_locator(ticker.NullLocator())
    elif integer and not log:
        ax.xaxis.set_major_locator(ticker.MaxNLocator(integer=True))


def _colours(plt, count):
    if count <= 10:
        cmap = plt.get_cmap("tab10")
        return [cmap(i) for i in range(count)]
    cmap = plt.get_cmap("viridis")
    return [cmap(i / (count - 1) * 0.9) for i in range(count)]


def _finite(value):
    return value is not None and math.isfinite(value)


def _no_finite_value(point):
    return not any(_finite(point.values[name]) for name in OBSERVABLES)


def _names(points):
    return " ".join(p.name for p in points)


class Figures:
    def __init__(self, study, plt):
        self.study = study
        self.plt = plt
        self.scanned = study.scanned
        completed, failed = study.completed(), study.failed()
        title = os.path.basename(os.path.normpath(study.folder)) or study.folder
        diverged = [p for p in completed if _no_finite_value(p)]
        self.header = (f"study {title}: {len(study.points)} points, {len(completed)} completed"
                       + (f" ({len(diverged)} without any finite value)" if diverged else "")
                       + (f", {len(failed)} failed" if failed else ""))
        self.fixed = self._fixed_lines(completed[0])
        self.footer = []
        for what, pts in (("failed points, left out", failed), ("no finite value (the run diverged)", diverged)):
            if pts:
                listed = ", ".join(f"{p.name} ({p.label(self.scanned)})" for p in pts[:5])
                more = f" and {len(pts) - 5} more" if len(pts) > 5 else ""
                self.footer.append(f"{what}: {listed}{more}")
        self.diverged = set(p.number for p in diverged)

    def _fixed_lines(self, point):
        """The parameters and run lengths that the study does not scan, from a point's parameters.toml."""
        lines = []
        fixed = [f"{k} = {_g(v)}" for k, v in point.parameters.items() if k not in self.scanned]
        if fixed:
            lines.append("fixed: " + ", ".join(fixed))
        r = point.run
        keys = ("relaxation_samples", "steps_per_relaxation_sample", "fid_points", "steps_per_fid_point")
        if all(k in r for k in keys):
            lines.append(f"runs of {r[keys[0]]} x {r[keys[1]]} relaxation steps and {r[keys[2]]} x {r[keys[3]]} "
                         "decay steps")
        return lines

    def _new(self, title, rows, cols, width, height, legend_width=0.0):
        """A figure of rows x cols panels and, when legend_width > 0, a column of that
        relative width on the right for the legend.  Returns the figure, the panels
        as a rows x cols array and the legend's axes (None without a legend column)."""
        import numpy
        names = [[f"{r}.{c}" for c in range(cols)] + (["legend"] if legend_width else []) for r in range(rows)]
        fig, named = self.plt.subplot_mosaic(
            names, figsize=(width, height), layout="constrained",
            gridspec_kw={"width_ratios": [1.0] * cols + ([legend_width] if legend_width else [])})
        axes = numpy.array([[named[f"{r}.{c}"] for c in range(cols)] for r in range(rows)])
        legend = named.get("legend")
        if legend is not None:
            legend.axis("off")
        lines = [title, self.header] + self.fixed
        fig.suptitle("\n".join(lines), fontsize=12)
        if self.footer:
            fig.supxlabel("\n".join(self.footer), fontsize=10, color="firebrick")
        for ax in axes.flat:
            ax.grid(True, alpha=0.3)
        return fig, axes, legend

    def _groups(self, leave_out):
        """Points grouped by the values of the scanned parameters other than leave_out:
        (label, points in summary order)."""
        index = self.scanned.index(leave_out)
        others = [n for n in self.scanned if n != leave_out]
        groups = {}
        for p in self.study.points:
            key = tuple(v for i, v in enumerate(p.scan_values) if i != index)
            groups.setdefault(key, []).append(p)
        result = []
        for key in sorted(groups):
            pts = groups[key]
            result.append((pts[0].label(self.scanned, skip=(leave_out,)) if others else "", pts))
        return result

    def observables(self):
        study = self.study
        x_name = self.scanned[0]
        x_index = 0
        grid = study.is_grid()
        if len(self.scanned) == 1 or grid:
            groups = self._groups(x_name)
            annotate = False
        else:
            groups = [("", study.points)]   # zip scan: one curve, the others written beside the points
            annotate = True
        log_x = log_spaced([p.scan_values[x_index] for p in study.points])
        colours = _colours(self.plt, len(groups))
        others = [n for n in self.scanned if n != x_name]
        if annotate:
            title = f"Observables against {x_name} (zip scan; the points are marked with " \
                    + ", ".join(others) + ")"
        elif others:
            title = f"Observables against {x_name}, one curve per value of " + ", ".join(others)
        else:
            title = f"Observables against {x_name}"
        labels = [label for label, _ in groups if label]
        fig, axes, legend = self._new(title, 3, 3, 17.0 if labels else 15.0, 12.0, 0.4 if labels else 0.0)
        plotted = set()
        for ax, name in zip(axes.flat, OBSERVABLES):
            panel_title, unit = OBSERVABLE_LABELS[name]
            empty = []
            for (label, pts), colour, marker in zip(groups, colours, itertools.cycle(MARKERS)):
                pts = sorted((p for p in pts if p.ok), key=lambda p: (p.scan_values[x_index], p.number))
                shown = [p for p in pts if _finite(p.values[name])]
                empty += [p for p in pts if not _finite(p.values[name]) and p.number not in self.diverged]
                plotted.update(p.number for p in shown)
                ax.plot([p.scan_values[x_index] for p in shown], [p.values[name] for p in shown],
                        marker=marker, linestyle="-", color=colour, markersize=5, linewidth=1.3,
                        label=label or None)
                if annotate:
                    for p in shown:
                        ax.annotate(p.label(self.scanned, skip=(x_name,)), (p.scan_values[x_index], p.values[name]),
                                    xytext=(4, 4), textcoords="offset points", fontsize=7, color="dimgrey")
            notes = []
            not_reached = [p for p in empty if p.values[name] is None and name in study_files.NOT_REACHED
                           and not p.diverged]
            for what, pts in (("not reached within the written range", not_reached),
                              ("no finite value", [p for p in empty if p not in not_reached])):
                if pts:
                    notes.append(f"{what}: " + " ".join(p.name for p in pts[:8]) + (" ..." if len(pts) > 8 else ""))
            if notes:
                ax.text(0.02, 0.02, "\n".join(notes), transform=ax.transAxes, fontsize=8, color="firebrick",
                        va="bottom", bbox=NOTE_BOX)
            _scan_axis(ax, [p.scan_values[x_index] for p in study.points], log_x,
                       study_files.is_integer_parameter(x_name))
            ax.set_title(panel_title, fontsize=11, pad=14)   # room for an offset label
            ax.set_xlabel(parameter_label(x_name))
            ax.set_ylabel(AXIS_NAMES.get(name, name) + unit)
        if labels:
            handles, texts = axes.flat[0].get_legend_handles_labels()
            legend.legend(handles, texts, loc="upper left", fontsize=9, title="curves", title_fontsize=10)
        metadata = {KEY_PLOTTED: " ".join(f"{n:04d}" for n in sorted(plotted)),
                    KEY_FAILED: _names(study.failed()),
                    KEY_X_AXIS: f"{x_name} {'log' if log_x else 'linear'}",
                    KEY_CURVES: " | ".join(labels) if labels else ("zip" if annotate else "single")}
        return fig, metadata

    def spectra(self):
        study = self.study
        completed = [p for p in study.completed() if not p.diverged]
        # Spectra without a finite magnitude of points that the footer does not list already.
        unlisted = [p for p in study.completed() if p.diverged and p.number not in self.diverged]
        if len(self.scanned) > 1 and study.is_grid():
            # colour by the first parameter, line style by the others
            firsts = sorted(set(p.scan_values[0] for p in study.points))
            rests = sorted(set(tuple(p.scan_values[1:]) for p in study.points))
            palette = _colours(self.plt, len(firsts))
            colours = [palette[firsts.index(p.scan_values[0])] for p in completed]
            styles = [LINE_STYLES[rests.index(tuple(p.scan_values[1:])) % len(LINE_STYLES)] for p in completed]
        else:
            colours = _colours(self.plt, len(completed))
            styles = ["-"] * len(completed)
        top = max(p.spectrum.omega[-1] for p in study.completed())
        zoom = False
        if completed:
            peaks = [p.spectrum.omega[p.spectrum.peak()] for p in completed]
            widths = [p.values["fwhm"] for p in completed if _finite(p.values["fwhm"])]
            step = max(p.spectrum.omega[1] - p.spectrum.omega[0] if len(p.spectrum.omega) > 1 else 0.0
                       for p in completed)
            half = 3.0 * max(widths + [0.0]) + 4.0 * step
            low, high = min(peaks) - half, max(peaks) + half
            zoom = (high - low) < 0.5 * top
        # One legend column per 25 points, at most four; beyond 100 points no legend.
        columns = min(4, (len(completed) + 24) // 25)
        shown = len(completed) <= 100
        per_column = 4.0 if columns == 1 else 3.4   # inches of legend, by its font size below
        fig, axes, legend = self._new("Spectra of the free-induction decay of all completed points",
                                      2 if zoom else 1, 1, 11.0 + per_column * columns,
                                      10.0 if zoom else 6.5, per_column * columns / 11.0)
        for ax in axes[:, 0]:
            for p, colour, style in zip(completed, colours, styles):
                s = p.spectrum
                k = s.peak()
                ax.plot(s.omega, s.magnitude, linestyle=style, color=colour, linewidth=1.2,
                        label=p.label(self.scanned) + f"  (point {p.name})")
                ax.plot([s.omega[k]], [s.magnitude[k]], "o", color=colour, markersize=5)
            ax.set_xlabel(FREQUENCY_LABEL)
            ax.set_ylabel("magnitude |F(omega)|  (unnormalised)")
            ax.set_ylim(bottom=0.0)
        axes[0, 0].set_xlim(0.0, top)
        axes[0, 0].set_title("whole written range (dots: the peak of each spectrum)", fontsize=11)
        if unlisted:
            axes[0, 0].text(0.01, 0.98, "no finite magnitude, not drawn: " + " ".join(p.name for p in unlisted[:12])
                            + (" ..." if len(unlisted) > 12 else ""), transform=axes[0, 0].transAxes, fontsize=9,
                            color="firebrick", va="top", bbox=NOTE_BOX)
        if zoom:
            axes[1, 0].set_xlim(max(low, 0.0), high)
            axes[1, 0].set_title("close-up of the peaks", fontsize=11)
        handles, texts = axes[0, 0].get_legend_handles_labels()
        if not completed:
            pass
        elif shown:
            legend.legend(handles, texts, loc="upper left", fontsize=9 if columns == 1 else 7.5, ncol=columns,
                          title="points", title_fontsize=10)
        else:
            legend.text(0.0, 1.0, f"{len(completed)} spectra: too many to label;\n"
                        f"colours follow {self.scanned[0]}", va="top", fontsize=10)
        return fig, {KEY_PLOTTED: _names(completed), KEY_FAILED: _names(study.failed())}

    def convergence(self, depth):
        """|value - value of the deepest completed point| against depth (nmax or Jmax),
        one curve per combination of the other scanned parameters."""
        study = self.study
        groups = self._groups(depth)
        d = self.scanned.index(depth)
        colours = _colours(self.plt, len(groups))
        curves = []   # (label, reference point, other completed points, note)
        for label, pts in groups:
            completed = [p for p in pts if p.ok]
            if not completed:
                continue
            reference = max(completed, key=lambda p: p.scan_values[d])
            deepest = max(p.scan_values[d] for p in pts)
            note = "" if reference.scan_values[d] == deepest else \
                f"\n(the deepest point, {depth} = {deepest}, failed)"
            text = f"reference: {depth} = {reference.scan_values[d]}, point {reference.name}{note}"
            curves.append(((label + "\n" if label else "") + text, reference,
                           sorted((p for p in completed if p is not reference), key=lambda p: p.scan_values[d])))
        fig, axes, legend = self._new(f"Convergence in {depth}: change of each observable against the deepest "
                                      f"completed point (largest {depth})", 3, 3, 17.0, 12.0, 0.4)
        plotted = set()
        for ax, name in zip(axes.flat, OBSERVABLES):
            panel_title, unit = OBSERVABLE_LABELS[name]
            positive, zeros = [], []
            for (label, reference, others), colour, marker in zip(curves, colours, itertools.cycle(MARKERS)):
                ref = reference.values[name]
                if not _finite(ref):
                    continue
                pairs = [(p.scan_values[d], abs(p.values[name] - ref), p) for p in others
                         if _finite(p.values[name])]
                if not pairs:
                    continue
                plotted.update(p.number for _, _, p in pairs)
                plotted.add(reference.number)
                ax.plot([x for x, y, _ in pairs if y > 0], [y for x, y, _ in pairs if y > 0], marker=marker,
                        linestyle="-", color=colour, markersize=5, linewidth=1.3, label=label)
                positive += [y for _, y, _ in pairs if y > 0]
                zeros.append(([x for x, y, _ in pairs if y == 0], colour))
                ax.axvline(reference.scan_values[d], color=colour, linestyle=":", linewidth=1.0)
            if positive:
                ax.set_yscale("log")
                low, high = min(positive), max(positive)
                if high < 10.0 * low:   # at least a decade, so that the axis has readable labels
                    pad = math.sqrt(10.0 * low / high)
                    ax.set_ylim(low / pad, high * pad)
            else:
                ax.text(0.5, 0.5, "no change at any point", transform=ax.transAxes, ha="center",
                        va="center", fontsize=10, color="dimgrey")
                ax.set_yticks([])
            transform = ax.get_xaxis_transform()
            if positive and any(xs for xs, _ in zeros):
                for xs, colour in zeros:
                    ax.plot(xs, [0.02] * len(xs), "v", color=colour, markersize=7, transform=transform,
                            clip_on=False)
                ax.text(0.98, 0.98, "triangles: no change",
                        transform=ax.transAxes, fontsize=8, ha="right", va="top", color="dimgrey", bbox=NOTE_BOX)
            _scan_axis(ax, [p.scan_values[d] for p in study.points], False, True)
            ax.set_title(panel_title, fontsize=11, pad=14)   # room for an offset label
            ax.set_xlabel(PARAMETER_LABELS[depth])
            ax.set_ylabel(f"|change of {AXIS_NAMES.get(name, name)}|{unit}")
        handles, texts = [], []
        for ax in axes.flat:
            for h, t in zip(*ax.get_legend_handles_labels()):
                if t not in texts:
                    handles.append(h)
                    texts.append(t)
        if handles:
            legend.legend(handles, texts, loc="upper left", fontsize=9, title="curves", title_fontsize=10)
        metadata = {KEY_PLOTTED: " ".join(f"{n:04d}" for n in sorted(plotted)),
                    KEY_FAILED: _names(study.failed()),
                    KEY_REFERENCES: " ".join(reference.name for _, reference, _ in curves)}
        return fig, metadata


def figure_names(study):
    names = [OBSERVABLES_FIGURE, SPECTRA_FIGURE]
    return names + [f"convergence_{d}.png" for d in CONVERGENCE_PARAMETERS if d in study.scanned]


def write_figures(study, figure_dir):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot as plt

    figures = Figures(study, plt)
    makers = [(OBSERVABLES_FIGURE, figures.observables), (SPECTRA_FIGURE, figures.spectra)]
    makers += [(f"convergence_{d}.png", lambda d=d: figures.convergence(d))
               for d in CONVERGENCE_PARAMETERS if d in study.scanned]
    figure_files.save_figures(plt, figure_dir, makers)


def main(argv):
    folder, status = figure_files.folder_argument(argv, USAGE, lambda text: _say(sys.stderr, text))
    if folder is None:
        return status
    try:
        study = study_files.read_study(folder)
    except run_files.RunFolderError as e:
        for error in e.errors:
            _say(sys.stderr, f"error: {error}")
        _say(sys.stderr, "no figure was written")
        return 1
    except run_files.RunFileError as e:
        _say(sys.stderr, f"error: {e}")
        _say(sys.stderr, "no figure was written")
        return 1
    for p in study.failed():
        print(f"point {p.name} ({p.label(study.scanned)}) is left out of the figures: {p.status}")
    if not study.completed():
        print(f"no point of {folder} completed: no figure to draw")
        return 0
    for p in study.completed():
        if p.diverged:
            _say(sys.stderr, f"warning: point {p.name} ({p.label(study.scanned)}): {p.spectrum.path} has no "
                             "finite magnitude (the run diverged); the point has no finite value in the figures")
    figure_dir = os.path.join(folder, "figures")
    status = figure_files.write_figure_set(lambda text: _say(sys.stderr, text), figure_dir,
                                           lambda where: write_figures(study, where))
    if status:
        return status
    print(f"figures of {folder}: " + " ".join(os.path.join(figure_dir, n) for n in figure_names(study)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
