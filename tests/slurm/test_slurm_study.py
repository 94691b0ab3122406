"""Tests against a real Slurm: a private single-node cluster on this machine
(private_slurm.py) runs job arrays, and heom_study submits studies to it.

    test_slurm_study.py --work-dir DIR --install-script scripts/install_deps.sh
                        [--heom-study PROGRAM] CASE...

Each case runs in the same cluster, which is always shut down at the end.
Exit status: 0 all cases passed, 1 a case failed, 77 Slurm cannot run here
(the reason is printed).
"""

import argparse
import csv
import fcntl
import io
import re
import shutil
import subprocess
import sys
import time
import traceback
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
import private_slurm  # noqa: E402

SKIP = 77


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def case_job_array(slurm, work):
    """A job array with a gap in its indices and a throttle, one task that
    fails, and a job that depends on the whole array with afterany."""
    folder = work / "job_array"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "task.sh").write_text(
        "#!/bin/sh\n"
        "start=$(date +%s.%N)\n"
        "sleep 1\n"
        'echo "$SLURM_ARRAY_TASK_ID $SLURM_CPUS_PER_TASK $start $(date +%s.%N)" > "task.$SLURM_ARRAY_TASK_ID"\n'
        'if [ "$SLURM_ARRAY_TASK_ID" = 5 ]; then exit 3; fi\n')
    (folder / "collect.sh").write_text("#!/bin/sh\ncat task.0 task.2 task.5 > collected\n")
    array = slurm.sbatch(["--array=0,2,5%2", "--cpus-per-task=2", "--mem=64M",
                          "--output=slurm-%A_%a.out", "task.sh"], cwd=folder)
    collect = slurm.sbatch([f"--dependency=afterany:{array}", "--output=collect.out", "collect.sh"],
                           cwd=folder)
    slurm.wait_for_jobs([array, collect], seconds=120)

    tasks = {}
    for index in (0, 2, 5):
        path = folder / f"task.{index}"
        check(path.exists(), f"array task {index} wrote nothing; its log: "
              f"{private_slurm.tail(folder / f'slurm-{array}_{index}.out')}")
        fields = path.read_text().split()
        check(fields[:2] == [str(index), "2"], f"task {index} saw index/cpus {fields[:2]}")
        tasks[index] = (float(fields[2]), float(fields[3]))
    check(not (folder / "task.1").exists(), "a task ran for index 1, which was not in the array")
    # At most two tasks at once (%2): at no task's start were two others running.
    for index, (start, _end) in tasks.items():
        running = [i for i, (s, e) in tasks.items() if i != index and s <= start < e]
        check(len(running) < 2, f"task {index} started while {running} ran, beyond the throttle of 2")
    check((folder / "collected").exists(), "the dependent job did not run")
    collected = (folder / "collected").read_text()
    expected = "".join((folder / f"task.{i}").read_text() for i in (0, 2, 5))
    check(collected == expected, "the dependent job ran before every array task had finished")
    check(slurm.job_state(f"{array}_5") == ("FAILED", "3:0"),
          f"task 5 exited 3 but shows {slurm.job_state(f'{array}_5')}")
    check(slurm.job_state(f"{array}_0")[0] == "COMPLETED", "task 0 did not complete")
    check(slurm.job_state(collect)[0] == "COMPLETED", "the dependent job did not complete")


# Three points of a small hierarchy with short runs: seconds in all.
STUDY = """# a small study for the tests: three bath rates
[parameters]
nmax = 4

[run]
relaxation_samples = 3
steps_per_relaxation_sample = 500
fid_points = 64
steps_per_fid_point = 100

[scan]
combine = "grid"
gamma = [0.05, 0.1, 0.2]
"""
SIX_FILES = ("output.txt", "rho11_0.dat", "rho12_0.dat", "eq.dat", "FID.dat", "fft_FID.dat")
POINT_FILES = sorted(SIX_FILES + ("console.txt", "parameters.toml", "result.toml"))


def heom_study(program, args, slurm=None, expect=0):
    """Runs heom_study (with the cluster's SLURM_CONF for submit and status)."""
    done = subprocess.run([str(program)] + [str(a) for a in args], stdout=subprocess.PIPE,
                          stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL, timeout=300,
                          env=slurm.env if slurm else None)
    if expect is not None:
        check(done.returncode == expect,
              f"heom_study {' '.join(map(str, args))} exited {done.returncode}, not {expect}:\n"
              f"{done.stdout}{done.stderr}")
    return done


