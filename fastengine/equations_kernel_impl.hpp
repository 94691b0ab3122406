// Body of the general-bath element kernel, compiled once per instruction
// set: the including file defines HEOM_KERNEL_NAMESPACE and, for the AVX2
// build, HEOM_KERNEL_AVX2.  The vector type, the 4x4 products, the
// Runge-Kutta update and the early fetch are those of the program's kernel
// (fastengine/rk4_kernel_impl.hpp).
#include <cmath>

#include "fastengine/equations_kernel.hpp"
#include "fastengine/rk4_kernel_impl.hpp"

#define HEOM_INLINE_LAMBDA __attribute__((always_inline))

namespace fastengine::HEOM_KERNEL_NAMESPACE {

// The derivative of element e of x into (dr, di), in the order of
// general_equations::derivative.  KT terms and KB baths (known when the
// kernel is built for them, so that the loops over terms unroll), or 0:
// as many as the tables have.  KU: the kind of every bath's up operator
// (fastengine/rk4_kernel.hpp), whose products by zero parts are left out
// unless it is complex_operator; see lean_result_exact.
template <int KT, int KB, int KU>
HEOM_INLINE void general_derivative(const equations_kernel_tables& t, const double* x, std::int32_t e, vec& dr,
                                    vec& di) {
  const std::int32_t K = KT > 0 ? KT : t.terms;
  const std::int32_t B = KB > 0 ? KB : t.baths;
  const std::int32_t* link = t.links.data() + static_cast<std::int64_t>(e) * 2 * K;
  const double* level = t.level.data() + static_cast<std::int64_t>(e) * K;
  const double* weight = t.weight.data() + static_cast<std::int64_t>(e) * K;
  const std::uint8_t* folded = t.folded.data();
  const std::int32_t* bath = t.term_bath.data();
  // Bath b's sum W of up neighbours and weighted down neighbours.
  const auto bath_sum = [&](std::int32_t b, vec& sr, vec& si) HEOM_INLINE_LAMBDA {
    sr = zero();
    si = zero();
    for (std::int32_t k = 0; k < K; ++k) {
      if (KB != 1 && bath[k] != b) continue;
      const double* u = x + link[2 * k];
      sr = sr + load(u);
      si = si + load(u + 4);
      if (folded[k]) {
        const double* d = x + link[2 * k + 1];
        const vec w = broadcast(weight + k);
        sr = sr + w * load(d);
        si = si + w * load(d + 4);
      }
    }
  };
  const std::uint8_t* has_sum = t.has_sum.data() + static_cast<std::int64_t>(e) * B;
  // With one bath its sum is formed first, while the loads of the
  // neighbours go on beside the products (an independent value: the order
  // of every component's operations is the same).
  vec s1r, s1i;
  if constexpr (KB == 1) bath_sum(0, s1r, s1i);
  const double* v = x + 8 * static_cast<std::int64_t>(e + 1);
  const vec vr = load(v), vi = load(v + 4);
  product<complex_operator>(t.self, vr, vi, dr, di);
  const vec gr = broadcast(t.damping_re.data() + e), gi = broadcast(t.damping_im.data() + e);
  dr = dr - (gr * vr - gi * vi);
  di = di - (gr * vi + gi * vr);
  for (std::int32_t k = 0; k < K; ++k) {
    const std::int32_t m = link[2 * k + 1];
    if (folded[k] || m == 0) continue;
    vec tr, ti;
    product<complex_operator>(t.down[static_cast<std::size_t>(k)], x + m, tr, ti);
    const vec nk = broadcast(level + k);
    dr = dr + nk * tr;
    di = di + nk * ti;
  }
  for (std::int32_t b = 0; b < B; ++b) {
    if (!has_sum[b]) continue;
    vec sr, si;
    if constexpr (KB == 1) {
      sr = s1r;
      si = s1i;
    } else {
      bath_sum(b, sr, si);
    }
    vec tr, ti;
    product<KU>(t.up[static_cast<std::size_t>(b)], sr, si, tr, ti);
    dr = dr + tr;
    di = di + ti;
  }
}

// Whether a derivative formed without the products by the up operators'
// zero parts is the reference's, bit for bit.  A left-out product is an
// exact zero (its factor is a zero, the other finite), and a sum or
// difference with an exact zero left out equals the full one unless both
// are zeros, which may differ in sign.  Sums and multiples of values that
// are equal, or both zeros, are again equal or both zeros.  So every
// component of the lean
// derivative that is neither zero nor infinite nor NaN is the reference's
// (an infinity or NaN in the element's neighbours shows in at least one
// component: the kept products of every column reach every row); where a
// component is any of those, the element is formed again with every
// product.
HEOM_INLINE bool lean_result_exact(vec dr, vec di) {
#if defined(HEOM_KERNEL_AVX2)
  // |d| as a signed integer, plus 2^52: above 2^52 exactly for the finite
  // values other than zero (infinities and NaNs overflow into negatives).
  const __m256i magnitude = _mm256_set1_epi64x(0x7fffffffffffffffLL);
  const __m256i shift = _mm256_set1_epi64x(0x0010000000000000LL);
  const __m256i r = _mm256_add_epi64(_mm256_and_si256(_mm256_castpd_si256(dr.v), magnitude), shift);
  const __m256i i = _mm256_add_epi64(_mm256_and_si256(_mm256_castpd_si256(di.v), magnitude), shift);
  const __m256i ok = _mm256_and_si256(_mm256_cmpgt_epi64(r, shift), _mm256_cmpgt_epi64(i, shift));
  return _mm256_movemask_pd(_mm256_castsi256_pd(ok)) == 0xf;
#else
  bool ok = true;
  for (int q = 0; q < 4; ++q)
    ok = ok && dr.v[q] != 0.0 && di.v[q] != 0.0 && std::isfinite(dr.v[q]) && std::isfinite(di.v[q]);
  return ok;
#endif
}

// The derivative with every product formed, out of line.
template <int KT, int KB>
__attribute__((noinline)) void full_derivative(const equations_kernel_tables& t, const double* x, std::int32_t e,
                                               vec& dr, vec& di) {
  general_derivative<KT, KB, complex_operator>(t, x, e, dr, di);
}

template <int KT, int KB, int KU, int W>
void general_stage_of(const equations_kernel_tables& t, const prefetch_plan& plan, const stage_buffers& b) {
  const double* source = W == 1 ? b.y : (W == 3 ? b.trial_b : b.trial_a);
  double* dest = W == 1 ? b.trial_a : (W == 2 ? b.trial_b : (W == 3 ? b.trial_a : b.y));
  const std::int32_t lo = plan.lo, hi = plan.hi;
  for (std::int32_t e = lo; e < hi && e < lo + prefetch_distance; ++e) prefetch_ahead(plan, source, dest, e);
  for (std::int32_t e = lo; e < hi; ++e) {
    if (e + prefetch_distance < hi) prefetch_ahead(plan, source, dest, e + prefetch_distance);
    vec dr, di;
    general_derivative<KT, KB, KU>(t, source, e, dr, di);
    if constexpr (KU != complex_operator) {
      if (!lean_result_exact(dr, di)) [[unlikely]]
        full_derivative<KT, KB>(t, source, e, dr, di);
    }
    update<W>(t.h, b, 8 * static_cast<std::int64_t>(e + 1), dr, di);
  }
}

template <int KT, int KB, int KU>
void general_stage(const equations_kernel_tables& t, int which, const prefetch_plan& plan, const stage_buffers& b) {
  switch (which) {
    case 1: general_stage_of<KT, KB, KU, 1>(t, plan, b); break;
    case 2: general_stage_of<KT, KB, KU, 2>(t, plan, b); break;
    case 3: general_stage_of<KT, KB, KU, 3>(t, plan, b); break;
    default: general_stage_of<KT, KB, KU, 4>(t, plan, b); break;
  }
}

// The stage for the tables' numbers of terms and baths (built for them
// where they are few: up to 8 terms in one or two baths, else for any) and
// for the kind of their up operators: imaginary for baths on real
// couplings (no sigma_y), else complex.
template <int KT, int KU>
equations_stage_function pick_general_stage_of(const equations_kernel_tables& t) {
  if constexpr (KT <= 8) {
    if (t.terms == KT && t.baths == 1) return &general_stage<KT, 1, KU>;
    if (t.terms == KT && t.baths == 2) return &general_stage<KT, 2, KU>;
    return pick_general_stage_of<KT + 1, KU>(t);
  } else {
    return &general_stage<0, 0, KU>;
  }
}

inline equations_stage_function pick_general_stage(const equations_kernel_tables& t) {
  return t.up_kind == imaginary_operator ? pick_general_stage_of<1, imaginary_operator>(t)
                                         : pick_general_stage_of<1, complex_operator>(t);
}

}  // namespace fastengine::HEOM_KERNEL_NAMESPACE
