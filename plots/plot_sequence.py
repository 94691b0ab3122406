"""Turns a summarized study with a pulse sequence of its own into PNG figures.

    plot_sequence.py STUDY_DIR [FID_POINT_DIR]

reads STUDY_DIR/summary.csv and, for every completed point, its
points/NNNN/FID.dat (the last record of the sequence), checks them, and only
then writes into STUDY_DIR/figures/:

    records.png   every point's last record: |rho12| against the time since the
                  record began, labelled by the point's scanned values
    echo.png      (Hahn echo, CPMG, XY-4) echo_magnitude against echo_time, the
                  time from the first pulse to the refocusing instant (2 tau for
                  the Hahn echo, the train's length for CPMG and XY-4), one curve
                  per value of the other scanned columns (e.g. per pulse count);
                  with FID_POINT_DIR, a point of the same parameters run with the
                  sequence fid, its free decay |rho12(t)| underneath
                  (a CPMG scan at one train length, every echo at one time:
                  against the number of pulses, with the free decay at that
                  time as a line)
    fringes.png   (when tau is scanned and the sequence has no echo) rho11_after
                  against tau: the Ramsey fringes

Each heading names the study, its counts, the fixed parameters, the
sequence, the integrator and the points with warnings (ringed in red).

Exit status: 0 figures written (or no point completed: nothing to draw); 1 a
file is missing or not laid out as the study command writes it (nothing
written); 2 wrong command line; 3 matplotlib cannot be imported; 4 the
figures could not be written.
"""

import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import figure_files  # noqa: E402
import run_files  # noqa: E402
import study_files  # noqa: E402
import study_headings  # noqa: E402

USAGE = ("usage: plot_sequence.sh STUDY_DIR [FID_POINT_DIR]   (writes PNG figures of a pulse-sequence "
         "study into STUDY_DIR/figures/)")
SEQUENCE_COLUMNS = ("echo_time", "echo_magnitude", "rho11_after")


def _say(stream, text):
    print(f"plot_sequence: {text}", file=stream)


def read_record(path):
    """(t, |rho12|) of a record in FID.dat's layout (F9.1, 2(F12.6))."""
    layout = [("F", 9, 1), ("F", 12, 6), ("F", 12, 6)]
    t, magnitude = [], []
    for line, record in enumerate(run_files.read_records(path), start=1):
        values = run_files.split_fixed(path, line, record, layout, ("time", "Re rho12", "Im rho12"))
        if any(v is None for v in values):
            raise run_files.RunFileError(path, line, "a value did not fit its field")
        t.append(values[0])
        magnitude.append(math.hypot(values[1], values[2]))
    return t, magnitude


def label(row, names):
    return ", ".join(f"{n} = {row[n]:g}" for n in names) or f"point {row['point']}"


def echo_abscissa(scanned, echoed):
    """What the echo is drawn against: "echo_time", or "pulses" for a scan of the
    number of pulses at one train length (every point's echo at the same time)."""
    if "pulses" in scanned and len(set(p["echo_time"] for p in echoed)) == 1 \
            and len(set(p["pulses"] for p in echoed)) > 1:
        return "pulses"
    return "echo_time"


def _ring(ax, points, x, y):
    """Red rings around the values of the points whose summary row carries warnings."""
    ringed = [p for p in points if p.get("warnings")]
    figure_files.ring_warned(ax, [x(p) for p in ringed], [y(p) for p in ringed])


