// Dissipative dynamics of a two-level system in a heat bath, by a hierarchy
// of equations of motion: relaxation to equilibrium, then a pi/2 pulse, its
// free-induction decay and the decay's spectrum.  No arguments, no input:
// every parameter is fixed in model/parameters.hpp.
//
// The program takes no arguments; with any, it runs nothing and writes no
// file: --help or -h prints the usage on standard output (status 0), any
// other argument prints it on the error stream (status 2).
#include <cstdio>
#include <cstring>

#include "driver/run.hpp"
#include "textout/output.hpp"

namespace {

const char usage[] =
    "usage: two_level_heom\n"
    "Runs the fixed simulation of a two-level system in a heat bath and writes the console report and\n"
    "output.txt, rho11_0.dat, rho12_0.dat, eq.dat, FID.dat and fft_FID.dat into the current directory\n"
    "(docs/output-files.md).  It takes no arguments; heom_study runs other parameters.\n";

}  // namespace

int main(int argc, char** argv) {
  if (argc > 1) {
    const bool help = argc == 2 && (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0);
    if (help) {
      std::fputs(usage, stdout);
      return 0;
    }
    std::fprintf(stderr, "two_level_heom: unexpected argument '%s'\n%s", argv[1], usage);
    return 2;
  }
  textout::start_output();
  driver::run();
  return textout::end_of_run();
}
