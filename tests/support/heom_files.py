"""Support for the tests that read what the program, the study command and
the figure commands write.

* The strict readers of plots/: run_files.py for the six files of a run and
  the program's console, study_files.py for a study folder.  They are the
  readers the figures use, so a test reads every file as the figures do and
  checks the values they give, instead of slicing records of its own.
* The writers of the program's record fields (Fw.d, Ew.d, Iw and the
  free-form doubles), for synthetic files and for the text that a value
  must have in a record.
* PNG files: their chunks, size and text entries, checked as a decoder would.
* The Python of the figure commands: whether there is one with matplotlib.

Standard library only.
"""

import os
import struct
import subprocess
import sys
import zlib

PLOTS = os.path.normpath(os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "plots"))
if PLOTS not in sys.path:
    sys.path.insert(0, PLOTS)

import run_files  # noqa: E402
import study_files  # noqa: E402
from run_files import (FID_RECORDS, FILE_NAMES, OVERFLOW, RELAXATION_RECORDS, SPECTRUM_RECORDS,  # noqa: E402,F401
                       FieldError, RunFileError, RunFolderError, parse_exponent, parse_fixed_point,
                       parse_free_double, parse_integer, read_coherence, read_equilibrium, read_fid,
                       read_parameters, read_populations, read_records, read_run, read_spectrum,
                       spectrum_records, split_records)
from study_files import (OBSERVABLES, StudyFileError, parse_csv, read_point_parameters, read_study,  # noqa: E402,F401
                         read_summary)

# Exit status of a test that cannot run here (CTest's SKIP_RETURN_CODE).
SKIP = 77


# ------------------------------------------------------------ field writers

def fixed_point(x, w, d):
    """Fw.d: correctly rounded, right-justified, asterisks when too wide."""
    rounded = format(abs(x), f".{d}f")
    digits, fraction = rounded.split(".")
    k = 0 if digits == "0" else len(digits)
    is_zero = set(rounded) <= {"0", "."}
    sign = "-" if x < 0 and not is_zero else ""
    if d + 1 + k + len(sign) > w:
        return "*" * w
    body = sign + (digits if k else "") + "." + fraction
    if k == 0 and (w >= d + 3 or (w == d + 2 and not sign)):
        body = sign + "0." + fraction
    return body.rjust(w)


def exponent(x, w, d):
    """Ew.d: 0.D1...Dd followed by E+XX (or +XXX for three-digit exponents)."""
    if x == 0:
        digits, e, sign = "0" * d, 0, ""
    else:
        mantissa, exp = format(abs(x), f".{d - 1}e").split("e")
        digits, e, sign = mantissa.replace(".", ""), int(exp) + 1, ("-" if x < 0 else "")
    tail = ("E%+03d" % e) if abs(e) <= 99 else ("%+04d" % e)
    need = len(sign) + 1 + d + len(tail)
    if need > w:
        return "*" * w
    return (sign + ("0" if w - need >= 1 else "") + "." + digits + tail).rjust(w)


def integer(n, w):
    text = str(n)
    return "*" * w if len(text) > w else text.rjust(w)


def free_double(x):
    """A double of a free-form record: 24 columns, fixed-point with 15 significant
    digits and five blanks from 0.1 to below 1e15, exponent form otherwise."""
    if x == 0:
        return "  0.000000000000000E+000"
    e = int(format(abs(x), ".14e").split("e")[1]) + 1
    if 0 <= e <= 15:
        return fixed_point(x, 19, 15 - e) + " " * 5
    mantissa, exp = format(abs(x), ".15e").split("e")
    return (("-" if x < 0 else "") + mantissa + "E%+04d" % int(exp)).rjust(24)


def free_record(*items):
    """A free-form record of items: str for texts, float for doubles, int for
    32-bit integers; a text is preceded by a blank unless it follows a text."""
    out, previous_text = "", None
    for item in items:
        if isinstance(item, str):
            out += ("" if previous_text else " ") + item
            previous_text = True
        else:
            out += free_double(item) if isinstance(item, float) else integer(item, 12)
            previous_text = False
    return out or " "


# ------------------------------------------------------------ PNG files

class Png:
    def __init__(self, path, width, height, depth, colour, texts):
        self.path = path
        self.width = width
        self.height = height
        self.depth = depth
        self.colour = colour     # PNG colour type: 2 RGB, 6 RGBA
        self.texts = texts       # keyword -> text of the tEXt chunks
        self.size = os.path.getsize(path)


def png_chunks(path):
    """(type, body) of every chunk; AssertionError unless the file is a well-formed PNG."""
    with open(path, "rb") as f:
        data = f.read()
    assert data[:8] == b"\x89PNG\r\n\x1a\n", f"{path}: no PNG signature"
    chunks, pos = [], 8
    while pos < len(data):
        assert pos + 12 <= len(data), f"{path}: chunk header cut off at byte {pos}"
        length, kind = struct.unpack(">I4s", data[pos:pos + 8])
        body = data[pos + 8:pos + 8 + length]
        (crc,) = struct.unpack(">I", data[pos + 8 + length:pos + 12 + length])
        assert len(body) == length and zlib.crc32(kind + body) == crc, f"{path}: bad {kind} chunk"
        chunks.append((kind, body))
        pos += 12 + length
    assert chunks[0][0] == b"IHDR" and chunks[-1] == (b"IEND", b""), f"{path}: IHDR/IEND misplaced"
    return chunks


def read_png(path):
    """A drawn 8-bit RGB or RGBA PNG with its text entries; AssertionError when the
    file is not one, or its pixel data do not fill the image."""
    chunks = png_chunks(path)
    width, height, depth, colour = struct.unpack(">IIBB", chunks[0][1][:10])
    channels = {2: 3, 6: 4}.get(colour)
    assert channels is not None and depth == 8, f"{path}: colour type {colour}, depth {depth}"
    pixels = zlib.decompress(b"".join(body for kind, body in chunks if kind == b"IDAT"))
    assert len(pixels) == height * (1 + width * channels), f"{path}: pixel data size"
    texts = {k.decode("latin-1"): v.decode("latin-1")
             for k, v in (body.split(b"\0", 1) for kind, body in chunks if kind == b"tEXt")}
    return Png(path, width, height, depth, colour, texts)


# ------------------------------------------------------------ the figures' Python

FIND_PYTHON = os.path.join(PLOTS, "find_python.sh")
MATPLOTLIB_NOT_INSTALLED = 1   # find_python.sh's status when no Python 3 has matplotlib


def figure_python(env=None, limits=None):
    """(status, text) of plots/find_python.sh: 0 and the interpreter's path, or its
    status and why there is none.  limits: (resource, value) pairs set in the child."""
    def apply_limits():
        import resource
        for which, value in limits or ():
            resource.setrlimit(which, (value, value))
    result = subprocess.run([FIND_PYTHON], capture_output=True, text=True, env=env, timeout=120,
                            preexec_fn=apply_limits if limits else None)
    return result.returncode, result.stdout.strip()


def skip_unless_matplotlib():
    """Ends the test with SKIP (its reason on the output) when no Python 3 here
    has matplotlib; a Python that is there but fails is left to the test to report."""
    status, text = figure_python()
    if status == MATPLOTLIB_NOT_INSTALLED:
        print(f"SKIP: the figure commands need matplotlib: {text}")
        sys.exit(SKIP)
