"""Writes a study folder as the study command leaves it after summarizing:
study.toml, points/NNNN/ with the six files of a run (synthetic_run.py),
console.txt, parameters.toml and result.toml, failed/NNNN.txt for failed
points, and summary.csv.

The synthetic physics depends smoothly on the parameters, so that curves
differ from point to point: the equilibrium population follows the bare spin
at beta_hbar, the line shifts and broadens with gamma, and a shallow
hierarchy (small nmax or Jmax) adds an error that dies out exponentially.
The summary's observables are computed from the written files, read with
the strict readers (tests/support/heom_files.py).

A study may find its equilibrium by a steady-state solve instead of the
relaxation (no rho11_0.dat and rho12_0.dat, equilibrium_note.txt, and no
drift or equilibrium_distance in the summary), and take its line from the
resolvent (spectrum_resolvent.dat: the Lorentzian transform of the decay),
as the study command's direct solves do.  Its points may be advanced by the
adaptive integrator (integrator and tolerance in [run], steps_taken and
steps_rejected in result.toml), have [[bath]] tables in place of the
program's bath, and carry warnings (the summary's last column, written only
when some point has one, as in a summary of a study command that writes
it; older summaries lack the column).

write_train_study writes a study with a pulse sequence of its own (the
summary's echo_time, echo_magnitude and rho11_after, each point's last
record in FID.dat, its train in parameters.toml), write_two_d_study one of
two-dimensional spectra (spectrum_2d_*.dat: a tilted Gaussian peak whose
stretch along the diagonal fades with t2).

    synthetic_study.py FOLDER      (a grid of gamma and beta_hbar, one failed point)
"""

import itertools
import math
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
import heom_files  # noqa: E402
import synthetic_run  # noqa: E402

DEFAULTS = {"omega_0": 1.0, "delta": 0.0, "zeta": 1.0, "gamma": 0.1, "beta_hbar": 3.0,
            "coupling_longitudinal": 1.0, "coupling_transverse": 1.0, "Jmax": 3, "nmax": 15, "ST": 0.01}
RUN = {"relaxation_samples": 15, "steps_per_relaxation_sample": 10000, "steps_per_fid_point": 100}
OBSERVABLES = heom_files.OBSERVABLES
RESOLVENT_OMEGA = {"start": 0.05, "stop": 2.5, "count": 50}
PROGRAM_BATH = ("gamma", "coupling_longitudinal", "coupling_transverse", "Jmax")
STEPS_TAKEN = 3100   # an adaptive point's steps: 3100 + 100 x its number, 3 + its number rejected


def shortest(x):
    """A number as the study command writes it: integers plain, doubles in their
    shortest form that reads back to the same double ("1", "0.1", "1e-05")."""
    if isinstance(x, int):
        return str(x)
    text = repr(x)
    return text[:-2] if text.endswith(".0") else text


def scan_text(x):
    """A scanned value as the summary writes it: a real always with a point or an
    exponent ("1.0", "0.05", "1e-05"), an integer plain."""
    text = shortest(x)
    return text if isinstance(x, int) or any(c in text for c in ".eEn") else text + ".0"


def csv_field(text):
    return '"' + text.replace('"', '""') + '"' if any(c in text for c in ',"\n\r') else text


def physics(p):
    """(rho11 at equilibrium, angular frequency and decay time of the decay) of a point."""
    truncation = math.exp(-0.6 * p["nmax"]) + 0.3 * math.exp(-1.2 * (p["Jmax"] + 1))
    rho11_eq = 1.0 / (1.0 + math.exp(p["beta_hbar"])) + 0.02 * (1.0 + truncation)
    omega = p["omega_0"] - 0.4 * p["gamma"] - 0.3 * truncation
    decay = 6.0 / p["gamma"] * (1.0 + 0.5 * truncation)
    return rho11_eq, omega, decay


