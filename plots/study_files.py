"""Strict reader of a study folder: its summary.csv and the files of its points.

summary.csv has one header line and one row per point, fields separated by
commas, lines ended by a line feed.  A field that holds a comma, a quote or
a line break is quoted ("..." with "" for a quote).  The columns are

    point, <the scanned parameters, in the order of the study file's [scan]>,
    elements, rho11, rho22, re_rho12, im_rho12, rho11_drift, peak_omega,
    peak_magnitude, fwhm, decay_time, equilibrium_distance, wall_seconds, status
    [, warnings]

(with [run] convergence_check = true, convergence_difference before
wall_seconds).

status is `ok`, `incomplete` (not run yet, or stopped) or `failed: `
followed by the error text.  A completed point
keeps its files in points/NNNN/ (NNNN the point number with four digits or
more); the reader takes the number of decay samples from its
parameters.toml and reads its spectrum, fft_FID.dat, with the strict reader
of a run's files (run_files.py), and checks that the summary's peak_omega
and peak_magnitude are the largest magnitude of that file (of
spectrum_resolvent.dat instead, for a point whose [run] has spectrum =
"resolvent": its line comes from there).  A point's [run] also says how its
equilibrium was found: equilibrium = "steady-state" (a direct solve, no
relaxation: the summary leaves rho11_drift and equilibrium_distance empty),
or by the relaxation when the key is absent or "relaxation".  A point of
[[bath]] tables lists them there; a point advanced by the adaptive
integrator (integrator = "adaptive") writes the steps it took and rejected
into its result.toml.  The last column, warnings, is absent from studies
summarized before it existed; where present it holds a point's warnings
(an unphysical result, say) joined by "; ", empty where there is none.

Every problem raises StudyFileError (a RunFileError) that names the file and,
where there is one, the line.  Standard library only.
"""

import csv
import math
import os
import re

import run_files

OBSERVABLES = ("rho11", "rho22", "re_rho12", "im_rho12", "rho11_drift", "peak_omega", "peak_magnitude",
               "fwhm", "decay_time")
# Observables that a completed point leaves empty when the half maximum or the
# 1/e level is not reached within the written range.  Any observable is empty
# when it is not a finite number (a run that diverged).
NOT_REACHED = ("fwhm", "decay_time")
# How far a relaxation ended from the direct equilibrium (empty for a
# steady-state point, and where the direct solve found no unique equilibrium).
CHECKS = ("equilibrium_distance",)
# Observables that only a relaxation has: a steady-state point leaves them empty.
RELAXATION_ONLY = ("rho11_drift", "equilibrium_distance")
EQUILIBRIUM_METHODS = ("relaxation", "steady-state")   # [run] equilibrium = ...
SPECTRUM_SOURCES = ("sampled", "resolvent")            # [run] spectrum = ...
TRAILING_COLUMNS = ("elements",) + OBSERVABLES + CHECKS + ("wall_seconds", "status")
WARNINGS_COLUMN = "warnings"   # after status; absent from older summaries
CONVERGENCE_COLUMN = "convergence_difference"   # before wall_seconds, with [run] convergence_check

# The parameters that a study can scan, and those of them that are integers.
PARAMETERS = ("omega_0", "delta", "zeta", "gamma", "beta_hbar", "coupling_longitudinal",
              "coupling_transverse", "Jmax", "nmax", "ST")
INTEGER_PARAMETERS = ("Jmax", "nmax")
# The keys of the [[bath]] tables a study can scan, as bath<b>.<key> (b from 1).
_BATH_PARAMETER = re.compile(r"bath[1-9][0-9]*\.(lambda|gamma|omega|terms)")


def is_parameter(name):
    """Whether a study can scan `name`."""
    return name in PARAMETERS or _BATH_PARAMETER.fullmatch(name) is not None


def is_integer_parameter(name):
    return name in INTEGER_PARAMETERS or (_BATH_PARAMETER.fullmatch(name) is not None
                                          and name.endswith(".terms"))


class StudyFileError(run_files.RunFileError):
    """A file of the study folder is missing, unreadable or not laid out as the study command writes it."""


_NUMBER = re.compile(r"-?(?:\d+(?:\.\d*)?|\.\d+)(?:[eE][+-]?\d+)?")
_NON_FINITE = {"inf": math.inf, "-inf": -math.inf, "nan": math.nan, "-nan": math.nan}
_INTEGER = re.compile(r"-?(?:0|[1-9]\d*)")


