#include "fastengine/equations_propagator.hpp"

#include <omp.h>

#include <algorithm>
#include <set>

#include "evolution/fpmode.hpp"
#include "evolution/rk4.hpp"
#include "fastengine/rk4_kernel.hpp"

namespace fastengine {

// Four doubles in one vector; the functions on them are inlined into each
// instruction-set version of stage(), so their calling convention is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace {

typedef double v4 __attribute__((vector_size(32)));
typedef long long v4l __attribute__((vector_size(32)));

#define HEOM_INLINE inline __attribute__((always_inline))

HEOM_INLINE v4 load(const double* p) { return *reinterpret_cast<const v4*>(p); }
HEOM_INLINE void store(double* p, v4 a) { *reinterpret_cast<v4*>(p) = a; }
HEOM_INLINE v4 broadcast(double x) { return v4{x, x, x, x}; }
template <int j>
HEOM_INLINE v4 lane(v4 a) {
  return __builtin_shuffle(a, v4l{j, j, j, j});
}

constexpr int real_part_only = 1;
constexpr int imaginary_part_only = 2;
constexpr int both_parts = 3;

// Product t_j of column j of M with the component (xr, xi), every product
// formed (Kind == both_parts) or those with M's zero part left out.
template <int Kind, class M>
HEOM_INLINE void column_product(const M& m, int j, v4 xr, v4 xi, v4& tr, v4& ti) {
  if constexpr (Kind == both_parts) {
    const v4 mr = load(m.re[j]);
    const v4 mi = load(m.im[j]);
    tr = mr * xr - mi * xi;
    ti = mr * xi + mi * xr;
  } else if constexpr (Kind == real_part_only) {
    const v4 mr = load(m.re[j]);
    tr = mr * xr;
    ti = mr * xi;
  } else {
    tr = load(m.neg_im[j]) * xi;  // 0 x_re - im x_im as (-im) x_im
    ti = load(m.im[j]) * xr;
  }
}

// y = M x, x split (x[0..3] real parts, x[4..7] imaginary parts), the four
// column products summed as ((t0 + t1) + t2) + t3.
template <int Kind, class M>
HEOM_INLINE void product(const M& m, const double* x, v4& yr, v4& yi) {
  v4 tr, ti;
  column_product<Kind>(m, 0, broadcast(x[0]), broadcast(x[4]), yr, yi);
  column_product<Kind>(m, 1, broadcast(x[1]), broadcast(x[5]), tr, ti);
  yr = yr + tr;
  yi = yi + ti;
  column_product<Kind>(m, 2, broadcast(x[2]), broadcast(x[6]), tr, ti);
  yr = yr + tr;
  yi = yi + ti;
  column_product<Kind>(m, 3, broadcast(x[3]), broadcast(x[7]), tr, ti);
  yr = yr + tr;
  yi = yi + ti;
}

// The same for x in registers.
template <int Kind, class M>
HEOM_INLINE void product(const M& m, v4 xr, v4 xi, v4& yr, v4& yi) {
  v4 tr, ti;
  column_product<Kind>(m, 0, lane<0>(xr), lane<0>(xi), yr, yi);
  column_product<Kind>(m, 1, lane<1>(xr), lane<1>(xi), tr, ti);
  yr = yr + tr;
  yi = yi + ti;
  column_product<Kind>(m, 2, lane<2>(xr), lane<2>(xi), tr, ti);
  yr = yr + tr;
  yi = yi + ti;
  column_product<Kind>(m, 3, lane<3>(xr), lane<3>(xi), tr, ti);
  yr = yr + tr;
  yi = yi + ti;
}

// Marks the lanes in which a or b is not finite (x 0 is NaN for inf and NaN).
HEOM_INLINE v4l not_finite(v4 a, v4 b) {
  const v4 zero{0.0, 0.0, 0.0, 0.0};
  return (a * zero != zero) | (b * zero != zero);
}

// Marks the lanes in which a or b is zero.
HEOM_INLINE v4l zero_lanes(v4 a, v4 b) {
  const v4 zero{0.0, 0.0, 0.0, 0.0};
  return (a == zero) | (b == zero);
}

// Whether any lane is marked.
HEOM_INLINE bool any(v4l m) {
  m = m | __builtin_shuffle(m, v4l{2, 3, 0, 1});
  m = m | __builtin_shuffle(m, v4l{1, 0, 3, 2});
  return m[0] != 0;
}

// y = M x (x: a split slot in memory, or real and imaginary parts in
// registers), with M's zero part left out where Sparse.
template <bool Sparse, class M, class... X>
HEOM_INLINE void apply(const M& m, v4& yr, v4& yi, X... x) {
  if constexpr (Sparse) {
    if (m.kind == real_part_only) {
      product<real_part_only>(m, x..., yr, yi);
      return;
    }
    if (m.kind == imaginary_part_only) {
      product<imaginary_part_only>(m, x..., yr, yi);
      return;
    }
  }
  product<both_parts>(m, x..., yr, yi);
}

}  // namespace

