"""The lines of a study figure's heading that say how the points were
computed, shared by plot_study.py, plot_sequence.py and plot_two_d.py: the
study's name and how many of its points completed, the parameters the
points share, the baths of [[bath]] tables, the integrator (for the
adaptive one its tolerance and the steps the points took) and the points
whose summary row carries warnings.  Standard library only."""

import os

# With [[bath]] tables the program's bath is not used, and delta and zeta
# enter no computation: the heading leaves them out and names the baths.
UNUSED_WITH_BATHS = ("delta", "zeta")

BATH_TYPES = {"drude": "Drude-Lorentz", "underdamped": "underdamped Brownian oscillator",
              "exponents": "given exponents"}
DECOMPOSITIONS = {"matsubara": "Matsubara", "pade": "Pade"}
MOST_WARNED = 4   # points with warnings named in a heading; the others counted


def g(value):
    """A value as the headings write it: six significant digits for a real."""
    return f"{value:.6g}" if isinstance(value, float) else str(value)


def plural(count, thing):
    return f"{count} {thing}" + ("" if count == 1 else "s")


def study_name(folder):
    return os.path.basename(os.path.normpath(folder)) or folder


def fixed_line(parameters, scanned, baths):
    """"fixed: name = value, ..." of the [parameters] a study does not scan (without
    those that points of [[bath]] tables do not use), or None."""
    shown = [f"{k} = {g(v)}" for k, v in parameters.items()
             if k not in scanned and not (baths and k in UNUSED_WITH_BATHS)]
    return "fixed: " + ", ".join(shown) if shown else None


def _coupling(c):
    """Q = x sigma_x + y sigma_y + z sigma_z, with its terms that are not zero."""
    terms = [f"{g(float(c[k]))} sigma_{k}" for k in ("x", "y", "z") if isinstance(c, dict) and c.get(k)]
    return "Q = " + (" + ".join(terms) if terms else "0")


def bath_lines(baths, scanned):
    """One line per bath of a point's [[bath]] tables: its type, coupling operator,
    parameters (a scanned one named as scanned) and how its correlation function
    is expanded."""
    lines = []
    for b, bath in enumerate(baths, start=1):
        kind = bath.get("type")
        words = [f"bath {b}: {BATH_TYPES.get(kind, kind)}", _coupling(bath.get("coupling"))]
        if kind == "exponents":
            words.append(", ".join(plural(len(bath.get(k, [])), f"{k} term") for k in ("ck_real", "ck_imag")))
        else:
            for key in ("lambda", "gamma", "omega"):
                if key in bath:
                    words.append(f"{key} scanned" if f"bath{b}.{key}" in scanned else f"{key} = {g(bath[key])}")
            terms = "terms scanned" if f"bath{b}.terms" in scanned else None
            decomposition = DECOMPOSITIONS.get(bath.get("decomposition"), bath.get("decomposition"))
            words.append((terms + f" ({decomposition})") if terms else
                         plural(bath.get("terms", 0), f"{decomposition} term"))
            if kind == "underdamped":
                words[-1] += " beyond the mode's own two"
            if kind == "drude":
                words.append("with the correction for the terms left out" if bath.get("correction")
                             else "no correction for the terms left out")
        lines.append(", ".join(words))
    return lines


def adaptive(run):
    return run.get("integrator") == "adaptive"


def _span(values):
    low, high = min(values), max(values)
    return f"{low}" if low == high else f"{low} to {high}"


def integrator_words(run, steps):
    """How a point's hierarchy was advanced.  steps: (steps taken, steps rejected) of
    every point of that kind that recorded them."""
    if not adaptive(run):
        return "the fixed step ST (rk4)"
    words = f"adaptive, tolerance {g(run.get('tolerance', 1e-8))}"
    if not steps:
        return words + " (steps taken not recorded)"
    per = " per point" if len(steps) > 1 else ""
    return (words + f": {_span([s[0] for s in steps])} steps taken{per}, "
            f"{_span([s[1] for s in steps])} rejected")