def parse_csv(path):
    """(line number, fields) of every record of a CSV file with LF line ends."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        raise StudyFileError(path, None, "file is missing (summarize the study first)") from None
    except IsADirectoryError:
        raise StudyFileError(path, None, "is a folder, not a file") from None
    except OSError as e:
        raise StudyFileError(path, None, f"cannot be read: {e.strerror}") from None
    if not data:
        raise StudyFileError(path, None, "file is empty")
    try:
        text = data.decode("utf-8")
    except UnicodeDecodeError as e:
        line = data[:e.start].count(b"\n") + 1
        raise StudyFileError(path, line, "holds bytes that are not UTF-8 text") from None
    if not text.endswith("\n"):
        raise StudyFileError(path, text.count("\n") + 1, "last line has no line end: the file is cut short")

    records = []
    line = 1
    pos = 0
    while pos < len(text):
        start_line = line
        fields = []
        while True:
            if text.startswith('"', pos):
                # Quoted field: runs to the quote that is not doubled.
                value = []
                pos += 1
                while True:
                    end = text.find('"', pos)
                    if end < 0:
                        raise StudyFileError(path, start_line, "a quoted field is not closed")
                    value.append(text[pos:end])
                    line += text.count("\n", pos, end)
                    if text.startswith('"', end + 1):
                        value.append('"')
                        pos = end + 2
                        continue
                    pos = end + 1
                    break
                fields.append("".join(value))
                if pos < len(text) and text[pos] not in ",\n":
                    raise StudyFileError(path, line, "text follows the closing quote of a field")
            else:
                end = pos
                while text[end] not in ",\n":
                    end += 1
                value = text[pos:end]
                if "\r" in value:
                    raise StudyFileError(path, line, "line end is not LF (the summary's lines end with LF)")
                if '"' in value:
                    raise StudyFileError(path, line, "a quote inside a field that is not quoted")
                fields.append(value)
                pos = end
            if text[pos] == ",":
                pos += 1
                continue
            pos += 1   # the line feed that ends the record
            line += 1
            break
        records.append((start_line, fields))
    return records


def _number(path, line, column, text):
    if text in _NON_FINITE:
        return _NON_FINITE[text]
    if _NUMBER.fullmatch(text) is None:
        raise StudyFileError(path, line, f"{column} is {text!r}, not a number")
    return float(text)


class Point:
    """One row of the summary."""

    def __init__(self, number, line, scan_texts, scan_values, status):
        self.number = number
        self.line = line                  # its line in summary.csv
        self.scan_texts = scan_texts      # the scanned values as the summary writes them
        self.scan_values = scan_values
        self.status = status
        self.elements = None
        self.values = {}                  # observable -> float, None where the field is empty
        self.spectrum = None              # run_files.Spectrum of a completed point
        self.parameters = {}              # [parameters] of its parameters.toml
        self.run = {}                     # [run] of its parameters.toml
        self.diverged = False             # its spectrum has no finite magnitude
        self.baths = []                   # its [[bath]] tables
        self.steps = None                 # (steps taken, rejected) of an adaptive point
        self.line_spectrum = None         # ResolventSpectrum of a point whose line is the resolvent's
        self.warnings = ""                # the summary's warnings field

    @property
    def ok(self):
        return self.status == "ok"

    @property
    def incomplete(self):
        return self.status == "incomplete"

    @property
    def equilibrium(self):
        """How the point's equilibrium was found: "relaxation" or "steady-state"."""
        return self.run.get("equilibrium", "relaxation")

    @property
    def resolvent(self):
        """True when the summary's peak and line width come from spectrum_resolvent.dat."""
        return self.run.get("spectrum", "sampled") == "resolvent"

    @property
    def name(self):
        return f"{self.number:04d}"

    def label(self, names, skip=()):
        """"name = value, ..." of the scanned values; a value that the summary writes
        with more than eight digits (3.999999999999999) is shown with six."""
        def short(text, value):
            if len(re.sub(r"[^0-9]", "", text.split("e")[0]).lstrip("0")) <= 8:
                return text
            text = f"{value:.6g}"
            return text if isinstance(value, int) or any(c in text for c in ".en") else text + ".0"
        return ", ".join(f"{n} = {short(t, v)}" for n, t, v in zip(names, self.scan_texts, self.scan_values)
                         if n not in skip)