equations_propagator::split_superoperator equations_propagator::split_of(const double* packed) {
  split_superoperator s{};
  bool re_nonzero = false, im_nonzero = false;
  for (int j = 0; j < 4; ++j)
    for (int i = 0; i < 4; ++i) {
      const double re = packed[2 * (4 * j + i)], im = packed[2 * (4 * j + i) + 1];
      s.re[j][i] = re;
      s.im[j][i] = im;
      s.neg_im[j][i] = -im;
      re_nonzero = re_nonzero || re != 0.0;
      im_nonzero = im_nonzero || im != 0.0;
    }
  s.kind = !im_nonzero ? real_part_only : (!re_nonzero ? imaginary_part_only : both_parts);
  return s;
}

equations_propagator::equations_propagator(const evolution::general_equations& equations, double ST, int threads,
                                           std::int64_t min_cost)
    : equations_(equations), ST_(ST), threads_(threads), min_cost_(min_cost < 1 ? 1 : min_cost) {
  const hierarchy::general_hierarchy& t = equations.table();
  const std::int32_t K = t.term_count();
  const std::int32_t B = equations.bath_count();
  const std::int32_t n = t.n_regular + 1;
  const auto offset = [](std::int32_t s) { return 8 * (s + 1); };
  self_op_ = split_of(equations.self_operator());
  sparse_ = self_op_.kind != both_parts;
  for (std::int32_t k = 0; k < K; ++k) {
    down_ops_.push_back(split_of(equations.down_operator(k)));
    sparse_ = sparse_ || (!equations.folded(k) && down_ops_.back().kind != both_parts);
  }
  for (std::int32_t b = 0; b < B; ++b) {
    up_ops_.push_back(split_of(equations.up_operator(b)));
    sparse_ = sparse_ || up_ops_.back().kind != both_parts;
  }
  cost_prefix_.push_back(0);
  for (std::int32_t e = 0; e < n; ++e) {
    const model::complex g = t.damping(e);
    damping_re_.push_back(g.real());
    damping_im_.push_back(g.imag());
    down_begin_.push_back(static_cast<std::int64_t>(down_slot_.size()));
    for (std::int32_t k = 0; k < K; ++k) {
      const std::int32_t m = t.minus_link(k, e);
      if (m < 0 || equations.folded(k)) continue;
      down_slot_.push_back(offset(m));
      down_term_.push_back(k);
      down_n_.push_back(static_cast<double>(t.index(k, e)));
    }
    std::int64_t products = 1 + static_cast<std::int64_t>(down_slot_.size()) - down_begin_.back();
    for (std::int32_t b = 0; b < B; ++b) {
      sum_begin_.push_back(static_cast<std::int64_t>(sum_slot_.size()));
      for (std::int32_t k = equations.first_term(b); k < equations.first_term(b + 1); ++k) {
        const std::int32_t p = t.plus_link(k, e);
        if (p >= 0) {
          sum_slot_.push_back(offset(p));
          sum_weight_.push_back(1.0);  // 1.0 * x is x: the reference's plain sum
        }
        const std::int32_t m = t.minus_link(k, e);
        if (m >= 0 && equations.folded(k)) {
          sum_slot_.push_back(offset(m));
          sum_weight_.push_back(static_cast<double>(t.index(k, e)) * equations.folded_weight(k));
        }
      }
      if (static_cast<std::int64_t>(sum_slot_.size()) > sum_begin_.back()) ++products;
    }
    cost_prefix_.push_back(cost_prefix_.back() + products);
  }
  down_begin_.push_back(static_cast<std::int64_t>(down_slot_.size()));
  sum_begin_.push_back(static_cast<std::int64_t>(sum_slot_.size()));
  const std::uint64_t size = static_cast<std::uint64_t>(n + 1) * 8;
  for (textout::array<double>* a : {&y_, &trial_a_, &trial_b_, &k1_, &k23_}) {
    *a = textout::array<double>(size);
    a->fill(0.0);
  }
}

