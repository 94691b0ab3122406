"""Turns a summarized parameter study into PNG figures.

    plot_study.py STUDY_DIR

reads STUDY_DIR/summary.csv and, for every completed point, its
points/NNNN/parameters.toml and points/NNNN/fft_FID.dat (and
spectrum_resolvent.dat, and an adaptive point's result.toml), checks them, and
only then writes into STUDY_DIR/figures/:

    observables.png         (when a parameter is scanned) every observable of the summary,
                            and equilibrium_distance, against the first scanned parameter; for a grid of several
                            parameters one curve per combination of the others, for a zip
                            scan the others' values written beside the points
    spectra.png             the spectra of all completed points overlaid, labelled by
                            their scanned values (with a close-up of the peaks): the
                            resolvent's (spectrum_resolvent.dat) for a point whose line
                            comes from it, the transform's (fft_FID.dat) otherwise, each
                            marked at the summary's peak
    convergence_nmax.png    (when nmax is scanned) |value - value at the largest nmax| of
    convergence_Jmax.png    every observable against nmax; the same for Jmax

The x axis is logarithmic when the scanned values are all positive and span
more than a factor of ten, or are spaced by a constant factor.  Failed points
are left out of the curves; the figures' titles and the standard output list
them.  The heading says how the points' equilibrium was found (the end of a
relaxation of so many steps, or a direct steady-state solve) and where the
line's peak and width come from, the integrator (the adaptive one's tolerance
and the steps its points took, from their result.toml) and the baths of
[[bath]] points (study_headings.py); the points whose summary row carries
warnings are named under it and ringed in red.  A panel of an observable that
the points' method does not produce (the drift and the distance from the direct
equilibrium of a steady-state point) says "not applicable".  Each figure is
written under a temporary name and renamed into place once all are drawn.
The PNG files carry text entries naming the points that were drawn, the
heading, and each panel's title, notes and y tick labels (for checks by
programs).

Exit status: 0 figures written (or no point completed: nothing to draw); 1 a
file is missing or not laid out as the study command writes it (nothing
written); 2 wrong command line; 3 matplotlib cannot be imported; 4 the
figures could not be written.
"""

import itertools
import math
import os
import re
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figure_files  # noqa: E402
import run_files  # noqa: E402
import study_files  # noqa: E402
import study_headings  # noqa: E402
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
KEY_HEADING = "Heading"              # the figure's heading, its lines separated by line feeds
KEY_WARNED = "Warning points"        # points whose summary row carries warnings, drawn ringed
KEY_LINES = "Spectra from"           # spectra.png: "transform" (fft_FID.dat), "resolvent" or both
KEY_PANEL = "Panel {}"               # per observable panel: lines "title: ...", "points: ...",
#                                      "not applicable: ...", "missing: ...", "y axis: linear|log",
#                                      "y tick labels: a b ..." (as drawn), "y tick offset: ..."

# The panels of observables.png, row by row: the observables, with how far a
# relaxation ended from the direct equilibrium beside the drift.
PANELS = ("rho11", "rho22", "re_rho12", "im_rho12", "rho11_drift", "equilibrium_distance", "peak_omega",
          "peak_magnitude", "fwhm", "decay_time")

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


# observable -> (panel title, unit for the axis label); "{eq}" is replaced by
# how the equilibrium was found (EQUILIBRIUM_WORDS)
OBSERVABLE_LABELS = {
    "rho11": ("rho11, {eq}", ""),
    "rho22": ("rho22, {eq}", ""),
    "re_rho12": ("Re rho12, {eq}", ""),
    "im_rho12": ("Im rho12, {eq}", ""),
    "rho11_drift": ("rho11 drift, last relaxation sample", ""),
    "peak_omega": ("spectrum peak position", "  [omega_0]"),
    "peak_magnitude": ("spectrum peak magnitude", "  (unnormalised)"),
    "fwhm": ("line width (full width at half max.)", "  [omega_0]"),
    "decay_time": ("1/e decay time of |rho12|", "  [1/omega_0]"),
    "equilibrium_distance": ("relaxation's distance from the direct equilibrium", ""),
}
EQUILIBRIUM_WORDS = {"relaxation": "end of the relaxation", "steady-state": "steady-state solve",
                     None: "at equilibrium"}   # None: the points differ
