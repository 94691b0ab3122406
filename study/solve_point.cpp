/*
 * Computes one study point in the current folder and turns its results into files, warnings and
 * observables. Control enters at compute_point, which runs compute_one once, and a second time in
 * a subfolder when a convergence check is asked. For a point without bath tables, compute_one
 * hands the driver a set of callbacks that write into the same point_results the driver's return
 * value is later moved into. The text builders only format results into strings; compute_one does
 * the writing, through relative paths, so the process's working folder decides where files land.
 */
#include "study/solve_point.hpp"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <new>
#include <stdexcept>

#include "direct/solve.hpp"
#include "evolution/hierarchy_equations.hpp"
#include "fastengine/adaptive_propagator.hpp"
#include "fastengine/engines.hpp"
#include "study/bath_point.hpp"
#include "study/folder.hpp"
#include "textout/output.hpp"
#include "textout/record.hpp"

namespace study {

// A const at namespace scope has internal linkage unless an earlier declaration says extern, so
// other files can link to this text only because the header with that declaration is included
// above.
const char* const steady_state_note =
    "The equilibrium of this point (eq.dat) is the null vector of the hierarchy's equations\n"
    "with rho11 + rho22 = 1, found by a direct linear solve, not by a relaxation: the\n"
    "relaxation's files rho11_0.dat and rho12_0.dat are not written.  The decay starts\n"
    "from this equilibrium after the pulse.\n";

namespace {

// Points with bath tables leave at once through compute_bath_point. For the others, the callbacks
// capture locals and the point by reference, so they are valid only while this call is running.
point_results compute_one(const point& p, bool distance_solve) {
  if (!p.baths.empty()) return compute_bath_point(p, distance_solve);
  // The driver's run with the point's sequence; the direct solves enter it as
  // its equilibration and as the spectrum of its last record.
  point_results out;
  driver::sequence_strategies solves;
  if (p.solves.steady_state) {
    solves.equilibrium = [](const driver::run_model& m, evolution::hierarchy_state& state) {
      const evolution::hierarchy_state rho = direct::steady_state(m.system());
      // The bound is inclusive: slots 0 to n_regular() are copied, n_regular() + 1 in all. With
      // n_regular() = 3 that is slots 0, 1, 2 and 3.
      for (std::int32_t e = 0; e <= state.n_regular(); ++e) state.slot(e) = rho.slot(e);
      write_file_atomically("equilibrium_note.txt", steady_state_note);
      textout::free_form_record(textout::console_unit)
          .append("equilibrium by a direct linear solve (no relaxation)")
          .finish();
    };
  } else if (distance_solve) {
    // Reached only when the point relaxes: a steady-state point starts from the direct solution
    // itself, so a distance from it would say nothing.
    solves.after_equilibrium = [&out](const driver::run_model& m,
                                      const evolution::hierarchy_state& state) {
      // Without a unique equilibrium there is nothing to measure the distance
      // from, and it stays empty, as it does when the solve finds no room (a
      // point under a tight memory limit, or a hierarchy too large for the
      // sparse matrices' 32-bit indices); a solve that fails otherwise fails
      // the point.
      try {
        out.equilibrium_distance = direct::equilibrium_distance(state, direct::steady_state(m.system()));
      } catch (const direct::no_unique_equilibrium&) {
      } catch (const std::bad_alloc&) {
      } catch (const std::length_error&) {
      }
    };
  }
  if (p.solves.resolvent) {
    solves.last_record_spectrum = [&out, &p](const driver::run_model& m,
                                             const evolution::hierarchy_state& start) {
      // Both vectors must be filled before the file is written, because resolvent_file reads the
      // frequencies and the values from out by the same index.
      out.resolvent_omegas = p.solves.omegas();
      out.resolvent = direct::resolvent_spectrum(m.system(), start, out.resolvent_omegas);
      write_file_atomically("spectrum_resolvent.dat", resolvent_file(out));
    };
  }
  // The callback below returns only a reference, so the integrator is owned here, where it
  // outlives the driver's run and can still be asked for its counters afterwards. A further call
  // of the callback would destroy the earlier integrator and invalidate references to it.
  std::unique_ptr<evolution::propagator> stepper;
  solves.stepper = [&](const evolution::hierarchy_system& system) -> evolution::propagator& {
    stepper = point_stepper(p, system);
    return *stepper;
  };
  if (p.sequence.two_d) {
    // The last record's spectrum by other means belongs to a record; a
    // two-dimensional spectrum has none.
    solves.last_record_spectrum = nullptr;
    driver::two_d_results r = driver::run_two_d(p.sequence.grid, fastengine::program_engine, p.parameters,
                                                p.lengths, solves);
    // The time between two grid samples: steps per sample times the time step, so 10 steps of 0.5
    // give 5.
    const double every = static_cast<double>(p.sequence.grid.every) * p.parameters.ST;
    write_file_atomically("signal_2d_rephasing.dat", two_d_signal_file(r.signals.rephasing, p.sequence.grid, every, "rephasing"));
    write_file_atomically("signal_2d_nonrephasing.dat",
                          two_d_signal_file(r.signals.nonrephasing, p.sequence.grid, every, "non-rephasing"));
    write_file_atomically("spectrum_2d_rephasing.dat",
                          two_d_spectrum_file(r.rephasing, "rephasing spectrum, omega1 flipped (e^(-i omega1 t1))"));
    write_file_atomically("spectrum_2d_nonrephasing.dat", two_d_spectrum_file(r.nonrephasing, "non-rephasing spectrum"));
    write_file_atomically("spectrum_2d_absorptive.dat",
                          two_d_spectrum_file(r.absorptive, "absorptive spectrum: rephasing (omega1 flipped) + non-rephasing"));
    // The signals are moved out only now, since the files above are built from them. Records and
    // step counters stay empty on this path, so later code has to accept a point without records.
    out.run = std::move(r.run);
    out.two_d = std::move(r.signals);
    return out;
  }
  driver::sequence_results r = driver::run_sequence(p.sequence.train, fastengine::program_engine,
                                                    p.parameters, p.lengths, solves);
  // Dereferences the integrator made by the callback, so this must come after the run.
  out.steps = integrator_steps(*stepper);
  out.run = std::move(r.run);
  // The populations file below is built from the last of these records, so the move has to come
  // first.
  out.records = std::move(r.records);
  // A point of the program's sequence keeps the program's files.
  if (!p.sequence.program) write_file_atomically("populations.dat", populations_file(out.records.back()));
  return out;
}

// The working folder as it was, again at the end of the scope.
class folder_return {
 public:
  folder_return() : folder_(std::filesystem::current_path()) {}
  // The error_code overload does not throw on a failed change of folder. That matters because this
  // destructor also runs while an exception from the deeper run unwinds, when a second exception
  // would end the program.
  ~folder_return() {
    std::error_code ec;
    std::filesystem::current_path(folder_, ec);
  }
  // A copy would change the folder back a second time, at the end of its own scope.
  folder_return(const folder_return&) = delete;
  folder_return& operator=(const folder_return&) = delete;

