"""Turns a summarized study of two-dimensional spectra into PNG figures.

    plot_two_d.py STUDY_DIR

reads STUDY_DIR/summary.csv and, for every completed point, its
points/NNNN/spectrum_2d_{absorptive,rephasing,nonrephasing}.dat and the
omega_0 of its parameters.toml, checks them, and only then writes into
STUDY_DIR/figures/:

    two_d_NNNN.png   the point's absorptive, rephasing and non-rephasing
                     spectra (real parts) as heat maps with contour lines and
                     the diagonal omega1 = omega3, axes in units of omega_0,
                     around the peak, colour bars of Re S (unnormalised)
    widths.png       the full widths at half maximum of the absorptive peak
                     along the diagonal and across it (the anti-diagonal),
                     and their ratio, against t2, one curve per value of the
                     other scanned columns: the bath's memory fading with
                     the waiting time

Each heading names the study, its counts, the fixed parameters, the
sequence, the integrator and the points with warnings (ringed in red in
widths.png).

Exit status: 0 figures written (or no point completed); 1 a file is missing
or not laid out as the study command writes it (nothing written); 2 wrong
command line; 3 matplotlib cannot be imported; 4 the figures could not be
written.
"""

import math
import os
import sys
import tomllib

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figure_files  # noqa: E402
import run_files  # noqa: E402
import study_files  # noqa: E402
import study_headings  # noqa: E402

USAGE = ("usage: plot_two_d.sh STUDY_DIR   (writes PNG figures of a study of two-dimensional spectra "
         "into STUDY_DIR/figures/)")
KINDS = ("absorptive", "rephasing", "nonrephasing")


def _say(stream, text):
    print(f"plot_two_d: {text}", file=stream)


def read_spectrum(path):
    """(omega1 values, omega3 values, Re S as rows of omega1) of a spectrum file."""
    try:
        with open(path, encoding="ascii") as f:
            lines = f.read().split("\n")
    except FileNotFoundError:
        raise run_files.RunFileError(path, None, "file is missing (did the point finish?)") from None
    except (OSError, UnicodeDecodeError) as e:
        raise run_files.RunFileError(path, None, f"cannot be read: {e}") from None
    blocks, block = [], []
    for number, text in enumerate(lines, start=1):
        if text.startswith("#"):
            continue
        if text == "":
            if block:
                blocks.append(block)
            block = []
            continue
        fields = text.split(" ")
        if len(fields) != 4:
            raise run_files.RunFileError(path, number, f"has {len(fields)} fields, not omega1 omega3 Re Im")
        try:
            values = [float(v) for v in fields]
        except ValueError:
            raise run_files.RunFileError(path, number, "holds a field that is not a number") from None
        if not all(math.isfinite(v) for v in values):
            raise run_files.RunFileError(path, number, "holds a value that is not finite")
        block.append(values)
    if block:
        blocks.append(block)
    if len(blocks) < 2 or any(len(b) != len(blocks[0]) for b in blocks):
        raise run_files.RunFileError(path, None, "is not a grid (blocks of equal length, at least two)")
    omega1 = [b[0][0] for b in blocks]
    omega3 = [v[1] for v in blocks[0]]
    for b in blocks:
        if [v[1] for v in b] != omega3 or any(v[0] != b[0][0] for v in b):
            raise run_files.RunFileError(path, None, "is not a grid (the omega3 axis differs between blocks)")
    return omega1, omega3, [[v[2] for v in b] for b in blocks]


def read_omega_0(path):
    try:
        with open(path, "rb") as f:
            return float(tomllib.load(f)["parameters"]["omega_0"])
    except FileNotFoundError:
        raise run_files.RunFileError(path, None, "file is missing") from None
    except (OSError, tomllib.TOMLDecodeError, KeyError, TypeError, ValueError) as e:
        raise run_files.RunFileError(path, None, f"has no omega_0 in [parameters]: {e}") from None


def peak_widths(values):
    """(diagonal, anti-diagonal) full widths at half maximum of the highest
    value, in grid steps along each line (linear interpolation)."""
    n1, n3 = len(values), len(values[0])
    i1, i3 = max(((a, b) for a in range(n1) for b in range(n3)), key=lambda ab: values[ab[0]][ab[1]])
    top = values[i1][i3]

    def along(d3):
        def value(j):
            a, b = i1 + j, i3 + d3 * j
            return values[a][b] if 0 <= a < n1 and 0 <= b < n3 else 0.0
        total = 0.0
        for direction in (1, -1):
            j = 0
            while value(direction * (j + 1)) > top / 2 and j < n1:
                j += 1
            a, b = value(direction * j), value(direction * (j + 1))
            total += j + (a - top / 2) / (a - b)
        return total
    return along(1), along(-1)


def label(row, names):
    return ", ".join(f"{n} = {row[n]:g}" for n in names) or f"point {row['point']}"


COLOUR_BAR_LABEL = "Re S(omega1, omega3)  (unnormalised)"