# Why a relaxation-only observable has no value at a steady-state point.
NOT_APPLICABLE = "the equilibrium is a direct steady-state solve, with no relaxation"
AXIS_NAMES = {"re_rho12": "Re rho12", "im_rho12": "Im rho12", "peak_omega": "omega_peak",
              "peak_magnitude": "|F|_peak", "decay_time": "t_1/e",
              "equilibrium_distance": "max |change of rho|"}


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
    # The same range in every panel, with or without points drawn: the values and a margin.
    ends = [math.log(v) for v in (distinct[0], distinct[-1])] if log else [distinct[0], distinct[-1]]
    margin = 0.05 * (ends[1] - ends[0]) if ends[1] > ends[0] else (0.5 if log else 0.5 * max(abs(ends[0]), 1.0))
    low, high = ends[0] - margin, ends[1] + margin
    ax.set_xlim(*((math.exp(low), math.exp(high)) if log else (low, high)))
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


def _ring(ax, points, xs, ys):
    """Red rings around the drawn values of the points with warnings."""
    ringed = [(x, y) for p, x, y in zip(points, xs, ys) if p.warnings]
    figure_files.ring_warned(ax, [x for x, _ in ringed], [y for _, y in ringed])


def _names(points):
    return " ".join(p.name for p in points)


def _listed(points, most=8):
    return " ".join(p.name for p in points[:most]) + (" ..." if len(points) > most else "")


def _not_applicable(point, name):
    """True for an observable that the point's method does not produce: the drift and
    the distance from the direct equilibrium of a point whose equilibrium is a
    steady-state solve."""
    return name in study_files.RELAXATION_ONLY and point.equilibrium == "steady-state"


# The spectra figure's title and y label, by where the points' lines come from.
SPECTRUM_SOURCES = {
    "": ("", "magnitude |F(omega)|  (unnormalised)"),
    "transform": ("", "magnitude |F(omega)|  (unnormalised)"),
    "resolvent": (",\nfrom the resolvent (spectrum_resolvent.dat), where the summary's peak and width come from",
                  "|F(omega)| of the resolvent  [1/omega_0]"),
    "resolvent transform": (": the resolvent's lines (spectrum_resolvent.dat) and the transform's (fft_FID.dat)",
                            "|F(omega)|, of the resolvent or of the transform"),
}


def _peak(point, line):
    """(angular frequency, magnitude) of the summary's peak of a point, which is the
    largest magnitude of its line (read_study checks it), or of the line itself where
    the summary has none."""
    omega, magnitude = point.values["peak_omega"], point.values["peak_magnitude"]
    if _finite(omega) and _finite(magnitude):
        return omega, magnitude
    k = line.peak()
    return line.omega[k], line.magnitude[k]


def log_y_axis(ax, low, high):
    """A logarithmic y axis for positive values from low to high with at least two
    labelled ticks: an axis spanning less than a decade is widened to one about the
    values, and up to two decades are ticked, and labelled, at 1, 2 and 5 times the
    powers of ten (the default labels only the powers of ten, which a decade may hold
    one of, or none)."""
    from matplotlib import ticker
    ax.set_yscale("log")
    if high < 10.0 * low:
        pad = math.sqrt(10.0 * low / high)
        low, high = low / pad, high * pad
        ax.set_ylim(low, high)
    if high <= 100.0 * low * (1.0 + 1e-9):
        ax.yaxis.set_major_locator(ticker.LogLocator(base=10.0, subs=(1.0, 2.0, 5.0), numticks=12))
        ax.yaxis.set_major_formatter(ticker.LogFormatterSciNotation(labelOnlyBase=False,
                                                                    minor_thresholds=(math.inf, math.inf)))
        ax.yaxis.set_minor_formatter(ticker.NullFormatter())