class Study:
    def __init__(self, folder, scanned, points):
        self.folder = folder
        self.scanned = scanned   # names of the scanned parameters, in the summary's order
        self.points = points

    def completed(self):
        return [p for p in self.points if p.ok]

    def failed(self):
        """The points without a result: failed or incomplete."""
        return [p for p in self.points if not p.ok]

    def is_grid(self):
        """True when the points are every combination of the scanned values (a grid
        scan, or a zip scan that happens to be one)."""
        distinct = [set(p.scan_values[i] for p in self.points) for i in range(len(self.scanned))]
        combinations = set(tuple(p.scan_values) for p in self.points)
        return len(combinations) == len(self.points) == math.prod(len(d) for d in distinct)


def read_summary(path):
    """The scanned parameter names and the points of summary.csv (spectra not read)."""
    records = parse_csv(path)
    header_line, header = records[0]
    trailing = TRAILING_COLUMNS
    if CONVERGENCE_COLUMN in header:
        trailing = trailing[:-2] + (CONVERGENCE_COLUMN,) + trailing[-2:]
    trailing += ((WARNINGS_COLUMN,) if header[-1:] == [WARNINGS_COLUMN] else ())
    if len(header) < 1 + len(trailing) or header[0] != "point" \
            or tuple(header[-len(trailing):]) != trailing:
        raise StudyFileError(path, header_line, "header should read point, the scanned parameters, "
                                                + ", ".join(TRAILING_COLUMNS) + f" (and {WARNINGS_COLUMN}): "
                                                + repr(",".join(header)))
    scanned = header[1:-len(trailing)]
    for name in scanned:
        if not is_parameter(name):
            raise StudyFileError(path, header_line, f"column {name!r} is not a parameter that a study scans")
        if scanned.count(name) > 1:
            raise StudyFileError(path, header_line, f"parameter {name} has two columns")
    if len(records) == 1:
        raise StudyFileError(path, None, "has no point (only the header line)")

    points = []
    for line, fields in records[1:]:
        if len(fields) != len(header):
            raise StudyFileError(path, line, f"has {len(fields)} fields, the header has {len(header)}")
        row = dict(zip(header, fields))
        if _INTEGER.fullmatch(row["point"]) is None or row["point"].startswith("-"):
            raise StudyFileError(path, line, f"point is {row['point']!r}, not a point number")
        number = int(row["point"])
        if points and number <= points[-1].number:
            raise StudyFileError(path, line, f"point {number} does not follow point {points[-1].number}")
        values = []
        for name in scanned:
            text = row[name]
            if is_integer_parameter(name):
                if _INTEGER.fullmatch(text) is None:
                    raise StudyFileError(path, line, f"{name} is {text!r}, not an integer")
                values.append(int(text))
            else:
                value = _number(path, line, name, text)
                if not math.isfinite(value):
                    raise StudyFileError(path, line, f"{name} is {text!r}, not a finite number")
                values.append(value)
        status = row["status"]
        if status not in ("ok", "incomplete") and not status.startswith("failed:"):
            raise StudyFileError(path, line, f"status is {status!r}, neither 'ok', 'incomplete' nor "
                                             "'failed: ...'")
        point = Point(number, line, [row[n] for n in scanned], values, status)
        point.warnings = row.get(WARNINGS_COLUMN, "")
        if point.ok:
            if _INTEGER.fullmatch(row["elements"]) is None or int(row["elements"]) < 1:
                raise StudyFileError(path, line, f"elements is {row['elements']!r}, not a number of elements")
            point.elements = int(row["elements"])
            for name in OBSERVABLES + CHECKS:
                point.values[name] = None if row[name] == "" else _number(path, line, name, row[name])
            if row["wall_seconds"] == "":
                raise StudyFileError(path, line, "wall_seconds is empty although the point is ok")
            point.values["wall_seconds"] = _number(path, line, "wall_seconds", row["wall_seconds"])
        points.append(point)
    return Study(os.path.dirname(path), scanned, points)


