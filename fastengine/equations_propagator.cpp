#include "fastengine/equations_propagator.hpp"

#include <omp.h>

#include <algorithm>
#include <set>

#include "evolution/fpmode.hpp"
#include "evolution/rk4.hpp"

namespace fastengine {

equations_propagator::equations_propagator(const evolution::general_equations& equations, double ST, int threads,
                                           std::int64_t min_cost)
    : equations_(equations), ST_(ST), threads_(threads), min_cost_(min_cost < 1 ? 1 : min_cost) {
  const hierarchy::general_hierarchy& t = equations.table();
  const std::int32_t K = t.term_count();
  const std::int32_t B = equations.bath_count();
  const std::int32_t n = t.n_regular + 1;
  cost_prefix_.push_back(0);
  for (std::int32_t e = 0; e < n; ++e) {
    down_begin_.push_back(static_cast<std::int64_t>(down_slot_.size()));
    for (std::int32_t k = 0; k < K; ++k) {
      const std::int32_t m = t.minus_link(k, e);
      if (m < 0 || equations.folded(k)) continue;
      down_slot_.push_back(m);
      down_term_.push_back(k);
      down_n_.push_back(static_cast<double>(t.index(k, e)));
    }
    std::int64_t products = 1 + static_cast<std::int64_t>(down_slot_.size()) - down_begin_.back();
    for (std::int32_t b = 0; b < B; ++b) {
      sum_begin_.push_back(static_cast<std::int64_t>(sum_slot_.size()));
      for (std::int32_t k = equations.first_term(b); k < equations.first_term(b + 1); ++k) {
        const std::int32_t p = t.plus_link(k, e);
        if (p >= 0) {
          sum_slot_.push_back(p);
          sum_weight_.push_back(1.0);  // 1.0 * x is x: the reference's plain sum
        }
        const std::int32_t m = t.minus_link(k, e);
        if (m >= 0 && equations.folded(k)) {
          sum_slot_.push_back(m);
          sum_weight_.push_back(static_cast<double>(t.index(k, e)) * equations.folded_weight(k));
        }
      }
      if (static_cast<std::int64_t>(sum_slot_.size()) > sum_begin_.back()) ++products;
    }
    cost_prefix_.push_back(cost_prefix_.back() + products);
  }
  down_begin_.push_back(static_cast<std::int64_t>(down_slot_.size()));
  sum_begin_.push_back(static_cast<std::int64_t>(sum_slot_.size()));
  const std::size_t size = static_cast<std::size_t>(n + 1) * 8;
  trial_a_.assign(size, 0.0);
  trial_b_.assign(size, 0.0);
  k1_.assign(size, 0.0);
  k23_.assign(size, 0.0);
}

// Inlined into each instruction-set version of stage().
__attribute__((always_inline)) inline void equations_propagator::element(const double* in, std::int32_t e,
                                                                         double* out) const {
  auto slot = [in](std::int32_t s) { return in + 8 * static_cast<std::int64_t>(s + 1); };
  const double* v = slot(e);
  const model::complex g = equations_.table().damping(e);
  double d[8];
  for (int i = 0; i < 4; ++i) {
    evolution::packed_component(equations_.self_operator(), v, i, d[2 * i], d[2 * i + 1]);
    d[2 * i] = d[2 * i] - (g.real() * v[2 * i] - g.imag() * v[2 * i + 1]);
    d[2 * i + 1] = d[2 * i + 1] - (g.real() * v[2 * i + 1] + g.imag() * v[2 * i]);
  }
  for (std::int64_t q = down_begin_[static_cast<std::size_t>(e)]; q < down_begin_[static_cast<std::size_t>(e) + 1]; ++q) {
    const double* m = equations_.down_operator(down_term_[static_cast<std::size_t>(q)]);
    const double* w = slot(down_slot_[static_cast<std::size_t>(q)]);
    const double nk = down_n_[static_cast<std::size_t>(q)];
    for (int i = 0; i < 4; ++i) {
      double tre, tim;
      evolution::packed_component(m, w, i, tre, tim);
      d[2 * i] = d[2 * i] + nk * tre;
      d[2 * i + 1] = d[2 * i + 1] + nk * tim;
    }
  }
  const std::int32_t B = equations_.bath_count();
  for (std::int32_t b = 0; b < B; ++b) {
    const std::size_t u = static_cast<std::size_t>(e) * B + static_cast<std::size_t>(b);
    const std::int64_t lo = sum_begin_[u], hi = sum_begin_[u + 1];
    if (lo == hi) continue;
    double S[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (std::int64_t q = lo; q < hi; ++q) {
      const double* w = slot(sum_slot_[static_cast<std::size_t>(q)]);
      const double c = sum_weight_[static_cast<std::size_t>(q)];
      for (int x = 0; x < 8; ++x) S[x] = S[x] + c * w[x];
    }
    const double* m = equations_.up_operator(b);
    for (int i = 0; i < 4; ++i) {
      double tre, tim;
      evolution::packed_component(m, S, i, tre, tim);
      d[2 * i] = d[2 * i] + tre;
      d[2 * i + 1] = d[2 * i + 1] + tim;
    }
  }
  for (int x = 0; x < 8; ++x) out[x] = d[x];
}

// Built for AVX2 (without fused multiply-add) and for the baseline, chosen
// at run time: the same operations on every element either way.
__attribute__((target_clones("avx2", "default"))) void equations_propagator::stage(int tile, std::uint32_t phase) {
  const evolution::step_sizes h = evolution::step_sizes_of(ST_);
  const std::int32_t first = current_->first[static_cast<std::size_t>(tile)];
  const std::int32_t last = current_->first[static_cast<std::size_t>(tile) + 1];
  double* y = y_;
  double* ta = trial_a_.data();
  double* tb = trial_b_.data();
  double* a = k1_.data();
  double* c = k23_.data();
  double k[8];
  switch ((phase - 1) % 4) {
    case 0:  // k1 = f(y), trial a = y + k1 h/2
      for (std::int32_t e = first; e < last; ++e) {
        const std::size_t o = 8 * static_cast<std::size_t>(e + 1);
        element(y, e, a + o);
        for (int q = 0; q < 8; ++q) ta[o + q] = a[o + q] * h.half + y[o + q];
      }
      break;
    case 1:  // k2 = f(trial a), trial b = y + k2 h/2
      for (std::int32_t e = first; e < last; ++e) {
        const std::size_t o = 8 * static_cast<std::size_t>(e + 1);
        element(ta, e, c + o);
        for (int q = 0; q < 8; ++q) tb[o + q] = c[o + q] * h.half + y[o + q];
      }
      break;
    case 2:  // k3 = f(trial b), trial a = y + k3 h, k23 = k2 + k3
      for (std::int32_t e = first; e < last; ++e) {
        const std::size_t o = 8 * static_cast<std::size_t>(e + 1);
        element(tb, e, k);
        for (int q = 0; q < 8; ++q) {
          ta[o + q] = k[q] * h.full + y[o + q];
          c[o + q] = c[o + q] + k[q];
        }
      }
      break;
    default:  // k4 = f(trial a), y += ((k1 + k4) + 2 k23) h/6
      for (std::int32_t e = first; e < last; ++e) {
        const std::size_t o = 8 * static_cast<std::size_t>(e + 1);
        element(ta, e, k);
        for (int q = 0; q < 8; ++q) y[o + q] = ((a[o + q] + k[q]) + c[o + q] * 2.0) * h.sixth + y[o + q];
      }
      break;
  }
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
  const std::int64_t total = cost_prefix_.back();
  for (int r = 0; r <= team; ++r) {
    const std::int64_t target = total * r / team;
    const auto e = static_cast<std::int32_t>(std::lower_bound(cost_prefix_.begin(), cost_prefix_.end(), target) -
                                             cost_prefix_.begin());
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
  y_ = state.reals();
  const int offered = threads_ > 0 ? threads_ : omp_get_max_threads();
  const int wanted = static_cast<int>(std::clamp<std::int64_t>(cost_prefix_.back() / min_cost_, 1, offered));
  for (std::int32_t done = 0; done < steps;) {
    const std::int32_t chunk = std::min(chunk_steps, steps - done);
    int team = 1;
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
    done += chunk;
    step_count += chunk;
  }
}

}  // namespace fastengine
