#!/usr/bin/env python3
"""Whole-program tests: run the simulation in a fresh directory and check its
console and its six files, byte for byte against the golden outputs, and for
structure and physics on their own; the program's behaviour when its
output cannot be written; and its refusal of arguments.

  run_test.py full --program PATH --golden DIR [--write-golden] [--keep DIR] [--idle-team]
  run_test.py failures --program PATH
  run_test.py arguments --program PATH
  run_test.py limits --program PATH --golden DIR --limit {memory,processes}

The files are read with the strict readers of the figure commands
(tests/support/heom_files.py), which check every record's layout.

Exit status 77: the test could not run here (its reason on the output).
"""
import argparse
import math
import os
import resource
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import heom_files  # noqa: E402
import unprivileged  # noqa: E402

FILES = list(heom_files.FILE_NAMES)
CONSOLE = "console.txt"
N_REGULAR = 3059
failures = []


def check(condition, message):
    if not condition:
        failures.append(message)
    return condition


def run(program, cwd, as_nobody=False, env=None):
    """Runs the program in `cwd`; as_nobody: as the unprivileged user when
    this is root (program and cwd must then be within that user's reach)."""
    program = os.path.abspath(program)
    command = [program]
    if as_nobody and os.geteuid() == 0:
        command = unprivileged.command([program])
    p = subprocess.run(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, env=env)
    return p.returncode, p.stdout, p.stderr


def idle_team_environment():
    """The environment for a run of the reference integrator on a team of the
    processors that are idle now (at least one), whose waiting threads sleep.

    The reference meets the whole team at a barrier after every right-hand
    side, 804 800 times in a run.  On a machine busy with other work a team
    of every processor waits at each barrier for members that are not
    running: measured beside a load average of 45 on 15 processors, a step
    took 250 ms on 15 spinning threads, 3 ms on 15 sleeping ones and 1.2 ms
    on one thread, against about 0.15 ms idle.  The values do not depend on
    the team."""
    processors = len(os.sched_getaffinity(0))
    busy = os.getloadavg()[0]
    team = max(1, min(processors, int(processors - busy)))
    print(f"reference run on {team} of {processors} processors "
          f"(load average {busy:.1f}), waiting threads sleep", flush=True)
    return dict(os.environ, OMP_NUM_THREADS=str(team), OMP_WAIT_POLICY="PASSIVE")


def strict(read, *args):
    """The value of a strict reader, or None with its message among the failures."""
    try:
        return read(*args)
    except heom_files.RunFolderError as e:
        failures.extend(f"strict reader: {error}" for error in e.errors)
    except heom_files.RunFileError as e:
        failures.append(f"strict reader: {e}")
    return None