def read_train_summary(path, columns=(), what="a study"):
    """(scanned column names, rows as dicts with their line numbers) of the
    summary.csv of a study with a pulse sequence of its own, whose figures
    read fewer columns than the program's: the scanned values of the ok rows
    as numbers, and `columns` too where they are not empty (None where they
    are); `what` names the kind of study in the message of a header without
    those columns."""
    try:
        with open(path, newline="") as f:
            rows = list(csv.reader(f))
    except FileNotFoundError:
        raise run_files.RunFileError(path, None, "file is missing (has the study been summarized?)") from None
    except (OSError, UnicodeDecodeError, csv.Error) as e:
        raise run_files.RunFileError(path, None, f"cannot be read: {e}") from None
    if not rows:
        raise run_files.RunFileError(path, None, "file is empty")
    header = rows[0]
    missing = [c for c in ("point", "elements") + tuple(columns) + ("status",) if c not in header]
    if missing or header[0] != "point":
        raise run_files.RunFileError(path, 1, f"is not the summary of {what} (no column "
                                              + ", ".join(missing or ["point first"]) + ")")
    scanned = header[1:header.index("elements")]
    points = []
    for line, fields in enumerate(rows[1:], start=2):
        if len(fields) != len(header):
            raise run_files.RunFileError(path, line, f"has {len(fields)} fields, the header has {len(header)}")
        row = dict(zip(header, fields))
        row["line"] = line
        if row["status"] == "ok":
            for name in columns:
                row[name] = None if row[name] == "" else _train_number(path, line, name, row[name])
            for name in scanned:
                row[name] = _train_number(path, line, name, row[name])
        points.append(row)
    if not points:
        raise run_files.RunFileError(path, None, "has no point (only the header line)")
    return scanned, points


def _train_number(path, line, name, text):
    try:
        return float(text)
    except ValueError:
        raise run_files.RunFileError(path, line, f"{name} is {text!r}, not a number") from None


def read_toml(path, missing="file is missing (the point folder is incomplete)"):
    """The tables of a TOML file of a point."""
    import tomllib
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        raise StudyFileError(path, None, missing) from None
    except OSError as e:
        raise StudyFileError(path, None, f"cannot be read: {e.strerror}") from None
    try:
        return tomllib.loads(data.decode("utf-8"))
    except UnicodeDecodeError:
        raise StudyFileError(path, None, "is not UTF-8 text") from None
    except tomllib.TOMLDecodeError as e:
        m = re.search(r"line (\d+)", str(e))
        raise StudyFileError(path, int(m.group(1)) if m else None, f"is not valid TOML: {e}") from None


def read_point_baths(path):
    """The [[bath]] tables of a point's parameters.toml (none for the program's bath)."""
    baths = read_toml(path).get("bath", [])
    if not isinstance(baths, list) or not all(isinstance(b, dict) for b in baths):
        raise StudyFileError(path, None, "[[bath]] is not a list of tables")
    return baths


def read_steps(path):
    """(steps_taken, steps_rejected) of an adaptive point's result.toml, None where
    the point did not record them."""
    table = read_toml(path, "file is missing, although the point is ok")
    steps = tuple(table.get(k) for k in ("steps_taken", "steps_rejected"))
    if all(v is None for v in steps):
        return None
    if any(isinstance(v, bool) or not isinstance(v, int) or v < 0 for v in steps):
        raise StudyFileError(path, None, f"steps_taken and steps_rejected are {steps}, not numbers of steps")
    return steps


def read_point_parameters(path):
    """The [parameters] and [run] tables of a point's parameters.toml."""
    table = read_toml(path)
    parameters, run = table.get("parameters"), table.get("run")
    if not isinstance(parameters, dict) or not isinstance(run, dict):
        raise StudyFileError(path, None, "lacks the [parameters] or the [run] table")
    fid_points = run.get("fid_points")
    if isinstance(fid_points, bool) or not isinstance(fid_points, int) or fid_points < 4:
        raise StudyFileError(path, None, "[run] fid_points is missing or not a number of decay samples")
    for key, allowed in (("equilibrium", EQUILIBRIUM_METHODS), ("spectrum", SPECTRUM_SOURCES)):
        if key in run and run[key] not in allowed:
            raise StudyFileError(path, None, f"[run] {key} is {run[key]!r}, not one of "
                                             + ", ".join(repr(a) for a in allowed))
    return parameters, run


def _peak_mismatch(point):
    """A message when the summary's peak of a point is not the largest magnitude of its
    fft_FID.dat (which writes 15 significant digits), else None."""
    s = point.spectrum
    k = s.peak()
    for name, written, text in (("peak_omega", s.omega[k], s.omega_text[k]),
                                ("peak_magnitude", s.magnitude[k], s.magnitude_text[k])):
        value = point.values[name]
        if value is not None and math.isfinite(value) and not abs(value - written) <= 1e-14 * abs(written):
            return (f"{name} of point {point.number} is {value!r}, but the largest magnitude of {s.path} "
                    f"is at line {s.lines[k]} (angular frequency {s.omega_text[k]}, magnitude "
                    f"{s.magnitude_text[k]}): the summary does not belong to the point's files")
    return None


