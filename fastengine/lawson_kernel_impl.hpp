// Body of the Lawson stage kernel, compiled once per instruction set after
// rk4_kernel_impl.hpp (whose vector type and element derivative it uses):
// the including file defines HEOM_KERNEL_NAMESPACE and, for the AVX2 build,
// HEOM_KERNEL_AVX2.
//
// One vector holds one part (real or imaginary) of an element's four
// components, and every lane goes through the scalar operations of
// evolution::lawson_dp54 for its component in their order:
//   remove_damping:  k_r = d_r + (D_r y_r - D_i y_i),  k_i = d_i + (D_r y_i + D_i y_r)
//   a product term:  acc + s (f k) as  acc_r + s (f_r k_r - f_i k_i),  acc_i + s (f_r k_i + f_i k_r),
//                    or, for a real factor (f_i exactly 0),  acc + s (f_r k)  in both parts
//   a plain term:    acc + s k
// so that the branches on the factors and the step's coefficients are the
// plain form's too.
#include <cstdint>

#include "evolution/lawson_dp54.hpp"
#include "fastengine/lawson_kernel.hpp"
#include "fastengine/rk4_kernel_impl.hpp"

namespace fastengine::HEOM_KERNEL_NAMESPACE {

namespace ld = evolution::lawson_dp54;

// The four components of one element: real parts, imaginary parts.
struct parts {
  vec re, im;
};
HEOM_INLINE parts load_parts(const double* p) { return {load(p), load(p + 4)}; }
HEOM_INLINE void store_parts(double* p, parts a) {
  store(p, a.re);
  store(p + 4, a.im);
}

// The element in the state's layout: re, im of each component in turn.
HEOM_INLINE void store_interleaved(double* p, parts a) {
#if defined(HEOM_KERNEL_AVX2)
  const __m256d low = _mm256_unpacklo_pd(a.re.v, a.im.v);   // r0 i0 r2 i2
  const __m256d high = _mm256_unpackhi_pd(a.re.v, a.im.v);  // r1 i1 r3 i3
  _mm256_store_pd(p, _mm256_permute2f128_pd(low, high, 0x20));
  _mm256_store_pd(p + 4, _mm256_permute2f128_pd(low, high, 0x31));
#else
  for (int q = 0; q < 4; ++q) {
    p[2 * q] = a.re.v[q];
    p[2 * q + 1] = a.im.v[q];
  }
#endif
}

// acc + scale (f k), f the complex factor at f[0], f[1].
HEOM_INLINE parts add_product(parts acc, const double* f, parts k, vec scale) {
  const vec fr = broadcast(f);
  if (f[1] == 0.0) return {acc.re + scale * (fr * k.re), acc.im + scale * (fr * k.im)};
  const vec fi = broadcast(f + 1);
  const vec pr = fr * k.re - fi * k.im;
  const vec pi = fr * k.im + fi * k.re;
  return {acc.re + scale * pr, acc.im + scale * pi};
}

HEOM_INLINE parts add_plain(parts acc, parts k, vec scale) {
  return {acc.re + scale * k.re, acc.im + scale * k.im};
}

// K_j of slot o, the newest (j == newest_index) from registers.
HEOM_INLINE parts stage_value(const lawson_buffers& b, int j, std::int64_t o, int newest_index,
                              parts newest) {
  return j == newest_index ? newest : load_parts(b.K[j] + o);
}

// Y_I of the element at slot o with factors F (lawson_dp54::stage_state);
// K_(I-1) is `newest`.
template <int I>
HEOM_INLINE parts stage_state(const ld::step_coefficients& c, const double* F,
                              const lawson_buffers& b, std::int64_t o, parts newest) {
  constexpr int fx = ld::fraction_table[I][1];
  const parts x = load_parts(b.x + o);
  parts y;
  if constexpr (fx < 0) {
    y = x;
  } else {
    const vec fr = broadcast(F + 2 * fx);
    const vec fi = broadcast(F + 2 * fx + 1);
    y = {fr * x.re - fi * x.im, fr * x.im + fi * x.re};
  }
  y = add_product(y, F + ld::weight_offset + 2 * (I - 2), stage_value(b, 1, o, I - 1, newest),
                  broadcast(&c.h));
  for (int j = 2; j < I; ++j) {
    const double* scale = &c.ha[I][j];
    if (*scale == 0) continue;
    const int fj = ld::fraction_table[I][j];
    const parts k = stage_value(b, j, o, I - 1, newest);
    y = fj < 0 ? add_plain(y, k, broadcast(scale)) : add_product(y, F + 2 * fj, k, broadcast(scale));
  }
  return y;
}

// The error estimate of the element at slot o (lawson_dp54::element_error);
// K_7 is `newest`.
HEOM_INLINE parts element_error(const ld::step_coefficients& c, const double* F,
                                const lawson_buffers& b, std::int64_t o, parts newest) {
  constexpr int last = ld::stages;
  parts err = {zero(), zero()};
  err = add_product(err, F + ld::error_offset, load_parts(b.K[1] + o), broadcast(&c.h));
  for (int j = 2; j <= last; ++j) {
    const double* scale = &c.he[j];
    if (*scale == 0) continue;
    const int fj = ld::fraction_table[last][j];
    const parts k = stage_value(b, j, o, last, newest);
    err = fj < 0 ? add_plain(err, k, broadcast(scale)) : add_product(err, F + 2 * fj, k, broadcast(scale));
  }
  return err;
}

// N of element e of the split state y: its full derivative with the damping
// added back (lawson_dp54::remove_damping).
template <int KL, int KT, int KP>
HEOM_INLINE parts coupling_of(const kernel_tables& t, const lawson_elements& d, const double* y,
                              std::int32_t e) {
  vec dr, di;
  derivative_of<KL, KT, KP>(t, y, e, dr, di);
  const parts v = load_parts(y + 8 * static_cast<std::int64_t>(e + 1));
  const vec Dr = broadcast(d.damping + 2 * static_cast<std::int64_t>(e));
  const vec Di = broadcast(d.damping + 2 * static_cast<std::int64_t>(e) + 1);
  return {dr + (Dr * v.re - Di * v.im), di + (Dr * v.im + Di * v.re)};
}

HEOM_INLINE const double* factors_of(const lawson_elements& d, std::int32_t e) {
  return d.factors + ld::factors_per_group * static_cast<std::int64_t>(d.group[e]);
}

template <int KL, int KT, int KP>
void load_values(const kernel_tables& t, const lawson_elements& d, std::int32_t lo,
                 std::int32_t hi, const lawson_buffers& b, lawson_magnitude& state,
                 lawson_magnitude& values) {
  for (std::int32_t e = lo; e < hi; ++e) {
    const std::int64_t o = 8 * static_cast<std::int64_t>(e + 1);
    const parts k = coupling_of<KL, KT, KP>(t, d, b.x, e);
    store_parts(b.K[1] + o, k);
    state.add(b.x + o, 8);
    values.add(b.K[1] + o, 8);
  }
}

inline void first_stage(const lawson_elements& d, const ld::step_coefficients& c, std::int32_t lo,
                        std::int32_t hi, const lawson_buffers& b) {
  for (std::int32_t e = lo; e < hi; ++e) {
    const std::int64_t o = 8 * static_cast<std::int64_t>(e + 1);
    store_parts(b.y[0] + o, stage_state<2>(c, factors_of(d, e), b, o, load_parts(b.K[1] + o)));
  }
}

template <int KL, int KT, int KP, int I>
void stage_of(const kernel_tables& t, const lawson_elements& d, const ld::step_coefficients& c,
              std::int32_t lo, std::int32_t hi, const lawson_buffers& b, lawson_magnitude& state,
              lawson_magnitude& error) {
  const double* y = b.y[I % 2];
  double* next = b.y[(I + 1) % 2];
  double* values = b.K[I];
  for (std::int32_t e = lo; e < hi; ++e) {
    const std::int64_t o = 8 * static_cast<std::int64_t>(e + 1);
    const parts k = coupling_of<KL, KT, KP>(t, d, y, e);
    store_parts(values + o, k);
    if constexpr (I < ld::stages) {
      const parts z = stage_state<I + 1>(c, factors_of(d, e), b, o, k);
      store_parts(next + o, z);
      if constexpr (I + 1 == ld::stages) {
        store_interleaved(b.new_state + o, z);
        state.add(b.new_state + o, 8);
      }
    } else {
      alignas(32) double err[8];
      store_parts(err, element_error(c, factors_of(d, e), b, o, k));
      error.add(err, 8);
      if (e == 0) store_parts(b.first_error, load_parts(err));
    }
  }
}

template <int KL, int KT, int KP>
void stage_any(const kernel_tables& t, const lawson_elements& d, const ld::step_coefficients& c,
               int i, std::int32_t lo, std::int32_t hi, const lawson_buffers& b,
               lawson_magnitude& state, lawson_magnitude& error) {
  switch (i) {
    case 2: stage_of<KL, KT, KP, 2>(t, d, c, lo, hi, b, state, error); break;
    case 3: stage_of<KL, KT, KP, 3>(t, d, c, lo, hi, b, state, error); break;
    case 4: stage_of<KL, KT, KP, 4>(t, d, c, lo, hi, b, state, error); break;
    case 5: stage_of<KL, KT, KP, 5>(t, d, c, lo, hi, b, state, error); break;
    case 6: stage_of<KL, KT, KP, 6>(t, d, c, lo, hi, b, state, error); break;
    default: stage_of<KL, KT, KP, 7>(t, d, c, lo, hi, b, state, error); break;
  }
}

// The instantiation for the operator kinds of the tables.
inline lawson_kernel lawson_pick(const kernel_tables& t, const char* name) {
  return with_operator_kinds(t, [name]<int KL, int KT, int KP>() {
    return lawson_kernel{name, &load_values<KL, KT, KP>, &first_stage, &stage_any<KL, KT, KP>};
  });
}

}  // namespace fastengine::HEOM_KERNEL_NAMESPACE