def submit(slurm, program, study_file, folder, *options):
    """Submits a study and waits until its jobs have left the queue; returns
    the printed text and the ids of the array job and the summary job."""
    done = heom_study(program, ["submit", study_file, "--out", folder, "--partition", slurm.partition] +
                      list(options), slurm)
    array = re.search(r"^job array (\d+): points ", done.stdout, re.M)
    summary = re.search(r"^job (\d+): the summary", done.stdout, re.M)
    check(array and summary, f"submit printed no job ids:\n{done.stdout}")
    slurm.wait_for_jobs([array.group(1), summary.group(1)], seconds=300)
    return done.stdout, array.group(1), summary.group(1)


def array_tasks(slurm, job):
    """The array task ids of an ended job array, from scontrol."""
    done = slurm.run(["scontrol", "-o", "show", "job", job])
    return sorted(int(m) for m in re.findall(r"\bArrayTaskId=(\d+)", done.stdout))


def read_csv(path):
    return list(csv.reader(io.StringIO(path.read_text(), newline="")))


def compare_folders(local, remote):
    """The folder written through Slurm holds the same points as the local
    one, byte for byte, and the same summary apart from the wall times."""
    check((remote / "study.toml").read_bytes() == (local / "study.toml").read_bytes(), "study.toml differs")
    names = sorted(p.name for p in (local / "points").iterdir())
    check(sorted(p.name for p in (remote / "points").iterdir()) == names,
          f"points differ: {sorted(p.name for p in (remote / 'points').iterdir())} against {names}")
    for name in names:
        files = sorted(p.name for p in (remote / "points" / name).iterdir())
        check(files == POINT_FILES, f"point {name} holds {files}")
        for file in POINT_FILES:
            a = (local / "points" / name / file).read_bytes()
            b = (remote / "points" / name / file).read_bytes()
            if file == "result.toml":  # the wall time is the one line that may differ
                a, b = (re.sub(rb"(?m)^wall_seconds = .*\n", b"", x) for x in (a, b))
            check(a == b, f"points/{name}/{file} differs from the local run's")
    ours, theirs = read_csv(local / "summary.csv"), read_csv(remote / "summary.csv")
    check(ours[0] == theirs[0], f"summary header {theirs[0]} against {ours[0]}")
    wall = ours[0].index("wall_seconds")
    strip = [[f for i, f in enumerate(row) if i != wall] for row in ours]
    check(strip == [[f for i, f in enumerate(row) if i != wall] for row in theirs],
          f"summary differs beyond the wall times:\n{(remote / 'summary.csv').read_text()}\n"
          f"against\n{(local / 'summary.csv').read_text()}")
    check(len(ours) == 4 and all(row[ours[0].index("status")] == "ok" for row in ours[1:]), "the local run failed")


def status_counts(text):
    return {m.group(1): int(m.group(2))
            for m in re.finditer(r"^(complete|running|pending|failed|incomplete) +(\d+)", text, re.M)}


def case_study(slurm, work, program):
    """A study through Slurm is the same as run locally; submitting it again
    submits nothing while every point is complete, and only the missing
    point when one is gone."""
    folder = work / "study"
    folder.mkdir(parents=True, exist_ok=True)
    study_file = folder / "three_points.toml"
    study_file.write_text(STUDY)
    local, remote = folder / "local", folder / "via slurm"  # a blank in the path, quoted all the way
    heom_study(program, ["run", study_file, "--out", local, "--threads", "1"])

    # An extra option with shell syntax reaches sbatch as one argument.
    comment = "it's $(a) study; `x` *"
    text, array, summary = submit(slurm, program, study_file, remote, "--threads", "2", "--max-running", "2",
                                  "--time", "10", "--mem", "200M", f"--sbatch-option=--comment={comment}")
    check("points 0-2 (3 of 3)" in text, f"submit did not submit the three points:\n{text}")
    check(array_tasks(slurm, array) == [0, 1, 2], f"array tasks {array_tasks(slurm, array)}")
    job = slurm.run(["scontrol", "show", "job", f"{array}_0"]).stdout
    for setting in ("NumCPUs=2", "MinMemoryNode=200M", "TimeLimit=00:10:00", f"Comment={comment}",
                    "ArrayTaskThrottle=2"):
        check(setting in job, f"the array's task lacks {setting}:\n{job}")
    check(slurm.job_state(summary)[0] == "COMPLETED", f"summary job {slurm.job_state(summary)}")
    status = heom_study(program, ["status", remote], slurm).stdout
    print(f"status after the submission:\n{status}")
    check(status_counts(status) == {"complete": 3, "running": 0, "pending": 0, "failed": 0, "incomplete": 0},
          f"status:\n{status}")
    compare_folders(local, remote)
    print(f"the batch script of the points:\n{(remote / 'slurm' / 'points.sh').read_text()}")

    again = heom_study(program, ["submit", study_file, "--out", remote], slurm).stdout
    check("nothing to submit" in again and "job array" not in again, f"a second submission:\n{again}")

    shutil.rmtree(remote / "points" / "0001")
    check(status_counts(heom_study(program, ["status", remote], slurm).stdout)["incomplete"] == 1,
          "a removed point does not show as incomplete")
    text, array, _ = submit(slurm, program, study_file, remote)
    check(array_tasks(slurm, array) == [1], f"the resubmission ran tasks {array_tasks(slurm, array)}, not [1]")
    compare_folders(local, remote)