def line_shape(omega, magnitude):
    """(peak angular frequency, peak magnitude, full width at half maximum or None)
    of a sampled line, the half-maximum crossings interpolated linearly."""
    k = max(range(len(magnitude)), key=lambda i: (magnitude[i], -i))
    half = magnitude[k] / 2.0

    def crossing(indices):
        previous = k
        for i in indices:
            if magnitude[i] <= half:
                (w0, m0), (w1, m1) = (omega[previous], magnitude[previous]), (omega[i], magnitude[i])
                return w0 + (half - m0) * (w1 - w0) / (m1 - m0)
            previous = i
        return None

    left, right = crossing(range(k - 1, -1, -1)), crossing(range(k + 1, len(magnitude)))
    return omega[k], magnitude[k], (right - left if left is not None and right is not None else None)


def observables(folder, rho11_eq, fid_points, equilibrium="relaxation", resolvent=None):
    """The summary's observables of a point, from its files (resolvent: the
    (omega, magnitude) lists of its spectrum_resolvent.dat)."""
    rho11, rho22, re, im = synthetic_run.relaxation(1500.0, rho11_eq)
    before, _, _, _ = synthetic_run.relaxation(1400.0, rho11_eq)
    spectrum = heom_files.read_spectrum(os.path.join(folder, "fft_FID.dat"),
                                        heom_files.spectrum_records(fid_points), require_finite=False)
    if resolvent is not None:
        peak_omega, peak, fwhm = line_shape(*resolvent)
    elif spectrum.peak() is not None:
        peak_omega, peak, fwhm = line_shape(spectrum.omega, spectrum.magnitude)
    else:
        peak_omega = peak = fwhm = None
    fid = heom_files.read_fid(os.path.join(folder, "FID.dat"), fid_points)
    amplitude = [math.hypot(a, b) for a, b in zip(fid.columns["Re rho12"], fid.columns["Im rho12"])]
    times = fid.columns["time"]
    level = amplitude[0] / math.e
    decay_time = None
    if spectrum.peak() is not None:
        for t0, a0, t1, a1 in zip(times, amplitude, times[1:], amplitude[1:]):
            if a1 <= level:
                decay_time = t0 + (level - a0) * (t1 - t0) / (a1 - a0)
                break
    relaxed = equilibrium == "relaxation"
    return {"rho11": rho11, "rho22": rho22, "re_rho12": re, "im_rho12": im,
            "rho11_drift": rho11 - before if relaxed else None,
            "peak_omega": peak_omega, "peak_magnitude": peak, "fwhm": fwhm, "decay_time": decay_time,
            # the largest change of rho's components from the relaxation's end to the direct equilibrium
            "equilibrium_distance": abs(rho11 - rho11_eq) if relaxed else None}


def write_resolvent(folder, rho11_eq, omega_0, decay):
    """spectrum_resolvent.dat of a decay rho12(t) = rho12(0) exp(-t/decay - i omega_0 t):
    F(omega) = rho12(0) / (1/decay - i (omega - omega_0)).  Returns (omegas, |F|)."""
    start = synthetic_run.fid_sample(0.0, rho11_eq, omega_0, decay)
    w = RESOLVENT_OMEGA
    omegas = [w["start"] + (w["stop"] - w["start"]) * i / (w["count"] - 1) for i in range(w["count"])]
    omegas[-1] = w["stop"]
    lines = ["# omega  Re F  Im F  |F|,  F(omega) = integral from 0 to infinity of exp(i omega t) "
             "rho12(t) dt after the pulse"]
    magnitudes = []
    for omega in omegas:
        f = start / complex(1.0 / decay, -(omega - omega_0))
        magnitudes.append(abs(f))
        lines.append(" ".join(shortest(x) for x in (omega, f.real, f.imag, abs(f))))
    with open(os.path.join(folder, "spectrum_resolvent.dat"), "w", newline="") as f:
        f.write("".join(line + "\n" for line in lines))
    return omegas, magnitudes


def scan_points(scan, combine):
    names = list(scan)
    if combine == "grid":
        return names, [dict(zip(names, values)) for values in itertools.product(*scan.values())]
    return names, [dict(zip(names, values)) for values in zip(*scan.values())]


def toml_value(x):
    return shortest(x) if isinstance(x, int) or x != int(x) or abs(x) >= 1e16 else repr(x)


