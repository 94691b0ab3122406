"""Strict reader of the files that one run of the simulation writes.

Every line of every file is one record that ends with carriage return and
line feed.  The records come in two kinds:

* fixed-format records, whose fields sit in fixed columns (Fw.d fixed-point,
  Ew.d exponent form, Iw integers, texts, blanks); a number too large for
  its field is written as a field full of asterisks;
* free-form records, in which a text item is preceded by one blank (unless
  it follows another text) and every double-precision value takes 24
  columns, either fixed-point with 15 significant digits followed by five
  blanks ("   1.00000000000000     ") or exponent form with 16 significant
  digits ("  1.000000000000000E-002").

The reader checks every record against the layout its file is written in and
raises RunFileError, naming the file and the line, at the first record that
does not match.  It uses the standard library only, so it can be loaded
without the plotting package.
"""

import math
import os
import re

# Number of records that the run writes into each trajectory file.
RELAXATION_RECORDS = 15   # one sample before each of the 15 passes of 10000 steps
FID_RECORDS = 512         # samples of the free-induction decay, t = 1 ... 512
SPECTRUM_RECORDS = 254    # frequency indices 1 ... 254 of the 512-point transform

FILE_NAMES = ("output.txt", "rho11_0.dat", "rho12_0.dat", "eq.dat", "FID.dat", "fft_FID.dat")


class RunFileError(Exception):
    """A file of the run is missing, unreadable or not laid out as the program writes it."""

    def __init__(self, path, line, message):
        super().__init__(path, line, message)
        self.path = path
        self.line = line
        self.message = message

    def __str__(self):
        if self.line is None:
            return f"{self.path}: {self.message}"
        return f"{self.path}, line {self.line}: {self.message}"


class FieldError(ValueError):
    """One field of a record is not in the form the program writes."""


# A value that did not fit its fixed-format field (the field is all asterisks).
OVERFLOW = None

_NON_FINITE = {"NaN": math.nan, "Infinity": math.inf, "-Infinity": -math.inf,
               "Inf": math.inf, "-Inf": -math.inf}


# ---------------------------------------------------------------- records