def check_structure(console, folder):
    """The console and the six files of a run in folder: every record in the
    program's layout (the strict readers), the console repeating the files, the
    records that are known in advance, and the physics."""
    run = strict(heom_files.read_run, folder)
    con = strict(heom_files.split_records, console, "console")
    if run is None or con is None:
        return
    out = {name: heom_files.read_records(os.path.join(folder, name)) for name in FILES}

    # Parameter report: the same on the console and in output.txt.
    check(con[:13] == out["output.txt"], "console does not begin with the parameter report")
    check(out["output.txt"][11] == " ST (time step) =  1.000000000000000E-002",
          "output.txt: time-step record")
    check(run.parameters["nmax"] == 15 and run.parameters["Jmax"] == 3 and run.parameters["ST"] == 0.01,
          f"output.txt: parameters {run.parameters}")

    # Relaxation trajectory.
    rho11 = out["rho11_0.dat"]
    check(rho11[0] == "      0.0  0.04743  0.95257", f"rho11_0.dat first record {rho11[0]!r}")
    check(out["rho12_0.dat"][0] == heom_files.free_double(0.0) * 3,
          f"rho12_0.dat first record {out['rho12_0.dat'][0]!r}")
    times = run.populations.columns["time"]
    check(times == [100.0 * i for i in range(15)], "rho11_0.dat: times 0, 100, ..., 1400")
    check(run.coherence.columns["time"] == times, "rho12_0.dat: times 0, 100, ..., 1400")

    # A free-form record begins with a blank before its first text.
    start = con.index(" " + "-" * 53)
    check(con[start:start + 3] == [" " + "-" * 53, "    time    rho11    rho22    ...", " " + "-" * 53],
          "relaxation header")
    check(con[start + 3:start + 18] == rho11, "console relaxation samples differ from rho11_0.dat")

    # Equilibrium report: one record per propagated element.
    eq = out["eq.dat"]
    check(run.equilibrium.elements == N_REGULAR + 1, f"eq.dat: {run.equilibrium.elements} element records")
    body = eq[1:-1]
    e0 = con.index(" ----------------  calculated value  -----------------")
    check(con[e0 + 1:e0 + 1 + len(body)] == body and con[e0 + 1 + len(body)] == " " + "-" * 53,
          "console equilibrium report differs from eq.dat")

    # Free-induction decay.
    fid = out["FID.dat"]
    b = e0 + 2 + len(body)
    check(con[b:b + 4] == [" ", " " + "=" * 47, "   FID (pi/2 pulse) calculation started", " " + "=" * 47],
          "decay banner")
    check(con[b + 4:] == fid, "console decay samples differ from FID.dat, or trailing output")

    # Spectrum: frequency column m * d_omega from the single-precision 2 pi.
    d_omega = 6.2831854820251465 / ((512.0 * 0.01) * 100.0)
    check(d_omega == 0.012271846644580364, "d_omega")
    for m, text in enumerate(run.spectrum.omega_text, start=1):
        if not check(text == heom_files.free_double(m * d_omega).strip(), f"fft_FID.dat:{m}: {text!r}"):
            break

    # Physics: relaxation towards the thermal populations, a decaying
    # coherence and a spectral line near the system's frequency.
    p11, p22 = run.populations.columns["rho11"], run.populations.columns["rho22"]
    check(all(a >= b for a, b in zip(p11[2:], p11[3:])) or
          all(a <= b for a, b in zip(p11[2:], p11[3:])), "rho11 not monotonic after t = 200")
    check(abs(p11[-1] - 0.068) < 0.003, f"equilibrium rho11 {p11[-1]}")
    check(all(abs(a + b - 1.0) < 2e-5 for a, b in zip(p11, p22)), "trace")
    mag = [math.hypot(a, b) for a, b in zip(run.fid.columns["Re rho12"], run.fid.columns["Im rho12"])]
    check(sum(mag[:50]) > 3 * sum(mag[-50:]), "the decay signal does not decay")
    peak = run.spectrum.omega[run.spectrum.peak()]
    check(0.8 < peak < 1.25, f"spectral peak at {peak}")
    check(run.hidden_values() == [], f"values the files cannot show: {run.hidden_values()[:5]}")


def compare_golden(console, files, golden):
    for name, data in [(CONSOLE, console)] + [(n, files[n]) for n in FILES]:
        with open(os.path.join(golden, name), "rb") as f:
            expected = f.read()
        if data != expected:
            got, want = data.split(b"\r\n"), expected.split(b"\r\n")
            line = next((i for i, (a, b) in enumerate(zip(got, want)) if a != b),
                        min(len(got), len(want)))
            failures.append(f"{name} differs from the golden file at line {line + 1}")


def full(args):
    if args.keep:
        # The run's folder is kept for the tests that read a real run's files.
        shutil.rmtree(args.keep, ignore_errors=True)
        os.makedirs(args.keep)
        work = args.keep
    else:
        work = tempfile.mkdtemp(prefix="heom_run_")
    try:
        # Stale files of an earlier run must be replaced, not extended.
        with open(os.path.join(work, "rho11_0.dat"), "w") as f:
            f.write("".join(f"old line {i}\n" for i in range(100)))
        rc, console, err = run(args.program, work,
                               env=idle_team_environment() if args.idle_team else None)
        check(rc == 0, f"exit status {rc}")
        check(err == b"", f"error stream: {err[:300]!r}")
        files = {}
        for name in FILES:
            with open(os.path.join(work, name), "rb") as f:
                files[name] = f.read()
        if args.write_golden:
            os.makedirs(args.golden, exist_ok=True)
            with open(os.path.join(args.golden, CONSOLE), "wb") as f:
                f.write(console)
            for name in FILES:
                shutil.copy(os.path.join(work, name), os.path.join(args.golden, name))
        check_structure(console, work)
        if not args.write_golden:
            compare_golden(console, files, args.golden)
    finally:
        if not args.keep:
            shutil.rmtree(work)