def write_study(folder, scan, combine="grid", failed=(), fid_points=256, failure_text=None, diverged=(),
                equilibrium="relaxation", resolvent=False, incomplete=(), warnings=None, tolerance=None,
                baths=()):
    """scan: parameter -> list of values, in the study file's order.  failed: the
    numbers of the points that fail; incomplete: those not run; diverged: those
    whose run completes with values that are not numbers (the spectrum's
    magnitudes are NaN; the summary leaves such values empty and names the first
    frequency as the peak, or keeps the resolvent's line).  equilibrium:
    "relaxation" or "steady-state"; resolvent: the line from the resolvent.
    warnings: point number -> the summary's warnings text (the column is written
    when given).  tolerance: the adaptive integrator's (None: the fixed step).
    baths: [[bath]] tables as dicts of TOML value texts (scanned keys bath<b>.<key>
    replaced by the point's value).  Returns the points' parameter dicts."""
    names, points = scan_points(scan, combine)
    os.makedirs(folder)
    run = dict(RUN, fid_points=fid_points)
    extra = ""   # the [run] keys of the direct solves, as the study command writes them
    if equilibrium != "relaxation":
        extra += f'equilibrium = "{equilibrium}"\n'
    if tolerance is not None:
        extra += f'integrator = "adaptive"\ntolerance = {toml_value(tolerance)}\n'
    if resolvent:
        w = RESOLVENT_OMEGA
        extra += (f'spectrum = "resolvent"\nspectrum_omega = {{ start = {toml_value(w["start"])}, '
                  f'stop = {toml_value(w["stop"])}, count = {w["count"]} }}\n')
    with open(os.path.join(folder, "study.toml"), "w") as f:
        f.write("[run]\nfid_points = %d\n%s\n[scan]\ncombine = \"%s\"\n" % (fid_points, extra, combine))
        for name in names:
            f.write(f"{name} = [{', '.join(toml_value(v) for v in scan[name])}]\n")
    header = ["point"] + names + ["elements", *OBSERVABLES, "equilibrium_distance", "wall_seconds", "status"]
    header += ["warnings"] if warnings is not None else []
    warned = (lambda n: [csv_field(warnings.get(n, ""))]) if warnings is not None else (lambda n: [])
    rows = [",".join(header)]
    for number, values in enumerate(points):
        p = dict(DEFAULTS, **values)
        elements = math.comb(p["nmax"] + p["Jmax"], p["Jmax"] + 1)
        scanned = [scan_text(values[n]) for n in names]
        if number in failed or number in incomplete:
            if number in failed:
                text = failure_text or (f'point process ended with exit status 1: "the decay diverged", '
                                        f'rho11 = nan at t = 12.5')
                os.makedirs(os.path.join(folder, "failed"), exist_ok=True)
                with open(os.path.join(folder, "failed", f"{number:04d}.txt"), "w") as f:
                    f.write(text + "\n")
                status = csv_field("failed: " + text)
            else:
                status = "incomplete"
            rows.append(",".join([str(number)] + scanned + [str(elements)] + [""] * len(OBSERVABLES)
                                 + ["", "", status] + warned(number)))
            continue
        where = os.path.join(folder, "points", f"{number:04d}")
        rho11_eq, omega, decay = physics(p)
        synthetic_run.write_run(where, n_elements=min(elements, 40), fid_points=fid_points,
                                rho11_eq=rho11_eq, fid_omega=omega, fid_decay=decay)
        if equilibrium == "steady-state":
            for name in ("rho11_0.dat", "rho12_0.dat"):
                os.remove(os.path.join(where, name))
            with open(os.path.join(where, "equilibrium_note.txt"), "w") as f:
                f.write("(synthetic) The equilibrium of this point is a direct steady-state solve.\n")
        line = write_resolvent(where, rho11_eq, omega, decay) if resolvent else None
        with open(os.path.join(where, "console.txt"), "w", newline="") as f:
            f.write(" (synthetic console text)\r\n")
        with open(os.path.join(where, "parameters.toml"), "w") as f:
            # Points of [[bath]] tables do not write the program's bath parameters.
            written = {k: v for k, v in p.items() if "." not in k and not (baths and k in PROGRAM_BATH)}
            f.write(f"# point {number}\n[parameters]\n"
                    + "".join(f"{k} = {toml_value(v)}\n" for k, v in written.items()))
            f.write("\n[run]\n" + "".join(f"{k} = {v}\n" for k, v in run.items()) + extra)
            for b, bath in enumerate(baths, start=1):
                keys = dict(bath, **{k.split(".", 1)[1]: toml_value(v) for k, v in values.items()
                                     if k.startswith(f"bath{b}.")})
                f.write("\n[[bath]]\n" + "".join(f"{k} = {v}\n" for k, v in keys.items()))
        if number in diverged:
            path = os.path.join(where, "fft_FID.dat")
            with open(path, "rb") as f:
                records = f.read().split(b"\r\n")[:-1]
            with open(path, "wb") as f:
                f.write(b"".join(r[:24] + b"NaN".rjust(24) + b"\r\n" for r in records))
        result = observables(where, rho11_eq, fid_points, equilibrium, line)
        if number in diverged and not resolvent:
            result = {k: None for k in result}
            result["peak_omega"] = float(records[0][:24])
        with open(os.path.join(where, "result.toml"), "w") as f:
            f.write(f"elements = {elements}\n" + "".join(f"{k} = {toml_value(v)}\n"
                                                        for k, v in result.items() if v is not None))
            if tolerance is not None:
                f.write(f"steps_taken = {STEPS_TAKEN + 100 * number}\nsteps_rejected = {3 + number}\n")
        fields = ["" if result[k] is None else shortest(result[k]) for k in OBSERVABLES + ("equilibrium_distance",)]
        rows.append(",".join([str(number)] + scanned + [str(elements)] + fields + ["0.25", "ok"] + warned(number)))
    with open(os.path.join(folder, "summary.csv"), "w", newline="") as f:
        f.write("".join(r + "\n" for r in rows))
    return points


