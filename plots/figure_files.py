"""Writes a set of matplotlib figures into a folder, all or none: each is
saved under a temporary name and the set is renamed into place only when
every figure has been drawn and saved."""

import os
import tempfile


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