def case_failing_point(slurm, work, program):
    """A point whose result cannot be moved into its folder fails under
    Slurm: status and summary show it with its error text, the other points
    complete, and a second submission runs that point alone."""
    folder = work / "failing"
    folder.mkdir(parents=True, exist_ok=True)
    study_file = folder / "three_points.toml"
    study_file.write_text(STUDY)
    remote = folder / "study"
    (remote / "points").mkdir(parents=True)
    (remote / "study.toml").write_text(STUDY)
    (remote / "points" / "0001").write_text("a file where the point's folder goes\n")

    _, array, summary = submit(slurm, program, study_file, remote, "--threads", "1")
    check(slurm.job_state(f"{array}_1")[0] == "FAILED", f"task 1 shows {slurm.job_state(f'{array}_1')}")
    check(slurm.job_state(f"{array}_0")[0] == "COMPLETED", f"task 0 shows {slurm.job_state(f'{array}_0')}")
    check(slurm.job_state(summary)[0] == "COMPLETED", "the summary job did not complete after a failed task")
    status = heom_study(program, ["status", remote], slurm).stdout
    print(f"status with a failed point:\n{status}")
    check(status_counts(status) == {"complete": 2, "running": 0, "pending": 0, "failed": 1, "incomplete": 0},
          f"status:\n{status}")
    error = (remote / "failed" / "0001.txt").read_text().strip()
    check("cannot move the complete point" in error, f"the failure file says: {error}")
    check(f"point 0001 failed: {error}" in status, f"status does not show the error text:\n{status}")
    rows = read_csv(remote / "summary.csv")
    status_column = rows[0].index("status")
    check([row[status_column] for row in rows[1:]] == ["ok", f"failed: {error}", "ok"],
          f"summary statuses {[row[status_column] for row in rows[1:]]}")

    (remote / "points" / "0001").unlink()
    _, array, _ = submit(slurm, program, study_file, remote)
    check(array_tasks(slurm, array) == [1], f"the resubmission ran tasks {array_tasks(slurm, array)}, not [1]")
    status = heom_study(program, ["status", remote], slurm).stdout
    check(status_counts(status)["complete"] == 3, f"status after the resubmission:\n{status}")
    check([row[status_column] for row in read_csv(remote / "summary.csv")[1:]] == ["ok"] * 3,
          "the summary still shows a failed point")


def case_cancelled_point(slurm, work, program):
    """A point whose task Slurm stops (scancel here, a time limit alike)
    shows as running while it runs, then as failed with the reason, in the
    status and in the summary."""
    folder = work / "cancelled"
    folder.mkdir(parents=True, exist_ok=True)
    study_file = folder / "long_point.toml"
    # One point that would run for minutes.
    study_file.write_text(STUDY.replace("steps_per_relaxation_sample = 500", "steps_per_relaxation_sample = 50000000")
                               .replace("gamma = [0.05, 0.1, 0.2]", "gamma = [0.1]"))
    remote = folder / "study"
    done = heom_study(program, ["submit", study_file, "--out", remote, "--partition", slurm.partition], slurm)
    array = re.search(r"^job array (\d+): points ", done.stdout, re.M).group(1)
    summary = re.search(r"^job (\d+): the summary", done.stdout, re.M).group(1)
    deadline = time.monotonic() + 120
    while not list((remote / "points").glob(".0000.partial-*")):
        check(time.monotonic() < deadline, f"the point did not start: {slurm.queued([array])}")
        time.sleep(0.2)
    status = heom_study(program, ["status", remote], slurm).stdout
    check(status_counts(status)["running"] == 1, f"status of a running point:\n{status}")
    slurm.run(["scancel", array])
    slurm.wait_for_jobs([array, summary], seconds=120)
    error = (remote / "failed" / "0000.txt").read_text().strip()
    check(f"Slurm task {array}_0 ended with exit status" in error and "stopped by Slurm" in error,
          f"the failure file says: {error}")
    status = heom_study(program, ["status", remote], slurm).stdout
    print(f"status with a cancelled point:\n{status}")
    check(status_counts(status)["failed"] == 1 and f"point 0000 failed: {error}" in status, f"status:\n{status}")
    rows = read_csv(remote / "summary.csv")
    check(rows[1][rows[0].index("status")] == f"failed: {error}", "the summary does not show the reason")


