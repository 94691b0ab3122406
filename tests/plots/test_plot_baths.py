"""plots/plot_baths.sh: draws the baths of a point folder, and refuses damaged files.

A synthetic point folder with two baths (a Drude J and an underdamped J, and
correlation functions of matching shape) is drawn; then each file in turn is
damaged (a short row, a missing file, columns that do not fit the baths)
and the command must exit 1 and write no figure.

usage: test_plot_baths.py --plot-command plots/plot_baths.sh --work-dir DIR
"""
import argparse
import math
import os
import shutil
import subprocess
import sys


def write_point(folder):
    os.makedirs(folder, exist_ok=True)
    with open(os.path.join(folder, "bath_spectral_density.dat"), "w") as f:
        f.write("# omega, then J(omega) of bath 1, 2, ...\n")
        for i in range(1, 101):
            w = 0.03 * i
            f.write(f"{w!r} {2 * 0.1 * 0.5 * w / (w * w + 0.25)!r} "
                    f"{0.04 * 0.1 * w / ((1 - w * w) ** 2 + 0.01 * w * w)!r}\n")
    with open(os.path.join(folder, "bath_correlation.dat"), "w") as f:
        f.write("# t, then per bath: Re C and Im C from its exponential terms, Re C and Im C from the integral of J\n")
        for i in range(1, 101):
            t = 0.2 * i
            a = [0.05 * math.exp(-0.5 * t), -0.025 * math.exp(-0.5 * t)]
            b = [0.02 * math.exp(-0.05 * t) * math.cos(t), -0.02 * math.exp(-0.05 * t) * math.sin(t)]
            f.write(" ".join(repr(x) for x in [t] + a + a + b + b) + "\n")


def run(command, folder, out):
    return subprocess.run([command, folder, out], capture_output=True, text=True)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--plot-command", required=True)
    p.add_argument("--work-dir", required=True)
    args = p.parse_args()
    work = os.path.join(args.work_dir, "plot_baths")
    shutil.rmtree(work, ignore_errors=True)
    failures = []

    good = os.path.join(work, "good")
    write_point(good)
    out = os.path.join(work, "good.png")
    r = run(args.plot_command, good, out)
    if r.returncode != 0 or not os.path.isfile(out) or os.path.getsize(out) < 1000:
        failures.append(f"a good point was not drawn: status {r.returncode}, {r.stderr.strip()}")

    def damage_short_row(folder):
        path = os.path.join(folder, "bath_spectral_density.dat")
        lines = open(path).read().split("\n")
        lines[5] = lines[5].rsplit(" ", 1)[0]
        open(path, "w").write("\n".join(lines))

    def damage_missing(folder):
        os.remove(os.path.join(folder, "bath_correlation.dat"))

    def damage_columns(folder):
        path = os.path.join(folder, "bath_correlation.dat")
        lines = open(path).read().split("\n")
        open(path, "w").write("\n".join([lines[0]] + [" ".join(l.split()[:5]) for l in lines[1:] if l]) + "\n")

    def damage_text(folder):
        path = os.path.join(folder, "bath_correlation.dat")
        lines = open(path).read().split("\n")
        lines[3] = lines[3].replace(" ", " x", 1)
        open(path, "w").write("\n".join(lines))

    for name, damage in [("short row", damage_short_row), ("missing file", damage_missing),
                         ("columns that do not fit", damage_columns), ("not a number", damage_text)]:
        folder = os.path.join(work, name.replace(" ", "_"))
        write_point(folder)
        damage(folder)
        out = folder + ".png"
        r = run(args.plot_command, folder, out)
        if r.returncode != 1 or os.path.exists(out) or "plot_baths: error" not in r.stderr:
            failures.append(f"{name}: status {r.returncode} (want 1), figure written: {os.path.exists(out)}, "
                            f"message {r.stderr.strip()!r}")
    for f in failures:
        print("FAILED:", f)
    print(f"plot_baths: {5 - len(failures)} of 5 cases as expected")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
