// Dissipative dynamics of a two-level system in a heat bath, by a hierarchy
// of equations of motion: relaxation to equilibrium, then a pi/2 pulse, its
// free-induction decay and the decay's spectrum.  No arguments, no input:
// every parameter is fixed in model/parameters.hpp.
#include "driver/run.hpp"
#include "textout/output.hpp"

int main() {
  textout::start_output();
  driver::run();
  return textout::end_of_run();
}
