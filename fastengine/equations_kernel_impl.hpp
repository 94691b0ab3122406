// Body of the general-bath element kernel, compiled once per instruction
// set: the including file defines HEOM_KERNEL_NAMESPACE and, for the AVX2
// build, HEOM_KERNEL_AVX2.  The vector type and the 4x4 products are those
// of the program's kernel (fastengine/rk4_kernel_impl.hpp).
#include "fastengine/equations_kernel.hpp"
#include "fastengine/rk4_kernel_impl.hpp"

namespace fastengine::HEOM_KERNEL_NAMESPACE {

// The derivative of element e of x into (dr, di), every product formed
// (leaving out operator parts that are zero saves less than the test for
// the elements where that could change the sign of a zero result costs).
HEOM_INLINE void general_derivative(const equations_kernel_tables& t, const double* x, std::int32_t e, vec& dr,
                                    vec& di) {
  const std::size_t ue = static_cast<std::size_t>(e);
  const double* v = x + 8 * static_cast<std::int64_t>(e + 1);
  const vec vr = load(v), vi = load(v + 4);
  product<complex_operator>(t.self, v, dr, di);
  const vec gr = broadcast(&t.damping_re[ue]), gi = broadcast(&t.damping_im[ue]);
  dr = dr - (gr * vr - gi * vi);
  di = di - (gr * vi + gi * vr);
  for (std::int64_t q = t.down_begin[ue]; q < t.down_begin[ue + 1]; ++q) {
    vec tr, ti;
    product<complex_operator>(t.down[static_cast<std::size_t>(t.down_term[static_cast<std::size_t>(q)])],
                              x + t.down_slot[static_cast<std::size_t>(q)], tr, ti);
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
    vec tr, ti;
    product<complex_operator>(t.up[static_cast<std::size_t>(b)], sr, si, tr, ti);
    dr = dr + tr;
    di = di + ti;
  }
}

template <int W>
void general_stage_of(const equations_kernel_tables& t, std::int32_t lo, std::int32_t hi, const stage_buffers& b) {
  const double* source = W == 1 ? b.y : (W == 3 ? b.trial_b : b.trial_a);
  for (std::int32_t e = lo; e < hi; ++e) {
    vec dr, di;
    general_derivative(t, source, e, dr, di);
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
