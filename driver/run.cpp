#include "driver/run.hpp"

#include <cmath>
#include <memory>
#include <string>

#include "driver/fft.hpp"
#include "evolution/fast_propagator.hpp"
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

constexpr std::int32_t eq_unit = 50;
constexpr std::int32_t rho11_unit = 55;
constexpr std::int32_t rho12_unit = 56;
constexpr std::int32_t fid_unit = 57;
constexpr std::int32_t spectrum_unit = 20;

constexpr std::int32_t relaxation_samples = 15;
constexpr std::int32_t steps_per_relaxation_sample = 10000;
constexpr std::int32_t fid_points = 512;
constexpr std::int32_t steps_per_fid_sample = 100;

// Initial populations of the two levels: 1/(1+e^3) and e^3/(1+e^3).
constexpr double initial_rho11 = 0.04742587317756678;
constexpr double initial_rho22 = 0.9525741268224333;

void text_record(std::int32_t unit, const std::string& text) {
  free_form_record(unit).append(text).finish();
}

}  // namespace

void relaxation_run(const hierarchy::hierarchy_table& table, hierarchy_state& relax_state,
                    std::int32_t& step_count, evolution::propagator& stepper, double ST) {
  const textout::field_list populations("(F9.1, 8(F9.5))");
  const textout::field_list element_line("(A5, I4, A4, E13.6, A8, I4, A4, E13.6, 1X, E13.6)");
  const std::string rule53(53, '-');
  const std::string rule52(52, '-');

  textout::open_file(rho11_unit, "rho11_0.dat");
  textout::open_file(rho12_unit, "rho12_0.dat");
  text_record(console_unit, rule53);
  text_record(console_unit, "   time    rho11    rho22    ...");
  text_record(console_unit, rule53);

  step_count = 0;
  for (std::int32_t r = 1; r <= relaxation_samples; ++r) {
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
    stepper.advance(relax_state, steps_per_relaxation_sample, step_count);
  }
  textout::close_file(rho11_unit);
  textout::close_file(rho12_unit);

  textout::open_file(eq_unit, "eq.dat");
  text_record(console_unit, "----------------  calculated value  -----------------");
  text_record(eq_unit, "---------------  calculated value  -----------------");
  for (std::int32_t j = 0; j <= table.n_regular; ++j) {
    const auto index = static_cast<std::int16_t>(j);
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
             hierarchy_state& fid_state, std::int32_t& step_count, evolution::propagator& stepper) {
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
    stepper.advance(fid_state, steps_per_fid_sample, step_count);
    const double re = fid_state(2, 0).real();
    const double im = fid_state(2, 0).imag();
    fid_signal[2 * (k - 1)] = re;
    fid_signal[2 * (k - 1) + 1] = im;
    const double time = static_cast<double>(k);
    fixed_format_record(console_unit, sample_line).append(time).append(re).append(im).finish();
    fixed_format_record(fid_unit, sample_line).append(time).append(re).append(im).finish();
  }
  textout::close_file(fid_unit);

  complex_fft(fid_signal.data(), fid_points, +1);

  const model::model_parameters& p = model.params;
  const double d_omega =
      p.two_pi_single / ((static_cast<double>(fid_points) * p.ST) * 100.0);
  textout::open_file(spectrum_unit, "fft_FID.dat");
  const std::int32_t h = fid_points / 2 - 1;
  for (std::int32_t m = 1; m <= h - 1; ++m) {
    const double re = fid_signal[2 * m];
    const double im = fid_signal[2 * m + 1];
    free_form_record(spectrum_unit)
        .append(static_cast<double>(m) * d_omega)
        .append(std::sqrt(re * re + im * im))
        .finish();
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

void run(engine which) {
  evolution::set_flush_to_zero_mode();
  textout::enable_stream_locking();

  model::model_data model;  // the fixed parameters are its defaults
  const std::int32_t n_total = hierarchy::count_hierarchy(model.params.Jmax, model.params.nmax);
  model::setup_model(model, n_total);
  const hierarchy::hierarchy_table table = hierarchy::build_hierarchy(model.params, n_total);
  const std::int32_t n_regular = table.n_regular;

  run_states states = allocate_states(n_regular);
  hierarchy_state& relax_state = states.relax_state;
  hierarchy_state& fid_state = states.fid_state;

  const evolution::hierarchy_system system{model.ops, table};
  std::unique_ptr<evolution::propagator> stepper;
  if (which == engine::reference) {
    stepper = std::make_unique<evolution::plain_propagator>(system);
  } else {
    stepper = std::make_unique<evolution::fast_propagator>(system);
  }

  std::int32_t step_count = 0;
  relaxation_run(table, relax_state, step_count, *stepper, model.params.ST);
  fid_run(model, relax_state, fid_state, step_count, *stepper);
}

}  // namespace driver
