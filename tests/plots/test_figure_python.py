"""The figure commands say why they draw nothing when they have no Python
with matplotlib (plots/find_python.sh and plots/launch.sh):

* under an address-space limit (ulimit -v) too low for the interpreter to
  start: "Python could not start (...)", with the limit;
* under a limit at which it starts but matplotlib does not load:
  "matplotlib could not be loaded by ... (...)";
* with an interpreter that does not have matplotlib: "matplotlib is not
  installed";
* with an interpreter that does not exist: "Python could not start (...)".

Each ends with exit status 3, writes no figure, and only the third says "not
installed".  The limits are found here by trying the interpreter that the
commands use, since they differ from machine to machine.

    test_figure_python.py --plot-command PLOT_RUN_SH --work-dir DIR

Exit status 77 (skipped) when no Python 3 here has matplotlib.
"""

import argparse
import os
import resource
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import heom_files  # noqa: E402
import synthetic_run  # noqa: E402

OPTIONS = None
KIB = 1024


def runs_under(command, limit_kib, env=None):
    """True when command exits 0 under an address-space limit of limit_kib KiB."""
    def apply():
        resource.setrlimit(resource.RLIMIT_AS, (limit_kib * KIB, limit_kib * KIB))
    result = subprocess.run(command, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                            stderr=subprocess.DEVNULL, preexec_fn=apply, env=env, timeout=120)
    return result.returncode == 0


def least_limit(command, low=512, high=4 << 20):
    """The least limit in KiB (to 64 KiB) under which command succeeds, or None
    when it fails even at high."""
    if not runs_under(command, high):
        return None
    while high - low > 64:
        middle = (low + high) // 2
        if runs_under(command, middle):
            high = middle
        else:
            low = middle
    return high


class FigurePython(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        status, cls.python = heom_files.figure_python()
        assert status == 0, cls.python
        # The interpreter that the commands use, and the limits it needs.
        cls.start_limit = least_limit([cls.python, "-c", "pass"])
        cls.load_limit = least_limit([cls.python, "-c", "import matplotlib"])
        # What the commands' shell scripts run besides Python.
        cls.shell_limit = least_limit(["/bin/sh", "-c", "d=$(dirname /a/b); x=$(printf 'a\\n' | sed 's/a/b/' | "
                                       "tail -n 1); [ \"$d$x\" = /ab ]"], low=256)
        print(f"{cls.python}: starts from {cls.start_limit} KiB, loads matplotlib from {cls.load_limit} KiB; "
              f"the shell of the commands runs from {cls.shell_limit} KiB", file=sys.stderr)

    def setUp(self):
        self.folder = tempfile.mkdtemp(prefix="run.", dir=OPTIONS.work_dir)
        synthetic_run.write_run(self.folder)

    def tearDown(self):
        shutil.rmtree(self.folder, ignore_errors=True)

    def plot(self, limit_kib=None, env=None):
        def apply():
            resource.setrlimit(resource.RLIMIT_AS, (limit_kib * KIB, limit_kib * KIB))
        return subprocess.run([OPTIONS.plot_command, self.folder], capture_output=True, text=True, timeout=240,
                              env=env, preexec_fn=apply if limit_kib else None)

    def assert_no_figures(self, result, says, limit_kib=None):
        self.assertEqual(result.returncode, 3, result.stdout + result.stderr)
        self.assertIn(says, result.stderr)
        if limit_kib is not None:
            self.assertIn(f"the address-space limit (ulimit -v) is {limit_kib} KiB", result.stderr)
        self.assertFalse(os.path.exists(os.path.join(self.folder, "figures")), "a figures folder was made")

    def only_this_python(self):
        """The environment in which the commands try only the interpreter measured
        here (others on this machine may need other limits)."""
        return dict(os.environ, HEOM_PLOT_PYTHON=self.python)

    def interpreter(self, name, text):
        path = os.path.join(OPTIONS.work_dir, name)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, os.stat(path).st_mode | stat.S_IXUSR)
        self.addCleanup(os.remove, path)
        return path

    def test_python_that_cannot_start(self):
        if self.start_limit is None or self.shell_limit is None:
            self.fail(f"{self.python} or the shell does not start even at 4 GiB")
        # Between what the shell needs and what Python needs, nearer the shell.
        limit = max(self.shell_limit + 1024, self.start_limit // 2)
        if limit >= self.start_limit or runs_under([self.python, "-c", "pass"], limit):
            self.skipTest(f"no limit here stops {self.python} but not the shell "
                          f"({self.shell_limit} and {self.start_limit} KiB)")
        result = self.plot(limit, env=self.only_this_python())
        self.assert_no_figures(result, "no figures: Python could not start (", limit)
        self.assertNotIn("not installed", result.stderr)

    def test_matplotlib_that_cannot_load(self):
        if self.load_limit is None or self.start_limit is None:
            self.fail(f"{self.python} does not import matplotlib even at 4 GiB")
        limit = (self.start_limit + self.load_limit) // 2
        if not runs_under([self.python, "-c", "import sys"], limit) or \
                runs_under([self.python, "-c", "import matplotlib"], limit):
            self.skipTest(f"no limit here lets {self.python} start but not load matplotlib")
        result = self.plot(limit, env=self.only_this_python())
        self.assert_no_figures(result, f"no figures: matplotlib could not be loaded by {self.python} (", limit)
        self.assertNotIn("not installed", result.stderr)

    def test_python_without_matplotlib(self):
        # The same interpreter without its site packages.
        bare = self.interpreter("bare_python", f'#!/bin/sh\nexec "{self.python}" -I -S "$@"\n')
        if subprocess.run([bare, "-c", "import matplotlib"], capture_output=True).returncode == 0:
            self.skipTest(f"{self.python} finds matplotlib without its site packages")
        result = self.plot(env=dict(os.environ, HEOM_PLOT_PYTHON=bare))
        self.assert_no_figures(result, f"no figures: matplotlib is not installed for Python 3 (tried {bare})")

    def test_python_that_is_not_there(self):
        missing = os.path.join(OPTIONS.work_dir, "no_such_python")
        result = self.plot(env=dict(os.environ, HEOM_PLOT_PYTHON=missing))
        self.assert_no_figures(result, "no figures: Python could not start (")
        self.assertIn(missing, result.stderr)
        self.assertNotIn("not installed", result.stderr)

    def test_without_a_limit_the_figures_are_drawn(self):
        # The same folder draws when nothing stands in the way.
        result = self.plot()
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(os.path.isfile(os.path.join(self.folder, "figures", "spectrum.png")))


def main():
    global OPTIONS
    parser = argparse.ArgumentParser()
    parser.add_argument("--plot-command", required=True)
    parser.add_argument("--work-dir", required=True)
    OPTIONS = parser.parse_args()
    OPTIONS.work_dir = os.path.join(OPTIONS.work_dir, "figure_python")
    os.makedirs(OPTIONS.work_dir, exist_ok=True)
    heom_files.skip_unless_matplotlib()
    tests = unittest.defaultTestLoader.loadTestsFromTestCase(FigurePython)
    outcome = unittest.TextTestRunner(verbosity=2).run(tests)
    if not outcome.wasSuccessful():
        sys.exit(1)
    if outcome.skipped:
        # A case that this machine cannot set up leaves the whole test skipped, with why.
        for test, reason in outcome.skipped:
            print(f"SKIP: {test.id().rsplit('.', 1)[-1]}: {reason}")
        sys.exit(heom_files.SKIP)


if __name__ == "__main__":
    main()