def figure_makers(plt, heading, scanned, points, spectra):
    """(file name, function returning (figure, PNG text entries)) of each figure;
    heading(title): the figure's heading."""
    ok = [p for p in points if p["status"] == "ok"]
    warned = " ".join(f"{int(p['point']):04d}" for p in ok if p.get("warnings"))
    makers = []

    def heat_maps(p):
        omega_0, grids = spectra[p["point"]]
        fig, axes = plt.subplots(1, 3, figsize=(15, 6.0), layout="constrained")
        bars = []
        for ax, kind in zip(axes, KINDS):
            omega1, omega3, re = grids[kind]
            x = [w / omega_0 for w in omega3]
            y = [w / omega_0 for w in omega1]
            top = max(max(abs(v) for v in row) for row in re) or 1.0
            image = ax.pcolormesh(x, y, re, cmap="RdBu_r", vmin=-top, vmax=top, shading="nearest")
            ax.contour(x, y, re, levels=[top * f for f in (-0.5, -0.25, 0.1, 0.25, 0.5, 0.75, 0.9)],
                       colors="k", linewidths=0.6)
            ax.plot([0.5, 1.5], [0.5, 1.5], color="0.3", lw=0.8, ls="--")
            ax.set_xlim(0.5, 1.5)
            ax.set_ylim(0.5, 1.5)
            ax.set_aspect("equal")
            ax.set_xlabel("omega3 / omega_0")
            ax.set_ylabel("omega1 / omega_0")
            ax.set_title(f"{kind} (Re)")
            bars.append(fig.colorbar(image, ax=ax, shrink=0.8, label=COLOUR_BAR_LABEL))
        name = f"{int(p['point']):04d}"
        text = heading(f"two-dimensional spectra of point {name}: {label(p, scanned)}"
                       + ("  (WARNING: see below)" if p.get("warnings") else ""), only=p)
        fig.suptitle(text, fontsize=9)
        return fig, {"Point": name, "Heading": text, "Colour bars": " | ".join(b.ax.get_ylabel() for b in bars),
                     "Warning points": name if p.get("warnings") else ""}

    for p in ok:
        makers.append((f"two_d_{int(p['point']):04d}.png", lambda p=p: heat_maps(p)))

    if "t2" in scanned:
        def widths_figure():
            others = [n for n in scanned if n != "t2"]
            curves = {}
            for p in ok:
                key = tuple(p[n] for n in others)
                d, a = peak_widths(spectra[p["point"]][1]["absorptive"][2])
                omega1 = spectra[p["point"]][1]["absorptive"][0]
                step = (omega1[1] - omega1[0]) * math.sqrt(2) / spectra[p["point"]][0]
                curves.setdefault(key, []).append((p["t2"], d * step, a * step, bool(p.get("warnings"))))
            fig, (left, right) = plt.subplots(1, 2, figsize=(12, 5.5), layout="constrained")
            for key, values in curves.items():
                values.sort()
                t2 = [v[0] for v in values]
                name = ", ".join(f"{n} = {k:g}" for n, k in zip(others, key)) or "all points"
                line, = left.plot(t2, [v[1] for v in values], "o-", label=f"diagonal, {name}")
                left.plot(t2, [v[2] for v in values], "s--", color=line.get_color(), label=f"anti-diagonal, {name}")
                right.plot(t2, [v[1] / v[2] for v in values], "o-", label=name)
                ringed = [v for v in values if v[3]]
                for ax, ys in ((left, [v[1] for v in ringed]), (left, [v[2] for v in ringed]),
                               (right, [v[1] / v[2] for v in ringed])):
                    figure_files.ring_warned(ax, [v[0] for v in ringed], ys)
            left.set_xlabel("t2  [1/omega_0]")
            left.set_ylabel("FWHM of the absorptive peak  [omega_0]")
            left.legend(fontsize=8)
            right.set_xlabel("t2  [1/omega_0]")
            right.set_ylabel("diagonal / anti-diagonal width")
            right.axhline(1.0, color="0.5", lw=0.8)
            right.legend(fontsize=8)
            text = heading("widths of the absorptive peak along the diagonal and across it, against t2")
            fig.suptitle(text, fontsize=9)
            return fig, {"Points": " ".join(f"{int(p['point']):04d}" for p in ok), "Heading": text,
                         "Warning points": warned}
        makers.append(("widths.png", widths_figure))
    return makers


class TwoDStudy:
    """A study of two-dimensional spectra as its figures read it (RunFileError for a
    damaged file): the summary's rows, each completed point's omega_0 and spectra,
    one point's parameters.toml tables and the adaptive points' steps."""

    def __init__(self, folder):
        self.folder = folder
        self.scanned, self.points = study_files.read_train_summary(os.path.join(folder, "summary.csv"))
        self.spectra = {}
        for p in self.points:
            if p["status"] != "ok":
                continue
            where = os.path.join(folder, "points", f"{int(p['point']):04d}")
            self.spectra[p["point"]] = (read_omega_0(os.path.join(where, "parameters.toml")),
                                        {k: read_spectrum(os.path.join(where, f"spectrum_2d_{k}.dat"))
                                         for k in KINDS})
        self.tables, self.steps = study_headings.read_train_tables(folder, self.points)

    def heading(self, title, only=None):
        """A figure's heading; that of a point's own figure names its warnings only."""
        shown = self.points if only is None else [dict(p, warnings="") if p is not only else p
                                                  for p in self.points]
        return study_headings.train_heading(title, self.folder, self.scanned, shown, self.tables, self.steps)

    def makers(self, plt):
        return figure_makers(plt, self.heading, self.scanned, self.points, self.spectra)


def write_figures(figure_dir, study):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot as plt

    makers = study.makers(plt)
    figure_files.save_figures(plt, figure_dir, makers)
    return [name for name, _ in makers]


def main(argv):
    folder, status = figure_files.folder_argument(argv, USAGE, lambda text: _say(sys.stderr, text))
    if folder is None:
        return status
    return figure_files.load_and_draw(lambda text: _say(sys.stderr, text), folder, TwoDStudy,
                                      lambda study: study.spectra, write_figures)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
