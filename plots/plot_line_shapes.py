"""The spectrum of a study point's free-induction decay two ways, in one figure.

  plot_line_shapes.py POINT_DIR [OUT.png]

POINT_DIR is a point folder of a study run with spectrum = "resolvent": it has
fft_FID.dat (the magnitudes of the transform of the sampled decay),
spectrum_resolvent.dat (F(omega), the transform of rho12 after the pulse as a
resolvent) and parameters.toml (for the sample spacing dt).  The sampled sum
is about the integral divided by the sample spacing, so |F| / dt is drawn
beside fft_FID.dat's magnitudes.  Writes OUT.png (default
POINT_DIR/spectra.png).  A third curve shows the resolvent with the
trapezoidal rule's corrections (c, rho at equilibrium, from eq.dat).  The files
are read with the strict readers (run_files.py, study_files.py).  Exit status:
0 written, 1 a file is missing or malformed (every faulty file is named), 2
wrong command line, 3 no Python with matplotlib (plot_line_shapes.sh), 4 the
figure could not be written.
"""
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import run_files  # noqa: E402
import study_files  # noqa: E402


def read_point(point):
    """The point's sampled spectrum, resolvent spectrum, sample spacing and
    equilibrium, by the strict readers; RunFolderError listing every faulty file."""
    errors = []

    def read(reader, *args):
        try:
            return reader(*args)
        except run_files.RunFileError as e:
            errors.append(e)
            return None

    path = os.path.join(point, "parameters.toml")
    parameters, run = read(study_files.read_point_parameters, path) or (None, None)
    dt = None
    if run is not None:
        steps, st = run.get("steps_per_fid_point"), parameters.get("ST")
        if isinstance(steps, int) and not isinstance(steps, bool) and isinstance(st, float) and st > 0:
            dt = steps * st
        else:
            errors.append(study_files.StudyFileError(path, None, "lacks [run] steps_per_fid_point or "
                                                                 "[parameters] ST: no sample spacing"))
    sampled = None
    if run is not None:
        sampled = read(run_files.read_spectrum, os.path.join(point, "fft_FID.dat"),
                       run_files.spectrum_records(run["fid_points"]), False)
    resolvent = read(study_files.read_resolvent, os.path.join(point, "spectrum_resolvent.dat"),
                     "file is missing: the point has no resolvent spectrum (its study file needs "
                     "spectrum = \"resolvent\")")
    equilibrium = read(run_files.read_equilibrium, os.path.join(point, "eq.dat"))
    if errors:
        raise run_files.RunFolderError(errors)
    return sampled, resolvent, dt, equilibrium


def main(argv):
    if len(argv) not in (2, 3) or argv[1] in ("-h", "--help"):
        print(__doc__.strip().splitlines()[2].strip(), file=sys.stderr if len(argv) not in (2, 3) else sys.stdout)
        return 0 if len(argv) in (2, 3) else 2
    point = argv[1]
    out = argv[2] if len(argv) == 3 else os.path.join(point, "spectra.png")
    try:
        sampled, resolvent, dt, equilibrium = read_point(point)
    except run_files.RunFolderError as e:
        for error in e.errors:
            print(f"plot_line_shapes: error: {error}", file=sys.stderr)
        return 1
    rho11 = equilibrium.rho11
    rho22 = 1.0 - rho11
    c = complex(*equilibrium.rho12)

    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    w_s, m_s = sampled.omega, sampled.magnitude
    w_r = resolvent.omega
    m_r = [m / dt for m in resolvent.magnitude]
    # The trapezoidal rule's view of the same transform: the sampled sum
    # leaves out half the first sample f(0) = rho12(0) - c, and at the
    # transform's frequencies its samples of the constant c add up to zero.
    # After the pulse rho12(0) = i (rho11 - rho22) / 2 + Re c.
    f0 = 0.5j * (rho11 - rho22) + c.real - c
    m_t = [abs(complex(re_f, im_f) - c * 1j / w - 0.5 * f0) / dt
           for w, re_f, im_f in zip(resolvent.omega, resolvent.re, resolvent.im)]
    fig, ax = plt.subplots(figsize=(7.5, 4.5), dpi=120)
    ax.plot(w_r, m_r, "-", color="tab:blue", lw=1.4, label=r"resolvent: $|F(\omega)|\,/\,\Delta t$  (spectrum_resolvent.dat)")
    ax.plot(w_r, m_t, "--", color="tab:green", lw=1.0,
            label=r"$|F(\omega) - i c/\omega - f(0)/2|\,/\,\Delta t$  (trapezoidal rule, $c = \rho_{12}^{eq}$)")
    ax.plot(w_s, m_s, "o", color="tab:orange", ms=3.0, label=r"sampled decay: $|\sum_m x_m e^{2\pi i m k/n}|$  (fft_FID.dat)")
    ps = sampled.peak()   # None when the decay diverged
    pr = resolvent.peak()
    ax.annotate(f"resolvent peak\nω = {w_r[pr]:.4f}, {m_r[pr]:.3f}", (w_r[pr], m_r[pr]), xytext=(25, -40),
                textcoords="offset points", fontsize=8, color="tab:blue", arrowprops=dict(arrowstyle="-", color="tab:blue"))
    if ps is not None:
        ax.annotate(f"sampled peak\nω = {w_s[ps]:.4f}, {m_s[ps]:.3f}", (w_s[ps], m_s[ps]), xytext=(-110, -10),
                    textcoords="offset points", fontsize=8, color="tab:orange",
                    arrowprops=dict(arrowstyle="-", color="tab:orange"))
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
        return 4
    print(f"plot_line_shapes: {out}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
