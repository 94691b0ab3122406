"""The spectrum of a study point's free-induction decay two ways, in one figure.

  plot_line_shapes.py POINT_DIR [OUT.png]

POINT_DIR is a point folder of a study run with spectrum = "resolvent": it has
fft_FID.dat (the magnitudes of the transform of the sampled decay),
spectrum_resolvent.dat (F(omega), the transform of rho12 after the pulse as a
resolvent) and parameters.toml (for the sample spacing dt).  The sampled sum
is about the integral divided by the sample spacing, so |F| / dt is drawn
beside fft_FID.dat's magnitudes.  Writes OUT.png (default
POINT_DIR/spectra.png).  A third curve shows the resolvent with the
trapezoidal rule's corrections (c, rho at equilibrium, from eq.dat).  Exit status: 0 written, 1 a file is missing or
malformed, 2 wrong command line.
"""
import os
import sys
import tomllib


class BadFile(Exception):
    pass


def read_columns(path, count, comment=None):
    try:
        with open(path, "rb") as f:
            lines = f.read().decode("ascii").splitlines()
    except (OSError, UnicodeDecodeError) as e:
        raise BadFile(f"{path}: cannot read: {e}")
    rows = []
    for number, line in enumerate(lines, 1):
        if comment and line.startswith(comment):
            continue
        fields = line.split()
        try:
            values = [float(x) for x in fields]
        except ValueError:
            values = []
        if len(values) != count:
            raise BadFile(f"{path}:{number}: expected {count} numbers, got {line!r}")
        rows.append(values)
    if not rows:
        raise BadFile(f"{path}: no records")
    return rows


def equilibrium_rho(path):
    """rho11, rho22 = 1 - rho11 and rho12 of element 0 from eq.dat (E13.6)."""
    try:
        with open(path, "rb") as f:
            line = f.read().decode("ascii").split("\r\n")[1]
        rho11 = float(line[13:26])
        return rho11, 1.0 - rho11, complex(float(line[42:55]), float(line[56:69]))
    except (OSError, UnicodeDecodeError, IndexError, ValueError) as e:
        raise BadFile(f"{path}: no element 0 ({e})")


def sample_spacing(path):
    try:
        with open(path, "rb") as f:
            t = tomllib.load(f)
        return t["run"]["steps_per_fid_point"] * t["parameters"]["ST"]
    except (OSError, tomllib.TOMLDecodeError, KeyError, TypeError) as e:
        raise BadFile(f"{path}: no sample spacing ({e})")


def main(argv):
    if len(argv) not in (2, 3) or argv[1] in ("-h", "--help"):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr if len(argv) not in (2, 3) else sys.stdout)
        return 0 if len(argv) in (2, 3) else 2
    point = argv[1]
    out = argv[2] if len(argv) == 3 else os.path.join(point, "spectra.png")
    try:
        sampled = read_columns(os.path.join(point, "fft_FID.dat"), 2)
        resolvent = read_columns(os.path.join(point, "spectrum_resolvent.dat"), 4, comment="#")
        dt = sample_spacing(os.path.join(point, "parameters.toml"))
        rho11, rho22, c = equilibrium_rho(os.path.join(point, "eq.dat"))
    except BadFile as e:
        print(f"plot_line_shapes: {e}", file=sys.stderr)
        return 1

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    w_s = [r[0] for r in sampled]
    m_s = [r[1] for r in sampled]
    w_r = [r[0] for r in resolvent]
    m_r = [r[3] / dt for r in resolvent]
    # The trapezoidal rule's view of the same transform: the sampled sum
    # leaves out half the first sample f(0) = rho12(0) - c, and at the
    # transform's frequencies its samples of the constant c add up to zero.
    # After the pulse rho12(0) = i (rho11 - rho22) / 2 + Re c.
    f0 = 0.5j * (rho11 - rho22) + c.real - c
    m_t = [abs(complex(r[1], r[2]) - c * 1j / r[0] - 0.5 * f0) / dt for r in resolvent]
    fig, ax = plt.subplots(figsize=(7.5, 4.5), dpi=120)
    ax.plot(w_r, m_r, "-", color="tab:blue", lw=1.4, label=r"resolvent: $|F(\omega)|\,/\,\Delta t$  (spectrum_resolvent.dat)")
    ax.plot(w_r, m_t, "--", color="tab:green", lw=1.0,
            label=r"$|F(\omega) - i c/\omega - f(0)/2|\,/\,\Delta t$  (trapezoidal rule, $c = \rho_{12}^{eq}$)")
    ax.plot(w_s, m_s, "o", color="tab:orange", ms=3.0, label=r"sampled decay: $|\sum_m x_m e^{2\pi i m k/n}|$  (fft_FID.dat)")
    ps = max(range(len(m_s)), key=m_s.__getitem__)
    pr = max(range(len(m_r)), key=m_r.__getitem__)
    ax.annotate(f"resolvent peak\nω = {w_r[pr]:.4f}, {m_r[pr]:.3f}", (w_r[pr], m_r[pr]), xytext=(25, -40),
                textcoords="offset points", fontsize=8, color="tab:blue", arrowprops=dict(arrowstyle="-", color="tab:blue"))
    ax.annotate(f"sampled peak\nω = {w_s[ps]:.4f}, {m_s[ps]:.3f}", (w_s[ps], m_s[ps]), xytext=(-110, -10),
                textcoords="offset points", fontsize=8, color="tab:orange", arrowprops=dict(arrowstyle="-", color="tab:orange"))
    ax.set_xlim(min(w_r[0], w_s[0]), max(w_r[-1], w_s[-1]))
    ax.set_ylim(bottom=0)
    ax.set_xlabel(r"angular frequency $\omega$ [$\omega_0$]")
    ax.set_ylabel("magnitude")
    ax.set_title(f"Spectrum of the free-induction decay (Δt = {dt:g})", fontsize=10)
    ax.legend(fontsize=8, loc="upper right")
    ax.grid(alpha=0.3)
    fig.tight_layout()
    try:
        fig.savefig(out)
    except OSError as e:
        print(f"plot_line_shapes: cannot write {out}: {e}", file=sys.stderr)
        return 1
    print(f"plot_line_shapes: {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