def read_records(path):
    """Returns the records of a file as str, without their CR LF line ends."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except FileNotFoundError:
        raise RunFileError(path, None, "file is missing (did the run finish in this folder?)") from None
    except IsADirectoryError:
        raise RunFileError(path, None, "is a folder, not a file") from None
    except OSError as e:
        raise RunFileError(path, None, f"cannot be read: {e.strerror}") from None
    return split_records(data, path)


def split_records(data, path):
    """The records of the bytes of a file or stream that the program wrote (path
    names it in messages), as str without their CR LF line ends."""
    if not data:
        raise RunFileError(path, None, "file is empty")
    parts = data.split(b"\r\n")
    for number, raw in enumerate(parts, start=1):
        if b"\n" in raw or b"\r" in raw:
            raise RunFileError(path, number,
                               "line end is not CR LF (every line of the run's files ends with CR LF)")
    if parts[-1] != b"":
        raise RunFileError(path, len(parts),
                           "last line has no CR LF line end: the file is cut short")
    records = []
    for number, raw in enumerate(parts[:-1], start=1):
        try:
            records.append(raw.decode("ascii"))
        except UnicodeDecodeError:
            raise RunFileError(path, number, "holds a character that the program never writes") from None
    return records


def _expect_count(path, records, count):
    if len(records) != count:
        what = "the file is cut short" if len(records) < count else "the file has extra lines"
        raise RunFileError(path, None, f"has {len(records)} record{'s' if len(records) != 1 else ''}, "
                                       f"the run writes {count}: {what}")


# ---------------------------------------------------------------- fields

def _check_width(text, w):
    if len(text) != w:
        raise FieldError(f"field is {len(text)} columns wide, not {w}")


_ORDINARY = object()  # a real field that holds a finite number


def _overflow_or_non_finite(text, w):
    """For a real field of w columns: OVERFLOW for asterisks, the value of a
    NaN or Infinity form, _ORDINARY for anything else."""
    _check_width(text, w)
    if text == "*" * w:
        return OVERFLOW
    return _NON_FINITE.get(text.lstrip(" "), _ORDINARY)


def parse_fixed_point(text, w, d):
    """Value of an Fw.d field; OVERFLOW for a field of asterisks."""
    special = _overflow_or_non_finite(text, w)
    if special is not _ORDINARY:
        return special
    body = text.lstrip(" ")
    m = re.fullmatch(r"(-?)(\d*)\.(\d*)", body)
    if m is None or len(m.group(3)) != d:
        raise FieldError(f"{text!r} is not a fixed-point number with {d} digits after the point")
    sign, digits, fraction = m.groups()
    value = float(body)
    if digits.startswith("0") and digits != "0":
        raise FieldError(f"{text!r} has a leading zero")
    if digits == "" and len(sign) + 1 + d < w:
        raise FieldError(f"{text!r} lacks the 0 before the decimal point")
    if sign and value == 0.0:
        raise FieldError(f"{text!r} is a zero with a minus sign")
    return value


def parse_exponent(text, w, d):
    """Value of an Ew.d field (0.DDDDDDE+XX, or 0.DDDDDD+XXX for exponents of three digits)."""
    special = _overflow_or_non_finite(text, w)
    if special is not _ORDINARY:
        return special
    body = text.lstrip(" ")
    m = re.fullmatch(r"(-?)(0?)\.(\d{%d})(?:E([+-]\d\d)|([+-]\d\d\d))" % d, body)
    if m is None:
        raise FieldError(f"{text!r} is not an exponent-form number with {d} digits")
    sign, zero, digits, short_exp, long_exp = m.groups()
    exponent = int(short_exp if short_exp is not None else long_exp)
    if long_exp is not None and abs(exponent) < 100:
        raise FieldError(f"{text!r} writes a two-digit exponent with three digits")
    room = w - (len(sign) + 1 + d + 4)   # 4: the exponent part, E+XX or +XXX
    if (room >= 1) != (zero == "0"):
        raise FieldError(f"{text!r} has the 0 before the decimal point wrong")
    if digits == "0" * d:
        if sign or exponent != 0:
            raise FieldError(f"{text!r} is a zero with a sign or an exponent")
        return 0.0
    if digits[0] == "0":
        raise FieldError(f"{text!r} does not start with a nonzero digit")
    return float(f"{sign}0.{digits}e{exponent}")


def parse_integer(text, w):
    """Value of an Iw field; OVERFLOW for a field of asterisks."""
    _check_width(text, w)
    if text == "*" * w:
        return OVERFLOW
    body = text.lstrip(" ")
    if re.fullmatch(r"-?(0|[1-9]\d*)", body) is None or body == "-0":
        raise FieldError(f"{text!r} is not an integer")
    return int(body)


FREE_DOUBLE_WIDTH = 24
FREE_INT32_WIDTH = 12


def parse_free_double(text):
    """Value of a double-precision value of a free-form record (24 columns)."""
    _check_width(text, FREE_DOUBLE_WIDTH)
    body = text.lstrip(" ")
    if body in _NON_FINITE:
        return _NON_FINITE[body]
    m = re.fullmatch(r"(-?)(\d)\.(\d{15})E([+-]\d{3})", body)
    if m is not None:
        sign, first, rest, exp = m.groups()
        exponent = int(exp)
        if first == "0":
            if rest != "0" * 15 or sign or exponent != 0:
                raise FieldError(f"{text!r} does not start with a nonzero digit")
            return 0.0
        # Exponent form is used when the value has no fixed-point form of 15
        # significant digits: below 0.1 or from 1.0E15 on (the rounding to 16
        # digits may take a value just below 1.0E15 to 9.99...E+014).
        if -1 <= exponent <= 13:
            raise FieldError(f"{text!r} is in exponent form where the program writes fixed-point")
        return float(body)
    if not text.endswith(" " * 5):
        raise FieldError(f"{text!r} is not a free-form real")
    m = re.fullmatch(r"(-?)(\d+)\.(\d*)", text[:-5].lstrip(" "))
    if m is None:
        raise FieldError(f"{text!r} is not a free-form real")
    sign, digits, fraction = m.groups()
    if digits == "0":
        significant_ok = len(fraction) == 15 and fraction[0] != "0"
    else:
        significant_ok = digits[0] != "0" and len(digits) + len(fraction) == 15
    if not significant_ok:
        raise FieldError(f"{text!r} does not have 15 significant digits in the program's form")
    return float(text)


def parse_free_int32(text):
    return parse_integer(text, FREE_INT32_WIDTH)


# A layout is a list of fields: ("F", w, d), ("E", w, d), ("I", w), ("A", text), ("X", n).
def split_fixed(path, line, record, layout, names):
    """Values of a fixed-format record; the names label the value fields in messages."""
    width = sum(f[1] if f[0] != "A" else len(f[1]) for f in layout)
    if len(record) != width:
        raise RunFileError(path, line, f"record is {len(record)} characters long, "
                                       f"the program writes {width}: {record!r}")
    values = []
    column = 0
    names = iter(names)
    for field in layout:
        kind = field[0]
        if kind == "A":
            text = field[1]
            if record[column:column + len(text)] != text:
                raise RunFileError(path, line, f"columns {column + 1}-{column + len(text)} should read "
                                               f"{text!r}: {record!r}")
            column += len(text)
            continue
        if kind == "X":
            if record[column:column + field[1]] != " " * field[1]:
                raise RunFileError(path, line, f"column {column + 1} should be blank: {record!r}")
            column += field[1]
            continue
        name = next(names)
        text = record[column:column + field[1]]
        try:
            if kind == "F":
                values.append(parse_fixed_point(text, field[1], field[2]))
            elif kind == "E":
                values.append(parse_exponent(text, field[1], field[2]))
            else:
                values.append(parse_integer(text, field[1]))
        except FieldError as e:
            raise RunFileError(path, line, f"{name} (columns {column + 1}-{column + field[1]}): {e}") from None
        column += field[1]
    return values


# A free-form layout is a list of items: ("text", characters), ("double", name), ("int32", name).
def split_free(path, line, record, items):
    """Values of a free-form record (texts compared, numbers parsed) and the texts of the numbers."""
    values, texts = [], []
    column = 0
    previous = None
    for kind, item in items:
        if kind == "text":
            expected = (" " if previous != "text" else "") + item
            if record[column:column + len(expected)] != expected:
                raise RunFileError(path, line, f"columns {column + 1}-{column + len(expected)} should read "
                                               f"{expected!r}: {record!r}")
            column += len(expected)
        else:
            width = FREE_DOUBLE_WIDTH if kind == "double" else FREE_INT32_WIDTH
            text = record[column:column + width]
            try:
                if len(text) != width:
                    raise FieldError("the record ends inside this field")
                values.append(parse_free_double(text) if kind == "double" else parse_free_int32(text))
            except FieldError as e:
                raise RunFileError(path, line, f"{item} (columns {column + 1}-{column + width}): {e}") from None
            texts.append(text.strip(" "))
            column += width
        previous = kind
    if len(record) != column:
        raise RunFileError(path, line, f"record is {len(record)} characters long, "
                                       f"the program writes {column}: {record!r}")
    return values, texts


# ---------------------------------------------------------------- files

PARAMETER_RECORDS = (
    ("omega_0  [angle freq. (2pi f)]  =", "double", "omega_0"),
    ("delta    [angle freq. (2pi f)]  =", "double", "delta"),
    ("zeta                    =", "double", "zeta"),
    ("gamma    [angle freq. (2pi f)]  =", "double", "gamma"),
    ("beta*habr*omega_0 =", "double", "beta_hbar_omega_0"),
    ("beta*habr*gamma/2 =", "double", "half_beta_hbar_gamma"),
    ("D_logitudinal*sqrt{zeta/gamma} = ", "double", "coupling_longitudinal"),
    ("D_transverse*sqrt{zeta/gamma}  = ", "double", "coupling_transverse"),
    ("Maxmum num. for each hierahchy = ", "int32", "nmax"),
    ("The number of Matsubara freq.  = ", "int32", "Jmax"),
    ("total number of hierarchies =", "int32", "n_total"),
    ("ST (time step) =", "double", "ST"),
)


def read_parameters(path):
    """The parameter report (output.txt): a dict from parameter name to value."""
    records = read_records(path)
    _expect_count(path, records, len(PARAMETER_RECORDS) + 1)
    parameters = {}
    for line, (record, (text, kind, name)) in enumerate(zip(records, PARAMETER_RECORDS), start=1):
        values, _ = split_free(path, line, record, [("text", text), (kind, name)])
        if kind == "double" and not math.isfinite(values[0]):
            raise RunFileError(path, line, f"{name} is not a finite number")
        parameters[name] = values[0]
    split_free(path, len(records), records[-1], [("text", " ")])
    return parameters


class Series:
    """Columns of a trajectory file; a value that the file cannot show
    (asterisks, or not a finite number) is NaN and listed in `hidden`."""

    def __init__(self, path, names):
        self.path = path
        self.columns = {name: [] for name in names}
        self.lines = []
        self.hidden = []   # (line, column name, what the file shows)

    def add(self, line, values):
        self.lines.append(line)
        for name, value in zip(self.columns, values):
            self.columns[name].append(value)

    def hide_unshown(self, names):
        for name in names:
            column = self.columns[name]
            for i, value in enumerate(column):
                if value is OVERFLOW or not math.isfinite(value):
                    what = "asterisks (too large for its field)" if value is OVERFLOW else str(value)
                    self.hidden.append((self.lines[i], name, what))
                    column[i] = math.nan


def _require_finite(path, series, name):
    for line, value in zip(series.lines, series.columns[name]):
        if value is OVERFLOW or not math.isfinite(value):
            raise RunFileError(path, line, f"{name} is not a number that can be placed on an axis")


def _require_increasing(path, series, name):
    column = series.columns[name]
    for i in range(1, len(column)):
        if not column[i] > column[i - 1]:
            raise RunFileError(path, series.lines[i], f"{name} does not increase from the line before")


def read_populations(path):
    """rho11_0.dat: time, rho11 and rho22 of the relaxation run (F9.1, 2(F9.5))."""
    records = read_records(path)
    _expect_count(path, records, RELAXATION_RECORDS)
    series = Series(path, ("time", "rho11", "rho22"))
    layout = [("F", 9, 1), ("F", 9, 5), ("F", 9, 5)]
    for line, record in enumerate(records, start=1):
        series.add(line, split_fixed(path, line, record, layout, series.columns))
    _require_finite(path, series, "time")
    _require_increasing(path, series, "time")
    series.hide_unshown(("rho11", "rho22"))
    return series


def read_coherence(path):
    """rho12_0.dat: time, Re rho12 and Im rho12 of the relaxation run (three free-form doubles)."""
    records = read_records(path)
    _expect_count(path, records, RELAXATION_RECORDS)
    series = Series(path, ("time", "Re rho12", "Im rho12"))
    items = [("double", name) for name in series.columns]
    for line, record in enumerate(records, start=1):
        series.add(line, split_free(path, line, record, items)[0])
    _require_finite(path, series, "time")
    _require_increasing(path, series, "time")
    series.hide_unshown(("Re rho12", "Im rho12"))
    return series


class Equilibrium:
    def __init__(self, rho11, rho12_re, rho12_im, elements):
        self.rho11 = rho11          # Re rho11 of the system element 0
        self.rho12 = (rho12_re, rho12_im)
        self.elements = elements    # number of element records


EQ_RULE_OPEN = "---------------  calculated value  -----------------"
EQ_RULE_CLOSE = "-" * 52


def read_equilibrium(path):
    """eq.dat: a rule line, one record per regular hierarchy element j = 0, 1, ...
    (A5, I4, A4, E13.6, A8, I4, A4, E13.6, 1X, E13.6) and a closing rule line."""
    records = read_records(path)
    if len(records) < 3:
        raise RunFileError(path, None, f"has {len(records)} record{'s' if len(records) != 1 else ''}, "
                                       "the run writes at least 3: "
                                       "the file is cut short")
    split_free(path, 1, records[0], [("text", EQ_RULE_OPEN)])
    layout = [("A", "P(1, "), ("I", 4), ("A", ") = "), ("E", 13, 6), ("A", " : P(2, "), ("I", 4),
              ("A", ") = "), ("E", 13, 6), ("X", 1), ("E", 13, 6)]
    first = None
    for line in range(2, len(records)):
        j = line - 2
        values = split_fixed(path, line, records[line - 1], layout,
                             ("element number", "Re rho11", "element number", "Re rho12", "Im rho12"))
        for index in (values[0], values[2]):
            if index != j and not (index is OVERFLOW and j > 9999):
                raise RunFileError(path, line, f"element number should be {j}")
        if first is None:
            first = values
    if records[-1] != " " + EQ_RULE_CLOSE:
        raise RunFileError(path, len(records), "should be the closing rule line of 52 hyphens "
                                               "(is the file cut short?)")
    for name, value in zip(("Re rho11", "Re rho12", "Im rho12"), (first[1], first[3], first[4])):
        if value is OVERFLOW or not math.isfinite(value):
            raise RunFileError(path, 2, f"{name} of element 0 is not a finite number")
    return Equilibrium(first[1], first[3], first[4], len(records) - 2)


def read_fid(path, records_expected=FID_RECORDS):
    """FID.dat: sample number k = time after the pulse, Re rho12, Im rho12 (F9.1, 2(F12.6));
    records_expected is the run's number of decay samples."""
    records = read_records(path)
    _expect_count(path, records, records_expected)
    series = Series(path, ("time", "Re rho12", "Im rho12"))
    layout = [("F", 9, 1), ("F", 12, 6), ("F", 12, 6)]
    for line, record in enumerate(records, start=1):
        values = split_fixed(path, line, record, layout, series.columns)
        if values[0] != float(line):
            raise RunFileError(path, line, f"time should be {line}.0 (one sample per time unit)")
        series.add(line, values)
    series.hide_unshown(("Re rho12", "Im rho12"))
    return series


