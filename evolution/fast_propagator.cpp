#include "evolution/fast_propagator.hpp"

#include <omp.h>

#include <algorithm>

#include "evolution/fpmode.hpp"

namespace evolution {

namespace {

textout::array<double> zeroed_buffer(std::int32_t n_regular) {
  textout::array<double> a(slot_extent(n_regular) * 8);
  a.fill(0.0);
  return a;
}

// Elements of thread `t` of `team`: contiguous blocks in thread order whose
// sizes differ by at most one, as a static schedule hands them out.
void block_of(std::int32_t elements, int team, int t, std::int32_t& lo, std::int32_t& hi) {
  const std::int32_t base = elements / team;
  const std::int32_t extra = elements % team;
  lo = t * base + std::min<std::int32_t>(t, extra);
  hi = lo + base + (t < extra ? 1 : 0);
}

}  // namespace

fast_propagator::fast_propagator(const hierarchy_system& system, int threads,
                                 fast::instruction_set set)
    : tables_(fast::make_kernel_tables(system)),
      kernel_(fast::make_kernel(tables_, set)),
      threads_(threads > 0 ? threads : omp_get_max_threads()),
      barrier_(threads_),
      y_(zeroed_buffer(system.table.n_regular)),
      trial_a_(zeroed_buffer(system.table.n_regular)),
      trial_b_(zeroed_buffer(system.table.n_regular)),
      k1_(zeroed_buffer(system.table.n_regular)),
      k23_(zeroed_buffer(system.table.n_regular)) {}

void fast_propagator::advance(hierarchy_state& state, std::int32_t steps,
                              std::int32_t& step_count) {
  fast::to_split(state, y_.data());
  const fast::stage_buffers buffers{y_.data(), trial_a_.data(), trial_b_.data(), k1_.data(),
                                    k23_.data()};
  const std::int32_t elements = tables_.n_regular + 1;
  int team = 1;

#pragma omp parallel num_threads(threads_)
  {
#pragma omp single
    {
      team = omp_get_num_threads();
      barrier_.reset(team);
    }
    // (the implicit barrier of single publishes the team size and the reset)
    set_flush_to_zero_mode();
    const int t = omp_get_thread_num();
    std::int32_t lo, hi;
    block_of(elements, team, t, lo, hi);
    std::uint32_t epoch = 0;
    for (std::int32_t s = 0; s < steps; ++s) {
      for (int stage = 1; stage <= 4; ++stage) {
        kernel_.stage(tables_, stage, lo, hi, buffers);
        barrier_.wait(t, epoch);
      }
    }
  }

  fast::from_split(y_.data(), state);
  step_count += steps;
}

}  // namespace evolution
