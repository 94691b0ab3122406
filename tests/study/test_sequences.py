#!/usr/bin/env python3
"""Pulse sequences in studies: the [sequence] table's refusals, a scan of
tau and of the pulse count with the point files and summary columns, the
program's point written as preset "fid", and a point under a tight
address-space limit.

  test_sequences.py SUITE --study PATH --golden DIR --work DIR
"""
import argparse
import math
import os
import re
import resource
import shutil
import subprocess
import sys

from test_study import FILES, check, failures, fresh, read_summary, records, run_suites, study, write

SMALL_RUN = """[parameters]
nmax = 4
coupling_transverse = 0.0
[run]
relaxation_samples = 2
steps_per_relaxation_sample = 500
fid_points = 64
steps_per_fid_point = 50
"""

# (name, [sequence] and [scan] text, what the message must say, the line it names)
BAD = [
    ("unknown_preset", '[sequence]\npreset = "spin_lock"\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.preset': expected one of \"fid\", \"ramsey\", \"hahn_echo\", \"cpmg\", \"xy4\"", 2),
    ("unknown_key", '[sequence]\npreset = "ramsey"\ndelay = 2.0\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.delay': unknown key", 3),
    ("unknown_step", '[[sequence.steps]]\nrotate = { angle = 90.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps[1].rotate': unknown key", 2),
    ("two_kinds", '[[sequence.steps]]\npulse = { angle = 90.0 }\nevolve = 2.0\n[[sequence.steps]]\nrecord = { time = 4.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps[1]': a step has one kind: pulse, evolve or record, not 2", 1),
    ("negative_time", '[[sequence.steps]]\npulse = { angle = 90.0 }\n[[sequence.steps]]\nevolve = -2.0\n[[sequence.steps]]\nrecord = { time = 4.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps[2].evolve': a time cannot be negative, not -2", 4),
    ("infinite_angle", '[[sequence.steps]]\npulse = { angle = inf }\n[[sequence.steps]]\nrecord = { time = 4.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps[1].pulse.angle': expected a finite number", 2),
    ("negative_angle", '[[sequence.steps]]\npulse = { angle = -90.0 }\n[[sequence.steps]]\nrecord = { time = 4.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps[1].pulse.angle': an angle cannot be negative", 2),
    ("huge_angle", '[[sequence.steps]]\npulse = { angle = 1e300 }\n[[sequence.steps]]\nrecord = { time = 4.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps[1].pulse.angle': must lie within 1e6 degrees, not 1e+300", 2),
    ("huge_phase", '[[sequence.steps]]\npulse = { angle = 90.0, phase = -1.5e6 }\n[[sequence.steps]]\nrecord = { time = 4.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps[1].pulse.phase': must lie within 1e6 degrees, not -1500000", 2),
    ("record_time_variable", '[sequence]\ntau = 2.0\n[[sequence.steps]]\npulse = { angle = 90.0 }\n[[sequence.steps]]\nevolve = "tau"\n[[sequence.steps]]\nrecord = { time = "tau" }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps[3].record.time': takes a time in units of 1/omega_0, not the sequence variable \"tau\": "
     "only an evolution takes a variable's name (evolve = \"tau\")", 8),
    ("angle_text", '[[sequence.steps]]\npulse = { angle = "ninety" }\n[[sequence.steps]]\nrecord = { time = 4.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps[1].pulse.angle': takes an angle in degrees, not the text \"ninety\"", 2),
    ("evolve_t2", '[[sequence.steps]]\npulse = { angle = 90.0 }\n[[sequence.steps]]\nevolve = "t2"\n[[sequence.steps]]\nrecord = { time = 4.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps[2].evolve': \"t2\" is the waiting time of the preset \"two_d\", not a delay of a train", 4),
    ("no_record", '[[sequence.steps]]\npulse = { angle = 90.0 }\n[[sequence.steps]]\nevolve = 2.0\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps': the sequence has no record", 1),
    ("too_few_pulses", '[sequence]\npreset = "cpmg"\ntau = 2.0\npulses = 0\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.pulses': must be at least 1, not 0", 4),
    ("xy4_not_four", '[sequence]\npreset = "xy4"\ntau = 2.0\n[scan]\npulses = [4, 6]\n',
     "key 'scan.pulses': xy4 needs a multiple of 4 pulses, not 6", 5),
    ("tau_unused", '[sequence]\npreset = "fid"\ntau = 2.0\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.tau': the sequence \"fid\" has no delay tau", 3),
    ("tau_scanned_unused", '[scan]\ntau = [1.0, 2.0]\n',
     "key 'scan.tau': the sequence \"fid\" has no delay tau", 2),
    ("tau_unused_by_steps", '[sequence]\ntau = 2.0\n[[sequence.steps]]\npulse = { angle = 90.0 }\n[[sequence.steps]]\nrecord = { time = 4.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.tau': no step evolves by \"tau\"", 2),
    ("evolve_no_variable", '[[sequence.steps]]\npulse = { angle = 90.0 }\n[[sequence.steps]]\nevolve = "delay"\n[[sequence.steps]]\nrecord = { time = 4.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps[2].evolve': \"delay\" names no sequence variable", 4),
    ("evolve_model_parameter", '[[sequence.steps]]\npulse = { angle = 90.0 }\n[[sequence.steps]]\nevolve = "gamma"\n[[sequence.steps]]\nrecord = { time = 4.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.steps[2].evolve': \"gamma\" is a model parameter, not a sequence variable", 4),
    ("tau_needed", '[sequence]\npreset = "hahn_echo"\n[scan]\ngamma = [0.1]\n',
     "key 'sequence': the sequence \"hahn_echo\" needs tau", 1),
    ("not_whole_steps", '[sequence]\npreset = "hahn_echo"\ntau = 2.005\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.tau': 2.005 is not a whole number of steps ST = 0.01: the nearest allowed values are 2 and 2.01", 3),
    ("half_tau_not_whole", '[sequence]\npreset = "cpmg"\ntau = 2.01\npulses = 2\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.tau': tau/2 = 1.005 is not a whole number of steps ST = 0.01: the nearest allowed values of tau are 2 and 2.02", 3),
    ("record_not_samples", '[sequence]\npreset = "ramsey"\ntau = 2.0\nrecord = 4.5\nevery = 1.0\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.record': the record of 4.5 is not a whole, positive number of samples every 1", 4),
    ("preset_and_steps", '[sequence]\npreset = "fid"\n[[sequence.steps]]\nrecord = { time = 4.0 }\n[scan]\ngamma = [0.1]\n',
     "key 'sequence.preset': give either a preset or [[sequence.steps]], not both", 2),
    ("set_and_scanned", '[sequence]\npreset = "hahn_echo"\ntau = 2.0\n[scan]\ntau = [1.0, 2.0]\n',
     "key 'scan.tau': also set by key 'sequence.tau' on line 11: a sequence variable is either set in [sequence] or scanned, not both", 5),
]


EXAMPLE = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "study", "examples", "echo.toml")
DOCS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "docs", "studies.md")


def suite_bad_sequences(args):
    work = fresh(os.path.join(args.work, "bad_sequences"))
    # The example reads, and plans its sequence.
    p = study(args, "plan", EXAMPLE)
    check(p.returncode == 0 and "then the sequence hahn_echo" in p.stdout, f"example: {p.returncode}: {p.stderr}")
    # The presets the docs name (in their [sequence] blocks) are those the
    # reader takes, which it lists when it refuses another.
    documented = set()
    with open(DOCS, encoding="utf-8") as f:
        for line in f:
            if line.startswith("preset = "):
                documented.update(re.findall(r'"([a-z0-9_]+)"', line))
    file = write(os.path.join(work, "listed.toml"), SMALL_RUN + '[sequence]\npreset = "spin_lock"\n[scan]\ngamma = [0.1]\n')
    p = study(args, "plan", file)
    listed = re.search(r"expected one of (.*)$", p.stderr, re.M)
    if check(p.returncode == 2 and listed, f"unknown preset: {p.returncode}: {p.stderr}"):
        accepted = set(re.findall(r'"([a-z0-9_]+)"', listed.group(1)))
        check(documented == accepted and "two_d" in accepted,
              f"docs/studies.md names the presets {sorted(documented)}, the reader takes {sorted(accepted)}")
    for name, text, message, line in BAD:
        file = write(os.path.join(work, name + ".toml"), SMALL_RUN + text)
        where = f"{file}:{line + SMALL_RUN.count(chr(10))}: "
        out = os.path.join(work, name + "_out")
        for command in (["run", file, "--out", out], ["plan", file]):
            p = study(args, *command)
            check(p.returncode == 2, f"{name}: {command[0]} exits {p.returncode}, not 2")
            check(where + message in p.stderr,
                  f"{name}: {command[0]}: message {p.stderr.strip()!r} lacks {where + message!r}")
            check(not os.path.exists(out), f"{name}: {command[0]} wrote a folder")


def samples(path):
    """(t, Re rho12, Im rho12) of a record file in FID.dat's layout."""
    return [(float(r[:9]), float(r[9:21]), float(r[21:33])) for r in records(path)]


def suite_echo_scan(args):
    """A Hahn echo against tau, a CPMG and an XY-4 train against their pulse
    count and an explicit train of two records: the files of each point
    and the summary's sequence columns."""
    work = fresh(os.path.join(args.work, "echo_scan"))
    studies = {
        "hahn_echo": '[sequence]\npreset = "hahn_echo"\nevery = 0.5\n[scan]\ntau = [2.0, 4.0, 8.0]\n',
        "cpmg": '[sequence]\npreset = "cpmg"\ntau = 2.0\nrecord = 3.0\n[scan]\npulses = [1, 2, 3]\n',
        "xy4": '[sequence]\npreset = "xy4"\ntau = 2.0\nrecord = 3.0\n[scan]\npulses = [4, 8]\n',
        "ramsey": '[sequence]\npreset = "ramsey"\nrecord = 8.0\nevery = 0.5\n[scan]\ntau = { start = 0.0, stop = 6.0, count = 7 }\n',
        "steps": ('[sequence]\ntau = 1.5\n[[sequence.steps]]\npulse = { angle = 90.0, phase = 0.0 }\n'
                  '[[sequence.steps]]\nrecord = { time = 2.0, every = 0.5 }\n[[sequence.steps]]\nevolve = "tau"\n'
                  '[[sequence.steps]]\npulse = { angle = 180.0, phase = 90.0 }\n[[sequence.steps]]\nrecord = { time = 6.0 }\n'
                  '[scan]\ngamma = [0.1, 0.2]\n'),
    }
    summaries = {}
    for name, text in studies.items():
        file = write(os.path.join(work, name + ".toml"), SMALL_RUN + text)
        out = os.path.join(work, name)
        p = study(args, "run", file, "--out", out, "--no-figures")
        if not check(p.returncode == 0, f"{name}: status {p.returncode}: {p.stderr}"):
            continue
        rows = read_summary(out)
        summaries[name] = [dict(zip(rows[0], r)) for r in rows[1:]]
        scanned = rows[0][1]
        check(rows[0][-6:] == ["echo_time", "echo_magnitude", "rho11_after", "wall_seconds", "status", "warnings"],
              f"{name}: summary header {rows[0]}")
        for row in summaries[name]:
            point = os.path.join(out, "points", f"{int(row['point']):04d}")
            check(row["status"] == "ok", f"{name} {point}: {row['status']}")
            fid = samples(os.path.join(point, "FID.dat"))
            populations = records_lf(os.path.join(point, "populations.dat"))
            check(len(populations) == len(fid) + 1, f"{name} {point}: populations.dat has {len(populations)} lines")
            check(all(abs(float(line.split()[1]) + float(line.split()[2]) - 1) < 1e-12 for line in populations[1:]),
                  f"{name} {point}: populations do not add up to 1")
            check(os.path.exists(os.path.join(point, "fft_FID.dat")) == (len(fid) in (8, 16, 32, 64, 128)),
                  f"{name} {point}: fft_FID.dat for {len(fid)} samples")
            if name == "hahn_echo":
                tau = float(row[scanned])
                check(len(fid) == 4 * tau, f"{point}: a record of 2 tau every 0.5: {len(fid)} samples")
                check(float(row["echo_time"]) == 2 * tau, f"{point}: echo_time {row['echo_time']}")
                at_tau = next(s for s in fid if s[0] == tau)
                check(abs(math.hypot(at_tau[1], at_tau[2]) - float(row["echo_magnitude"])) < 1.5e-6,
                      f"{point}: echo_magnitude {row['echo_magnitude']} vs FID.dat at t = tau {at_tau}")
            elif name in ("cpmg", "xy4"):
                check(float(row["echo_time"]) == 2.0 * int(row["pulses"]), f"{point}: echo_time {row['echo_time']}")
                check(0 < float(row["echo_magnitude"]) <= 0.5, f"{point}: echo_magnitude {row['echo_magnitude']}")
            else:
                check(row["echo_time"] == "" and row["echo_magnitude"] == "", f"{name} {point}: echo columns {row}")
            if name == "steps":
                first = samples(os.path.join(point, "record_1.dat"))
                check([s[0] for s in first] == [0.5, 1.0, 1.5, 2.0], f"{point}: record_1.dat times {first}")
                check(len(fid) == 12, f"{point}: FID.dat holds the last record, every 0.5 by default: {len(fid)} samples")
                check(not os.path.exists(os.path.join(point, "fft_FID.dat")), f"{point}: a transform of 12 samples")
                console = open(os.path.join(point, "console.txt"), "rb").read()
                check(b"fft_FID.dat is not written" in console, f"{point}: the console does not say why")
    # Ramsey fringes: without transverse coupling and with the bath's slow
    # dephasing, rho11 after the second pulse swings about 1/2 with the
    # system's frequency: tau = 0 makes the two pulses one pi pulse.
    if "ramsey" in summaries:
        after = [float(r["rho11_after"]) for r in summaries["ramsey"]]
        check(after[0] > 0.9 and min(after) < 0.5 < max(after[1:]), f"ramsey: rho11_after {after}")
    # Decoupling keeps more coherence at the same pulse spacing than a longer
    # free decay: the echo's magnitude falls with the train's length.
    for name in ("cpmg", "xy4"):
        if name in summaries:
            m = [float(r["echo_magnitude"]) for r in summaries[name]]
            check(all(a > b for a, b in zip(m, m[1:])), f"{name}: echo_magnitude {m} does not fall with the length")


def records_lf(path):
    with open(path, "rb") as f:
        data = f.read()
    check(data.endswith(b"\n") and b"\r" not in data, f"{path}: not LF lines")
    return data.decode("ascii").splitlines()


PROGRAM = '# the program\'s run, written as a sequence\n[sequence]\npreset = "fid"\n[scan]\nnmax = [15]\n'


def compare_with_golden(point, golden, what):
    for name in FILES + ["console.txt"]:
        with open(os.path.join(point, name), "rb") as a, open(os.path.join(golden, name), "rb") as b:
            check(a.read() == b.read(), f"{what}: {name} differs from the program's golden file")


def suite_fid_point(args):
    """Preset fid with the program's parameters: the program's files."""
    work = fresh(os.path.join(args.work, "fid_point"))
    file = write(os.path.join(work, "program.toml"), PROGRAM)
    out = os.path.join(work, "study")
    p = study(args, "run", file, "--out", out, "--no-figures")
    if check(p.returncode == 0, f"run: {p.stderr}"):
        compare_with_golden(os.path.join(out, "points", "0000"), args.golden, "preset fid")


def suite_memory_limit(args):
    """The program's point under an address-space limit of 30000 KiB, which
    leaves room for about two thread stacks: it finishes, on the threads it
    can have, with the golden bytes."""
    work = fresh(os.path.join(args.work, "memory_limit"))
    file = write(os.path.join(work, "program.toml"), PROGRAM)
    out = os.path.join(work, "study")

    def limits():
        resource.setrlimit(resource.RLIMIT_STACK, (8 << 20, 8 << 20))
        resource.setrlimit(resource.RLIMIT_AS, (30000 * 1024, 30000 * 1024))

    p = subprocess.run([args.study, "point", file, "--out", out, "--index", "0"], stdin=subprocess.DEVNULL,
                       capture_output=True, text=True, timeout=1700, preexec_fn=limits)
    if check(p.returncode == 0, f"point under the limit: status {p.returncode}: {p.stderr[-600:]}"):
        compare_with_golden(os.path.join(out, "points", "0000"), args.golden, "under the limit")


PLOT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "plots", "plot_sequence.sh")
SKIP = 77


def png_text(path, key):
    """A text entry of a PNG file."""
    import struct
    import zlib
    with open(path, "rb") as f:
        data = f.read()
    at = 8
    while at < len(data):
        length, kind = struct.unpack(">I4s", data[at:at + 8])
        body = data[at + 8:at + 8 + length]
        if kind in (b"tEXt", b"zTXt", b"iTXt"):
            name, _, rest = body.partition(b"\0")
            if name.decode() == key:
                if kind == b"zTXt":
                    rest = zlib.decompress(rest[1:])
                elif kind == b"iTXt":
                    rest = rest[2:].partition(b"\0")[2].partition(b"\0")[2]
                return rest.decode()
        at += 12 + length
    return None


def suite_figures(args):
    """A Hahn echo study draws its figures through heom_study; the echo over
    a free decay of the same parameters; a damaged record writes none."""
    if subprocess.run([os.path.join(os.path.dirname(PLOT), "find_python.sh")], capture_output=True).returncode != 0:
        print("SKIP: matplotlib is not installed for Python 3")
        sys.exit(SKIP)
    work = fresh(os.path.join(args.work, "figures"))
    echo = write(os.path.join(work, "echo.toml"),
                 SMALL_RUN + '[sequence]\npreset = "hahn_echo"\nevery = 0.5\n[scan]\ntau = [2.0, 4.0, 8.0]\n')
    fid = write(os.path.join(work, "fid.toml"), SMALL_RUN + '[sequence]\npreset = "fid"\nrecord = 16.0\n[scan]\ngamma = [0.1]\n')
    out, fid_out = os.path.join(work, "echo"), os.path.join(work, "fid")
    p = study(args, "run", echo, "--out", out)
    check(p.returncode == 0 and "figures of" in p.stdout, f"run with figures: {p.returncode}: {p.stdout} {p.stderr}")
    p = study(args, "run", fid, "--out", fid_out, "--no-figures")
    check(p.returncode == 0, f"fid run: {p.stderr}")
    figures = os.path.join(out, "figures")
    for name in ("records.png", "echo.png"):
        path = os.path.join(figures, name)
        if check(os.path.exists(path), f"{name} not drawn"):
            check(png_text(path, "Points") == "0000 0001 0002", f"{name}: points {png_text(path, 'Points')!r}")
    p = subprocess.run([PLOT, out, os.path.join(fid_out, "points", "0000")], capture_output=True, text=True, timeout=300)
    check(p.returncode == 0, f"with the free decay: {p.returncode}: {p.stderr}")
    # A damaged record: status 1, the file and line named, no figure written.
    shutil.rmtree(figures)
    record = os.path.join(out, "points", "0001", "FID.dat")
    with open(record, "rb") as f:
        data = f.read()
    with open(record, "wb") as f:
        f.write(data.replace(b"\r\n", b"\r\n  x", 1))
    p = subprocess.run([PLOT, out], capture_output=True, text=True, timeout=300)
    check(p.returncode == 1 and record in p.stderr and "line 2" in p.stderr, f"damaged record: {p.returncode}: {p.stderr}")
    check(not os.path.exists(figures), "damaged record: figures written")


if __name__ == "__main__":
    sys.exit(run_suites(globals()))
