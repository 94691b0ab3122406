// The program's run with the error-controlled integrator at its default
// tolerance (1e-8) in place of the fixed step, in the current folder.
#include "driver/run.hpp"
#include "textout/output.hpp"

int main() {
  textout::start_output();
  driver::run("adaptive");
  return textout::end_of_run();
}
