#include "fastengine/nlevel_propagator.hpp"

#include <omp.h>

#include <algorithm>
#include <cmath>
#include <stdexcept>
#include <string>

#include "fastengine/nlevel_buffer.hpp"

namespace fastengine {

nlevel_propagator::nlevel_propagator(const nlevel_equations& equations, double ST, int threads)
    : equations_(equations), tables_(equations.tables()) {
  if (!(std::isfinite(ST) && ST > 0.0))
    throw std::invalid_argument("the time step must be a positive number, not " + std::to_string(ST));
  if (threads < 0) throw std::invalid_argument("cannot run on " + std::to_string(threads) + " threads");
  tables_.h = evolution::step_sizes_of(ST);
  threads_ = threads > 0 ? threads : omp_get_max_threads();
  // No more threads than blocks of elements: the others would only meet the
  // team at every stage's barrier (a small hierarchy on a busy machine then
  // waits for descheduled members that have nothing to do).
  const std::int64_t elements = static_cast<std::int64_t>(equations.n_regular()) + 1;
  const std::int64_t blocks = (elements + block_elements - 1) / block_elements;
  if (blocks < threads_) threads_ = static_cast<int>(std::max<std::int64_t>(blocks, 1));
  const std::size_t size = equations.packed_doubles();
  trial_a_ = aligned_doubles(size);
  trial_b_ = aligned_doubles(size);
  k1_ = aligned_doubles(size);
  k23_ = aligned_doubles(size);
  work_ = aligned_doubles(static_cast<std::size_t>(threads_) * (tables_.element_doubles + tables_.scratch_doubles));
}

void nlevel_propagator::advance(evolution::nlevel_state& state, std::int32_t steps, std::int32_t& step_count) const {
  if (steps < 0) throw std::invalid_argument("cannot take " + std::to_string(steps) + " steps");
  aligned_doubles y(equations_.packed_doubles());
  equations_.pack(state, y.data());  // checks the shape
  advance_packed(y.data(), steps, step_count);
  equations_.unpack(y.data(), state);
}

void nlevel_propagator::advance_packed(double* y, std::int32_t steps, std::int32_t& step_count) const {
  if (steps < 0) throw std::invalid_argument("cannot take " + std::to_string(steps) + " steps");
  const std::size_t E = tables_.element_doubles, S = tables_.scratch_doubles;
  const nlevel_buffers b{y, trial_a_.data(), trial_b_.data(), k1_.data(), k23_.data()};
  aligned_doubles& work = work_;
  const nlevel_kernel kernel = equations_.kernel();
  const nlevel_tables& t = tables_;
  const std::int32_t n = t.elements;
  const std::int32_t blocks = (n + block_elements - 1) / block_elements;
#pragma omp parallel num_threads(threads_)
  {
    double* d = work.data() + static_cast<std::size_t>(omp_get_thread_num()) * (E + S);
    double* scratch = d + E;
    // Blocks of consecutive elements, taken by the threads as they come
    // free (on a shared machine a thread that loses its core holds up the
    // stage only for the block it has in hand); each stage ends on the
    // loop's barrier.
    for (std::int32_t s = 0; s < steps; ++s)
      for (int stage = 1; stage <= 4; ++stage) {
#pragma omp for schedule(dynamic, 1)
        for (std::int32_t block = 0; block < blocks; ++block) {
          const std::int32_t lo = block * block_elements;
          const std::int32_t hi = std::min(n, lo + block_elements);
          kernel.stage(t, stage, lo, hi, b, d, scratch);
        }
      }
  }
  step_count = step_count + steps;
}

}  // namespace fastengine