class Spectrum:
    def __init__(self, path):
        self.path = path
        self.omega = []
        self.magnitude = []
        self.omega_text = []   # the frequency and the magnitude as the file writes them
        self.magnitude_text = []
        self.lines = []

    def peak(self):
        """Index of the largest magnitude (the first of equal ones)."""
        best = None
        for i, value in enumerate(self.magnitude):
            if math.isfinite(value) and (best is None or value > self.magnitude[best]):
                best = i
        return best


def spectrum_records(fid_points):
    """Number of records of fft_FID.dat for a decay of fid_points samples:
    the frequency indices 1 ... fid_points/2 - 2 of the transform."""
    return fid_points // 2 - 2


def read_spectrum(path, records_expected=SPECTRUM_RECORDS, require_finite=True):
    """fft_FID.dat: angular frequency and magnitude (two free-form doubles).
    records_expected is spectrum_records() of the run's number of decay samples.
    A spectrum without any finite magnitude (a run that diverged) is refused
    unless require_finite is False."""
    records = read_records(path)
    _expect_count(path, records, records_expected)
    spectrum = Spectrum(path)
    for line, record in enumerate(records, start=1):
        (omega, magnitude), (omega_text, magnitude_text) = split_free(
            path, line, record, [("double", "angular frequency"), ("double", "magnitude")])
        if not math.isfinite(omega) or omega <= 0.0:
            raise RunFileError(path, line, "angular frequency is not a positive number")
        if spectrum.omega and not omega > spectrum.omega[-1]:
            raise RunFileError(path, line, "angular frequency does not increase from the line before")
        if magnitude < 0.0:
            raise RunFileError(path, line, "magnitude is negative")
        spectrum.omega.append(omega)
        spectrum.magnitude.append(magnitude)
        spectrum.omega_text.append(omega_text)
        spectrum.magnitude_text.append(magnitude_text)
        spectrum.lines.append(line)
    if require_finite and spectrum.peak() is None:
        raise RunFileError(path, None, "no magnitude is a finite number")
    return spectrum


