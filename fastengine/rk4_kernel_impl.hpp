// Body of the fast kernel, compiled once per instruction set: the including
// file defines HEOM_KERNEL_NAMESPACE and, for the AVX2 build, HEOM_KERNEL_AVX2.
//
// Operation order per element and component (real and imaginary parts
// separately) is that of the reference right-hand side:
//   S  = plus(0);  S = (weight_k minus(k) + S) + plus(k),  k = 1..Jmax
//   d  = 0 - (L_plus_SIGMA v);  d = d - v decay;  d = d - (Theta0 w) n;  d = d - (PHI S)
// with each matrix-vector product summed as ((t1 + t2) + t3) + t4 over the
// columns, t_j = M(i,j) x_j as (re re - im im, re im + im re).
//
// Work that cannot change a bit is left out:
//  - for an operator whose real (imaginary) part is exactly zero, the
//    products with that part are exact zeros, and x - (+-0) = x, x + (+-0) = x;
//  - for an element without a neighbour one lower in n, w is the zero slot
//    and n is 0, so the Theta0 term subtracts an exact zero.
#include <cstdint>

#include "fastengine/rk4_kernel.hpp"
#include "evolution/rk4.hpp"

#if defined(HEOM_KERNEL_AVX2)
#include <immintrin.h>
#endif

#define HEOM_INLINE inline __attribute__((always_inline))

