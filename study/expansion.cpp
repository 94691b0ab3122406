/*
 * Turns a study definition into its list of checked points. expand_points counts the combinations
 * of the axes and, for each number, starts from the study's base values, overwrites the scanned
 * ones, derives the [system] description or the pulse sequence from the result, and passes the
 * finished point to check_point. That check tests ranges before the sizes and solves that depend
 * on them, and reports problems through the study reader by line and key. Duplicates are looked
 * for last, once the whole list exists. Points are numbered from 0, the last axis of a grid
 * changing fastest.
 */
#include "study/expansion.hpp"

#include <algorithm>
#include <array>
#include <limits>
#include <map>

#include "direct/nlevel_solve.hpp"
#include "direct/solve.hpp"
#include "driver/sequence.hpp"
#include "fastengine/rk4_kernel.hpp"
#include "hierarchy/hierarchy_size.hpp"
#include "model/bath_poles.hpp"
#include "study/bath_table.hpp"
#include "study/nlevel_point.hpp"

namespace study {

namespace {

// Bounds a grid so that its point numbers fit their 32-bit field; a grid of exactly this size is
// still accepted.
constexpr std::size_t most_points = 1000000;

// How many points the axes make; refuses unequal zips and huge grids.
std::size_t point_count(const study_definition& s, const study_reader& r) {
  if (s.axes.empty()) return 1;  // no [scan]: one point
  if (s.combine == "zip") {
    const std::size_t count = s.axes.front().values.size();
    for (const scan_axis& a : s.axes)
      if (a.values.size() != count)
        r.fail(a.line, "scan." + a.name,
               "combine = \"zip\" takes lists of equal length: " + std::to_string(a.values.size()) +
                   " values here, " + std::to_string(count) + " in scan." + s.axes.front().name);
    return count;
  }
  std::size_t count = 1;
  for (const scan_axis& a : s.axes) {
    // The limit is tested after each factor, so the product is stopped before further axes can
    // make it overflow. Axes of 2000 and 1000 values pass the first test at 2000 and fail the
    // second at 2 000 000, on the second axis's line.
    count *= a.values.size();
    if (count > most_points) r.fail(a.line, "scan." + a.name, "the grid has more than a million points");
  }
  return count;
}

// The index of point n on each axis.
std::vector<std::size_t> axis_indices(const study_definition& s, std::size_t n) {
  std::vector<std::size_t> index(s.axes.size());
  std::size_t rest = n;
  // Reads n as a number whose digits are the axis indices, starting from the last axis. With axes
  // of 2 and 3 values, n = 4 gives 4 % 3 = 1 and a rest of 1 for the last axis, then 1 % 2 = 1 for
  // the first: indices (1, 1).
  for (std::size_t a = s.axes.size(); a-- > 0;) {
    if (s.combine == "zip") {
      // Zipped axes advance together: point n takes value n of each, which point_count has made
      // sure exists.
      index[a] = n;
    } else {
      index[a] = rest % s.axes[a].values.size();
      rest /= s.axes[a].values.size();
    }
  }
  return index;
}

// Two points with the same parameters would be the same run twice.
void refuse_duplicates(const study_definition& s, const std::vector<point>& points, const study_reader& r) {
  std::map<std::string, std::int32_t> seen;
  for (const point& pt : points) {
    const std::string text = parameters_toml(pt);
    const std::string body = text.substr(text.find('\n') + 1);  // without the point's number
    // emplace leaves an existing entry alone, so it->second is the earlier point. A repeat needs
    // at least two points and so at least one axis, which makes axes.front() valid in the message.
    const auto [it, fresh] = seen.emplace(body, pt.number);
    if (!fresh)
      r.fail(s.axes.front().line, "scan",
             "points " + std::to_string(it->second) + " and " + std::to_string(pt.number) +
                 " have the same parameters");
  }
}

// Why a point's hierarchy has no unique equilibrium, or "" when it has one.
// The system's Hamiltonian is (omega_0/2) sigma_z; when it and the coupling
// of every bath commute with one more operator than the identity (for a
// two-level system: when their nonzero Bloch vectors all lie on one axis
// n), sigma_n commutes with the whole Hamiltonian, its expectation is
// conserved, and every value of it has a stationary state of its own.  Pure
// dephasing is the case n = z: couplings without sigma_x and sigma_y.
std::string no_unique_equilibrium(const point& pt) {
  std::vector<model::pauli_coupling> couplings;
  // The program's bath couples through V = D_t sigma_x + (D_l/2) sigma_z
  // (model::program_bath, which refuses the zero coupling this must see).
  if (pt.baths.empty())
    couplings.push_back({pt.parameters.coupling_transverse, 0.0, pt.parameters.coupling_longitudinal / 2.0});
  for (const model::bath_description& b : pt.baths) couplings.push_back(b.coupling());
  // The Hamiltonian's vector goes in first and the couplings after it. The list is complete before
  // axis points into it, so that pointer stays valid.
  std::vector<std::array<double, 3>> vectors = {{0.0, 0.0, pt.parameters.omega_0 / 2.0}};
  for (const model::pauli_coupling& q : couplings) vectors.push_back({q.x, q.y, q.z});
  const std::array<double, 3>* axis = nullptr;
  for (const auto& v : vectors) {
    // A zero vector commutes with everything and sets no axis; taken as the axis, it would make
    // every later cross product vanish.
    if (v[0] == 0.0 && v[1] == 0.0 && v[2] == 0.0) continue;
    if (!axis) {
      axis = &v;
      continue;
    }
    const auto& a = *axis;
    // One nonzero component of the cross product means two different axes, so the equilibrium is
    // unique. With omega_0 = 1 and a coupling of x = z = 0.5, a = (0, 0, 0.5) and v = (0.5, 0,
    // 0.5) give 0.5 x 0.5 = 0.25 in the second component. The comparison with 0 is exact.
    if (a[1] * v[2] - a[2] * v[1] != 0.0 || a[2] * v[0] - a[0] * v[2] != 0.0 || a[0] * v[1] - a[1] * v[0] != 0.0)
      return "";
  }
  // From here on there is no unique equilibrium, and the tests only choose the explanation. Zero
  // couplings come first because they would also pass as lying along z.
  const bool uncoupled =
      std::all_of(couplings.begin(), couplings.end(), [](const model::pauli_coupling& q) { return q.is_zero(); });
  if (uncoupled)
    return "the bath is uncoupled (coupling_longitudinal = coupling_transverse = 0), so the populations never relax";
  const bool along_z = std::all_of(couplings.begin(), couplings.end(),
                                   [](const model::pauli_coupling& q) { return q.x == 0.0 && q.y == 0.0; });
  if (along_z && pt.parameters.omega_0 != 0.0)
    return pt.baths.empty()
               ? "the coupling commutes with the system's Hamiltonian (pure dephasing: coupling_transverse = 0), "
                 "so the populations never relax"
               : "every bath's coupling commutes with the system's Hamiltonian (pure dephasing: no sx or sy), "
                 "so the populations never relax";
  return "the system's Hamiltonian and every coupling lie along one axis, so the spin's component along it "
         "never relaxes";
}

// The direct solves of a point of [system]: both start from the
// equilibrium; the steady state needs a unique one (the commutation check of
// direct::conserved_quantities), the spectrum a dipole.
template <class Fail>
void check_nlevel_solves(const point& pt, const Fail& fail) {
  const system_description& d = *pt.system;
  const std::string at = " (point " + std::to_string(pt.number) + ")";
  const bool equilibrium = d.initial == initial_kind::equilibrium;
  if (pt.solves.steady_state && !equilibrium)
    fail("equilibrium", "the steady-state solve gives the equilibrium, and the system's initial state is given "
                        "(system.initial): a steady-state point needs initial = \"equilibrium\"");
  if (pt.solves.resolvent && !equilibrium)
    fail("spectrum", "the absorption spectrum is that of the equilibrium hierarchy, and the system's initial state "
                     "is given (system.initial): the spectrum needs initial = \"equilibrium\"");
  if (pt.solves.resolvent && !d.dipole)
    fail("spectrum", "the absorption spectrum needs the system's dipole (system.dipole or system.dipole_operator)");
  if (!pt.solves.steady_state) return;
  std::int32_t extra = 0;
  try {
    extra = direct::conserved_quantities(d.system);
  } catch (const std::exception& e) {
    fail("equilibrium", std::string(e.what()) + at);
  }
  if (extra > 0)
    fail("equilibrium",
         "a steady-state solve needs a unique equilibrium, and there is none: besides the trace, " +
             count_of(static_cast<std::size_t>(extra), "quantity", "quantities") +
             " Tr[P rho] conserved (operators P other than multiples of 1 commute with the Hamiltonian and every "
             "bath's coupling, as in pure dephasing, or with a ground level that no coupling reaches)" + at +
             "; use equilibrium = \"relaxation\" (the default), which relaxes the maximally mixed state");
}

}  // namespace

// Returns the rest of a sentence, beginning with " has", that the caller puts after its
// description of the hierarchy; an empty string means that the size fits. The engine's limit is
// tested for every point given here, the sparse matrices' only for one with a direct solve.
std::string hierarchy_size_problem(const point& pt, std::int64_t elements, std::int64_t terms) {
  const std::string count = " has " + std::to_string(elements) + " propagated elements of " +
                            count_of(static_cast<std::size_t>(terms), "term");
  if (!fastengine::kernel_offsets_fit(elements, 2 * terms))
    return count + ", more than the fast engine's 32-bit slot offsets can address";
  // Reached only when the engine's offsets fit. The first argument is one less than the number of
  // terms, as Jmax is for the program's bath, and max keeps it at 0 for a hierarchy without terms;
  // the second is the last element's index, counted from 0.
  if ((pt.solves.steady_state || pt.solves.resolvent) &&
      !direct::sparse_indices_fit(static_cast<std::int32_t>(std::max<std::int64_t>(terms - 1, 0)),
                                  static_cast<std::int32_t>(elements - 1)))
    return count + ", more than the sparse matrices' 32-bit indices of the direct solves can number";
  return "";
}

void check_point(const study_definition& s, const point& pt, const study_reader& r) {
  // Looks up the line and the full key that the study has for a parameter, so the checks below
  // need only its short name.
  const auto fail = [&](const std::string& name, const std::string& what) {
    r.fail(s.line_of(name), s.key_of(name), what);
  };
  const model::fixed_parameters& p = pt.parameters;
  const std::string at = " (point " + std::to_string(pt.number) + ")";
  if (pt.system) {
    // A point of [system]: its description is checked as it is read; here
    // the depth, the step, the hierarchy's size and the run's lengths.
    if (p.nmax < 1) fail("nmax", "must be at least 1, not " + std::to_string(p.nmax) + at);
    // Written as a negation so that a NaN, for which ST > 0 is false, is refused too; the same
    // form serves the other positive values below.
    if (!(p.ST > 0)) fail("ST", "must be positive, not " + shortest(p.ST) + at);
    // A negative count is refused just like one above the limit.
    const std::int64_t n = nlevel_elements(pt);
    if (n < 0 || n > 50'000'000)
      fail("nmax", "the hierarchy of depth nmax = " + std::to_string(p.nmax) +
                       " over the baths' terms has more than 50 000 000 elements" + at);
    for (const run_length& length : run_length_table())
      if (pt.lengths.*(length.member) < 1)
        fail(std::string(length.name), "must be at least 1, not " + std::to_string(pt.lengths.*(length.member)));
    if (steps_of(pt) > std::numeric_limits<std::int32_t>::max())
      r.fail(s.line_of("steps_per_relaxation_sample"), "run",
             "the run's " + std::to_string(steps_of(pt)) + " steps do not fit the step counter");
    check_nlevel_solves(pt, fail);
    return;
  }
  if (pt.baths.empty() && p.Jmax < 0) fail("Jmax", "must be at least 0, not " + std::to_string(p.Jmax) + at);
  if (p.nmax < 1) fail("nmax", "must be at least 1, not " + std::to_string(p.nmax) + at);
  if (!(p.ST > 0)) fail("ST", "must be positive, not " + shortest(p.ST) + at);
  if (!(p.beta_hbar > 0)) fail("beta_hbar", "must be positive, not " + shortest(p.beta_hbar) + at);
  if (pt.baths.empty()) {
    // The program's bath: its constants and the size of its hierarchy.
    if (!(p.gamma > 0)) fail("gamma", "must be positive, not " + shortest(p.gamma) + at);

    const std::string pole = model::bath_constant_pole(p);
    if (!pole.empty()) fail("beta_hbar", pole + at);

    // Points the message at the key that the study sets: nmax if it is there or if neither is,
    // Jmax only when it alone is given.
    const std::string size_key = s.line_of("nmax") || !s.line_of("Jmax") ? "nmax" : "Jmax";
    const std::string hierarchy = "the hierarchy of Jmax = " + std::to_string(p.Jmax) + ", nmax = " +
                                  std::to_string(p.nmax);
    const hierarchy::hierarchy_size size = hierarchy::size_of(p.Jmax, p.nmax);
    if (!size.fits) {
      fail(size_key, hierarchy + " has more elements than a run can number" + at);
    } else {
      const std::string problem = hierarchy_size_problem(pt, size.regular, p.Jmax + 1);
      if (!problem.empty()) fail(size_key, hierarchy + problem + at);
    }
    if (pt.solves.convergence_check) {
      // The check's second run, one level deeper, must fit as the point does.
      const std::string deeper = "the hierarchy one level deeper (Jmax = " + std::to_string(p.Jmax) +
                                 ", nmax = " + std::to_string(p.nmax + 1) + ")";
      const hierarchy::hierarchy_size deeper_size = hierarchy::size_of(p.Jmax, p.nmax + 1);
      if (!deeper_size.fits) {
        fail("convergence_check", deeper + " has more elements than a run can number" + at);
      } else {
        const std::string problem = hierarchy_size_problem(pt, deeper_size.regular, p.Jmax + 1);
        if (!problem.empty()) fail("convergence_check", deeper + problem + at);
      }
    }
  } else {
    check_point_baths(s, pt);
  }

  if (pt.solves.steady_state) {
    const std::string why = no_unique_equilibrium(pt);
    if (!why.empty())
      fail("equilibrium", "a steady-state solve needs a unique equilibrium, and there is none: " + why + at +
                              "; use equilibrium = \"relaxation\" (the default), which reaches the stationary "
                              "state of the run's initial state");
  }

  const driver::run_lengths& l = pt.lengths;
  for (const run_length& length : run_length_table())
    if (l.*(length.member) < 1)
      fail(std::string(length.name), "must be at least 1, not " + std::to_string(l.*(length.member)));
  if (!driver::is_transform_length(l.fid_points))
    fail("fid_points", "the transform needs a power of two of at least 8, not " + std::to_string(l.fid_points));
  if (steps_of(pt) > std::numeric_limits<std::int32_t>::max())
    r.fail(s.line_of("steps_per_relaxation_sample"), "run",
           "the run's " + std::to_string(steps_of(pt)) + " steps do not fit the step counter");
}

std::vector<point> expand_points(const study_definition& s, const study_reader& r) {
  const std::size_t count = point_count(s, r);
  std::vector<point> points;
  points.reserve(count);
  for (std::size_t n = 0; n < count; ++n) {
    point pt;
    pt.number = static_cast<std::int32_t>(n);
    pt.parameters = s.base;
    pt.lengths = s.lengths;
    pt.solves = s.solves;
    pt.baths = s.baths.baths;
    const std::vector<std::size_t> index = axis_indices(s, n);
    // The sequence variables of the point: from [sequence] or scanned.
    const sequence_table& q = s.sequence;
    // Each variable carries whether it is given, its value and its line in the file. An axis below
    // sets the first two, so a scanned variable counts as given even when [sequence] leaves it
    // out.
    point_variables variables{.tau = {q.has_tau, q.tau, s.line_of("tau")},
                              .pulses = {q.has_pulses, q.pulses, s.line_of("pulses")},
                              .t2 = {q.has_t2, q.t2, s.line_of("t2")}};
    // The order of the cases matters: the sequence variables are taken out first, then the names
    // that belong to [system], then the bath keys. Whatever remains must be a model parameter,
    // since the lookup's result is used directly.
    for (std::size_t a = 0; a < s.axes.size(); ++a) {
      const scan_value& v = s.axes[a].values[index[a]];
      if (s.axes[a].name == "tau") {
        variables.tau.given = true;
        variables.tau.value = v.d;
      } else if (s.axes[a].name == "t2") {
        variables.t2.given = true;
        variables.t2.value = v.d;
      } else if (s.axes[a].name == "pulses") {
        variables.pulses.given = true;
        variables.pulses.value = v.i;
      } else if (s.nlevel && !is_nlevel_parameter(s.axes[a].name)) {
        // Put in place in the point's [system] tables below.
      } else if (is_bath_parameter(s.axes[a].name)) {
        set_bath_parameter(pt.baths, s.axes[a].name, v, s.path, s.axes[a].line);
      } else {
        find_model_parameter(s.axes[a].name)->set(pt.parameters, v);
      }
      // Kept in axis order, for [system] keys too, so that the plan's table can put each value
      // under its axis's name.
      pt.scanned.push_back(v);
    }
    // Comes after the axis loop because the builders take the point with its scanned values in
    // place. Without [system], a sequence is built only for a positive ST; otherwise it is left
    // out and check_point refuses the ST just after.
    if (s.nlevel) {
      pt.system = nlevel_point_system(s, pt);
      pt.system_tables = nlevel_tables_toml(s, pt);
    } else if (pt.parameters.ST > 0)
      pt.sequence = build_point_sequence(
          q, variables, pt.parameters, pt.lengths,
          [&r](int line, const std::string& key, const std::string& what) { r.fail(line, key, what); });
    check_point(s, pt, r);
    points.push_back(std::move(pt));
  }
  refuse_duplicates(s, points, r);
  return points;
}

}  // namespace study