// The derivative of element e of `in` (split layout) into (dr, di), in the
// reference's order of operations.  With Sparse, products with operator
// parts that are exactly zero are left out, and the result tells whether
// the element is certainly exact (every operand of a shortened product
// finite, no zero component in the derivative); without, it is exact.
// Inlined into each instruction-set version of stage().
template <bool Sparse>
__attribute__((always_inline)) inline bool equations_propagator::element(const double* in, std::int32_t e,
                                                                         double* dr_out, double* di_out) const {
  const std::size_t ue = static_cast<std::size_t>(e);
  const double* v = in + 8 * static_cast<std::int64_t>(e + 1);
  v4l doubtful{0, 0, 0, 0};  // lanes in which leaving out zero parts may have changed a bit
  v4 dr, di;
  const v4 vr = load(v), vi = load(v + 4);
  if constexpr (Sparse) {
    if (self_op_.kind != both_parts) doubtful = not_finite(vr, vi);
  }
  apply<Sparse>(self_op_, dr, di, v);
  const v4 gr = broadcast(damping_re_[ue]), gi = broadcast(damping_im_[ue]);
  dr = dr - (gr * vr - gi * vi);
  di = di - (gr * vi + gi * vr);
  for (std::int64_t q = down_begin_[ue]; q < down_begin_[ue + 1]; ++q) {
    const split_superoperator& m = down_ops_[static_cast<std::size_t>(down_term_[static_cast<std::size_t>(q)])];
    const double* w = in + down_slot_[static_cast<std::size_t>(q)];
    if constexpr (Sparse) {
      if (m.kind != both_parts) doubtful = doubtful | not_finite(load(w), load(w + 4));
    }
    v4 tr, ti;
    apply<Sparse>(m, tr, ti, w);
    const v4 nk = broadcast(down_n_[static_cast<std::size_t>(q)]);
    dr = dr + nk * tr;
    di = di + nk * ti;
  }
  const std::int32_t B = static_cast<std::int32_t>(up_ops_.size());
  for (std::int32_t b = 0; b < B; ++b) {
    const std::size_t u = ue * static_cast<std::size_t>(B) + static_cast<std::size_t>(b);
    const std::int64_t lo = sum_begin_[u], hi = sum_begin_[u + 1];
    if (lo == hi) continue;
    v4 sr{0.0, 0.0, 0.0, 0.0}, si{0.0, 0.0, 0.0, 0.0};
    for (std::int64_t q = lo; q < hi; ++q) {
      const double* w = in + sum_slot_[static_cast<std::size_t>(q)];
      const v4 c = broadcast(sum_weight_[static_cast<std::size_t>(q)]);
      sr = sr + c * load(w);
      si = si + c * load(w + 4);
    }
    const split_superoperator& m = up_ops_[static_cast<std::size_t>(b)];
    if constexpr (Sparse) {
      if (m.kind != both_parts) doubtful = doubtful | not_finite(sr, si);
    }
    v4 tr, ti;
    apply<Sparse>(m, tr, ti, sr, si);
    dr = dr + tr;
    di = di + ti;
  }
  store(dr_out, dr);
  store(di_out, di);
  if constexpr (Sparse) return !any(doubtful | zero_lanes(dr, di));
  return true;
}

// Built for AVX2 (without fused multiply-add) and for the baseline, chosen
// at run time: the same operations on every element either way.
__attribute__((target_clones("avx2", "default"))) void equations_propagator::stage(int tile, std::uint32_t phase) {
  const evolution::step_sizes h = evolution::step_sizes_of(ST_);
  const std::int32_t first = current_->first[static_cast<std::size_t>(tile)];
  const std::int32_t last = current_->first[static_cast<std::size_t>(tile) + 1];
  double* y = y_.data();
  double* ta = trial_a_.data();
  double* tb = trial_b_.data();
  double* a = k1_.data();
  double* c = k23_.data();
  const int which = static_cast<int>((phase - 1) % 4);
  const double* in = which == 0 ? y : (which == 2 ? tb : ta);
  alignas(32) double k[8];
  const v4 hh = broadcast(h.half), hf = broadcast(h.full), h6 = broadcast(h.sixth), two = broadcast(2.0);
  for (std::int32_t e = first; e < last; ++e) {
    const std::size_t o = 8 * static_cast<std::size_t>(e + 1);
    if (!sparse_ || !element<true>(in, e, k, k + 4)) element<false>(in, e, k, k + 4);
    const v4 kr = load(k), ki = load(k + 4);
    switch (which) {
      case 0:  // k1 = f(y), trial a = k1 h/2 + y
        store(a + o, kr);
        store(a + o + 4, ki);
        store(ta + o, kr * hh + load(y + o));
        store(ta + o + 4, ki * hh + load(y + o + 4));
        break;
      case 1:  // k2 = f(trial a), trial b = k2 h/2 + y
        store(c + o, kr);
        store(c + o + 4, ki);
        store(tb + o, kr * hh + load(y + o));
        store(tb + o + 4, ki * hh + load(y + o + 4));
        break;
      case 2:  // k3 = f(trial b), trial a = k3 h + y, k23 = k2 + k3
        store(ta + o, kr * hf + load(y + o));
        store(ta + o + 4, ki * hf + load(y + o + 4));
        store(c + o, load(c + o) + kr);
        store(c + o + 4, load(c + o + 4) + ki);
        break;
      default:  // k4 = f(trial a), y = ((k1 + k4) + 2 k23) h/6 + y
        store(y + o, ((load(a + o) + kr) + load(c + o) * two) * h6 + load(y + o));
        store(y + o + 4, ((load(a + o + 4) + ki) + load(c + o + 4) * two) * h6 + load(y + o + 4));
        break;
    }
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
  to_split(state, y_.data());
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
  from_split(y_.data(), state);
}

}  // namespace fastengine