SEQUENCE_COLUMNS = ("echo_time", "echo_magnitude", "rho11_after")


def _train_point(folder, number, p, sequence, record_points):
    """A point folder of a study with a pulse sequence of its own: the run's files
    (FID.dat the last record), parameters.toml with the train, result.toml."""
    where = os.path.join(folder, "points", f"{number:04d}")
    rho11_eq, omega, decay = physics(p)
    synthetic_run.write_run(where, n_elements=10, fid_points=record_points, rho11_eq=rho11_eq, fid_omega=omega,
                            fid_decay=decay)
    with open(os.path.join(where, "parameters.toml"), "w") as f:
        f.write(f"# point {number}\n[parameters]\n"
                + "".join(f"{k} = {toml_value(v)}\n" for k, v in p.items() if k in DEFAULTS))
        f.write("\n[run]\n" + "".join(f"{k} = {v}\n" for k, v in RUN.items()) + "fid_points = 512\n")
        f.write("\n[sequence]\n" + "".join(f"{k} = {v}\n" for k, v in sequence.items()))
    with open(os.path.join(where, "result.toml"), "w") as f:
        f.write("elements = 10\n")
    return where, rho11_eq, decay


def _train_summary(folder, names, rows, warnings):
    header = (["point"] + names + ["elements", *OBSERVABLES, "equilibrium_distance", *SEQUENCE_COLUMNS,
                                   "wall_seconds", "status"] + (["warnings"] if warnings is not None else []))
    lines = [",".join(header)]
    for number, scanned, extra, status in rows:
        fields = [str(number)] + scanned + ["10"] + ["0.1"] * (len(OBSERVABLES) + 1) + extra + ["0.5", status]
        lines.append(",".join(fields + ([csv_field(warnings.get(number, ""))] if warnings is not None else [])))
    with open(os.path.join(folder, "summary.csv"), "w", newline="") as f:
        f.write("".join(r + "\n" for r in lines))


