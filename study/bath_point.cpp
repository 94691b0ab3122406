#include "study/bath_point.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>
#include <stdexcept>

#include "direct/generator.hpp"
#include "direct/solve.hpp"
#include "driver/sequence.hpp"
#include "model/setup.hpp"
#include "evolution/fpmode.hpp"
#include "evolution/general_equations.hpp"
#include "fastengine/equations_propagator.hpp"
#include "study/folder.hpp"
#include "textout/output.hpp"
#include "textout/record.hpp"

namespace study {

namespace {

void console_line(const std::string& text) {
  textout::free_form_record(textout::console_unit).append(text).finish();
}

// The baths and their exponential terms on the console.
void bath_report(const std::vector<model::bath_terms>& baths, const evolution::general_equations& eq) {
  for (std::size_t b = 0; b < baths.size(); ++b) {
    const model::pauli_coupling& q = baths[b].coupling;
    // Q as x sx + y sy + z sz with the signs in the sums: "0.5 sx + 0 sy - 0.5 sz".
    const auto then = [](double c, const char* s) {
      return (c < 0.0 ? " - " : " + ") + shortest(std::abs(c)) + s;
    };
    console_line("bath " + std::to_string(b + 1) + ": Q = " + (q.x < 0.0 ? "-" : "") +
                 shortest(std::abs(q.x)) + " sx" + then(q.y, " sy") + then(q.z, " sz") + ", " +
                 count_of(baths[b].exponents.size(), "term") + ", correction delta = " +
                 shortest(baths[b].correction));
    for (const model::bath_exponent& x : baths[b].exponents)
      console_line("  nu = " + complex_text(x.nu) + ",  c_real = " + complex_text(x.c_real) +
                   ",  c_imag = " + complex_text(x.c_imag));
  }
  console_line("hierarchy elements (propagated) = " + std::to_string(eq.n_regular() + 1));
}

// The program's size check for a hierarchy over general baths: its depth
// against the depth the program recommends, and against each bath's
// Matsubara or Pade terms (the program wants nmax above its Jmax).
void depth_check(const std::vector<model::bath_description>& baths, std::int32_t nmax) {
  console_line("hierarchy depth check (rough estimation)");
  console_line("current nmax = " + std::to_string(nmax) + " :  recommended nmax value >= " +
               std::to_string(model::recommended_depth(nmax)));
  for (std::size_t b = 0; b < baths.size(); ++b)
    if (nmax < baths[b].terms())
      console_line("nmax should be larger than the " + count_of(static_cast<std::size_t>(baths[b].terms()), "term") +
                   " of bath " + std::to_string(b + 1));
}

}  // namespace

std::string bath_spectral_density_file(const std::vector<model::bath_description>& baths) {
  double w_max = 0.0;
  for (const auto& d : baths) w_max = std::max(w_max, model::smooth_beyond(d) / 4.0);
  std::string t = "# omega, then J(omega) of bath 1, 2, ...\n";
  const int count = 400;
  for (int i = 1; i <= count; ++i) {
    const double w = w_max * i / count;
    t += shortest(w);
    for (const auto& d : baths) {
      // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
      t += ' ';
      t += shortest(model::spectral_density(d, w));
    }
    t += "\n";
  }
  return t;
}

std::string bath_correlation_file(const std::vector<model::bath_description>& baths, double beta_hbar) {
  // Up to where the slowest term has decayed to about 1e-3.
  double slowest = 0.0;
  std::vector<model::bath_terms> terms;
  for (const auto& d : baths) {
    terms.push_back(model::bath_exponents(d, beta_hbar));
    for (const auto& x : terms.back().exponents)
      slowest = slowest == 0.0 ? x.nu.real() : std::min(slowest, x.nu.real());
  }
  const double t_max = 7.0 / slowest;
  std::string t =
      "# t, then per bath: Re C and Im C from its exponential terms, Re C and Im C from the integral of J\n";
  const int count = 200;
  for (int i = 1; i <= count; ++i) {
    const double time = t_max * i / count;
    t += shortest(time);
    for (std::size_t b = 0; b < baths.size(); ++b) {
      const model::complex a = model::correlation_from_terms(terms[b], time);
      const auto J = [&](double w) { return model::spectral_density(baths[b], w); };
      const model::complex c =
          model::correlation_from_spectral_density(J, beta_hbar, time, model::smooth_beyond(baths[b]));
      for (const double v : {a.real(), a.imag(), c.real(), c.imag()}) {
        // Appended piece by piece: GCC 12 warns falsely (-Wrestrict) on a literal plus a temporary string.
        t += ' ';
        t += shortest(v);
      }
    }
    t += "\n";
  }
  return t;
}

point_results compute_bath_point(const point& p, bool distance_solve) {
  evolution::set_flush_to_zero_mode();
  point_results out;
  model::model_data model;
  static_cast<model::fixed_parameters&>(model.params) = p.parameters;
  model::derive_constants(model.params);
  model.ops = model::build_operators(model.params);  // the pulse; the bath's operators are not used
  const std::vector<model::bath_terms> baths = model::bath_exponents(p.baths, p.parameters.beta_hbar);
  const evolution::general_equations eq(p.parameters.omega_0, baths, p.parameters.nmax);
  bath_report(baths, eq);
  depth_check(p.baths, p.parameters.nmax);
  write_file_atomically("bath_spectral_density.dat", bath_spectral_density_file(p.baths));
  write_file_atomically("bath_correlation.dat", bath_correlation_file(p.baths, p.parameters.beta_hbar));

  // The generator serves the steady state, the resolvent and the
  // relaxation's distance from the equilibrium.  A relaxation whose
  // matrices would not fit 32-bit indices goes without the distance (the
  // study refuses the solves it asks for then), and one without the
  // distance needs no generator.
  const bool distance = !p.solves.steady_state && distance_solve &&
                        direct::sparse_indices_fit(std::max(eq.table().term_count() - 1, 0), eq.n_regular());
  const direct::sparse_matrix A = distance || p.solves.steady_state || p.solves.resolvent
                                      ? direct::assemble_generator(eq)
                                      : direct::sparse_matrix();
  // The driver's equilibration on the hierarchy over the baths' terms.
  driver::equilibrated_run run;
  std::function<void(evolution::hierarchy_state&)> steady_state;
  if (p.solves.steady_state)
    steady_state = [&A](evolution::hierarchy_state& state) {
      const evolution::hierarchy_state rho = direct::steady_state(A);
      for (std::int32_t e = 0; e <= state.n_regular(); ++e) state.slot(e) = rho.slot(e);
      write_file_atomically("equilibrium_note.txt", steady_state_note);
      console_line("equilibrium by a direct linear solve (no relaxation)");
    };
  driver::equilibrate_hierarchy(
      run, eq.n_regular(), p.parameters.ST, p.lengths,
      [&]() -> evolution::propagator& {
        run.named = point_stepper(p, eq, std::make_unique<fastengine::equations_propagator>(eq, p.parameters.ST));
        return *run.named;
      },
      steady_state);
  evolution::hierarchy_state& relax_state = run.states.relax_state;
  // Where it does not fit, the solve for the distance is left out.
  if (distance) {
    try {
      out.equilibrium_distance = direct::equilibrium_distance(relax_state, direct::steady_state(A));
    } catch (const direct::no_unique_equilibrium&) {
      // No unique equilibrium: the distance stays empty; any other failure
      // of the solve fails the point.
    } catch (const std::bad_alloc&) {
      // The solve for the distance did not fit after all: the distance
      // stays empty, the relaxation's results stand.
    } catch (const std::length_error&) {
      // Nor did its matrices' 32-bit indices (direct::sparse_indices_fit).
    }
  }
  // The point's pulse sequence on the driver's train, the resolvent as the
  // spectrum of its last record.
  std::function<void(const evolution::hierarchy_state&)> resolvent;
  if (p.solves.resolvent)
    resolvent = [&](const evolution::hierarchy_state& start) {
      out.resolvent_omegas = p.solves.omegas();
      out.resolvent = direct::resolvent_spectrum(A, start, out.resolvent_omegas);
      write_file_atomically("spectrum_resolvent.dat", resolvent_file(out));
    };
  driver::sequence_results train;
  train.run = std::move(run.results);
  driver::run_train(p.sequence.train, model, relax_state, run.states.fid_state, run.step_count, *run.stepper,
                    resolvent, train);
  out.run = std::move(train.run);
  out.records = std::move(train.records);
  out.steps = integrator_steps(*run.stepper);
  if (!p.sequence.program) write_file_atomically("populations.dat", populations_file(out.records.back()));
  return out;
}

}  // namespace study