 private:
  std::filesystem::path folder_;
};

}  // namespace

// The second run differs from the first only in nmax, so a point with nmax = 5 is compared with
// nmax = 6. It goes through compute_one, not through this function, so there is exactly one deeper
// run. An exception from it leaves this function, and the first run's results are then not
// returned.
point_results compute_point(const point& p, bool distance_solve) {
  point_results out = compute_one(p, distance_solve);
  if (!p.solves.convergence_check) return out;
  point deeper = p;
  deeper.parameters.nmax = p.parameters.nmax + 1;
  deeper.solves.convergence_check = false;
  textout::free_form_record(textout::console_unit)
      .append("convergence check: the point again with nmax = " + std::to_string(deeper.parameters.nmax) +
              ", its files in deeper/")
      .finish();
  const std::vector<rho_record> records = element0_records(out.run, out.records);
  // An existing folder is no error here, so a point can be run again in the same place.
  std::filesystem::create_directory("deeper");
  point_results again;
  {
    // Must be constructed before the change of folder, as it remembers the folder current at that
    // moment.
    const folder_return back;
    std::filesystem::current_path("deeper");
    // Only element 0's records are compared: no solve for the distance.
    again = compute_one(deeper, false);
  }
  out.convergence_difference = largest_difference(records, element0_records(again.run, again.records));
  return out;
}

// Warnings about unphysical records come first, then those of the convergence check. The latter
// are given nmax + 1, the depth compute_point used for its second run.
std::vector<std::string> point_warnings(const point& p, const point_results& r) {
  const std::string advice =
      p.baths.empty()
          ? "the hierarchy is too shallow or has too few Matsubara terms: a larger nmax or Jmax (docs/physics.md)"
          : "a bath truncated at low temperature: Pade terms (decomposition = \"pade\"), the correction (Drude), "
            "more terms or a deeper hierarchy (docs/physics.md)";
  std::vector<std::string> w = unphysical_warnings(element0_records(r.run, r.records), advice);
  if (p.solves.convergence_check)
    for (std::string& c : convergence_warnings(r.convergence_difference, p.parameters.nmax + 1))
      w.push_back(std::move(c));
  return w;
}

namespace {

// Only the tolerance comes from the study; the other options keep their defaults.
evolution::adaptive_options adaptive_options_of(const point& p) {
  evolution::adaptive_options o;
  o.tolerance = p.solves.tolerance;
  return o;
}

}  // namespace

// Builds the integrator from the hierarchy system. The adaptive one gets its equations in a
// shared_ptr created here, so the caller has no equations object to keep.
std::unique_ptr<evolution::propagator> point_stepper(const point& p,
                                                     const evolution::hierarchy_system& system) {
  if (!p.solves.adaptive) return fastengine::engine(fastengine::program_engine).make(system);
  return fastengine::make_adaptive(std::make_shared<evolution::program_equations>(system),
                                   system.params.ST, adaptive_options_of(p), false);
}

// For callers that already hold equations and a fixed-step integrator. The latter is handed back
// untouched, or destroyed on return when the point is adaptive.
std::unique_ptr<evolution::propagator> point_stepper(
    const point& p, const evolution::hierarchy_equations& equations,
    std::unique_ptr<evolution::propagator> fixed_step) {
  if (!p.solves.adaptive) return fixed_step;
  return std::make_unique<fastengine::adaptive_propagator>(equations, p.parameters.ST,
                                                           adaptive_options_of(p));
}

// The pointer form of dynamic_cast gives null for an integrator that lacks the counting interface,
// so a fixed-step one yields an empty optional instead of an exception.
std::optional<evolution::adaptive_counters> integrator_steps(const evolution::propagator& stepper) {
  if (const auto* a = dynamic_cast<const evolution::adaptive_stepping*>(&stepper)) return a->counters();
  return std::nullopt;
}

// Starts from the observables of the run alone and adds what only the point knows. NaN stands for
// a value the point does not have.
observables observe(const point& p, const point_results& r) {
  observables o = observe(r.run);
  o.equilibrium_distance = r.equilibrium_distance;
  o.convergence_difference = r.convergence_difference;
  if (p.solves.steady_state) o.rho11_drift = std::numeric_limits<double>::quiet_NaN();
  // The emptiness test protects back(): a two-dimensional point has a sequence of its own but no
  // records.
  if (!p.sequence.program && !r.records.empty()) {
    const driver::record_result& last = r.records.back();
    o.rho11_after = last.rho_start[0].real();
    // A negative echo_steps means the sequence has no echo. Otherwise the echo time is steps times
    // the time step: 200 steps of 0.5 give 100.
    if (p.sequence.echo_steps >= 0 && last.has_probe) {
      o.echo_time = static_cast<double>(p.sequence.echo_steps) * p.parameters.ST;
      o.echo_magnitude = std::abs(last.rho_probe[1]);
    }
  }
  if (p.solves.resolvent && !r.resolvent.empty()) {
    std::vector<double> magnitude;
    for (const auto& f : r.resolvent) magnitude.push_back(std::abs(f));
    // Index 0 exists because the resolvent is not empty. The strict comparison keeps the first of
    // equal maxima: magnitudes 1, 3, 3 give peak 1.
    std::size_t peak = 0;
    for (std::size_t i = 1; i < magnitude.size(); ++i)
      if (magnitude[i] > magnitude[peak]) peak = i;
    o.peak_omega = r.resolvent_omegas[peak];
    o.peak_magnitude = magnitude[peak];
    o.fwhm = full_width_at_half_maximum(r.resolvent_omegas, magnitude, peak);
  }
  return o;
}

std::string populations_file(const driver::record_result& r) {
  std::string t = "# t  rho11  rho22 of the last record, t since the record began\n";
  for (std::size_t k = 0; k < r.rho.size(); ++k)
    t += shortest(static_cast<double>(k + 1) * r.sample_interval) + " " + shortest(r.rho[k][0].real()) + " " +
         shortest(r.rho[k][3].real()) + "\n";
  return t;
}

// The signal is one flat array with t3 running fastest: with 4 t3 points, k = 2 and l = 1 read
// element 9. The indices are widened before multiplying, so the product is not formed in 32 bits.
// Both times start at 0, unlike those in populations_file.
std::string two_d_signal_file(const driver::two_d_signal& signal, const driver::two_d_grid& g, double every,
                              const std::string& which) {
  std::string t = "# t1  t3  Re rho12  Im rho12 of the " + which +
                  " pathway; t3 since the third pulse, a blank line between t1 blocks\n";
  for (std::int32_t k = 0; k < g.t1_points; ++k) {
    if (k > 0) t += "\n";
    for (std::int32_t l = 0; l < g.t3_points; ++l) {
      const std::complex<double>& v =
          signal[static_cast<std::size_t>(k) * static_cast<std::size_t>(g.t3_points) + static_cast<std::size_t>(l)];
      t += shortest(k * every) + " " + shortest(l * every) + " " + shortest(v.real()) + " " + shortest(v.imag()) + "\n";
    }
  }
  return t;
}

std::string two_d_spectrum_file(const driver::two_d_spectrum& s, const std::string& which) {
  std::string t = "# omega1  omega3  Re S  Im S: " + which + "; a blank line between omega1 blocks\n";
  for (std::int32_t i1 = 0; i1 < s.length1; ++i1) {
    if (i1 > 0) t += "\n";
    // The first coordinate is constant within a block, so it is formatted once and reused for each
    // row.
    const std::string omega1 = shortest(s.omega1(i1)) + " ";
    for (std::int32_t i3 = 0; i3 < s.length3; ++i3) {
      const std::complex<double>& v = s.at(i1, i3);
      t += omega1 + shortest(s.omega3(i3)) + " " + shortest(v.real()) + " " + shortest(v.imag()) + "\n";
    }
  }
  return t;
}

// The loop runs over the resolvent values and indexes the frequencies alongside, so there must be
// at least as many frequencies as values. With no values only the comment line is produced.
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