def case_refused_folder(slurm, work, program):
    """A study folder that cannot be made, or that a local run is using, is
    refused before anything is submitted."""
    folder = work / "refused"
    folder.mkdir(parents=True, exist_ok=True)
    (folder / "three_points.toml").write_text(STUDY)
    (folder / "a file").write_text("")
    queued_before = slurm.run(["squeue", "-h", "-o", "%i"]).stdout.split()
    done = heom_study(program, ["submit", folder / "three_points.toml", "--out", folder / "a file" / "study"],
                      slurm, expect=None)
    check(done.returncode != 0 and "a file/study" in done.stderr,
          f"an impossible folder was not refused: {done.returncode} {done.stdout}{done.stderr}")
    check(slurm.run(["squeue", "-h", "-o", "%i"]).stdout.split() == queued_before,
          "a job was submitted all the same")

    # A folder that a local run of the study holds (its lock) is refused too.
    busy = folder / "busy"
    heom_study(program, ["run", folder / "three_points.toml", "--out", busy, "--threads", "1"])
    shutil.rmtree(busy / "points" / "0002")
    with open(busy / ".lock", "a") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX | fcntl.LOCK_NB)
        done = heom_study(program, ["submit", folder / "three_points.toml", "--out", busy], slurm, expect=None)
    check(done.returncode != 0 and "another run" in done.stderr,
          f"a folder in use was not refused: {done.returncode} {done.stdout}{done.stderr}")
    check(slurm.run(["squeue", "-h", "-o", "%i"]).stdout.split() == queued_before,
          "a job was submitted all the same")


CASES = {
    "job_array": case_job_array,
    "study": case_study,
    "failing_point": case_failing_point,
    "cancelled_point": case_cancelled_point,
    "refused_folder": case_refused_folder,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work-dir", required=True, type=Path)
    parser.add_argument("--install-script", required=True, type=Path)
    parser.add_argument("--heom-study", type=Path, help="the heom_study program (for the study cases)")
    parser.add_argument("cases", nargs="+", choices=sorted(CASES))
    args = parser.parse_args()
    if any(name != "job_array" for name in args.cases) and args.heom_study is None:
        parser.error("the study cases need --heom-study")
    private_slurm.raise_on_termination()
    work = args.work_dir.absolute()

    try:
        private_slurm.install(args.install_script)
    except private_slurm.SlurmUnavailable as why:
        print(f"SKIP: Slurm is not available: {why}")
        return SKIP

    shutil.rmtree(work / "cases", ignore_errors=True)
    failed = []
    slurm = private_slurm.PrivateSlurm(work / "cluster")
    try:
        started = time.monotonic()
        with slurm:
            print(f"Slurm up in {time.monotonic() - started:.1f} s: node {slurm.node}, "
                  f"{slurm.cpus} CPUs, {slurm.memory_mb} MB, config {slurm.env['SLURM_CONF']}")
            for name in args.cases:
                case_work = work / "cases"
                started = time.monotonic()
                try:
                    if name == "job_array":
                        CASES[name](slurm, case_work)
                    else:
                        CASES[name](slurm, case_work, args.heom_study.absolute())
                    print(f"PASS {name} ({time.monotonic() - started:.1f} s)")
                except Exception:  # noqa: BLE001 - every case reports, then the next one runs
                    failed.append(name)
                    print(f"FAIL {name}:\n{traceback.format_exc()}")
            if failed:
                for daemon in ("slurmctld", "slurmd"):
                    print(f"--- end of the {daemon} log ---\n{private_slurm.tail(slurm.logs[daemon], 30)}")
    except private_slurm.SlurmUnavailable as why:
        print(f"SKIP: Slurm could not be started: {why}")
        return SKIP
    if slurm.forced:
        print(f"note: {', '.join(slurm.forced)} did not stop by itself and was terminated")
    print(f"{len(args.cases) - len(failed)} passed, {len(failed)} failed")
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