class Run:
    """Everything one run wrote, read and checked."""

    def __init__(self, folder, parameters, populations, coherence, equilibrium, fid, spectrum):
        self.folder = folder
        self.parameters = parameters
        self.populations = populations
        self.coherence = coherence
        self.equilibrium = equilibrium
        self.fid = fid
        self.spectrum = spectrum

    def relaxation_end(self):
        """Time of the state in eq.dat: one sampling interval after the last trajectory record."""
        t = self.populations.columns["time"]
        return t[-1] + (t[-1] - t[-2]) if len(t) > 1 else t[-1]

    def hidden_values(self):
        return [(s.path, line, name, what)
                for s in (self.populations, self.coherence, self.fid)
                for line, name, what in s.hidden]


def read_run(folder):
    """Reads the six files of a run folder.  Raises RunFileErrors (one per faulty
    file) as the `errors` list of a RunFolderError."""
    readers = (read_parameters, read_populations, read_coherence, read_equilibrium, read_fid, read_spectrum)
    results, errors = [], []
    for name, reader in zip(FILE_NAMES, readers):
        try:
            results.append(reader(os.path.join(folder, name)))
        except RunFileError as e:
            errors.append(e)
            results.append(None)
    if not errors:
        populations, coherence = results[1], results[2]
        for line, t11, t12 in zip(populations.lines, populations.columns["time"], coherence.columns["time"]):
            if abs(t11 - t12) > 0.05 * (1.0 + 1e-9):
                errors.append(RunFileError(coherence.path, line,
                                           f"time {t12} differs from the time {t11} on the same line "
                                           f"of {populations.path}"))
                break
    if errors:
        raise RunFolderError(errors)
    return Run(folder, *results)


class RunFolderError(Exception):
    def __init__(self, errors):
        super().__init__(errors)
        self.errors = errors

    def __str__(self):
        return "\n".join(str(e) for e in self.errors)
