#include "driver/run.hpp"

#include <cmath>
#include <memory>
#include <string>

#include "driver/fft.hpp"
#include "evolution/fpmode.hpp"
#include "evolution/thread_limit.hpp"
#include "textout/array.hpp"
#include "textout/output.hpp"
#include "textout/record.hpp"

namespace driver {

namespace {

using evolution::hierarchy_state;
using textout::console_unit;
using textout::fixed_format_record;
using textout::free_form_record;

constexpr std::int32_t eq_unit = 50;
constexpr std::int32_t rho11_unit = 55;
constexpr std::int32_t rho12_unit = 56;
constexpr std::int32_t fid_unit = 57;
constexpr std::int32_t spectrum_unit = 20;

// Initial populations of the two levels: 1/(1+e^3) and e^3/(1+e^3).
constexpr double initial_rho11 = 0.04742587317756678;
constexpr double initial_rho22 = 0.9525741268224333;

void text_record(std::int32_t unit, const std::string& text) {
  free_form_record(unit).append(text).finish();
}

}  // namespace

void relaxation_run(const hierarchy::hierarchy_table& table, hierarchy_state& relax_state,
                    std::int32_t& step_count, evolution::propagator& stepper, double ST,
                    const run_lengths& lengths, run_results* results) {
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
    if (results) results->rho_last_sample = relax_state.slot(0);
    stepper.advance(relax_state, lengths.steps_per_relaxation_sample, step_count);
  }
  textout::close_file(rho11_unit);
  textout::close_file(rho12_unit);
  if (results) results->rho_equilibrium = relax_state.slot(0);

  equilibrium_report(table, relax_state);
}