def figure_makers(plt, heading, scanned, points, records, fid):
    """(file name, function returning (figure, PNG text entries)) of each figure;
    heading(title): the figure's heading."""
    ok = [p for p in points if p["status"] == "ok"]
    entries = {"Points": " ".join(f"{int(p['point']):04d}" for p in ok),
               "Warning points": " ".join(f"{int(p['point']):04d}" for p in ok if p.get("warnings"))}

    def new(title, height=5.0):
        fig, ax = plt.subplots(figsize=(10, height), layout="constrained")
        text = heading(title)
        fig.suptitle(text, fontsize=9)
        return fig, ax, dict(entries, Heading=text)

    def records_figure():
        fig, ax, texts = new("the last record of every point", 6.0)
        for p in ok:
            t, m = records[p["point"]]
            ax.plot(t, m, lw=1.2, label=label(p, scanned) + ("  WARNING" if p.get("warnings") else ""))
        ax.set_xlabel("time since the record began  [1/omega_0]")
        ax.set_ylabel("|rho12|")
        ax.legend(fontsize=8)
        return fig, texts

    def echo_figure():
        echoed = [p for p in ok if p["echo_time"] is not None]
        x_name = echo_abscissa(scanned, echoed)
        if x_name == "pulses":
            at = echoed[0]["echo_time"]
            fig, ax, texts = new(f"echo magnitude against the number of refocusing pulses, at one train length "
                                 f"(echo_time = {at:g})", 6.0)
            if fid is not None:
                k = min(range(len(fid[0])), key=lambda i: abs(fid[0][i] - at))
                ax.axhline(fid[1][k], color="0.6", lw=1.5,
                           label=f"free decay |rho12(t = {fid[0][k]:g})| (sequence fid)")
            ax.set_xlabel("number of refocusing pulses (pulses)")
        else:
            fig, ax, texts = new("echo magnitude against echo time", 6.0)
            if fid is not None:
                ax.plot(fid[0], fid[1], color="0.6", lw=1.5, label="free decay |rho12(t)| (sequence fid)")
            ax.set_xlabel("time from the first pulse to the refocusing instant  [1/omega_0]")
        others = [n for n in scanned if n not in ("tau", x_name)]
        groups = {}
        for p in echoed:
            groups.setdefault(tuple(p[n] for n in others), []).append(p)
        for key, members in sorted(groups.items()):
            members.sort(key=lambda p: p[x_name])
            name = ", ".join(f"{n} = {v:g}" for n, v in zip(others, key)) or "echo"
            ax.plot([p[x_name] for p in members], [p["echo_magnitude"] for p in members], "o-", label=name)
            _ring(ax, members, lambda p: p[x_name], lambda p: p["echo_magnitude"])
        if x_name == "pulses":
            values = sorted(set(p["pulses"] for p in echoed))
            ax.set_xticks(values, [f"{v:g}" for v in values])
        ax.set_ylabel("|rho12| at the refocusing instant")
        ax.legend(fontsize=8)
        texts["X axis"] = x_name
        return fig, texts

    def fringes_figure():
        fig, ax, texts = new("rho11 after the sequence against the delay tau: the fringes")
        members = sorted(ok, key=lambda p: p["tau"])
        ax.plot([p["tau"] for p in members], [p["rho11_after"] for p in members], "o-")
        _ring(ax, members, lambda p: p["tau"], lambda p: p["rho11_after"])
        ax.set_xlabel("tau  [1/omega_0]")
        ax.set_ylabel("rho11 when the last record began")
        return fig, texts

    makers = [("records.png", records_figure)]
    if any(p["echo_time"] is not None for p in ok):
        makers.append(("echo.png", echo_figure))
    elif "tau" in scanned:
        makers.append(("fringes.png", fringes_figure))
    return makers


class SequenceStudy:
    """A pulse-sequence study as its figures read it (RunFileError for a damaged file):
    the summary's rows, each completed point's last record, the free decay of
    fid_dir when given, one point's parameters.toml tables and the adaptive
    points' steps."""

    def __init__(self, folder, fid_dir=None):
        self.folder = folder
        self.scanned, self.points = study_files.read_train_summary(os.path.join(folder, "summary.csv"),
                                                                   SEQUENCE_COLUMNS, "a pulse-sequence study")
        self.records = {p["point"]: read_record(os.path.join(folder, "points", f"{int(p['point']):04d}", "FID.dat"))
                        for p in self.points if p["status"] == "ok"}
        self.fid = read_record(os.path.join(fid_dir, "FID.dat")) if fid_dir is not None else None
        self.tables, self.steps = study_headings.read_train_tables(folder, self.points)

    def makers(self, plt):
        return figure_makers(plt, lambda title: study_headings.train_heading(
            title, self.folder, self.scanned, self.points, self.tables, self.steps),
            self.scanned, self.points, self.records, self.fid)


def write_figures(figure_dir, study):
    import matplotlib
    matplotlib.use("Agg")
    from matplotlib import pyplot as plt

    makers = study.makers(plt)
    figure_files.save_figures(plt, figure_dir, makers)
    return [name for name, _ in makers]


def main(argv):
    if len(argv) not in (2, 3) or argv[1] in ("-h", "--help"):
        print(USAGE, file=sys.stderr if len(argv) not in (2, 3) else sys.stdout)
        return 0 if len(argv) == 2 else 2
    folder = argv[1]
    for d in argv[1:]:
        if not os.path.isdir(d):
            _say(sys.stderr, f"error: {d}: no such folder")
            return 2
    return figure_files.load_and_draw(lambda text: _say(sys.stderr, text), folder, lambda f: SequenceStudy(f, argv[2] if len(argv) == 3 else None),
                                      lambda study: study.records, write_figures)


if __name__ == "__main__":
    sys.exit(main(sys.argv))
