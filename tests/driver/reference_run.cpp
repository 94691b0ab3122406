// The program with the reference integrator (rk4_step and the plain
// right-hand side) in place of the fast one: the judge of the fast engine.
#include "driver/run.hpp"
#include "textout/output.hpp"

int main() {
  textout::start_output();
  driver::run("rk4_ref");
  return textout::end_of_run();
}