namespace fastengine::HEOM_KERNEL_NAMESPACE {

#if defined(HEOM_KERNEL_AVX2)
struct vec {
  __m256d v;
};
HEOM_INLINE vec load(const double* p) { return {_mm256_load_pd(p)}; }
HEOM_INLINE vec broadcast(const double* p) { return {_mm256_broadcast_sd(p)}; }
HEOM_INLINE vec zero() { return {_mm256_setzero_pd()}; }
HEOM_INLINE void store(double* p, vec a) { _mm256_store_pd(p, a.v); }
HEOM_INLINE vec operator+(vec a, vec b) { return {_mm256_add_pd(a.v, b.v)}; }
HEOM_INLINE vec operator-(vec a, vec b) { return {_mm256_sub_pd(a.v, b.v)}; }
HEOM_INLINE vec operator*(vec a, vec b) { return {_mm256_mul_pd(a.v, b.v)}; }
// All four lanes set to lane j of a.
template <int j>
HEOM_INLINE vec lane(vec a) {
  return {_mm256_permute4x64_pd(a.v, j * 0x55)};
}
#else
struct vec {
  double v[4];
};
HEOM_INLINE vec load(const double* p) { return {{p[0], p[1], p[2], p[3]}}; }
HEOM_INLINE vec broadcast(const double* p) { return {{*p, *p, *p, *p}}; }
HEOM_INLINE vec zero() { return {{0.0, 0.0, 0.0, 0.0}}; }
HEOM_INLINE void store(double* p, vec a) {
  for (int i = 0; i < 4; ++i) p[i] = a.v[i];
}
HEOM_INLINE vec operator+(vec a, vec b) {
  return {{a.v[0] + b.v[0], a.v[1] + b.v[1], a.v[2] + b.v[2], a.v[3] + b.v[3]}};
}
HEOM_INLINE vec operator-(vec a, vec b) {
  return {{a.v[0] - b.v[0], a.v[1] - b.v[1], a.v[2] - b.v[2], a.v[3] - b.v[3]}};
}
HEOM_INLINE vec operator*(vec a, vec b) {
  return {{a.v[0] * b.v[0], a.v[1] * b.v[1], a.v[2] * b.v[2], a.v[3] * b.v[3]}};
}
template <int j>
HEOM_INLINE vec lane(vec a) {
  return {{a.v[j], a.v[j], a.v[j], a.v[j]}};
}
#endif

// Product t_j of column j with component x_j (xr, xi: its real and
// imaginary part in every lane), for an operator of kind K.
template <int K>
HEOM_INLINE void column_product(const split_operator& M, int j, vec xr, vec xi, vec& tr,
                                vec& ti) {
  if constexpr (K == complex_operator) {
    const vec mr = load(M.re[j]);
    const vec mi = load(M.im[j]);
    tr = mr * xr - mi * xi;
    ti = mr * xi + mi * xr;
  } else if constexpr (K == real_operator) {
    const vec mr = load(M.re[j]);
    tr = mr * xr;
    ti = mr * xi;
  } else {
    // 0 x_re - im x_im is -(im x_im), formed exactly as (-im) x_im.
    tr = load(M.neg_im[j]) * xi;
    ti = load(M.im[j]) * xr;
  }
}

// y = M x for x in split layout (x[0..3] real parts, x[4..7] imaginary parts).
template <int K>
HEOM_INLINE void product(const split_operator& M, const double* x, vec& yr, vec& yi) {
  vec tr, ti;
  column_product<K>(M, 0, broadcast(x), broadcast(x + 4), yr, yi);
  column_product<K>(M, 1, broadcast(x + 1), broadcast(x + 5), tr, ti);
  yr = yr + tr;
  yi = yi + ti;
  column_product<K>(M, 2, broadcast(x + 2), broadcast(x + 6), tr, ti);
  yr = yr + tr;
  yi = yi + ti;
  column_product<K>(M, 3, broadcast(x + 3), broadcast(x + 7), tr, ti);
  yr = yr + tr;
  yi = yi + ti;
}

// The same for x held in registers (xr: real parts, xi: imaginary parts).
// Spreading a lane costs a shuffle instead of a load.  It pays for the sum
// of the neighbours, which would otherwise go to memory and back, and for
// the element itself, which is loaded anyway for its damping; the Theta0
// neighbour is broadcast from memory, so that the shuffles do not crowd
// out the arithmetic.
template <int K>
HEOM_INLINE void product(const split_operator& M, vec xr, vec xi, vec& yr, vec& yi) {
  vec tr, ti;
  column_product<K>(M, 0, lane<0>(xr), lane<0>(xi), yr, yi);
  column_product<K>(M, 1, lane<1>(xr), lane<1>(xi), tr, ti);
  yr = yr + tr;
  yi = yi + ti;
  column_product<K>(M, 2, lane<2>(xr), lane<2>(xi), tr, ti);
  yr = yr + tr;
  yi = yi + ti;
  column_product<K>(M, 3, lane<3>(xr), lane<3>(xi), tr, ti);
  yr = yr + tr;
  yi = yi + ti;
}

// Derivative of element e of the state x (split layout, slot -1 at offset 0).
template <int KL, int KT, int KP>
HEOM_INLINE void derivative_of(const kernel_tables& t, const double* x, std::int32_t e, vec& dr,
                               vec& di) {
  const std::int32_t* link = t.links.data() + static_cast<std::int64_t>(e) * t.links_per_element;
  const double* v = x + 8 * static_cast<std::int64_t>(e + 1);

  vec sr = load(x + link[0]);
  vec si = load(x + link[0] + 4);
  const double* weight = t.weights.data() + static_cast<std::int64_t>(e) * t.Jmax;
  for (std::int32_t k = 1; k <= t.Jmax; ++k) {
    const vec w = broadcast(weight + (k - 1));
    const double* down = x + link[2 * k + 1];
    const double* up = x + link[2 * k];
    sr = (w * load(down) + sr) + load(up);
    si = (w * load(down + 4) + si) + load(up + 4);
  }

  // The products in the order their terms enter, so that few values are
  // live at a time.
  vec lr, li;
  const vec vr = load(v), vi = load(v + 4);
  product<KL>(t.L_plus_SIGMA, vr, vi, lr, li);
  const vec decay = broadcast(t.decay.data() + e);
  dr = zero() - lr;
  di = zero() - li;
  dr = dr - vr * decay;
  di = di - vi * decay;
  if (link[1] != 0) {  // a neighbour one lower in n exists
    vec tr, ti;
    product<KT>(t.Theta0, x + link[1], tr, ti);
    const vec n = broadcast(t.level.data() + e);
    dr = dr - tr * n;
    di = di - ti * n;
  }
  vec pr, pi;
  product<KP>(t.PHI, sr, si, pr, pi);
  dr = dr - pr;
  di = di - pi;
}

// How many elements ahead the plan's slots are fetched.
constexpr std::int32_t prefetch_distance = 16;

HEOM_INLINE void prefetch_ahead(const prefetch_plan& plan, const double* source, double* dest,
                                std::int32_t e) {
  const std::int32_t i = e - plan.lo;
  for (std::int32_t r = plan.first[i]; r < plan.first[i + 1]; ++r)
    __builtin_prefetch(source + plan.reads[r], 0, 3);
  if (plan.shared[i]) __builtin_prefetch(dest + 8 * static_cast<std::int64_t>(e + 1), 1, 3);
}

// The derivative kept in k and the trial state d h + y of the first two
// stages.
HEOM_INLINE void keep_and_try(double* k, double* trial, const stage_buffers& b, std::int64_t o,
                              vec dr, vec di, vec h) {
  store(k + o, dr);
  store(k + o + 4, di);
  store(trial + o, dr * h + load(b.y + o));
  store(trial + o + 4, di * h + load(b.y + o + 4));
}

// The Runge-Kutta update of one element's slot o after its derivative d.
template <int W>
HEOM_INLINE void update(const evolution::step_sizes& sizes, const stage_buffers& b, std::int64_t o,
                        vec dr, vec di) {
  if constexpr (W == 1) {
    keep_and_try(b.k1, b.trial_a, b, o, dr, di, broadcast(&sizes.half));
  } else if constexpr (W == 2) {
    keep_and_try(b.k23, b.trial_b, b, o, dr, di, broadcast(&sizes.half));
  } else if constexpr (W == 3) {
    const vec h = broadcast(&sizes.full);
    store(b.trial_a + o, dr * h + load(b.y + o));
    store(b.trial_a + o + 4, di * h + load(b.y + o + 4));
    store(b.k23 + o, load(b.k23 + o) + dr);
    store(b.k23 + o + 4, load(b.k23 + o + 4) + di);
  } else {
    const double two_value = 2.0;
    const vec two = broadcast(&two_value);
    const vec h6 = broadcast(&sizes.sixth);
    store(b.y + o, ((load(b.k1 + o) + dr) + load(b.k23 + o) * two) * h6 + load(b.y + o));
    store(b.y + o + 4,
          ((load(b.k1 + o + 4) + di) + load(b.k23 + o + 4) * two) * h6 + load(b.y + o + 4));
  }
}

// Stage W over the block of `plan`.
template <int KL, int KT, int KP, int W>
void stage_of_block(const kernel_tables& t, const prefetch_plan& plan, const stage_buffers& b) {
  const double* source = W == 1 ? b.y : (W == 3 ? b.trial_b : b.trial_a);
  double* dest = W == 1 ? b.trial_a : (W == 2 ? b.trial_b : (W == 3 ? b.trial_a : b.y));
  const std::int32_t lo = plan.lo, hi = plan.hi;
  for (std::int32_t e = lo; e < hi && e < lo + prefetch_distance; ++e)
    prefetch_ahead(plan, source, dest, e);
  for (std::int32_t e = lo; e < hi; ++e) {
    if (e + prefetch_distance < hi) prefetch_ahead(plan, source, dest, e + prefetch_distance);
    vec dr, di;
    derivative_of<KL, KT, KP>(t, source, e, dr, di);
    update<W>(t.h, b, 8 * static_cast<std::int64_t>(e + 1), dr, di);
  }
}

template <int KL, int KT, int KP>
void stage(const kernel_tables& t, int which, const prefetch_plan& plan, const stage_buffers& b) {
  switch (which) {
    case 1: stage_of_block<KL, KT, KP, 1>(t, plan, b); break;
    case 2: stage_of_block<KL, KT, KP, 2>(t, plan, b); break;
    case 3: stage_of_block<KL, KT, KP, 3>(t, plan, b); break;
    default: stage_of_block<KL, KT, KP, 4>(t, plan, b); break;
  }
}

template <int KL, int KT, int KP>
void derivative(const kernel_tables& t, std::int32_t lo, std::int32_t hi, const double* x,
                double* out) {
  for (std::int32_t e = lo; e < hi; ++e) {
    vec dr, di;
    derivative_of<KL, KT, KP>(t, x, e, dr, di);
    const std::int64_t o = 8 * static_cast<std::int64_t>(e + 1);
    store(out + o, dr);
    store(out + o + 4, di);
  }
}

// make.template operator()<KL, KT, KP>() for the kinds KL, KT, KP (real,
// imaginary or complex) that the tables' operators L + SIGMA, Theta0 and
// PHI have: the one place that turns the kinds into template arguments.
template <int KL, int KT, class Make>
auto with_pi_kind(int kp, Make&& make) {
  switch (kp) {
    case real_operator: return make.template operator()<KL, KT, real_operator>();
    case imaginary_operator: return make.template operator()<KL, KT, imaginary_operator>();
    default: return make.template operator()<KL, KT, complex_operator>();
  }
}
template <int KL, class Make>
auto with_theta_kind(int kt, int kp, Make&& make) {
  switch (kt) {
    case real_operator: return with_pi_kind<KL, real_operator>(kp, make);
    case imaginary_operator: return with_pi_kind<KL, imaginary_operator>(kp, make);
    default: return with_pi_kind<KL, complex_operator>(kp, make);
  }
}
template <class Make>
auto with_operator_kinds(const kernel_tables& t, Make&& make) {
  const int kp = t.PHI.kind, kt = t.Theta0.kind;
  switch (t.L_plus_SIGMA.kind) {
    case real_operator: return with_theta_kind<real_operator>(kt, kp, make);
    case imaginary_operator: return with_theta_kind<imaginary_operator>(kt, kp, make);
    default: return with_theta_kind<complex_operator>(kt, kp, make);
  }
}

// The instantiation for the operator kinds of the tables.
inline kernel pick(const kernel_tables& t, const char* name) {
  return with_operator_kinds(t, [name]<int KL, int KT, int KP>() {
    return kernel{name, &stage<KL, KT, KP>, &derivative<KL, KT, KP>};
  });
}

}  // namespace fastengine::HEOM_KERNEL_NAMESPACE
