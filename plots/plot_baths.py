"""Each bath of a study point: its spectral density and its correlation function.

  plot_baths.py POINT_DIR [OUT.png]

POINT_DIR is a point folder of a study with [[bath]] tables: it has
bath_spectral_density.dat (omega, then J(omega) of every bath) and
bath_correlation.dat (t, then for every bath Re C and Im C from its
exponential terms and Re C and Im C from the integral of J).  One row of
panels per bath: J(omega), and C(t) both ways, so that one sees whether the
terms kept are enough (the low-temperature correction is a delta function
at t = 0 and does not show).  Writes OUT.png (default POINT_DIR/baths.png),
nothing when a file is damaged.  Exit status: 0 written, 1 a file is missing
or malformed, 2 wrong command line.
"""
import os
import sys


class BadFile(Exception):
    pass


def read_table(path):
    """The rows of numbers of a file with one comment line first; all rows of one length."""
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("ascii").split("\n")
    except (OSError, UnicodeDecodeError) as e:
        raise BadFile(f"{path}: cannot read: {e}")
    if not lines or not lines[0].startswith("#"):
        raise BadFile(f"{path}:1: expected the comment line")
    if lines[-1] == "":
        lines.pop()
    rows = []
    for number, line in enumerate(lines[1:], 2):
        try:
            values = [float(x) for x in line.split()]
        except ValueError:
            raise BadFile(f"{path}:{number}: not a row of numbers: {line!r}")
        if not values or (rows and len(values) != len(rows[0])):
            raise BadFile(f"{path}:{number}: expected {len(rows[0]) if rows else 'some'} numbers, got {line!r}")
        rows.append(values)
    if not rows:
        raise BadFile(f"{path}: no records")
    return rows


def main(argv):
    if len(argv) not in (2, 3):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr)
        return 2
    point = argv[1]
    out = argv[2] if len(argv) == 3 else os.path.join(point, "baths.png")
    try:
        J = read_table(os.path.join(point, "bath_spectral_density.dat"))
        C = read_table(os.path.join(point, "bath_correlation.dat"))
        baths = len(J[0]) - 1
        if baths < 1 or len(C[0]) != 1 + 4 * baths:
            raise BadFile(f"{os.path.join(point, 'bath_correlation.dat')}: {len(C[0])} columns do not fit "
                          f"{baths} bath{'s' if baths != 1 else ''} of bath_spectral_density.dat")
    except BadFile as e:
        print(f"plot_baths: error: {e}; no figure written", file=sys.stderr)
        return 1
    import matplotlib.pyplot as plt
    fig, axes = plt.subplots(baths, 2, figsize=(11, 3.6 * baths), squeeze=False)
    w = [r[0] for r in J]
    t = [r[0] for r in C]
    for b in range(baths):
        ax = axes[b][0]
        ax.plot(w, [r[1 + b] for r in J], color="black")
        ax.set_title(f"bath {b + 1}: spectral density")
        ax.set_xlabel("angular frequency omega  [omega_0]")
        ax.set_ylabel("J(omega)")
        ax = axes[b][1]
        k = 1 + 4 * b
        ax.plot(t, [r[k + 2] for r in C], color="tab:blue", label="Re C, integral of J")
        ax.plot(t, [r[k] for r in C], color="tab:blue", linestyle="--", label="Re C, terms kept")
        ax.plot(t, [r[k + 3] for r in C], color="tab:red", label="Im C, integral of J")
        ax.plot(t, [r[k + 1] for r in C], color="tab:red", linestyle="--", label="Im C, terms kept")
        ax.set_title(f"bath {b + 1}: correlation function")
        ax.set_xlabel("time t  [1/omega_0]")
        ax.set_ylabel("C(t)")
        ax.legend(fontsize=8)
    fig.tight_layout()
    try:
        fig.savefig(out + ".part.png", dpi=90)
        os.replace(out + ".part.png", out)
    except OSError as e:
        print(f"plot_baths: error: cannot write {out}: {e.strerror}", file=sys.stderr)
        return 1
    print(f"plot_baths: {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
