#!/bin/sh
# plot_line_shapes.sh POINT_DIR [OUT.png]
# The resolvent spectrum and the sampled-decay spectrum of a study point in
# one figure (see plot_line_shapes.py), with a Python 3 that has matplotlib.
# Exit status: 0 written, 1 a file is missing or malformed, 2 wrong command
# line, 3 no Python with matplotlib, 4 the figure could not be written.
exec "$(dirname "$0")/launch.sh" plot_line_shapes "usage: plot_line_shapes.sh POINT_DIR [OUT.png]   (the resolvent and the sampled spectrum of a study point in one figure)" 2 "$@"
