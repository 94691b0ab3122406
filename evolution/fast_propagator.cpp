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

std::vector<std::vector<int>> fast_propagator::neighbours_of_blocks(int team) const {
  const std::int32_t elements = tables_.n_regular + 1;
  std::vector<int> owner(static_cast<std::size_t>(elements < 0 ? 0 : elements));
  for (int t = 0; t < team; ++t) {
    std::int32_t lo, hi;
    block_of(elements, team, t, lo, hi);
    for (std::int32_t e = lo; e < hi; ++e) owner[static_cast<std::size_t>(e)] = t;
  }
  // Thread t reads the slots its elements link to and its slots are read by
  // the threads whose elements link to them: it waits for both.
  std::vector<std::vector<char>> linked(static_cast<std::size_t>(team),
                                        std::vector<char>(static_cast<std::size_t>(team), 0));
  for (std::int32_t e = 0; e < elements; ++e) {
    const std::int32_t* link = tables_.links.data() + static_cast<std::int64_t>(e) *
                                                          tables_.links_per_element;
    for (std::int32_t l = 0; l < tables_.links_per_element; ++l) {
      const std::int32_t slot = link[l] / 8 - 1;
      if (slot < 0) continue;
      const int a = owner[static_cast<std::size_t>(e)], b = owner[static_cast<std::size_t>(slot)];
      if (a != b) linked[a][b] = linked[b][a] = 1;
    }
  }
  std::vector<std::vector<int>> neighbours(static_cast<std::size_t>(team));
  for (int a = 0; a < team; ++a)
    for (int b = 0; b < team; ++b)
      if (linked[a][b]) neighbours[a].push_back(b);
  return neighbours;
}

fast_propagator::fast_propagator(const hierarchy_system& system, int threads,
                                 fast::instruction_set set)
    : tables_(fast::make_kernel_tables(system)),
      kernel_(fast::make_kernel(tables_, set)),
      threads_(threads > 0 ? threads : omp_get_max_threads()),
      sync_(threads_),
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
      if (team != neighbours_team_) {
        neighbours_ = neighbours_of_blocks(team);
        neighbours_team_ = team;
      }
      sync_.reset(neighbours_);
    }
    // (the implicit barrier of single publishes the team size and the reset)
    set_flush_to_zero_mode();
    const int t = omp_get_thread_num();
    std::int32_t lo, hi;
    block_of(elements, team, t, lo, hi);
    std::uint32_t phase = 0;
    for (std::int32_t s = 0; s < steps; ++s) {
      for (int stage = 1; stage <= 4; ++stage) {
        kernel_.stage(tables_, stage, lo, hi, buffers);
        // Neighbours that finish this stage may start the next one, which
        // reads this stage's results and overwrites the buffer read in it.
        sync_.finish_phase(t, ++phase);
      }
    }
  }

  fast::from_split(y_.data(), state);
  step_count += steps;
}

}  // namespace evolution
