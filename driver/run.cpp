/*
 * Carries a run up to its equilibrium. set_up fixes the model and builds the hierarchy,
 * allocate_states makes the two states and puts the starting populations into the first, and
 * relaxation_run steps that state forward while it writes samples. The relaxed state is then
 * listed element by element on the console and in eq.dat. Element 0 is rho itself, with the
 * populations in components 1 and 4 and rho12 in component 2. The pulse and the decay are driven
 * by run_sequence, to which run hands the whole job.
 */
#include "driver/run.hpp"

#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

#include "driver/pulse.hpp"
#include "driver/sequence.hpp"
#include "evolution/fpmode.hpp"
#include "textout/array.hpp"
#include "textout/output.hpp"
#include "textout/record.hpp"

namespace driver {

namespace {

using evolution::hierarchy_state;
using textout::console_unit;
using textout::fixed_format_record;
using textout::free_form_record;
using textout::text_record;

// These units differ from the 57, 58 and 20 of the pulse train, so the two stages do not compete
// for a unit.
constexpr std::int32_t eq_unit = 50;
constexpr std::int32_t rho11_unit = 55;
constexpr std::int32_t rho12_unit = 56;

// Initial populations of the two levels: 1/(1+e^3) and e^3/(1+e^3).
constexpr double initial_rho11 = 0.04742587317756678;
// The two populations add up to one within rounding, which is the trace the relaxation starts
// from.
constexpr double initial_rho22 = 0.9525741268224333;

}  // namespace

// Each sample is taken before its block of steps, so the first record shows the initial state at t
// = 0. With 15 samples of 10000 steps the records stand at steps 0, 10000, ..., 140000, while the
// equilibrium report shows the state after step 150000.
void relaxation_run(hierarchy_state& relax_state, std::int32_t& step_count, evolution::propagator& stepper,
                    double ST, const run_lengths& lengths, run_results* results) {
  const textout::field_list populations("(F9.1, 8(F9.5))");
  const std::string rule53(53, '-');

  textout::open_file(rho11_unit, "rho11_0.dat");
  textout::open_file(rho12_unit, "rho12_0.dat");
  text_record(console_unit, rule53);
  text_record(console_unit, "   time    rho11    rho22    ...");
  text_record(console_unit, rule53);

  step_count = 0;
  for (std::int32_t r = 1; r <= lengths.relaxation_samples; ++r) {
    const double t = static_cast<double>(step_count) * ST;
    const double rho11 = relax_state(1, 0).real();
    const double rho22 = relax_state(4, 0).real();
    fixed_format_record(console_unit, populations).append(t).append(rho11).append(rho22).finish();
    fixed_format_record(rho11_unit, populations).append(t).append(rho11).append(rho22).finish();
    free_form_record(rho12_unit)
        .append(t)
        .append(relax_state(2, 0).real())
        .append(relax_state(2, 0).imag())
        .finish();
    if (results) {
      // Overwritten at each sample, so it ends one block of steps older than rho_equilibrium.
      results->rho_last_sample = relax_state.slot(0);
      results->relaxation_rho.push_back(relax_state.slot(0));
    }
    stepper.advance(relax_state, lengths.steps_per_relaxation_sample, step_count);
  }
  textout::close_file(rho11_unit);
  textout::close_file(rho12_unit);
  if (results) results->rho_equilibrium = relax_state.slot(0);

  equilibrium_report(relax_state);
}

void equilibrium_report(const hierarchy_state& relax_state) {
  // The complex component 2 fills the last two E13.6 fields with its real and imaginary parts.
  const textout::field_list element_line("(A5, I4, A4, E13.6, A8, I4, A4, E13.6, 1X, E13.6)");
  const std::string rule53(53, '-');
  const std::string rule52(52, '-');
  textout::open_file(eq_unit, "eq.dat");
  text_record(console_unit, "----------------  calculated value  -----------------");
  text_record(eq_unit, "---------------  calculated value  -----------------");
  for (std::int32_t j = 0; j <= relax_state.n_regular(); ++j) {
    // The element number in full: a number too wide for its field shows as
    // the field's overflow, never as another number.
    const std::int32_t index = j;
    for (const std::int32_t unit : {console_unit, eq_unit}) {
      fixed_format_record(unit, element_line)
          .append("P(1, ")
          .append(index)
          .append(") = ")
          .append(relax_state(1, j).real())
          .append(" : P(2, ")
          .append(index)
          .append(") = ")
          .append(relax_state(2, j))
          .finish();
    }
  }
  text_record(console_unit, rule53);
  text_record(eq_unit, rule52);
  textout::close_file(eq_unit);
}

// relax_state is only read, so the equilibrium survives the pulse.
void apply_pulse(const model::liouville_operators& ops, const hierarchy_state& relax_state,
                 hierarchy_state& fid_state) {
  rotate_elements({ops.pulse_left, ops.pulse_right}, relax_state, fid_state);
}

run_states allocate_states(std::int32_t n_regular) {
  int status = 0;
  run_states s;
  s.relax_state = hierarchy_state::with_status(n_regular, status);
  if (status != 0) textout::stop_with_message("FAILED");
  s.fid_state = hierarchy_state::with_status(n_regular, status);
  if (status != 0) textout::stop_with_message("FAILED");
  // Clearing comes first because it would wipe out the two populations set below.
  s.relax_state.zero();
  s.fid_state.zero();
  // The populations of the bare two-level system at beta hbar omega_0 = 3.
  s.relax_state(1, 0) = evolution::complex(initial_rho11, 0.0);
  s.relax_state(4, 0) = evolution::complex(initial_rho22, 0.0);
  return s;
}

std::unique_ptr<run_model> set_up(const model::fixed_parameters& fixed) {
  evolution::set_flush_to_zero_mode();
  textout::enable_stream_locking();

  auto m = std::make_unique<run_model>();
  // This assigns the fixed part of the parameters alone. It must precede the count, which reads
  // Jmax and nmax through p; setup_model derives the rest.
  static_cast<model::fixed_parameters&>(m->model.params) = fixed;
  const model::model_parameters& p = m->model.params;
  // A negative count signals that the elements cannot be numbered, and is caught before the model
  // or the table is sized by it.
  const std::int32_t n_total = hierarchy::count_hierarchy(p.Jmax, p.nmax);
  if (n_total < 0)
    throw std::length_error("the hierarchy of Jmax = " + std::to_string(p.Jmax) + ", nmax = " +
                            std::to_string(p.nmax) + " has more elements than 32-bit numbers can number");
  model::setup_model(m->model, n_total);
  m->table = hierarchy::build_hierarchy(m->model.params, n_total);
  return m;
}

// lengths is used twice: its decay members shape the sequence, its relaxation members the approach
// to equilibrium.
run_results run(std::string_view engine, const model::fixed_parameters& fixed,
                const run_lengths& lengths) {
  return run_sequence(fid_sequence(lengths), engine, fixed, lengths).run;
}

}  // namespace driver
