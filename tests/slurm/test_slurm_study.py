"""Tests against a real Slurm: a private single-node cluster on this machine
(private_slurm.py) runs job arrays.

    test_slurm_study.py --work-dir DIR --install-script scripts/install_deps.sh CASE...

Each case runs in the same cluster, which is always shut down at the end.
Exit status: 0 all cases passed, 1 a case failed, 77 Slurm cannot run here
(the reason is printed).
"""

import argparse
import shutil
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


CASES = {
    "job_array": case_job_array,
}


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--work-dir", required=True, type=Path)
    parser.add_argument("--install-script", required=True, type=Path)
    parser.add_argument("cases", nargs="+", choices=sorted(CASES))
    args = parser.parse_args()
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
                    CASES[name](slurm, case_work)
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