def _plain(label):
    """A tick label without mathtext markup, in Latin-1 (for a PNG text entry)."""
    text = re.sub(r"\\mathdefault|[${}]", "", label).replace("\\times", "x").replace("\u2212", "-")
    return text.encode("latin-1", "replace").decode("latin-1")


def y_tick_labels(ax):
    """The labels of the y ticks inside the axis's view, as drawn (call after drawing)."""
    low, high = sorted(ax.get_ylim())
    labels = []
    for axis_ticks, formatter in ((ax.yaxis.get_majorticklocs(), ax.yaxis.get_major_formatter()),
                                  (ax.yaxis.get_minorticklocs(), ax.yaxis.get_minor_formatter())):
        locations = [t for t in axis_ticks if low <= t <= high]
        formatter.set_locs(list(axis_ticks))
        labels += [(t, _plain(formatter(t))) for t in locations]
    return [text for _, text in sorted(labels) if text.strip()]


class Panel:
    """What one observable's panel shows, for its PNG text entry."""

    def __init__(self, name, ax, title):
        self.name = name
        self.ax = ax
        self.title = title
        self.points = set()
        self.not_applicable = ""   # grey note: the points' method gives no such value
        self.missing = ""          # red note: points that should have a value and have none

    def entry(self):
        lines = [f"title: {self.title}", "points: " + " ".join(f"{n:04d}" for n in sorted(self.points))]
        if self.not_applicable:
            lines.append(f"not applicable: {self.not_applicable}")
        if self.missing:
            lines.append(f"missing: {self.missing}")
        lines.append(f"y axis: {self.ax.get_yscale()}")
        lines.append("y tick labels: " + " ".join(y_tick_labels(self.ax)))
        offset = getattr(self.ax.yaxis.get_major_formatter(), "get_offset", lambda: "")()
        if offset:
            lines.append(f"y tick offset: {_plain(offset)}")   # the labels are relative to it
        return "\n".join(lines)


def _method(point):
    """How a point's equilibrium, decay and line were computed, from its parameters.toml
    (the steps an adaptive point took are counted on a line of their own)."""
    r = point.run
    equilibrium = study_headings.equilibrium_words(r, point.parameters)
    decay = study_headings.run_lengths(r, point.parameters)[1]
    omega = r.get("spectrum_omega")
    if not point.resolvent:
        line = "peak and width from the transform of the decay"
    elif isinstance(omega, dict) and all(k in omega for k in ("start", "stop", "count")):
        line = (f"peak and width from the resolvent at {omega['count']} angular frequencies, "
                f"{_g(omega['start'])} to {_g(omega['stop'])}")
    else:
        line = "peak and width from the resolvent"
    return f"{equilibrium}; {decay}; {line}"


def _integrator_lines(completed):
    """The integrators the points used: the fixed step, or the adaptive one with its
    tolerance and the steps the points took."""
    kinds = {}
    for p in completed:
        kinds.setdefault((p.run.get("integrator"), p.run.get("tolerance")), []).append(p)
    return ["integrator: " + study_headings.integrator_words(pts[0].run, [p.steps for p in pts if p.steps])
            + ("" if len(kinds) == 1 else f" ({study_headings.plural(len(pts), 'point')})") for pts in kinds.values()]


