"""A private single-node Slurm cluster for tests: munged, slurmctld and slurmd
run in the foreground as children of this process, with their key, sockets,
state, spool and logs in one folder, on free ports of the loopback address.

    with PrivateSlurm(folder) as slurm:
        job = slurm.sbatch(["--array=0-2", "job.sh"], cwd=...)
        slurm.wait_for_jobs([job])

The client commands (sbatch, squeue, scontrol, ...) find the cluster through
SLURM_CONF, which `slurm.env` carries.  Leaving the block always stops the
cluster: pending and running jobs are cancelled, `scontrol shutdown` stops the
two Slurm daemons, and whatever is still alive after that (munged, or a daemon
that did not stop) is terminated by its process id.

A cluster that cannot be started raises SlurmUnavailable with the reason;
a test reports that as a skip.  Only the Python standard library is used.
"""

import json
import os
import re
import shutil
import signal
import socket
import subprocess
import tempfile
import time
from pathlib import Path

DAEMON_START_SECONDS = 60
STOP_SECONDS = 15
SLURM_TOOLS = ("munged", "slurmctld", "slurmd", "sbatch", "squeue", "scontrol", "sinfo", "scancel")
# Characters that may appear in a path written into slurm.conf unquoted.
PLAIN_PATH = re.compile(r"^[A-Za-z0-9_./+-]+$")
# A Unix socket path is limited to 108 bytes including the terminating zero.
SOCKET_PATH_MAX = 100


class SlurmUnavailable(Exception):
    """Slurm cannot be started here; the message says why."""


def missing_tools():
    return [tool for tool in SLURM_TOOLS
            if shutil.which(tool) is None and not Path("/usr/sbin", tool).exists()]


def install(script):
    """Installs Slurm and munge with the project's dependency script (its
    `--slurm` group) when a tool is missing.  Raises SlurmUnavailable when
    they are still missing afterwards."""
    if not missing_tools():
        return
    script = Path(script)
    if not script.exists():
        raise SlurmUnavailable(f"{', '.join(missing_tools())} not installed, and the dependency "
                               f"script {script} that installs them is not there")
    done = subprocess.run(["sh", str(script), "--slurm"], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL)
    still = missing_tools()
    if still:
        tail = "\n".join(done.stdout.splitlines()[-10:])
        raise SlurmUnavailable(f"{', '.join(still)} still not installed after `{script} --slurm` "
                               f"(exit status {done.returncode}):\n{tail}")


def tool(name):
    found = shutil.which(name)
    if found:
        return found
    return str(Path("/usr/sbin", name))


def free_ports(count):
    """Ports that nothing listens on right now, on the loopback address."""
    sockets = []
    try:
        for _ in range(count):
            s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
            s.bind(("127.0.0.1", 0))
            sockets.append(s)
        return [s.getsockname()[1] for s in sockets]
    finally:
        for s in sockets:
            s.close()


def tail(path, lines=15):
    try:
        text = Path(path).read_text(errors="replace")
    except OSError as error:
        return f"({path}: {error.strerror})"
    return "\n".join(text.splitlines()[-lines:])


def raise_on_termination():
    """Turns SIGTERM and SIGHUP into SystemExit, so that a test stopped from
    outside still leaves its `with PrivateSlurm` block and shuts Slurm down."""
    def stop(signum, _frame):
        raise SystemExit(f"stopped by signal {signum}")
    signal.signal(signal.SIGTERM, stop)
    signal.signal(signal.SIGHUP, stop)