class ResolventSpectrum:
    """spectrum_resolvent.dat: F(omega) at each angular frequency, with its line numbers."""

    def __init__(self, path):
        self.path = path
        self.omega, self.re, self.im, self.magnitude, self.lines = [], [], [], [], []

    def peak(self):
        """Index of the largest |F| (the first of equal ones)."""
        return max(range(len(self.magnitude)), key=lambda i: (self.magnitude[i], -i))


def read_resolvent(path, missing="file is missing"):
    """spectrum_resolvent.dat: a comment line, then omega, Re F, Im F and |F| per line
    (shortest round-trip numbers, blank separated, LF line ends).  missing: the
    message for a file that is not there."""
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("ascii").split("\n")
    except FileNotFoundError:
        raise StudyFileError(path, None, missing) from None
    except (OSError, UnicodeDecodeError) as e:
        raise StudyFileError(path, None, f"cannot be read: {e}") from None
    if len(lines) < 3 or not lines[0].startswith("#") or lines[-1] != "":
        raise StudyFileError(path, None, "is not a comment line followed by records ending in a line feed")
    spectrum = ResolventSpectrum(path)
    for number, line in enumerate(lines[1:-1], 2):
        fields = line.split(" ")
        if len(fields) != 4 or any(_NUMBER.fullmatch(x) is None for x in fields):
            raise StudyFileError(path, number, f"is {line!r}, not four numbers")
        omega, re_f, im_f, magnitude = (float(x) for x in fields)
        if spectrum.omega and not omega > spectrum.omega[-1]:
            raise StudyFileError(path, number, "angular frequency does not increase from the line before")
        if magnitude < 0.0:
            raise StudyFileError(path, number, "|F| is negative")
        for column, value in zip((spectrum.omega, spectrum.re, spectrum.im, spectrum.magnitude, spectrum.lines),
                                 (omega, re_f, im_f, magnitude, number)):
            column.append(value)
    return spectrum


def _resolvent_peak_mismatch(point, path):
    """Reads a point's spectrum_resolvent.dat into point.line_spectrum; a message when
    the summary's peak is not its largest |F| (shortest round-trip numbers), else None."""
    s = read_resolvent(path, "file is missing, although parameters.toml asks for the resolvent spectrum")
    point.line_spectrum = s
    k = s.peak()
    for name, written in (("peak_omega", s.omega[k]), ("peak_magnitude", s.magnitude[k])):
        value = point.values[name]
        if value is not None and value != written:
            return (f"{name} of point {point.number} is {value!r}, but the largest |F| of {path} is at "
                    f"line {s.lines[k]} (omega {s.omega[k]!r}, |F| {s.magnitude[k]!r}): the summary does not "
                    f"belong to the point's files")
    return None


def point_folder(study_folder, point):
    return os.path.join(study_folder, "points", point.name)


def read_study(folder):
    """Reads summary.csv and, for every completed point, its parameters.toml and fft_FID.dat.
    Raises a RunFolderError listing every file that is faulty."""
    study = read_summary(os.path.join(folder, "summary.csv"))
    study.folder = folder
    errors = []
    for point in study.completed():
        where = point_folder(folder, point)
        if not os.path.isdir(where):
            errors.append(StudyFileError(where, None, f"folder of point {point.number} is missing, although "
                                                      f"summary.csv line {point.line} says it is ok"))
            continue
        try:
            point.parameters, point.run = read_point_parameters(os.path.join(where, "parameters.toml"))
            point.baths = read_point_baths(os.path.join(where, "parameters.toml"))
            if point.run.get("integrator") == "adaptive":
                point.steps = read_steps(os.path.join(where, "result.toml"))
            point.spectrum = run_files.read_spectrum(os.path.join(where, "fft_FID.dat"),
                                                     run_files.spectrum_records(point.run["fid_points"]),
                                                     require_finite=False)
        except run_files.RunFileError as e:
            errors.append(e)
            continue
        # A decay that diverged leaves a spectrum without a finite magnitude.
        point.diverged = point.spectrum.peak() is None
        if point.diverged and not point.resolvent:
            # The summary's peak is that of the transform, which has none, whatever the summary says.
            point.values["peak_omega"] = point.values["peak_magnitude"] = None
            continue
        try:
            # The resolvent's line stands on its own: it keeps its peak when the decay diverged.
            mismatch = (_resolvent_peak_mismatch(point, os.path.join(where, "spectrum_resolvent.dat"))
                        if point.resolvent else _peak_mismatch(point))
        except StudyFileError as e:
            errors.append(e)
            continue
        if mismatch:
            errors.append(StudyFileError(os.path.join(folder, "summary.csv"), point.line, mismatch))
    if errors:
        raise run_files.RunFolderError(errors)
    return study
