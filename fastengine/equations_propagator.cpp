#include "fastengine/equations_propagator.hpp"

#include <omp.h>

#include <algorithm>
#include <chrono>
#include <set>

#include "evolution/fpmode.hpp"
#include "evolution/rk4.hpp"
#include "fastengine/rk4_kernel.hpp"

namespace fastengine {

equations_propagator::equations_propagator(const evolution::general_equations& equations, double ST, int threads,
                                           std::int64_t min_cost, instruction_set set)
    : equations_(equations),
      tables_(make_equations_kernel_tables(equations, ST)),
      kernel_(equations_stage(set)) {
  const int offered = threads > 0 ? threads : omp_get_max_threads();
  max_threads_ = static_cast<int>(
      std::clamp<std::int64_t>(tables_.cost_prefix.back() / std::max<std::int64_t>(min_cost, 1), 1, offered));
  if (threads <= 0 && max_threads_ > 1) policy_ = std::make_unique<team_size_tuner>(max_threads_);
  const std::uint64_t size = static_cast<std::uint64_t>(equations.n_regular() + 2) * 8;
  for (textout::array<double>* a : {&y_, &trial_a_, &trial_b_, &k1_, &k23_}) {
    *a = textout::array<double>(size);
    a->fill(0.0);
  }
  buffers_ = {y_.data(), trial_a_.data(), trial_b_.data(), k1_.data(), k23_.data()};
}

void equations_propagator::stage(int tile, std::uint32_t phase) {
  kernel_(tables_, static_cast<int>((phase - 1) % 4) + 1, current_->first[static_cast<std::size_t>(tile)],
          current_->first[static_cast<std::size_t>(tile) + 1], buffers_);
}

void equations_propagator::work(void* context, int tile, std::uint32_t phase) {
  static_cast<equations_propagator*>(context)->stage(tile, phase);
}

const equations_propagator::tiles& equations_propagator::tiles_for(int team) {
  if (tiles_.size() <= static_cast<std::size_t>(team)) tiles_.resize(static_cast<std::size_t>(team) + 1);
  std::unique_ptr<tiles>& slot = tiles_[static_cast<std::size_t>(team)];
  if (slot) return *slot;
  slot = std::make_unique<tiles>();
  tiles& t = *slot;
  const std::int32_t n = equations_.n_regular() + 1;
  const std::int64_t total = tables_.cost_prefix.back();
  for (int r = 0; r <= team; ++r) {
    const std::int64_t target = total * r / team;
    const auto e = static_cast<std::int32_t>(std::lower_bound(tables_.cost_prefix.begin(), tables_.cost_prefix.end(), target) -
                                             tables_.cost_prefix.begin());
    t.first.push_back(std::min(r == team ? n : e, n));
  }
  // Which tile each element is in, and the tiles each tile reads.
  std::vector<int> tile_of(static_cast<std::size_t>(n));
  for (int r = 0; r < team; ++r)
    for (std::int32_t e = t.first[static_cast<std::size_t>(r)]; e < t.first[static_cast<std::size_t>(r) + 1]; ++e)
      tile_of[static_cast<std::size_t>(e)] = r;
  std::vector<std::set<int>> reads(static_cast<std::size_t>(team));
  const hierarchy::general_hierarchy& h = equations_.table();
  for (std::int32_t e = 0; e < n; ++e)
    for (std::int32_t k = 0; k < h.term_count(); ++k)
      for (const std::int32_t s : {h.plus_link(k, e), h.minus_link(k, e)}) {
        if (s < 0) continue;
        const int a = tile_of[static_cast<std::size_t>(e)], b = tile_of[static_cast<std::size_t>(s)];
        if (a == b) continue;
        reads[static_cast<std::size_t>(a)].insert(b);
        reads[static_cast<std::size_t>(b)].insert(a);
      }
  for (int r = 0; r < team; ++r) {
    t.graph.owner.push_back(r);
    t.graph.reads.emplace_back(reads[static_cast<std::size_t>(r)].begin(), reads[static_cast<std::size_t>(r)].end());
    t.graph.order.push_back({r});
  }
  return t;
}

void equations_propagator::advance(evolution::hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) {
  to_split(state, y_.data());
  for (std::int32_t done = 0; done < steps;) {
    const std::int32_t chunk = std::min(chunk_steps, steps - done);
    const int wanted = policy_ ? std::clamp(policy_->next(), 1, max_threads_) : max_threads_;
    int team = 1;
    const auto start = std::chrono::steady_clock::now();
#pragma omp parallel num_threads(wanted)
    {
#pragma omp single
      {
        // The runtime may give a smaller team than asked for.
        team = omp_get_num_threads();
        current_ = &tiles_for(team);
        scheduler_.reset(current_->graph);
      }
      evolution::set_flush_to_zero_mode();
      const teamsync::tile_scheduler::work_functions f{&work, nullptr, this};
      scheduler_.run(omp_get_thread_num(), 4 * static_cast<std::uint32_t>(chunk), f);
    }
    for (int t = 0; t < team; ++t) takeovers_ += scheduler_.takeovers(t);
    if (policy_) {
      const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
      policy_->record(team, took.count() / chunk);
    }
    done += chunk;
    step_count += chunk;
  }
  from_split(y_.data(), state);
}

}  // namespace fastengine