class Figures:
    def __init__(self, study, plt):
        self.study = study
        self.plt = plt
        self.scanned = study.scanned
        completed, failed = study.completed(), study.failed()
        title = os.path.basename(os.path.normpath(study.folder)) or study.folder
        diverged = [p for p in completed if _no_finite_value(p)]
        incomplete = [p for p in failed if p.incomplete]
        failed = [p for p in failed if not p.incomplete]
        self.header = (f"study {title}: {study_headings.plural(len(study.points), 'point')}, {len(completed)} completed"
                       + (f" ({len(diverged)} without any finite value)" if diverged else "")
                       + (f", {len(failed)} failed" if failed else "")
                       + (f", {len(incomplete)} incomplete" if incomplete else ""))
        methods = set(p.equilibrium for p in completed)
        self.equilibrium = methods.pop() if len(methods) == 1 else None
        self.fixed = self._fixed_lines(completed)
        self.footer = []
        for what, pts in (("failed points, left out", failed), ("incomplete points, left out", incomplete),
                          ("no finite value (the run diverged)", diverged)):
            if pts:
                listed = ", ".join(f"{p.name} ({p.label(self.scanned)})" for p in pts[:5])
                more = f" and {len(pts) - 5} more" if len(pts) > 5 else ""
                self.footer.append(f"{what}: {listed}{more}")
        self.diverged = set(p.number for p in diverged)
        self.warned = [p for p in study.points if p.warnings]
        self.warning_lines = study_headings.warning_lines(
            [(p.name, p.label(self.scanned), p.warnings) for p in self.warned])

    def _fixed_lines(self, completed):
        """The parameters that the study does not scan, from a point's parameters.toml, and
        how the points were computed."""
        lines = []
        first = completed[0]
        fixed = study_headings.fixed_line(first.parameters, self.scanned, first.baths)
        if fixed:
            lines.append(fixed)
        lines += study_headings.bath_lines(first.baths, self.scanned)
        methods = []
        for p in completed:
            if _method(p) not in methods:
                methods.append(_method(p))
        lines += methods
        return lines + _integrator_lines(completed)

    def _title(self, name):
        return OBSERVABLE_LABELS[name][0].format(eq=EQUILIBRIUM_WORDS[self.equilibrium])

    def _new(self, title, rows, cols, width, height, legend_width=0.0, panels=None):
        """A figure of rows x cols panels and, when legend_width > 0, a column of that
        relative width on the right for the legend.  With panels (a count below
        rows x cols) only that many are drawn, row by row, and the legend takes the
        free cells of the last row instead of a column of its own.  Returns the figure,
        the panels in reading order and the legend's axes (None without a legend)."""
        count = rows * cols if panels is None else panels
        self.heading = "\n".join([title, self.header] + self.fixed + self.warning_lines)
        height += 0.2 * max(0, self.heading.count("\n") - 4)   # room for a long heading
        names = [[f"{r * cols + c}" if r * cols + c < count else "legend" for c in range(cols)]
                 + (["legend"] if legend_width and panels is None else []) for r in range(rows)]
        ratios = [1.0] * cols + ([legend_width] if legend_width and panels is None else [])
        fig, named = self.plt.subplot_mosaic(names, figsize=(width, height), layout="constrained",
                                             gridspec_kw={"width_ratios": ratios})
        axes = [named[f"{i}"] for i in range(count)]
        legend = named.get("legend")
        if legend is not None:
            legend.axis("off")
        fig.suptitle(self.heading, fontsize=12)
        if self.footer:
            fig.supxlabel("\n".join(self.footer), fontsize=10, color="firebrick")
        for ax in axes:
            ax.grid(True, alpha=0.3)
        return fig, axes, legend

    def _metadata(self, fig, panels, entries):
        """The PNG text entries of a figure: entries, its heading and each panel (drawn
        first, so that the tick labels are those of the saved figure)."""
        fig.canvas.draw()
        entries = dict(entries)
        entries[KEY_HEADING] = self.heading
        entries[KEY_WARNED] = _names(self.warned)
        for panel in panels:
            entries[KEY_PANEL.format(panel.name)] = panel.entry()
        return entries

    def _notes(self, panel, not_applicable, not_reached, no_value):
        """Writes a panel's notes: grey for points whose method has no such value (across
        the panel when no point has one), red for points that should have one."""
        ax = panel.ax
        if not_applicable and not panel.points:
            panel.not_applicable = NOT_APPLICABLE
            ax.text(0.5, 0.5, "not applicable:\n" + NOT_APPLICABLE.replace(", with", ",\nwith"),
                    transform=ax.transAxes, ha="center", va="center", fontsize=10, color="dimgrey")
            ax.set_yticks([])
        elif not_applicable:
            panel.not_applicable = "steady-state solve, no relaxation: " + _listed(not_applicable)
            ax.text(0.98, 0.98, "not applicable (" + panel.not_applicable + ")", transform=ax.transAxes,
                    fontsize=8, ha="right", va="top", color="dimgrey", bbox=NOTE_BOX)
        notes = []
        for what, pts in (("not reached within the written range", not_reached), ("no finite value", no_value)):
            if pts:
                notes.append(f"{what}: " + _listed(pts))
        if notes:
            panel.missing = "; ".join(notes)
            ax.text(0.02, 0.02, "\n".join(notes), transform=ax.transAxes, fontsize=8, color="firebrick",
                    va="bottom", bbox=NOTE_BOX)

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
        # Ten panels in four rows of three; a legend takes the two free cells of the last row.
        fig, axes, legend = self._new(title, 4, 3, 15.0, 15.5, panels=len(PANELS))
        panels = []
        for ax, name in zip(axes, PANELS):
            panel = Panel(name, ax, self._title(name))
            panels.append(panel)
            unit = OBSERVABLE_LABELS[name][1]
            empty, not_applicable, values = [], [], []
            for (label, pts), colour, marker in zip(groups, colours, itertools.cycle(MARKERS)):
                pts = sorted((p for p in pts if p.ok), key=lambda p: (p.scan_values[x_index], p.number))
                shown = [p for p in pts if _finite(p.values[name])]
                not_applicable += [p for p in pts if not _finite(p.values[name]) and _not_applicable(p, name)]
                empty += [p for p in pts if not _finite(p.values[name]) and p.number not in self.diverged
                          and not _not_applicable(p, name)]
                panel.points.update(p.number for p in shown)
                values += [p.values[name] for p in shown]
                ax.plot([p.scan_values[x_index] for p in shown], [p.values[name] for p in shown],
                        marker=marker, linestyle="-", color=colour, markersize=5, linewidth=1.3,
                        label=label or None)
                _ring(ax, shown, [p.scan_values[x_index] for p in shown], [p.values[name] for p in shown])
                if annotate:
                    for p in shown:
                        ax.annotate(p.label(self.scanned, skip=(x_name,)), (p.scan_values[x_index], p.values[name]),
                                    xytext=(4, 4), textcoords="offset points", fontsize=7, color="dimgrey")
            not_reached = [p for p in empty if p.values[name] is None and name in study_files.NOT_REACHED
                           and not p.diverged]
            self._notes(panel, sorted(not_applicable, key=lambda p: p.number), not_reached,
                        [p for p in empty if p not in not_reached])
            if name in study_files.CHECKS and values and min(values) > 0.0 and max(values) > 100.0 * min(values):
                log_y_axis(ax, min(values), max(values))   # a distance spanning orders of magnitude
            _scan_axis(ax, [p.scan_values[x_index] for p in study.points], log_x,
                       study_files.is_integer_parameter(x_name))
            ax.set_title(panel.title, fontsize=11, pad=14)   # room for an offset label
            ax.set_xlabel(parameter_label(x_name))
            ax.set_ylabel(AXIS_NAMES.get(name, name) + unit)
        if labels:
            handles, texts = axes[0].get_legend_handles_labels()
            legend.legend(handles, texts, loc="center", fontsize=11, title="curves", title_fontsize=12,
                          ncol=1 if len(labels) <= 12 else 2)
        plotted = set().union(*(p.points for p in panels))
        metadata = {KEY_PLOTTED: " ".join(f"{n:04d}" for n in sorted(plotted)),
                    KEY_FAILED: _names(study.failed()),
                    KEY_X_AXIS: f"{x_name} {'log' if log_x else 'linear'}",
                    KEY_CURVES: " | ".join(labels) if labels else ("zip" if annotate else "single")}
        return fig, self._metadata(fig, panels, metadata)

    def spectra(self):
        study = self.study
        # A point's line is drawn from where its summary took it: the resolvent's
        # spectrum_resolvent.dat, or the transform of the decay (fft_FID.dat).
        completed = [p for p in study.completed() if p.resolvent or not p.diverged]
        # Spectra without a finite magnitude of points that the footer does not list already.
        unlisted = [p for p in study.completed() if p.diverged and not p.resolvent and p.number not in self.diverged]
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
        lines = {p.number: p.line_spectrum if p.resolvent else p.spectrum for p in study.completed()}
        sources = sorted(set("resolvent" if p.resolvent else "transform" for p in completed))
        top = max(lines[p.number].omega[-1] for p in study.completed())
        zoom = False
        if completed:
            peaks = [_peak(p, lines[p.number])[0] for p in completed]
            widths = [p.values["fwhm"] for p in completed if _finite(p.values["fwhm"])]
            step = max(lines[p.number].omega[1] - lines[p.number].omega[0] if len(lines[p.number].omega) > 1
                       else 0.0 for p in completed)
            half = 3.0 * max(widths + [0.0]) + 4.0 * step
            low, high = min(peaks) - half, max(peaks) + half
            zoom = (high - low) < 0.5 * top
        # One legend column per 25 points, at most four; beyond 100 points no legend.
        columns = min(4, (len(completed) + 24) // 25)
        shown = len(completed) <= 100
        per_column = 4.0 if columns == 1 else 3.4   # inches of legend, by its font size below
        fig, axes, legend = self._new("Spectra of the free-induction decay of all completed points"
                                      + SPECTRUM_SOURCES[" ".join(sources)][0],
                                      2 if zoom else 1, 1, 11.0 + per_column * columns,
                                      10.0 if zoom else 6.5, per_column * columns / 11.0)
        for ax in axes:
            for p, colour, style in zip(completed, colours, styles):
                s = lines[p.number]
                peak = _peak(p, s)
                ax.plot(s.omega, s.magnitude, linestyle=style, color=colour, linewidth=1.2,
                        label=p.label(self.scanned) + f"  (point {p.name})" + ("  WARNING" if p.warnings else ""))
                ax.plot([peak[0]], [peak[1]], "o", color=colour, markersize=5, gid=f"peak {p.name}")
                _ring(ax, [p], [peak[0]], [peak[1]])
            ax.set_xlabel(FREQUENCY_LABEL)
            ax.set_ylabel(SPECTRUM_SOURCES[" ".join(sources)][1])
            ax.set_ylim(bottom=0.0)
        # The resolvent's lines start where its angular frequencies do; the transform's at zero.
        starts = [lines[p.number].omega[0] for p in completed if p.resolvent]
        axes[0].set_xlim(min(starts) if completed and len(starts) == len(completed) else 0.0, top)
        axes[0].set_title("whole written range (dots: the peak of each spectrum)", fontsize=11)
        if unlisted:
            axes[0].text(0.01, 0.98, "no finite magnitude, not drawn: " + " ".join(p.name for p in unlisted[:12])
                            + (" ..." if len(unlisted) > 12 else ""), transform=axes[0].transAxes, fontsize=9,
                            color="firebrick", va="top", bbox=NOTE_BOX)
        if zoom:
            axes[1].set_xlim(max(low, 0.0), high)
            axes[1].set_title("close-up of the peaks", fontsize=11)
        handles, texts = axes[0].get_legend_handles_labels()
        if not completed:
            pass
        elif shown:
            legend.legend(handles, texts, loc="upper left", fontsize=9 if columns == 1 else 7.5, ncol=columns,
                          title="points", title_fontsize=10)
        else:
            legend.text(0.0, 1.0, f"{len(completed)} spectra: too many to label;\n"
                        f"colours follow {self.scanned[0]}", va="top", fontsize=10)
        return fig, self._metadata(fig, [], {KEY_PLOTTED: _names(completed), KEY_FAILED: _names(study.failed()),
                                             KEY_LINES: " and ".join(sources)})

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
        panels = []
        for ax, name in zip(axes, OBSERVABLES):
            panel = Panel(name, ax, self._title(name))
            panels.append(panel)
            unit = OBSERVABLE_LABELS[name][1]
            positive, zeros = [], []
            not_applicable = sorted((p for p in study.completed() if _not_applicable(p, name)
                                     and not _finite(p.values[name])), key=lambda p: p.number)
            for (label, reference, others), colour, marker in zip(curves, colours, itertools.cycle(MARKERS)):
                ref = reference.values[name]
                if not _finite(ref):
                    continue
                pairs = [(p.scan_values[d], abs(p.values[name] - ref), p) for p in others
                         if _finite(p.values[name])]
                if not pairs:
                    continue
                panel.points.update(p.number for _, _, p in pairs)
                panel.points.add(reference.number)
                ax.plot([x for x, y, _ in pairs if y > 0], [y for x, y, _ in pairs if y > 0], marker=marker,
                        linestyle="-", color=colour, markersize=5, linewidth=1.3, label=label)
                _ring(ax, [p for _, y, p in pairs if y > 0], [x for x, y, _ in pairs if y > 0],
                      [y for x, y, _ in pairs if y > 0])
                positive += [y for _, y, _ in pairs if y > 0]
                zeros.append(([x for x, y, _ in pairs if y == 0], colour))
                ax.axvline(reference.scan_values[d], color=colour, linestyle=":", linewidth=1.0)
            if positive:
                log_y_axis(ax, min(positive), max(positive))
            elif panel.points:
                ax.text(0.5, 0.5, "no change at any point", transform=ax.transAxes, ha="center",
                        va="center", fontsize=10, color="dimgrey")
                ax.set_yticks([])
            self._notes(panel, not_applicable, [], [])
            if not panel.points and not not_applicable:
                ax.set_yticks([])
            transform = ax.get_xaxis_transform()
            if positive and any(xs for xs, _ in zeros):
                for xs, colour in zeros:
                    ax.plot(xs, [0.02] * len(xs), "v", color=colour, markersize=7, transform=transform,
                            clip_on=False)
                ax.text(0.98, 0.98, "triangles: no change",
                        transform=ax.transAxes, fontsize=8, ha="right", va="top", color="dimgrey", bbox=NOTE_BOX)
            _scan_axis(ax, [p.scan_values[d] for p in study.points], False, True)
            ax.set_title(panel.title, fontsize=11, pad=14)   # room for an offset label
            ax.set_xlabel(PARAMETER_LABELS[depth])
            ax.set_ylabel(f"|change of {AXIS_NAMES.get(name, name)}|{unit}")
        handles, texts = [], []
        for ax in axes:
            for h, t in zip(*ax.get_legend_handles_labels()):
                if t not in texts:
                    handles.append(h)
                    texts.append(t)
        if handles:
            legend.legend(handles, texts, loc="upper left", fontsize=9, title="curves", title_fontsize=10)
        plotted = set().union(*(p.points for p in panels))
        metadata = {KEY_PLOTTED: " ".join(f"{n:04d}" for n in sorted(plotted)),
                    KEY_FAILED: _names(study.failed()),
                    KEY_REFERENCES: " ".join(reference.name for _, reference, _ in curves)}
        return fig, self._metadata(fig, panels, metadata)


def figure_names(study):
    # A study of one point without [scan] has nothing to draw observables against.
    names = [OBSERVABLES_FIGURE, SPECTRA_FIGURE] if study.scanned else [SPECTRA_FIGURE]
    return names + [f"convergence_{d}.png" for d in CONVERGENCE_PARAMETERS if d in study.scanned]


def write_figures(study, figure_dir):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot as plt

    figures = Figures(study, plt)
    makers = [(OBSERVABLES_FIGURE, figures.observables)] if study.scanned else []
    makers += [(SPECTRA_FIGURE, figures.spectra)]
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
            what = ("the line's peak and width are those of its resolvent spectrum" if p.resolvent
                    else "the point has no finite value in the figures")
            _say(sys.stderr, f"warning: point {p.name} ({p.label(study.scanned)}): {p.spectrum.path} has no "
                             f"finite magnitude (the run diverged); {what}")
    figure_dir = os.path.join(folder, "figures")
    status = figure_files.write_figure_set(lambda text: _say(sys.stderr, text), figure_dir,
                                           lambda where: write_figures(study, where))
    if status:
        return status
    print(f"figures of {folder}: " + " ".join(os.path.join(figure_dir, n) for n in figure_names(study)))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
