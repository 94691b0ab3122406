"""Turns a summarized study of an N-level system ([system]) into a PNG figure.

    plot_populations.py STUDY_DIR

reads STUDY_DIR/summary.csv and, for every completed point, its
points/NNNN/populations.dat (a comment line naming the columns, then t and
every rho_mm), checks them, and only then writes into STUDY_DIR/figures/:

    populations.png   the populations of every level against time, one panel
                      per point (the first 16 points where there are more),
                      labelled by the point's scanned values; a point whose
                      result.toml has warnings (a population below -1e-6)
                      gets a red title

Exit status: 0 figure written (or no point completed: nothing to draw); 1 a
file is missing or not laid out as the study command writes it (nothing
written); 2 wrong command line; 3 matplotlib cannot be imported; 4 the
figure could not be written.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figure_files  # noqa: E402
import run_files  # noqa: E402
import study_files  # noqa: E402
import study_headings  # noqa: E402

USAGE = ("usage: plot_populations.sh STUDY_DIR   (writes the populations figure of an N-level study "
         "into STUDY_DIR/figures/)")
MOST_PANELS = 16


def _say(stream, text):
    print(f"plot_populations: {text}", file=stream)


def read_populations(path):
    """(level names, t, populations per level) of a populations.dat."""
    try:
        with open(path) as f:
            lines = f.read().splitlines()
    except FileNotFoundError:
        raise run_files.RunFileError(path, None, "file is missing (the point folder is incomplete)") from None
    except (OSError, UnicodeDecodeError) as e:
        raise run_files.RunFileError(path, None, f"cannot be read: {e}") from None
    if not lines or not lines[0].startswith("# t"):
        raise run_files.RunFileError(path, 1, "does not start with the comment line '# t ...'")
    names = [w for w in lines[0].split() if w.startswith("rho")]
    if not names:
        raise run_files.RunFileError(path, 1, "names no population")
    t, rho = [], [[] for _ in names]
    for line, text in enumerate(lines[1:], start=2):
        fields = text.split()
        if len(fields) != len(names) + 1:
            raise run_files.RunFileError(path, line, f"has {len(fields)} numbers, not {len(names) + 1}")
        try:
            values = [float(x) for x in fields]
        except ValueError:
            raise run_files.RunFileError(path, line, "holds something that is not a number") from None
        if not all(math.isfinite(v) for v in values):
            raise run_files.RunFileError(path, line, "holds a number that is not finite")
        t.append(values[0])
        for m, v in enumerate(values[1:]):
            rho[m].append(v)
    if not t:
        raise run_files.RunFileError(path, None, "has no sample")
    return names, t, rho


def time_unit(path):
    """The unit the comment line gives t in: "fs" or "1/omega0"."""
    with open(path) as f:
        head = f.readline()
    return head[head.find("(") + 1:head.find(")")] if "(" in head else ""


class PopulationStudy:
    def __init__(self, folder):
        self.folder = folder
        scanned, self.points = study_files.read_train_summary(os.path.join(folder, "summary.csv"),
                                                              ("trace_drift",), "an N-level study")
        # The columns before `elements` that are values, not scanned keys.
        self.scanned = [c for c in scanned if not c.startswith("rho_") and c not in ("trace_drift", "absorption_peak")]
        self.records, self.warned = {}, set()
        for p in self.points:
            if p["status"] != "ok":
                continue
            point_dir = os.path.join(folder, "points", f"{int(p['point']):04d}")
            self.records[p["point"]] = read_populations(os.path.join(point_dir, "populations.dat"))
            self.unit = time_unit(os.path.join(point_dir, "populations.dat"))
            result = study_files.read_toml(os.path.join(point_dir, "result.toml"))
            if result.get("warnings"):
                self.warned.add(p["point"])

    def figure(self, plt):
        ok = [p for p in self.points if p["point"] in self.records][:MOST_PANELS]
        columns = min(4, len(ok))
        rows = math.ceil(len(ok) / columns)
        fig, axes = plt.subplots(rows, columns, figsize=(3.6 * columns + 0.6, 2.9 * rows + 1.0), squeeze=False,
                                 sharex=True, sharey=True)
        for ax in axes.flat[len(ok):]:
            ax.set_visible(False)
        for ax, p in zip(axes.flat, ok):
            names, t, rho = self.records[p["point"]]
            for name, values in zip(names, rho):
                ax.plot(t, values, label=name)
            label = ", ".join(f"{n} = {study_headings.g(p[n])}" for n in self.scanned) or f"point {p['point']}"
            ax.set_title(label + ("  (warnings)" if p["point"] in self.warned else ""), fontsize=9,
                         color="red" if p["point"] in self.warned else "black")
            ax.grid(True, alpha=0.3)
        for ax in axes[-1]:
            ax.set_xlabel(f"t ({self.unit})" if self.unit else "t")
        for ax in axes[:, 0]:
            ax.set_ylabel("population")
        axes.flat[0].legend(fontsize=8)
        shown = len(ok)
        total = len(self.records)
        fig.suptitle(f"{study_headings.study_name(self.folder)}: populations of "
                     f"{study_headings.plural(total, 'point')}" + (f" (the first {shown} shown)" if shown < total else ""),
                     fontsize=11)
        fig.tight_layout()
        return fig, {"Title": "populations"}


def write_figures(figure_dir, study):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot as plt

    figure_files.save_figures(plt, figure_dir, [("populations.png", lambda: study.figure(plt))])
    return ["populations.png"]


def main(argv):
    folder, status = figure_files.folder_argument(argv, USAGE, lambda text: _say(sys.stderr, text))
    if folder is None:
        return status
    return figure_files.load_and_draw(lambda text: _say(sys.stderr, text), folder, PopulationStudy,
                                      lambda study: study.records, write_figures)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
