#include "fastengine/adaptive_propagator.hpp"

#include <omp.h>

#include <algorithm>

#include "evolution/fpmode.hpp"

namespace fastengine {

namespace {

// The part [begin, end) of n items that thread t of a team of `team` takes.
struct share {
  std::int32_t begin, end;
};
share share_of(std::int32_t n, int t, int team) {
  const std::int64_t b = static_cast<std::int64_t>(n) * t / team;
  const std::int64_t e = static_cast<std::int64_t>(n) * (t + 1) / team;
  return {static_cast<std::int32_t>(b), static_cast<std::int32_t>(e)};
}

}  // namespace

adaptive_propagator::adaptive_propagator(const evolution::hierarchy_equations& equations,
                                         double ST, evolution::adaptive_options options,
                                         int threads)
    : adaptive_stepping(equations, ST, options) {
  const int wanted = threads > 0 ? threads : omp_get_max_threads();
  team_ = std::max(1, std::min(wanted, threads > 0 ? wanted : element_count() / 4));
}

evolution::adaptive_stepping::attempt_result adaptive_propagator::load(
    const evolution::hierarchy_state& state) {
  copy_in(state);
  attempt_result r;
#pragma omp parallel num_threads(team_)
  {
    evolution::set_flush_to_zero_mode();
    const int t = omp_get_thread_num();
    const int team = omp_get_num_threads();
    attempt_result mine;
    const share e = share_of(element_count(), t, team);
    load_elements(e.begin, e.end, mine);
#pragma omp critical(adaptive_propagator_reduce)
    r.add(mine);
  }
  return r;
}

evolution::adaptive_stepping::attempt_result adaptive_propagator::attempt(
    const evolution::lawson_dp54::step_coefficients& c) {
  attempt_result r;
#pragma omp parallel num_threads(team_)
  {
    evolution::set_flush_to_zero_mode();
    const int t = omp_get_thread_num();
    const int team = omp_get_num_threads();
    attempt_result mine;
    const share g = share_of(group_count(), t, team);
    const share e = share_of(element_count(), t, team);
    damping_sweep(c, g.begin, g.end);
#pragma omp barrier
    first_stage_sweep(c, e.begin, e.end);
    for (int i = 2; i <= evolution::lawson_dp54::stages; ++i) {
#pragma omp barrier
      stage_sweep(c, i, e.begin, e.end, mine);
    }
#pragma omp critical(adaptive_propagator_reduce)
    r.add(mine);
  }
  return r;
}

}  // namespace fastengine