def write_train_study(folder, scan, preset="cpmg", combine="grid", fixed=None, failed=(), warnings=None):
    """A study of a pulse sequence (preset "hahn_echo", "cpmg", "xy4" or "ramsey")
    scanning tau and pulses (and model parameters) as scan says; fixed: the
    sequence's keys that are not scanned.  The echo forms at pulses x tau (2 tau
    for the Hahn echo), and its magnitude grows with the number of pulses.
    Returns the points' parameter dicts."""
    names, points = scan_points(scan, combine)
    os.makedirs(folder)
    with open(os.path.join(folder, "study.toml"), "w") as f:
        f.write(f'[sequence]\npreset = "{preset}"\n\n[scan]\ncombine = "{combine}"\n')
    rows = []
    for number, values in enumerate(points):
        scanned = [scan_text(values[n]) for n in names]
        if number in failed:
            rows.append((number, scanned, [""] * 3, "failed: the point's process was killed"))
            continue
        sequence = dict({"preset": f'"{preset}"', "every": "0.5"}, **(fixed or {}))
        sequence.update({k: toml_value(v) for k, v in values.items() if k in ("tau", "pulses")})
        tau = float(sequence.get("tau", 10.0))
        pulses = int(sequence.get("pulses", 1))
        p = dict(DEFAULTS, **{k: v for k, v in values.items() if k in DEFAULTS})
        _, rho11_eq, decay = _train_point(folder, number, p, sequence, 64)
        echo_time = 2.0 * tau if preset == "hahn_echo" else pulses * tau
        magnitude = abs(rho11_eq - 0.5) * math.exp(-echo_time / (decay * (1.0 + math.log(pulses + 1.0))))
        extra = ([shortest(echo_time), shortest(magnitude)] if preset != "ramsey" else ["", ""]) \
            + [shortest(0.5 + 0.4 * math.cos(tau))]
        rows.append((number, scanned, extra, "ok"))
    _train_summary(folder, names, rows, warnings)
    return points


def write_two_d_study(folder, scan, warnings=None, grid=24):
    """A study of two-dimensional spectra scanning t2 (and model parameters): each
    point's spectrum_2d_*.dat on a grid x grid mesh about omega_0, a Gaussian peak
    stretched along the diagonal by a factor that fades with t2."""
    names, points = scan_points(scan, "grid")
    os.makedirs(folder)
    rows = []
    for number, values in enumerate(points):
        p = dict(DEFAULTS, **{k: v for k, v in values.items() if k in DEFAULTS})
        t2 = values.get("t2", 0.0)
        sequence = {"preset": '"two_d"', "t1_points": "16", "t3_points": "16", "every": "1.0",
                    "t2": toml_value(float(t2))}
        where, _, _ = _train_point(folder, number, p, sequence, 16)
        omegas = [p["omega_0"] * (0.4 + 1.2 * i / (grid - 1)) for i in range(grid)]
        stretch = 1.0 + math.exp(-t2 / 20.0)
        for kind, sign in (("absorptive", 1.0), ("rephasing", 1.0), ("nonrephasing", 0.5)):
            lines = [f"# omega1  omega3  Re S  Im S: {kind} (synthetic)"]
            for w1 in omegas:
                for w3 in omegas:
                    u = (w1 + w3) / 2.0 - p["omega_0"]
                    v = (w1 - w3) / 2.0
                    re = sign * math.exp(-(u / (0.1 * stretch)) ** 2 - (v / 0.1) ** 2)
                    lines.append(" ".join(shortest(x) for x in (w1, w3, re, 0.0)))
                lines.append("")
            with open(os.path.join(where, f"spectrum_2d_{kind}.dat"), "w") as f:
                f.write("\n".join(lines) + "\n")
        rows.append((number, [scan_text(values[n]) for n in names], ["", "", ""], "ok"))
    _train_summary(folder, names, rows, warnings)
    return points


if __name__ == "__main__":
    if len(sys.argv) != 2:
        sys.exit("usage: synthetic_study.py FOLDER")
    write_study(sys.argv[1], {"gamma": [0.05, 0.1, 0.15, 0.2], "beta_hbar": [1.0, 3.0]}, failed=(5,))
