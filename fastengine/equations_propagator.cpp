#include "fastengine/equations_propagator.hpp"

#include <omp.h>

#include <algorithm>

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
  down_begin_.reserve(static_cast<std::size_t>(n) + 1);
  up_begin_.reserve(static_cast<std::size_t>(n) * B + 1);
  cost_prefix_.push_back(0);
  for (std::int32_t e = 0; e < n; ++e) {
    down_begin_.push_back(static_cast<std::int64_t>(down_slot_.size()));
    for (std::int32_t k = 0; k < K; ++k) {
      const std::int32_t m = t.minus_link(k, e);
      if (m < 0) continue;
      down_slot_.push_back(m);
      down_term_.push_back(k);
      down_n_.push_back(static_cast<double>(t.index(k, e)));
    }
    for (std::int32_t b = 0; b < B; ++b) {
      up_begin_.push_back(static_cast<std::int64_t>(up_slot_.size()));
      for (std::int32_t k = equations.first_term(b); k < equations.first_term(b + 1); ++k) {
        const std::int32_t p = t.plus_link(k, e);
        if (p >= 0) up_slot_.push_back(p);
      }
    }
    const std::int64_t cost = 2 + static_cast<std::int64_t>(down_slot_.size()) - down_begin_.back() +
                              static_cast<std::int64_t>(up_slot_.size()) - up_begin_[static_cast<std::size_t>(e) * B];
    cost_prefix_.push_back(cost_prefix_.back() + cost);
  }
  down_begin_.push_back(static_cast<std::int64_t>(down_slot_.size()));
  up_begin_.push_back(static_cast<std::int64_t>(up_slot_.size()));
  const std::size_t size = static_cast<std::size_t>(n + 1) * 8;
  trial_a_.assign(size, 0.0);
  trial_b_.assign(size, 0.0);
  k1_.assign(size, 0.0);
  k23_.assign(size, 0.0);
}

void equations_propagator::element(const double* in, std::int32_t e, double* out) const {
  auto slot = [in](std::int32_t s) { return in + 8 * static_cast<std::int64_t>(s + 1); };
  const double* v = slot(e);
  const double* self = equations_.self_operator();
  const model::complex g = equations_.table().damping(e);
  double d[8];
  for (int i = 0; i < 4; ++i) {
    evolution::packed_component(self, v, i, d[2 * i], d[2 * i + 1]);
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
    const std::int64_t lo = up_begin_[u], hi = up_begin_[u + 1];
    if (lo == hi) continue;
    double S[8] = {0, 0, 0, 0, 0, 0, 0, 0};
    for (std::int64_t q = lo; q < hi; ++q) {
      const double* w = slot(up_slot_[static_cast<std::size_t>(q)]);
      for (int c = 0; c < 8; ++c) S[c] = S[c] + w[c];
    }
    const double* m = equations_.up_operator(b);
    for (int i = 0; i < 4; ++i) {
      double tre, tim;
      evolution::packed_component(m, S, i, tre, tim);
      d[2 * i] = d[2 * i] + tre;
      d[2 * i + 1] = d[2 * i + 1] + tim;
    }
  }
  for (int c = 0; c < 8; ++c) out[c] = d[c];
}

void equations_propagator::advance(evolution::hierarchy_state& state, std::int32_t steps, std::int32_t& step_count) {
  const std::int32_t n = equations_.n_regular() + 1;
  const evolution::step_sizes h = evolution::step_sizes_of(ST_);
  double* y = state.reals();
  double* ta = trial_a_.data();
  double* tb = trial_b_.data();
  double* a = k1_.data();
  double* c = k23_.data();
  // A thread's block must be worth the four meetings of the team per step:
  // small hierarchies run on fewer threads than offered.
  const int offered = threads_ > 0 ? threads_ : omp_get_max_threads();
  const int team = static_cast<int>(std::clamp<std::int64_t>(cost_prefix_.back() / min_cost_, 1, offered));
  for (std::int32_t done = 0; done < steps;) {
    const std::int32_t chunk = std::min(chunk_steps, steps - done);
#pragma omp parallel num_threads(team)
    {
      evolution::set_flush_to_zero_mode();
      // This thread's block: elements of about equal total cost.
      const int p = omp_get_num_threads(), r = omp_get_thread_num();
      const std::int64_t total = cost_prefix_.back();
      auto bound = [&](int part) {
        const std::int64_t target = total * part / p;
        return static_cast<std::int32_t>(std::lower_bound(cost_prefix_.begin(), cost_prefix_.end(), target) -
                                         cost_prefix_.begin());
      };
      const std::int32_t first = std::min(bound(r), n), last = std::min(bound(r + 1), n);
      double k[8];
      for (std::int32_t s = 0; s < chunk; ++s) {
        for (std::int32_t e = first; e < last; ++e) {
          const std::size_t o = 8 * static_cast<std::size_t>(e + 1);
          element(y, e, a + o);
          for (int q = 0; q < 8; ++q) ta[o + q] = a[o + q] * h.half + y[o + q];
        }
#pragma omp barrier
        for (std::int32_t e = first; e < last; ++e) {
          const std::size_t o = 8 * static_cast<std::size_t>(e + 1);
          element(ta, e, c + o);
          for (int q = 0; q < 8; ++q) tb[o + q] = c[o + q] * h.half + y[o + q];
        }
#pragma omp barrier
        for (std::int32_t e = first; e < last; ++e) {
          const std::size_t o = 8 * static_cast<std::size_t>(e + 1);
          element(tb, e, k);
          for (int q = 0; q < 8; ++q) {
            ta[o + q] = k[q] * h.full + y[o + q];
            c[o + q] = c[o + q] + k[q];
          }
        }
#pragma omp barrier
        for (std::int32_t e = first; e < last; ++e) {
          const std::size_t o = 8 * static_cast<std::size_t>(e + 1);
          element(ta, e, k);
          for (int q = 0; q < 8; ++q) y[o + q] = ((a[o + q] + k[q]) + c[o + q] * 2.0) * h.sixth + y[o + q];
        }
#pragma omp barrier
      }
    }
    done += chunk;
    step_count += chunk;
  }
}

}  // namespace fastengine
