"""Writes a set of matplotlib figures into a folder, all or none: each is
saved under a temporary name and the set is renamed into place only when
every figure has been drawn and saved."""

import os
import sys
import tempfile

import run_files


def ring_warned(ax, xs, ys):
    """Red rings at (xs, ys): the drawn values of the points whose summary row
    carries warnings."""
    if xs:
        ax.plot(list(xs), list(ys), "o", markersize=13, markerfacecolor="none", markeredgecolor="red",
                markeredgewidth=1.6, zorder=5)


def save_figures(plt, figure_dir, makers, dpi=110):
    """makers: (file name, function returning (figure, PNG text entries)) pairs."""
    os.makedirs(figure_dir, exist_ok=True)
    umask = os.umask(0)
    os.umask(umask)
    temporary = []
    try:
        for name, make in makers:
            fig, metadata = make()
            handle, path = tempfile.mkstemp(prefix=f".{name}.", suffix=".part", dir=figure_dir)
            os.close(handle)
            temporary.append((path, os.path.join(figure_dir, name)))
            fig.savefig(path, format="png", dpi=dpi, metadata=metadata)
            plt.close(fig)
        for path, final in temporary:
            os.chmod(path, 0o666 & ~umask)   # temporary files are created private
            os.replace(path, final)
        temporary = []
    finally:
        for path, _ in temporary:
            try:
                os.unlink(path)
            except OSError:
                pass


def write_figure_set(say, figure_dir, write):
    """Checks that matplotlib can be imported, then calls write(figure_dir).
    Returns the command's exit status: 0 when written, 3 when matplotlib is
    not installed or does not load,
    4 when drawing or writing failed (no figure is in place then, and a
    figure folder made for them is removed again).  say(text) reports on the
    error stream."""
    try:
        import matplotlib  # noqa: F401
    except ModuleNotFoundError as e:
        if e.name != "matplotlib":
            say(f"error: matplotlib could not be loaded by {sys.executable}: {e}")
            return 3
        say(f"error: matplotlib is not installed for {sys.executable}: "
            "install Debian's python3-matplotlib (plots/install_deps.sh does it)")
        return 3
    except (ImportError, MemoryError) as e:   # installed, but it does not load (a low ulimit -v)
        say(f"error: matplotlib could not be loaded by {sys.executable}: {type(e).__name__}: {e}")
        return 3
    existed = os.path.isdir(figure_dir)
    try:
        write(figure_dir)
    except Exception as e:  # the drawing library may raise anything; no figure is in place then
        if not existed:
            try:
                os.rmdir(figure_dir)
            except OSError:
                pass
        what = "cannot write the figures into" if isinstance(e, OSError) else "drawing failed for"
        say(f"error: {what} {figure_dir}: {e}")
        say("no figure was written")
        return 4
    return 0


def draw_study_figures(say, folder, points, drawn, write):
    """The end of a study's figure command: names the points left out (every
    summary row whose status is not ok), then, if any point has something to
    draw (`drawn` not empty), has write(where) draw the figures into a fresh
    FOLDER/figures and return their file names.  Returns the exit status."""
    for p in points:
        if p["status"] != "ok":
            print(f"point {int(p['point']):04d} is left out of the figures: {p['status']}")
    if not drawn:
        print(f"no point of {folder} completed: no figure to draw")
        return 0
    figure_dir = os.path.join(folder, "figures")
    names = []
    status = write_figure_set(say, figure_dir, lambda where: names.extend(write(where)))
    if status:
        return status
    print(f"figures of {folder}: " + " ".join(os.path.join(figure_dir, n) for n in names))
    return 0


def load_and_draw(say, folder, load, drawn_of, write):
    """A study figure command's body after its arguments: load(folder) reads
    the study (a run_files.RunFileError is said, with exit status 1 and no
    figure), then draw_study_figures with the points it read, drawn_of(study)
    and write(where, study).  Returns the exit status."""
    try:
        study = load(folder)
    except run_files.RunFileError as e:
        say(f"error: {e}")
        say("no figure was written")
        return 1
    return draw_study_figures(say, folder, study.points, drawn_of(study), lambda where: write(where, study))


def folder_argument(argv, usage, say):
    """The one folder argument of a figure command: (folder, None), or (None,
    exit status) after printing the usage (-h, --help, a wrong count) or
    saying that the folder does not exist."""
    if len(argv) != 2 or argv[1] in ("-h", "--help"):
        print(usage, file=sys.stderr if len(argv) != 2 else sys.stdout)
        return None, 0 if len(argv) == 2 else 2
    if not os.path.isdir(argv[1]):
        say(f"error: {argv[1]}: no such folder")
        return None, 2
    return argv[1], None