SKIP = 77
STACK_BYTES = 8 << 20


def run_limited(program, cwd, limits, as_nobody):
    """Runs the program under resource limits and samples how many threads it
    has, until it ends.  Returns (status, console, error stream, peak
    threads)."""
    command = [os.path.abspath(program)]
    if as_nobody:
        command = unprivileged.command(command)

    def apply_limits():
        # Threads created with default attributes get stacks of this size.
        resource.setrlimit(resource.RLIMIT_STACK, (STACK_BYTES, STACK_BYTES))
        for which, value in limits:
            resource.setrlimit(which, (value, value))

    with tempfile.TemporaryFile() as out, tempfile.TemporaryFile() as err:
        p = subprocess.Popen(command, cwd=cwd, stdin=subprocess.DEVNULL, stdout=out, stderr=err,
                             preexec_fn=apply_limits)
        peak = 0
        status = f"/proc/{p.pid}/status"
        while p.poll() is None:
            try:
                with open(status) as f:
                    for line in f:
                        if line.startswith("Threads:"):
                            peak = max(peak, int(line.split()[1]))
            except (OSError, ValueError):
                pass
            time.sleep(0.002)
        out.seek(0)
        err.seek(0)
        return p.returncode, out.read(), err.read(), peak


def limits_mode(args):
    """A whole run where threads are scarce: it must complete with the golden
    bytes, on as many threads as it can have."""
    cpus = len(os.sched_getaffinity(0))
    if args.limit == "memory":
        # Room for the program and its states, and for about two thread
        # stacks, but not for a team on every core.
        limits = [(resource.RLIMIT_AS, 30000 * 1024)]
        as_nobody = False
        what = "a virtual-memory limit of 30000 KiB"
    else:
        # Counted over all processes and threads of the user, whom the
        # limit binds only when it is not root.
        limits = [(resource.RLIMIT_NPROC, 5)]
        as_nobody = os.geteuid() == 0
        what = "a limit of 5 processes" + (" as user 65534" if as_nobody else "")
        if as_nobody and shutil.which("setpriv") is None:
            print("SKIP: a process limit does not bind root, and setpriv is missing")
            sys.exit(SKIP)
    # The unprivileged user reaches neither a build tree in a private folder
    # nor a temporary folder of root's: the program and the run's folder
    # are in a folder of their own.
    scratch = unprivileged.unprivileged_folder("heom_limit_")
    try:
        program = scratch.copy(args.program, 0o755) if as_nobody else args.program
        work = scratch.folder("run", 0o777)
        rc, console, err, peak = run_limited(program, work, limits, as_nobody)
        check(rc == 0, f"{what}: exit status {rc}")
        check(err == b"", f"{what}: error stream: {err[:300]!r}")
        files = {}
        for name in FILES:
            path = os.path.join(work, name)
            if check(os.path.exists(path), f"{what}: {name} missing"):
                with open(path, "rb") as f:
                    files[name] = f.read()
        if len(files) == len(FILES):
            check_structure(console, work)
            compare_golden(console, files, args.golden)
    finally:
        scratch.remove()
    print(f"{what}: at most {peak} threads on {cpus} processors")
    if not failures and peak >= cpus:
        print(f"SKIP: {what} left room for a thread on every processor here")
        sys.exit(SKIP)


