// Body of the general-bath element kernel, compiled once per instruction
// set: the including file defines HEOM_KERNEL_NAMESPACE and, for the AVX2
// build, HEOM_KERNEL_AVX2.  The vector type and the 4x4 products are those
// of the program's kernel (fastengine/rk4_kernel_impl.hpp).
#include "fastengine/equations_kernel.hpp"
#include "fastengine/rk4_kernel_impl.hpp"

namespace fastengine::HEOM_KERNEL_NAMESPACE {

// Lanes marked in a test.
#if defined(HEOM_KERNEL_AVX2)
struct mask {
  __m256d m;
};
HEOM_INLINE mask no_lanes() { return {_mm256_setzero_pd()}; }
HEOM_INLINE mask operator|(mask a, mask b) { return {_mm256_or_pd(a.m, b.m)}; }
HEOM_INLINE bool any(mask a) { return _mm256_movemask_pd(a.m) != 0; }
// Lanes in which a or b is zero.
HEOM_INLINE mask zero_lanes(vec a, vec b) {
  const __m256d z = _mm256_setzero_pd();
  return {_mm256_or_pd(_mm256_cmp_pd(a.v, z, _CMP_EQ_OQ), _mm256_cmp_pd(b.v, z, _CMP_EQ_OQ))};
}
// Lanes in which a or b is not finite (x 0 is NaN for inf and NaN).
HEOM_INLINE mask not_finite(vec a, vec b) {
  const __m256d z = _mm256_setzero_pd();
  return {_mm256_or_pd(_mm256_cmp_pd(_mm256_mul_pd(a.v, z), z, _CMP_NEQ_UQ),
                       _mm256_cmp_pd(_mm256_mul_pd(b.v, z), z, _CMP_NEQ_UQ))};
}
#else
struct mask {
  bool m;
};
HEOM_INLINE mask no_lanes() { return {false}; }
HEOM_INLINE mask operator|(mask a, mask b) { return {a.m || b.m}; }
HEOM_INLINE bool any(mask a) { return a.m; }
HEOM_INLINE mask zero_lanes(vec a, vec b) {
  bool m = false;
  for (int i = 0; i < 4; ++i) m = m || a.v[i] == 0.0 || b.v[i] == 0.0;
  return {m};
}
HEOM_INLINE mask not_finite(vec a, vec b) {
  bool m = false;
  for (int i = 0; i < 4; ++i) m = m || a.v[i] * 0.0 != 0.0 || b.v[i] * 0.0 != 0.0;
  return {m};
}
#endif

// y = M x (x: a split slot in memory, or its parts in registers), with M's
// zero part left out where Sparse.
template <bool Sparse, class... X>
HEOM_INLINE void apply(const split_operator& m, vec& yr, vec& yi, X... x) {
  if constexpr (Sparse) {
    if (m.kind == real_operator) {
      product<real_operator>(m, x..., yr, yi);
      return;
    }
    if (m.kind == imaginary_operator) {
      product<imaginary_operator>(m, x..., yr, yi);
      return;
    }
  }
  product<complex_operator>(m, x..., yr, yi);
}

// The derivative of element e of x into (dr, di).  With Sparse, zero parts
// are left out and the result tells whether the element is certainly
// exact; without, it is exact.
template <bool Sparse>
HEOM_INLINE bool general_derivative(const equations_kernel_tables& t, const double* x, std::int32_t e, vec& dr,
                                    vec& di) {
  const std::size_t ue = static_cast<std::size_t>(e);
  const double* v = x + 8 * static_cast<std::int64_t>(e + 1);
  mask doubtful = no_lanes();  // lanes in which leaving out a zero part may have changed a bit
  const vec vr = load(v), vi = load(v + 4);
  if constexpr (Sparse) {
    if (t.self.kind != complex_operator) doubtful = not_finite(vr, vi);
  }
  apply<Sparse>(t.self, dr, di, v);
  const vec gr = broadcast(&t.damping_re[ue]), gi = broadcast(&t.damping_im[ue]);
  dr = dr - (gr * vr - gi * vi);
  di = di - (gr * vi + gi * vr);
  for (std::int64_t q = t.down_begin[ue]; q < t.down_begin[ue + 1]; ++q) {
    const split_operator& m = t.down[static_cast<std::size_t>(t.down_term[static_cast<std::size_t>(q)])];
    const double* w = x + t.down_slot[static_cast<std::size_t>(q)];
    if constexpr (Sparse) {
      if (m.kind != complex_operator) doubtful = doubtful | not_finite(load(w), load(w + 4));
    }
    vec tr, ti;
    apply<Sparse>(m, tr, ti, w);
    const vec nk = broadcast(&t.down_n[static_cast<std::size_t>(q)]);
    dr = dr + nk * tr;
    di = di + nk * ti;
  }
  for (std::int32_t b = 0; b < t.baths; ++b) {
    const std::size_t u = ue * static_cast<std::size_t>(t.baths) + static_cast<std::size_t>(b);
    const std::int64_t lo = t.sum_begin[u], hi = t.sum_begin[u + 1];
    if (lo == hi) continue;
    vec sr = zero(), si = zero();
    for (std::int64_t q = lo; q < hi; ++q) {
      const double* w = x + t.sum_slot[static_cast<std::size_t>(q)];
      const vec c = broadcast(&t.sum_weight[static_cast<std::size_t>(q)]);
      sr = sr + c * load(w);
      si = si + c * load(w + 4);
    }
    const split_operator& m = t.up[static_cast<std::size_t>(b)];
    if constexpr (Sparse) {
      if (m.kind != complex_operator) doubtful = doubtful | not_finite(sr, si);
    }
    vec tr, ti;
    apply<Sparse>(m, tr, ti, sr, si);
    dr = dr + tr;
    di = di + ti;
  }
  if constexpr (Sparse) return !any(doubtful | zero_lanes(dr, di));
  return true;
}

template <int W>
void general_stage_of(const equations_kernel_tables& t, std::int32_t lo, std::int32_t hi, const stage_buffers& b) {
  const double* source = W == 1 ? b.y : (W == 3 ? b.trial_b : b.trial_a);
  for (std::int32_t e = lo; e < hi; ++e) {
    vec dr, di;
    if (!t.sparse || !general_derivative<true>(t, source, e, dr, di)) general_derivative<false>(t, source, e, dr, di);
    update<W>(t.h, b, 8 * static_cast<std::int64_t>(e + 1), dr, di);
  }
}

inline void general_stage(const equations_kernel_tables& t, int which, std::int32_t lo, std::int32_t hi,
                          const stage_buffers& b) {
  switch (which) {
    case 1: general_stage_of<1>(t, lo, hi, b); break;
    case 2: general_stage_of<2>(t, lo, hi, b); break;
    case 3: general_stage_of<3>(t, lo, hi, b); break;
    default: general_stage_of<4>(t, lo, hi, b); break;
  }
}

}  // namespace fastengine::HEOM_KERNEL_NAMESPACE
