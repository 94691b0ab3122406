/*
 * Advances a hierarchy state over a span of fixed steps with internal steps of adaptive size.
 * advance copies the caller's state into x_ and asks the derived class for attempts, which are
 * built from the sweeps defined here. An attempt leaves x_ alone: it fills the stage derivatives
 * K_ and alternates the stage states between the two y_ buffers. accept then swaps the new state
 * into x_, while a rejected attempt is simply repeated with a smaller step. The caller's state is
 * written only when the whole span is done.
 */
#include "evolution/adaptive_stepping.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <utility>

#include "evolution/fpmode.hpp"

namespace evolution {

namespace ld = lawson_dp54;

namespace {

// Slot -1 lies at offset 0 and element 0 at offset 8; adding 1 before the cast keeps e = -1 from
// wrapping.
std::uint64_t offset(std::int32_t e) { return 8 * static_cast<std::uint64_t>(e + 1); }

std::string failure_text(double t) {
  char buffer[64];
  const auto end = std::to_chars(buffer, buffer + sizeof buffer, t).ptr;
  return "the integrator could not keep the error below the tolerance at t = " +
         std::string(buffer, end);
}

}  // namespace

bool valid_tolerance(double tolerance) {
  return std::isfinite(tolerance) && tolerance > 0 && tolerance < 1;
}

std::uint64_t adaptive_stepping_bytes(std::int32_t n_regular, std::int64_t groups) {
  const std::uint64_t slots = slot_extent(n_regular);
  // One slot is the zero slot, which is no element; the test keeps 0 slots from wrapping round to
  // a huge count.
  const std::uint64_t elements = slots > 0 ? slots - 1 : 0;
  const std::uint64_t g = groups > 0 ? static_cast<std::uint64_t>(groups) : 0;
  // Per group: its factors, its value, and the node of the map that finds
  // the distinct values while the groups are made.
  constexpr std::uint64_t per_group = ld::factors_per_group * sizeof(double) + sizeof(std::complex<double>) + 64;
  return adaptive_state_buffers * 8 * slots * sizeof(double) + g * per_group +
         elements * sizeof(std::int32_t);
}

integration_failure::integration_failure(double t) : std::runtime_error(failure_text(t)), t_(t) {}

adaptive_stepping::adaptive_stepping(std::shared_ptr<const hierarchy_equations> equations,
                                     double ST, adaptive_options options)
    : adaptive_stepping(*equations, ST, options) {
  // equations_ already refers to the shared object; keeping the pointer here makes that reference
  // last as long as the integrator. With the other constructor the caller has to keep the
  // equations alive. The pointer must not be null, as it is dereferenced above.
  owned_ = std::move(equations);
}

adaptive_stepping::adaptive_stepping(const hierarchy_equations& equations, double ST,
                                     adaptive_options options)
    : equations_(equations), groups_(equations), options_(options), ST_(ST) {
  if (!valid_tolerance(options_.tolerance))
    throw std::invalid_argument("the tolerance must be finite, above 0 and below 1");
  if (options_.minimum_step <= 0) options_.minimum_step = 1e-3 * ST;
  const std::uint64_t n = 8 * slot_extent(equations.n_regular());
  x_ = textout::array<double>(n);
  // The sweeps write from slot 0 on, so slot -1 of the state buffers keeps its zero for reads of
  // missing neighbours. K_ is left unfilled, because a stage derivative is written before it is
  // read.
  x_.fill(0.0);
  for (auto& y : y_) {
    y = textout::array<double>(n);
    y.fill(0.0);
  }
  for (auto& k : K_) k = textout::array<double>(n);
  factors_ = textout::array<double>(static_cast<std::uint64_t>(groups_.group_count()) *
                                    ld::factors_per_group);
  // This has to follow the allocation of y_, which the estimate uses as scratch space. Its result
  // caps the step: a stability_reach of 3 and a rate of 2 would give 1.5.
  coupling_rate_ = estimate_coupling_rate();
  if (options_.maximum_step <= 0)
    options_.maximum_step = coupling_rate_ > 0 ? options_.stability_reach / coupling_rate_
                                               : std::numeric_limits<double>::infinity();
}

double adaptive_stepping::estimate_coupling_rate() {
  // Power iteration with N on a fixed vector in y_[0], N of it into y_[1];
  // the growth per application settles at the largest rate.
  constexpr int iterations = 40;
  const std::uint64_t n = x_.size();
  double* v = y_[0].data();
  double* w = y_[1].data();
  // A fixed start makes the estimate repeatable. Starting at q = 8 leaves the zero slot alone,
  // here and in the sums.
  for (std::uint64_t q = 8; q < n; ++q) v[q] = 1.0 / static_cast<double>(1 + q % 7);
  const auto length = [n](const double* a) {
    double sum = 0;
    for (std::uint64_t q = 8; q < n; ++q) sum += a[q] * a[q];
    return std::sqrt(sum);
  };
  double rate = 0;
  for (int it = 0; it < iterations; ++it) {
    const double before = length(v);
    for (std::int32_t e = 0; e <= equations_.n_regular(); ++e) {
      const std::uint64_t o = offset(e);
      equations_.derivative(v, e, w + o);
      ld::remove_damping(equations_.damping(e), v + o, w + o);
    }
    const double after = length(w);
    // If N maps the vector to zero or the length is not finite, the last good rate stands, or 0 if
    // there was none. This also keeps the division by `after` valid.
    if (!std::isfinite(after) || !(after > 0) || !(before > 0)) break;
    rate = after / before;
    for (std::uint64_t q = 8; q < n; ++q) v[q] = w[q] / after;
  }
  // Clears the scratch values before the buffers serve as stage states.
  y_[0].fill(0.0);
  y_[1].fill(0.0);
  return rate;
}

void adaptive_stepping::copy_in(const hierarchy_state& state) {
  std::memcpy(x_.data(), state.reals(), x_.size() * sizeof(double));
}

bool adaptive_stepping::holds(const hierarchy_state& state) const {
  // The sizes are compared first so that memcmp stays within both arrays. The comparison is
  // bytewise: 0.0 and -0.0 count as different, which costs no more than a reload.
  return state.slot_count() * 8 == x_.size() &&
         std::memcmp(state.reals(), x_.data(), x_.size() * sizeof(double)) == 0;
}

void adaptive_stepping::accept() {
  // The last stage is evaluated at the new solution, so its buffer becomes x_ and its derivative
  // becomes the first stage of the next step, which saves one evaluation per accepted step.
  std::swap(x_, y_[ld::stages % 2]);
  std::swap(K_[1], K_[ld::stages]);
  accepted();
}

void adaptive_stepping::load_elements(std::int32_t e0, std::int32_t e1, attempt_result& r) {
  for (std::int32_t e = e0; e < e1; ++e) {
    const std::uint64_t o = offset(e);
    double* k = K_[1].data() + o;
    equations_.derivative(x_.data(), e, k);
    ld::remove_damping(equations_.damping(e), x_.data() + o, k);
    r.new_state.add(x_.data() + o, 8);
    // At loading, r.error holds the size of the first derivative, not an error; advance uses it to
    // choose the first step.
    r.error.add(k, 8);
  }
}

void adaptive_stepping::damping_sweep(const ld::step_coefficients& c, std::int32_t g0,
                                      std::int32_t g1) {
  // The factors depend on the damping value and the step size, so they are computed once per group
  // and again for every attempt, before any stage state is formed.
  for (std::int32_t g = g0; g < g1; ++g)
    ld::damping_factors(groups_.value(g), c,
                        factors_.data() + ld::factors_per_group * static_cast<std::uint64_t>(g));
}

void adaptive_stepping::first_stage_sweep(const ld::step_coefficients& c, std::int32_t e0,
                                          std::int32_t e1) {
  for (std::int32_t e = e0; e < e1; ++e) {
    const std::uint64_t o = offset(e);
    const double* Ke[ld::stages + 1] = {};
    // The first derivative is already in K_[1], from load_elements or from the swap in accept, so
    // only the state of stage 2 is formed here.
    Ke[1] = K_[1].data() + o;
    ld::stage_state(2, c, factors_of(e), x_.data() + o, Ke, y_[0].data() + o);
  }
}

void adaptive_stepping::stage_sweep(const ld::step_coefficients& c, int i, std::int32_t e0,
                                    std::int32_t e1, attempt_result& r) {
  // Finishing stage i overwrites the buffer that stage i - 1 read its neighbours from. If the
  // range is split up, all derivatives of one stage have to be done before any part finishes the
  // next.
  stage_derivative_sweep(i, e0, e1);
  stage_finish_sweep(c, i, e0, e1, r);
}

void adaptive_stepping::stage_derivative_sweep(int i, std::int32_t e0, std::int32_t e1) {
  // Even stages read y_[0] and odd ones y_[1]: stage 2 reads y_[0] and writes the state of stage 3
  // into y_[1].
  const double* y = y_[i % 2].data();
  for (std::int32_t e = e0; e < e1; ++e) equations_.derivative(y, e, K_[i].data() + offset(e));
}

void adaptive_stepping::stage_finish_sweep(const ld::step_coefficients& c, int i, std::int32_t e0,
                                           std::int32_t e1, attempt_result& r) {
  const double* y = y_[i % 2].data();
  double* next = y_[(i + 1) % 2].data();
  for (std::int32_t e = e0; e < e1; ++e) {
    const std::uint64_t o = offset(e);
    double* k = K_[i].data() + o;
    ld::remove_damping(equations_.damping(e), y + o, k);
    const double* Ke[ld::stages + 1] = {};
    for (int j = 1; j <= i; ++j) Ke[j] = K_[j].data() + o;
    if (i < ld::stages) {
      ld::stage_state(i + 1, c, factors_of(e), x_.data() + o, Ke, next + o);
      // The state of the last stage is the proposed new solution, so its size is recorded as soon
      // as it is formed.
      if (i + 1 == ld::stages) r.new_state.add(next + o, 8);
    } else {
      double err[8];
      ld::element_error(c, factors_of(e), Ke, err);
      r.error.add(err, 8);
      // Element 0 gets an extra test of its own, relative to its old and new values, since an
      // error small beside the largest element may still be large for it.
      if (e == 0 && options_.hold_observables)
        r.observables = ld::relative_error(err, x_.data() + o, y + o, options_.observable_floor);
    }
  }
}

void adaptive_stepping::advance(hierarchy_state& state, std::int32_t steps,
                                std::int32_t& step_count) {
  if (steps <= 0) return;
  set_flush_to_zero_mode();
  const double t0 = static_cast<double>(step_count) * ST_;
  const double span = static_cast<double>(steps) * ST_;
  const double tol = options_.tolerance;

  // A pulse, or a switch to another state, makes the contents differ from x_ and forces a reload;
  // otherwise the stored first derivative is used again. h_ survives the reload.
  if (!loaded_ || !holds(state)) {
    const attempt_result start = load(state);
    if (!start.new_state.finite || !start.error.finite) throw integration_failure(t0);
    x_magnitude_ = start.new_state.max;
    loaded_ = true;
    if (h_ == 0) {
      // A first step whose change of the state is about tol^(1/5) of its
      // size; the control corrects it within a few steps.
      const double rate = start.error.max / (options_.floor + start.new_state.max);
      // With tol = 1e-5 the fifth root is 0.1, so a rate of 2 gives a first step of 0.05.
      h_ = rate > 0 ? std::pow(tol, 0.2) / rate : span;
      h_ = std::max(h_, options_.minimum_step);
    }
  }

  double t = 0;
  bool rejected = false;
  while (t < span) {
    const double proposal = std::min(h_, options_.maximum_step);
    const double remaining = span - t;
    // The last step of the span ends on it exactly; a step that would leave
    // a sliver is stretched a little instead.
    const bool last = 1.1 * proposal >= remaining;
    // With a proposal of 1 and 1.05 left, h is 1.05, so the last step may exceed maximum_step by
    // up to a tenth.
    const double h = last ? remaining : proposal;

    const attempt_result r = attempt(lawson_dp54::coefficients_for(h));
    // An infinite norm marks an attempt with values that are not finite, so it is rejected below.
    double norm = std::numeric_limits<double>::infinity();
    if (r.error.finite && r.new_state.finite)
      norm = std::max(r.error.max / (tol * (options_.floor + std::max(x_magnitude_, r.new_state.max))),
                      r.observables / tol);

    if (norm <= 1) {
      accept();
      ++counters_.steps_taken;
      x_magnitude_ = r.new_state.max;
      // The error grows as the fifth power of the step, hence the exponent -0.2: a norm of 1/32
      // suggests twice the step and a norm of 32 half of it, before safety and limits.
      double factor = norm == 0 ? options_.max_growth
                                : std::clamp(options_.safety * std::pow(norm, -0.2),
                                             options_.min_growth, options_.max_growth);
      // Right after a rejection the step may not grow, which avoids running straight into the next
      // rejection.
      if (rejected) factor = std::min(factor, 1.0);
      const double next = h * factor;
      // A step cut short to end the span says little about the step the
      // next span may start with: keep the untried proposal if it is larger.
      h_ = (last && !rejected) ? std::max(next, proposal) : next;
      // Setting t to span exactly ends the loop whatever rounding the sum of steps has gathered.
      t = last ? span : t + h;
      rejected = false;
    } else {
      ++counters_.steps_rejected;
      const double factor = std::isfinite(norm)
                                ? std::max(options_.min_growth, options_.safety * std::pow(norm, -0.2))
                                : options_.min_growth;
      // A stretched last step is larger than the proposal, so the reduction starts from the
      // smaller of the two.
      h_ = std::min(h, proposal) * factor;
      rejected = true;
      // On this exit the caller's state and step_count are unchanged, as both are written after
      // the loop.
      if (h_ < options_.minimum_step) throw integration_failure(t0 + t);
    }
  }
  std::memcpy(state.reals(), x_.data(), x_.size() * sizeof(double));
  // Counts the requested steps of length ST, not the internal ones, which counters_ holds.
  step_count += steps;
}

}  // namespace evolution