def run_lengths(run, parameters):
    """The relaxation's and the decay's lengths, in steps for the fixed step and in
    time for the adaptive integrator (whose steps differ)."""
    samples, every = run.get("relaxation_samples"), run.get("steps_per_relaxation_sample")
    fid, per = run.get("fid_points"), run.get("steps_per_fid_point")
    st = parameters.get("ST")
    if not adaptive(run) or not isinstance(st, float):
        relaxation = (f"a relaxation of {samples} x {every} steps" if samples is not None and every is not None
                      else "the relaxation")
        decay = f"decay of {fid}" + (f" x {per} steps" if per is not None else " samples")
        return relaxation, decay
    relaxation = (f"a relaxation to t = {g(samples * every * st)} ({samples} samples {g(every * st)} apart)"
                  if samples is not None and every is not None else "the relaxation")
    decay = f"decay of {fid} samples" + (f" {g(per * st)} apart" if per is not None else "")
    return relaxation, decay


def equilibrium_words(run, parameters):
    """How a point's equilibrium was found: a direct solve, or the end of its relaxation."""
    if run.get("equilibrium") == "steady-state":
        return "equilibrium by a direct steady-state solve (no relaxation)"
    return f"equilibrium at the end of {run_lengths(run, parameters)[0]}"


def warning_lines(points, longest=110):
    """The heading's note of the points with warnings, one line per point (each
    warning text cut at `longest` characters; summary.csv has it in full):
    points are (point number text, scanned label, warnings) triples."""
    if not points:
        return []
    lines = [f"WARNINGS at {plural(len(points), 'point')} (ringed in the figure; summary.csv has the full text):"]
    for n, label, text in points[:MOST_WARNED]:
        text = text if len(text) <= longest else text[:longest - 4].rstrip() + " ..."
        lines.append(f"{n}" + (f" ({label})" if label else "") + f": {text}")
    if len(points) > MOST_WARNED:
        lines.append(f"and {len(points) - MOST_WARNED} more: " + " ".join(n for n, _, _ in points[MOST_WARNED:]))
    return lines


def train_heading(title, folder, scanned, points, tables, steps):
    """The heading of a figure of a study with a pulse sequence of its own (its
    summary's rows as read_train_summary reads them): the title, the study's name
    and counts, what its points share (from the parameters.toml tables of one
    completed point), the integrator and the points with warnings.  steps: the
    (taken, rejected) pairs of the adaptive points that recorded them."""
    ok = [p for p in points if p["status"] == "ok"]
    failed = [p for p in points if p["status"].startswith("failed")]
    incomplete = [p for p in points if p["status"] == "incomplete"]
    lines = [title, f"study {study_name(folder)}: {plural(len(points), 'point')}, {len(ok)} completed"
             + (f", {len(failed)} failed" if failed else "") + (f", {len(incomplete)} incomplete" if incomplete else "")]
    parameters, run = tables.get("parameters", {}), tables.get("run", {})
    baths, sequence = tables.get("bath", []), dict(tables.get("sequence", {}))
    fixed = fixed_line(parameters, scanned, baths)
    if fixed:
        lines.append(fixed)
    lines += bath_lines(baths, scanned)
    preset = sequence.pop("preset", None)
    train = sequence.pop("steps", None)
    words = [f"{k} = {g(v)}" if k not in scanned else f"{k} scanned" for k, v in sequence.items()]
    words += [f"{k} scanned" for k in scanned if k in ("tau", "pulses", "t2") and k not in sequence]
    what = f"sequence {preset}" if preset else f"a train of {plural(len(train or []), 'step')}"
    lines.append(what + (": " + ", ".join(words) if words else ""))
    lines.append(f"integrator: {integrator_words(run, steps)}; {equilibrium_words(run, parameters)}")
    lines += warning_lines([(f"{int(p['point']):04d}", ", ".join(f"{n} = {g(p[n])}" for n in scanned), p["warnings"])
                            for p in points if p.get("warnings")])
    return "\n".join(lines)


def read_train_tables(folder, points):
    """(the parameters.toml tables of the first completed point, the steps of the
    adaptive points) of a study with a pulse sequence of its own."""
    import study_files
    ok = [p for p in points if p["status"] == "ok"]
    if not ok:
        return {}, []
    where = [os.path.join(folder, "points", f"{int(p['point']):04d}") for p in ok]
    tables = study_files.read_toml(os.path.join(where[0], "parameters.toml"))
    steps = []
    if adaptive(tables.get("run", {})):
        steps = [s for s in (study_files.read_steps(os.path.join(w, "result.toml")) for w in where) if s]
    return tables, steps
