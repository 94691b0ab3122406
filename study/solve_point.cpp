#include "study/solve_point.hpp"

#include <algorithm>
#include <cmath>

#include "direct/solve.hpp"
#include "fastengine/engines.hpp"
#include "study/bath_point.hpp"
#include "study/folder.hpp"
#include "textout/output.hpp"
#include "textout/record.hpp"

namespace study {

const char* const steady_state_note =
    "The equilibrium of this point (eq.dat) is the null vector of the hierarchy's equations\n"
    "with rho11 + rho22 = 1, found by a direct linear solve, not by a relaxation: the\n"
    "relaxation's files rho11_0.dat and rho12_0.dat are not written.  The decay starts\n"
    "from this equilibrium after the pulse.\n";

point_results compute_point(const point& p) {
  if (!p.baths.empty()) return compute_bath_point(p);
  // The steps of driver::run, with the direct solves between them.
  point_results out;
  const std::unique_ptr<driver::run_model> m = driver::set_up(p.parameters);
  const std::int32_t n_regular = m->table.n_regular;
  driver::run_states states = driver::allocate_states(n_regular);
  evolution::hierarchy_state& relax_state = states.relax_state;
  const evolution::hierarchy_system system = m->system();
  const std::unique_ptr<evolution::propagator> stepper =
      fastengine::engine(fastengine::program_engine).make(system);
  out.run.elements = n_regular + 1;
  std::int32_t step_count = 0;

  if (p.solves.steady_state) {
    const evolution::hierarchy_state rho = direct::steady_state(system);
    for (std::int32_t e = 0; e <= n_regular; ++e) relax_state.slot(e) = rho.slot(e);
    out.run.rho_equilibrium = out.run.rho_last_sample = rho.slot(0);
    write_file_atomically("equilibrium_note.txt", steady_state_note);
    textout::free_form_record(textout::console_unit)
        .append("equilibrium by a direct linear solve (no relaxation)")
        .finish();
    driver::equilibrium_report(m->table, relax_state);
  } else {
    driver::relaxation_run(m->table, relax_state, step_count, *stepper, m->model.params.ST,
                           p.lengths, &out.run);
    // Without a unique equilibrium there is nothing to measure the distance
    // from, and it stays empty; a solve that fails fails the point.
    try {
      out.equilibrium_distance =
          direct::equilibrium_distance(relax_state, direct::steady_state(system));
    } catch (const direct::no_unique_equilibrium&) {
    }
  }
  driver::fid_run(m->model, relax_state, states.fid_state, step_count, *stepper, p.lengths,
                  &out.run);

  if (p.solves.resolvent) {
    evolution::hierarchy_state pulsed(n_regular);
    driver::apply_pulse(m->model.ops, relax_state, pulsed);
    out.resolvent_omegas = p.solves.omegas();
    out.resolvent = direct::resolvent_spectrum(system, pulsed, out.resolvent_omegas);
    write_file_atomically("spectrum_resolvent.dat", resolvent_file(out));
  }
  return out;
}

observables observe(const point& p, const point_results& r) {
  observables o = observe(r.run);
  o.equilibrium_distance = r.equilibrium_distance;
  if (p.solves.steady_state) o.rho11_drift = std::numeric_limits<double>::quiet_NaN();
  // The resolvent's line stands for the decay's only while the decay itself
  // is finite: a decay that diverged (a time step too large for the
  // hierarchy's damping) leaves the point without a line, as it does
  // without the resolvent, and the summary reports it as diverged.
  const bool decay_finite = std::all_of(r.run.fid_signal.begin(), r.run.fid_signal.end(),
                                        [](double x) { return std::isfinite(x); });
  if (!decay_finite) o.peak_omega = o.peak_magnitude = o.fwhm = std::numeric_limits<double>::quiet_NaN();
  if (p.solves.resolvent && !r.resolvent.empty() && decay_finite) {
    std::vector<double> magnitude;
    for (const auto& f : r.resolvent) magnitude.push_back(std::abs(f));
    std::size_t peak = 0;
    for (std::size_t i = 1; i < magnitude.size(); ++i)
      if (magnitude[i] > magnitude[peak]) peak = i;
    o.peak_omega = r.resolvent_omegas[peak];
    o.peak_magnitude = magnitude[peak];
    o.fwhm = full_width_at_half_maximum(r.resolvent_omegas, magnitude, peak);
  }
  return o;
}

std::string resolvent_file(const point_results& r) {
  std::string t =
      "# omega  Re F  Im F  |F|,  F(omega) = integral from 0 to infinity of exp(i omega t) "
      "rho12(t) dt after the pulse\n";
  for (std::size_t i = 0; i < r.resolvent.size(); ++i) {
    const auto& f = r.resolvent[i];
    t += shortest(r.resolvent_omegas[i]) + " " + shortest(f.real()) + " " + shortest(f.imag()) + " " +
         shortest(std::abs(f)) + "\n";
  }
  return t;
}

}  // namespace study