void equilibrium_report(const hierarchy::hierarchy_table& table, const hierarchy_state& relax_state) {
  const textout::field_list element_line("(A5, I4, A4, E13.6, A8, I4, A4, E13.6, 1X, E13.6)");
  const std::string rule53(53, '-');
  const std::string rule52(52, '-');
  textout::open_file(eq_unit, "eq.dat");
  text_record(console_unit, "----------------  calculated value  -----------------");
  text_record(eq_unit, "---------------  calculated value  -----------------");
  for (std::int32_t j = 0; j <= table.n_regular; ++j) {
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

void apply_pulse(const model::liouville_operators& ops, const hierarchy_state& relax_state,
                 hierarchy_state& fid_state) {
  const model::superoperator& left = ops.pulse_left;
  const model::superoperator& right = ops.pulse_right;
  for (std::int32_t j = 0; j <= relax_state.n_regular(); ++j) {
    double acc_re[4] = {0.0, 0.0, 0.0, 0.0};
    double acc_im[4] = {0.0, 0.0, 0.0, 0.0};
    for (int k = 1; k <= 4; ++k) {
      const double s_re = relax_state(k, j).real();
      const double s_im = relax_state(k, j).imag();
      for (int i = 1; i <= 4; ++i) {
        const double m_re = left(i, k).real();
        const double m_im = left(i, k).imag();
        acc_re[i - 1] = (s_re * m_re + acc_re[i - 1]) - s_im * m_im;
        acc_im[i - 1] = (m_re * s_im + acc_im[i - 1]) + m_im * s_re;
      }
    }
    double out_re[4], out_im[4];
    for (int i = 1; i <= 4; ++i) {
      double re = 0.0;
      double im = 0.0;
      for (int k = 1; k <= 4; ++k) {
        const double m_re = right(i, k).real();
        const double m_im = right(i, k).imag();
        re = (re + m_re * acc_re[k - 1]) - m_im * acc_im[k - 1];
        im = (im + m_re * acc_im[k - 1]) + m_im * acc_re[k - 1];
      }
      out_re[i - 1] = re;
      out_im[i - 1] = im;
    }
    for (int i = 1; i <= 4; ++i) fid_state(i, j) = evolution::complex(out_re[i - 1], out_im[i - 1]);
  }
}

void fid_run(const model::model_data& model, const hierarchy_state& relax_state,
             hierarchy_state& fid_state, std::int32_t& step_count, evolution::propagator& stepper,
             const run_lengths& lengths, run_results* results) {
  const std::int32_t fid_points = lengths.fid_points;
  const model::model_parameters& p = model.params;
  // The time between two samples: one time unit in the program (100 steps
  // of 0.01).
  const double sample_interval = static_cast<double>(lengths.steps_per_fid_point) * p.ST;
  const std::string rule47(47, '=');
  free_form_record(console_unit).finish();
  text_record(console_unit, rule47);
  text_record(console_unit, "  FID (pi/2 pulse) calculation started");
  text_record(console_unit, rule47);

  apply_pulse(model.ops, relax_state, fid_state);

  textout::array<double> fid_signal(2 * static_cast<std::uint64_t>(fid_points));
  const textout::field_list sample_line("(1(F9.1), 2(F12.6))");
  textout::open_file(fid_unit, "FID.dat");
  for (std::int32_t k = 1; k <= fid_points; ++k) {
    stepper.advance(fid_state, lengths.steps_per_fid_point, step_count);
    const double re = fid_state(2, 0).real();
    const double im = fid_state(2, 0).imag();
    fid_signal[2 * (k - 1)] = re;
    fid_signal[2 * (k - 1) + 1] = im;
    const double time = static_cast<double>(k) * sample_interval;
    fixed_format_record(console_unit, sample_line).append(time).append(re).append(im).finish();
    fixed_format_record(fid_unit, sample_line).append(time).append(re).append(im).finish();
  }
  textout::close_file(fid_unit);
  if (results) {
    results->sample_interval = sample_interval;
    results->fid_signal.assign(fid_signal.data(), fid_signal.data() + 2 * fid_points);
  }

  complex_fft(fid_signal.data(), fid_points, +1);

  // 2 pi over the length of the sampled record.
  const double d_omega =
      p.two_pi_single / ((static_cast<double>(fid_points) * p.ST) *
                         static_cast<double>(lengths.steps_per_fid_point));
  if (results) results->d_omega = d_omega;
  textout::open_file(spectrum_unit, "fft_FID.dat");
  const std::int32_t h = fid_points / 2 - 1;
  for (std::int32_t m = 1; m <= h - 1; ++m) {
    const double re = fid_signal[2 * m];
    const double im = fid_signal[2 * m + 1];
    const double magnitude = std::sqrt(re * re + im * im);
    free_form_record(spectrum_unit)
        .append(static_cast<double>(m) * d_omega)
        .append(magnitude)
        .finish();
    if (results) results->spectrum.push_back(magnitude);
  }
  textout::close_file(spectrum_unit);
}

run_states allocate_states(std::int32_t n_regular) {
  int status = 0;
  run_states s;
  s.relax_state = hierarchy_state::with_status(n_regular, status);
  if (status != 0) textout::stop_with_message("FAILED");
  s.fid_state = hierarchy_state::with_status(n_regular, status);
  if (status != 0) textout::stop_with_message("FAILED");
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
  static_cast<model::fixed_parameters&>(m->model.params) = fixed;
  const model::model_parameters& p = m->model.params;
  const std::int32_t n_total = hierarchy::count_hierarchy(p.Jmax, p.nmax);
  model::setup_model(m->model, n_total);
  m->table = hierarchy::build_hierarchy(m->model.params, n_total);
  return m;
}

run_results run(std::string_view engine, const model::fixed_parameters& fixed,
                const run_lengths& lengths) {
  const std::unique_ptr<run_model> m = set_up(fixed);
  const std::int32_t n_regular = m->table.n_regular;

  run_states states = allocate_states(n_regular);
  hierarchy_state& relax_state = states.relax_state;
  hierarchy_state& fid_state = states.fid_state;

  // Before the first parallel region, with the states allocated: a run goes
  // on with the threads it can have, down to one.
  evolution::limit_team_to_creatable_threads();

  const evolution::hierarchy_system system = m->system();
  const std::unique_ptr<evolution::propagator> stepper = fastengine::engine(engine).make(system);

  run_results results;
  results.elements = n_regular + 1;
  std::int32_t step_count = 0;
  relaxation_run(m->table, relax_state, step_count, *stepper, m->model.params.ST, lengths,
                 &results);
  fid_run(m->model, relax_state, fid_state, step_count, *stepper, lengths, &results);
  return results;
}

}  // namespace driver
