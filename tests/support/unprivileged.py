"""Runs of a command as the unprivileged user 65534, for the tests in which
the operating system itself must refuse an access (it refuses root nothing).

That user can reach only what every user may reach.  A checkout may lie in
a private folder (a home folder of mode 0700), and then neither the build
tree's executables nor anything written in it are within reach.  So nothing
that the user runs or reads is left there: an `unprivileged_folder` is a
fresh folder under a temporary folder that everybody may enter, into which
the executable and the files the user needs are copied, with modes that let
the user read (and, where asked, write) them.
"""
import os
import shutil
import stat
import tempfile

UID = 65534


def reachable(path):
    """True when any user can reach `path`: every folder from / down to it
    (the folder itself included) may be entered by others."""
    path = os.path.realpath(path)
    while True:
        try:
            mode = os.stat(path).st_mode
        except OSError:
            return False
        if stat.S_ISDIR(mode) and not mode & stat.S_IXOTH:
            return False
        parent = os.path.dirname(path)
        if parent == path:
            return True
        path = parent


def scratch_base():
    """A temporary folder that everybody may enter: the user's own (TMPDIR)
    if it is, else one of the system's."""
    for base in (tempfile.gettempdir(), "/tmp", "/var/tmp", "/dev/shm"):
        if os.path.isdir(base) and reachable(base):
            return base
    raise RuntimeError("no temporary folder that the unprivileged user can enter "
                       "(TMPDIR, /tmp, /var/tmp, /dev/shm)")


def command(argv):
    """`argv` run as the unprivileged user, without root's groups."""
    return ["setpriv", f"--reuid={UID}", f"--regid={UID}", "--clear-groups", *argv]


class unprivileged_folder:
    """A fresh folder of mode 0755 that the unprivileged user can reach,
    removed with everything in it when the `with` block ends."""

    def __init__(self, prefix):
        self.path = tempfile.mkdtemp(prefix=prefix, dir=scratch_base())
        os.chmod(self.path, 0o755)
        if not reachable(self.path):
            raise RuntimeError(f"{self.path}: the unprivileged user cannot enter it")

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.remove()
        return False

    def copy(self, source, mode=0o644):
        """A copy of the file `source` in this folder, of mode `mode` (0755
        for an executable); returns its path."""
        target = os.path.join(self.path, os.path.basename(source))
        shutil.copyfile(source, target)
        os.chmod(target, mode)
        return target

    def folder(self, name, mode=0o755):
        """A new subfolder of mode `mode`; returns its path."""
        path = os.path.join(self.path, name)
        os.mkdir(path)
        os.chmod(path, mode)
        return path

    def remove(self):
        # Folders the tests locked (0555) are opened again first.
        for root, dirs, _ in os.walk(self.path):
            for d in dirs:
                p = os.path.join(root, d)
                if not os.path.islink(p):
                    os.chmod(p, 0o755)
        shutil.rmtree(self.path, ignore_errors=True)