class PrivateSlurm:
    def __init__(self, folder, partition="test"):
        self.folder = Path(folder).absolute()
        self.partition = partition
        self.node = None
        self.cpus = None
        self.memory_mb = None
        self.env = None
        self.daemons = {}       # name -> Popen
        self.logs = {}          # name -> log path
        self.munge_folder = None
        self.forced = []        # daemons that had to be terminated at the stop

    # ---- start ----

    def __enter__(self):
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()
        return False

    def start(self):
        missing = missing_tools()
        if missing:
            raise SlurmUnavailable(f"not installed: {', '.join(missing)}")
        if os.geteuid() != 0:
            raise SlurmUnavailable(f"slurmd has to run as root to start jobs (this is uid {os.geteuid()})")
        if not PLAIN_PATH.match(str(self.folder)):
            raise SlurmUnavailable(f"the folder {self.folder} has characters slurm.conf cannot take")
        self.stop_leftovers()
        shutil.rmtree(self.folder, ignore_errors=True)
        for sub in ("state", "spool", "log", "jobs"):
            (self.folder / sub).mkdir(parents=True, exist_ok=True)
        self.start_munge()
        self.write_conf()
        self.env = dict(os.environ, SLURM_CONF=str(self.folder / "slurm.conf"))
        # Settings of an outer job or of the user must not reach our cluster.
        for key in list(self.env):
            if key.startswith(("SLURM_", "SBATCH_", "SQUEUE_", "SINFO_")) and key != "SLURM_CONF":
                del self.env[key]
        self.launch("slurmctld", [tool("slurmctld"), "-D"])
        self.launch("slurmd", [tool("slurmd"), "-D", "-N", self.node])
        self.wait_until_idle()

    def start_munge(self):
        # munged insists on private folders for its key and seed, and on a
        # socket folder that everyone may enter.  A socket path that is too
        # long for the system goes to a folder of its own under /tmp.
        munge = self.folder / "munge"
        socket_dir = munge / "run"
        if len(str(socket_dir / "munge.socket")) > SOCKET_PATH_MAX:
            socket_dir = Path(tempfile.mkdtemp(prefix="heom-munge-"))
            self.munge_folder = socket_dir
        for sub, mode in (("etc", 0o700), ("lib", 0o700), ("log", 0o700)):
            (munge / sub).mkdir(parents=True, exist_ok=True)
            os.chmod(munge / sub, mode)
        socket_dir.mkdir(parents=True, exist_ok=True)
        os.chmod(socket_dir, 0o755)
        key = munge / "etc" / "munge.key"
        fd = os.open(key, os.O_WRONLY | os.O_CREAT | os.O_TRUNC, 0o600)
        with os.fdopen(fd, "wb") as out:
            out.write(os.urandom(128))
        self.munge_socket = socket_dir / "munge.socket"
        self.launch("munged", [tool("munged"), "-F", "--force",
                               f"--key-file={key}",
                               f"--socket={self.munge_socket}",
                               f"--pid-file={socket_dir / 'munged.pid'}",
                               f"--seed-file={munge / 'lib' / 'munged.seed'}",
                               f"--log-file={munge / 'log' / 'munged.log'}"])
        self.wait_for(lambda: self.munge_socket.exists(), "munged to open its socket", "munged")

    def write_conf(self):
        # The node as slurmd sees this host: its real CPUs and memory.
        probe = subprocess.run([tool("slurmd"), "-C"], stdout=subprocess.PIPE,
                               stderr=subprocess.STDOUT, text=True, stdin=subprocess.DEVNULL)
        first = probe.stdout.splitlines()[0] if probe.stdout else ""
        fields = dict(item.split("=", 1) for item in first.split() if "=" in item)
        if probe.returncode != 0 or "NodeName" not in fields or "CPUs" not in fields:
            raise SlurmUnavailable(f"`slurmd -C` did not describe this host: {probe.stdout.strip()}")
        self.node = fields["NodeName"]
        self.cpus = int(fields["CPUs"])
        self.memory_mb = int(fields.get("RealMemory", "1"))
        node = " ".join(f"{key}={fields[key]}" for key in
                        ("CPUs", "Boards", "SocketsPerBoard", "CoresPerSocket", "ThreadsPerCore",
                         "RealMemory") if key in fields)
        ctld_port, slurmd_port = free_ports(2)
        f = self.folder
        conf = f"""# A private single-node cluster for the tests, written by private_slurm.py.
ClusterName=heomtest
SlurmctldHost={self.node}(127.0.0.1)
SlurmctldPort={ctld_port}
SlurmdPort={slurmd_port}
SlurmUser=root
SlurmdUser=root
AuthType=auth/munge
CredType=cred/munge
AuthInfo=socket={self.munge_socket}
StateSaveLocation={f / 'state'}
SlurmdSpoolDir={f / 'spool'}
SlurmctldPidFile={f / 'slurmctld.pid'}
SlurmdPidFile={f / 'slurmd.pid'}
SlurmctldLogFile={f / 'log' / 'slurmctld.log'}
SlurmdLogFile={f / 'log' / 'slurmd.log'}
ProctrackType=proctrack/linuxproc
TaskPlugin=task/none
JobAcctGatherType=jobacct_gather/none
AccountingStorageType=accounting_storage/none
JobCompType=jobcomp/none
MpiDefault=none
SwitchType=switch/none
MailProg=/bin/true
SelectType=select/cons_tres
SelectTypeParameters=CR_Core_Memory
SchedulerType=sched/backfill
SchedulerParameters=bf_interval=1,sched_interval=1
ReturnToService=2
SlurmctldTimeout=30
SlurmdTimeout=30
MinJobAge=600
NodeName={self.node} NodeAddr=127.0.0.1 {node} State=UNKNOWN
PartitionName={self.partition} Nodes={self.node} Default=YES MaxTime=INFINITE State=UP
"""
        (f / "slurm.conf").write_text(conf)

    def launch(self, name, argv):
        log = self.folder / "log" / f"{name}.out"
        with open(log, "wb") as out:
            process = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=out,
                                       stderr=subprocess.STDOUT, env=self.env,
                                       start_new_session=True)
        self.daemons[name] = process
        self.logs[name] = log
        self.record_pids()

    def record_pids(self):
        pids = {name: p.pid for name, p in self.daemons.items()}
        (self.folder / "daemons.json").write_text(json.dumps(pids))

    def stop_leftovers(self):
        """Daemons of an earlier run in this folder that was killed before it
        could stop them: each is terminated by its recorded process id, if
        that process still belongs to this folder (its command line or its
        SLURM_CONF names it)."""
        try:
            pids = json.loads((self.folder / "daemons.json").read_text())
        except (OSError, ValueError):
            return
        mine = str(self.folder).encode()
        for pid in pids.values():
            try:
                cmdline = Path(f"/proc/{pid}/cmdline").read_bytes()
                environ = Path(f"/proc/{pid}/environ").read_bytes().split(b"\0")
            except OSError:
                continue
            if mine in cmdline or b"SLURM_CONF=" + mine + b"/slurm.conf" in environ:
                for sig in (signal.SIGTERM, signal.SIGKILL):
                    try:
                        os.kill(pid, sig)
                    except OSError:
                        break
                    time.sleep(1)

    def wait_for(self, ready, what, daemon, seconds=DAEMON_START_SECONDS):
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            for name, process in self.daemons.items():
                if process.poll() is not None:
                    raise SlurmUnavailable(
                        f"{name} stopped with status {process.returncode} while waiting for {what}:\n"
                        f"{tail(self.logs[name])}")
            if ready():
                return
            time.sleep(0.2)
        raise SlurmUnavailable(f"timed out after {seconds} s waiting for {what}:\n{tail(self.logs[daemon])}")

    def wait_until_idle(self):
        def idle():
            state = self.run(["sinfo", "-h", "-N", "-n", self.node, "-o", "%T"], check=False)
            return state.returncode == 0 and state.stdout.strip() == "idle"
        self.wait_for(idle, f"node {self.node} to be idle", "slurmd")

    # ---- use ----

    def run(self, argv, check=True, **kwargs):
        """Runs a Slurm client command against this cluster."""
        done = subprocess.run([tool(argv[0])] + list(argv[1:]), env=self.env, stdout=subprocess.PIPE,
                              stderr=subprocess.PIPE, text=True, stdin=subprocess.DEVNULL,
                              timeout=60, **kwargs)
        if check and done.returncode != 0:
            raise RuntimeError(f"{' '.join(argv)} failed with status {done.returncode}: {done.stderr.strip()}")
        return done

    def sbatch(self, argv, **kwargs):
        """Submits a job; returns its id."""
        done = self.run(["sbatch", "--parsable"] + list(argv), **kwargs)
        return done.stdout.strip().split(";")[0]

    def queued(self, job_ids):
        """The jobs of job_ids (array tasks included) still pending or running."""
        done = self.run(["squeue", "-h", "-r", "-o", "%i %T", "--jobs=" + ",".join(job_ids)], check=False)
        return [line for line in done.stdout.splitlines() if line.strip()]

    def wait_for_jobs(self, job_ids, seconds=300):
        """Polls squeue until none of the jobs is pending or running."""
        deadline = time.monotonic() + seconds
        while time.monotonic() < deadline:
            if not self.queued(job_ids):
                return
            for name, process in self.daemons.items():
                if process.poll() is not None:
                    raise RuntimeError(f"{name} stopped with status {process.returncode}:\n{tail(self.logs[name])}")
            time.sleep(0.5)
        raise RuntimeError(f"jobs {job_ids} still queued after {seconds} s: {self.queued(job_ids)}")

    def job_state(self, job_id):
        """JobState and ExitCode of a job (or of array task 'ARRAY_TASK')."""
        done = self.run(["scontrol", "-o", "show", "job", job_id])
        fields = dict(item.split("=", 1) for item in done.stdout.split() if "=" in item)
        return fields.get("JobState"), fields.get("ExitCode")

    # ---- stop ----

    def stop(self):
        alive = {name: p for name, p in self.daemons.items() if p.poll() is None}
        if self.env is not None and "slurmctld" in alive:
            try:
                jobs = self.run(["squeue", "-h", "-o", "%A"], check=False).stdout.split()
                if jobs:
                    self.run(["scancel"] + sorted(set(jobs)), check=False)
                    deadline = time.monotonic() + STOP_SECONDS
                    while time.monotonic() < deadline and self.run(["squeue", "-h"], check=False).stdout.strip():
                        time.sleep(0.3)
                self.run(["scontrol", "shutdown"], check=False)
            except (OSError, subprocess.SubprocessError):
                pass
            for name in ("slurmd", "slurmctld"):
                if name in self.daemons:
                    try:
                        self.daemons[name].wait(STOP_SECONDS)
                    except subprocess.TimeoutExpired:
                        pass
        for name in ("slurmd", "slurmctld", "munged"):
            process = self.daemons.get(name)
            if process is None or process.poll() is not None:
                continue
            if name != "munged":
                self.forced.append(name)
            process.terminate()
            try:
                process.wait(STOP_SECONDS)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        self.daemons = {}
        if self.folder.exists():
            self.record_pids()
        if self.munge_folder is not None:
            shutil.rmtree(self.munge_folder, ignore_errors=True)
            self.munge_folder = None