def failures_mode(args):
    # A directory in which nothing may be created: the first open, that of
    # output.txt on unit 50, ends the run with exit status 9.  When this is
    # root, the unprivileged user runs a copy of the program in a folder
    # within its reach, whatever the permissions of the build tree's folders.
    scratch = unprivileged.unprivileged_folder("heom_fail_")
    work = scratch.path
    try:
        program = scratch.copy(args.program, 0o755)
        locked = scratch.folder("locked", 0o555 if os.geteuid() != 0 else 0o755)
        rc, out, err = run(program, locked, as_nobody=True)
        check(rc == 9, f"unwritable directory: exit status {rc}")
        text = err.decode()
        check("permission to access file denied" in text and "unit 50" in text and
              "output.txt" in text, f"unwritable directory: report {text!r}")
        con = strict(heom_files.split_records, out, "console") or []
        check(len(con) == 13 and con[0].startswith(" omega_0  [angle freq. (2pi f)]  ="),
              "unwritable directory: the parameter report must be on the console, nothing more")
        check(os.listdir(locked) == [], "unwritable directory: files appeared")

        # The disk fills up when the decay is written: exit 38 naming the file,
        # and the files of the relaxation are complete.
        full_dir = os.path.join(work, "full")
        os.mkdir(full_dir)
        os.symlink("/dev/full", os.path.join(full_dir, "FID.dat"))
        rc, out, err = run(args.program, full_dir)
        text = err.decode()
        check(rc == 38, f"disk full: exit status {rc}")
        check("error during write" in text and "unit 57" in text and "FID.dat" in text,
              f"disk full: report {text!r}")
        eq = strict(heom_files.read_equilibrium, os.path.join(full_dir, "eq.dat"))
        check(eq is not None and eq.elements == N_REGULAR + 1, "disk full: eq.dat incomplete")
        check(strict(heom_files.read_populations, os.path.join(full_dir, "rho11_0.dat")) is not None,
              "disk full: rho11_0.dat incomplete")
        check(not os.path.exists(os.path.join(full_dir, "fft_FID.dat")),
              "disk full: the run went on after the failed write")
    finally:
        scratch.remove()


def arguments_mode(args):
    """The program takes no arguments: with --help or -h it prints its usage
    (status 0), with anything else the usage on the error stream (status 2),
    and either way it runs nothing and leaves the folder as it was (here six
    files of the user's under the output's names, and nothing else)."""
    cases = [(["--help"], 0), (["-h"], 0), (["--frob"], 2), (["run"], 2), (["--help", "now"], 2), ([""], 2)]
    program = os.path.abspath(args.program)
    work = tempfile.mkdtemp(prefix="heom_args_")
    try:
        for argv, status in cases:
            folder = os.path.join(work, f"case{cases.index((argv, status))}")
            os.mkdir(folder)
            before = {}
            for name in FILES:
                before[name] = f"the user's {name}\n".encode()
                with open(os.path.join(folder, name), "wb") as f:
                    f.write(before[name])
            try:
                p = subprocess.run([program, *argv], cwd=folder, stdin=subprocess.DEVNULL, capture_output=True,
                                   timeout=120)
            except subprocess.TimeoutExpired:
                check(False, f"{argv}: still running after 120 s (it runs the simulation)")
                continue
            usage_on = p.stdout if status == 0 else p.stderr
            check(p.returncode == status, f"{argv}: exit status {p.returncode}, not {status}")
            check(b"usage: two_level_heom" in usage_on, f"{argv}: no usage line on the "
                  f"{'output' if status == 0 else 'error stream'}: {p.stdout[:200]!r} {p.stderr[:200]!r}")
            check((p.stderr if status == 0 else p.stdout) == b"",
                  f"{argv}: also wrote {(p.stderr if status == 0 else p.stdout)[:200]!r}")
            after = {}
            for name in sorted(os.listdir(folder)):
                with open(os.path.join(folder, name), "rb") as f:
                    after[name] = f.read()
            check(after == before, f"{argv}: the folder changed: {sorted(after)}")
    finally:
        shutil.rmtree(work)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["full", "failures", "limits", "arguments"])
    parser.add_argument("--program", required=True)
    parser.add_argument("--golden")
    parser.add_argument("--write-golden", action="store_true")
    parser.add_argument("--keep", help="run in this folder and keep its files")
    parser.add_argument("--limit", choices=["memory", "processes"])
    parser.add_argument("--idle-team", action="store_true",
                        help="run on a team of the processors idle now (for the reference integrator)")
    args = parser.parse_args()
    {"full": full, "failures": failures_mode, "limits": limits_mode, "arguments": arguments_mode}[args.mode](args)
    for message in failures[:40]:
        print("FAIL:", message)
    if failures:
        sys.exit(1)
    print("ok")


if __name__ == "__main__":
    main()
