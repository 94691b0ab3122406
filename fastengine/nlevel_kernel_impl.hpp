// Body of the N-level element kernel, compiled once per instruction set:
// the including file defines HEOM_KERNEL_NAMESPACE (and is compiled with
// -mavx2 -mno-fma for the AVX2 build).  The vectors are GCC's vector type of
// four doubles, which the compiler lowers to the instruction set at hand;
// every operation on them is the IEEE operation of each lane, in the
// written order (no contraction into fused multiply-add is allowed).
#include <algorithm>
#include <cstring>

#include "fastengine/nlevel_kernel.hpp"

// The vector type is used only inside this translation unit, never across
// a call between builds, so the note on its calling convention is moot.
#pragma GCC diagnostic ignored "-Wpsabi"

namespace fastengine::HEOM_KERNEL_NAMESPACE {

namespace {

typedef double v4 __attribute__((vector_size(32)));

#define HEOM_NL_INLINE inline __attribute__((always_inline))

HEOM_NL_INLINE v4 ld(const double* p) {
  v4 r;
  std::memcpy(&r, p, sizeof r);
  return r;
}
HEOM_NL_INLINE void st(double* p, v4 v) { std::memcpy(p, &v, sizeof v); }
HEOM_NL_INLINE v4 bc(double x) { return v4{x, x, x, x}; }

// A matrix in the packed layout: real parts at re + i P + j, imaginary
// parts at im + i P + j.
struct view {
  const double* re;
  const double* im;
};
struct out_view {
  double* re;
  double* im;
};

// The product A B, out(i, j) = sum_m A(i, m) B(m, j) summed upwards in m
// from zero, each term the complex product (Ar Br - Ai Bi, Ar Bi + Ai Br).
// A real (ar) or B real (br) leaves out the products by their zero
// imaginary parts.  VT: vectors per row when known (0: t.vectors).
template <int VT>
HEOM_NL_INLINE void multiply(const nlevel_tables& t, view A, bool ar, view B, bool br, out_view out) {
  const std::int32_t N = t.levels, P = t.stride;
  const std::int32_t V = VT > 0 ? VT : t.vectors;
  constexpr int VC = VT > 0 ? VT : 8;
  for (std::int32_t v0 = 0; v0 < V; v0 += VC) {
    const std::int32_t vn = std::min<std::int32_t>(VC, V - v0);
    for (std::int32_t i = 0; i < N; ++i) {
      v4 sr[VC], si[VC];
      for (int v = 0; v < VC; ++v) sr[v] = si[v] = bc(0.0);
      for (std::int32_t m = 0; m < N; ++m) {
        const v4 a_r = bc(A.re[i * P + m]), a_i = bc(A.im[i * P + m]);
        const double* b_r = B.re + m * P + 4 * v0;
        const double* b_i = B.im + m * P + 4 * v0;
        for (int v = 0; v < vn; ++v) {
          const v4 x = ld(b_r + 4 * v), y = ld(b_i + 4 * v);
          if (ar) {
            sr[v] = sr[v] + a_r * x;
            si[v] = si[v] + a_r * y;
          } else if (br) {
            sr[v] = sr[v] + a_r * x;
            si[v] = si[v] + a_i * x;
          } else {
            sr[v] = sr[v] + (a_r * x - a_i * y);
            si[v] = si[v] + (a_r * y + a_i * x);
          }
        }
      }
      for (int v = 0; v < vn; ++v) {
        st(out.re + i * P + 4 * (v0 + v), sr[v]);
        st(out.im + i * P + 4 * (v0 + v), si[v]);
      }
    }
  }
}

// d = -i [H, x]: per row, H x and x H summed in registers, their
// difference C, and -i C = (Im C, -Re C).  REAL: H's imaginary part is zero.
template <int VT, bool REAL>
HEOM_NL_INLINE void hamiltonian_rows(const nlevel_tables& t, view x, out_view d) {
  const std::int32_t N = t.levels, P = t.stride;
  const std::int32_t V = VT > 0 ? VT : t.vectors;
  constexpr int VC = VT > 0 ? VT : 8;
  const double* hr = t.h_re.data();
  const double* hi = t.h_im.data();
  for (std::int32_t v0 = 0; v0 < V; v0 += VC) {
    const std::int32_t vn = std::min<std::int32_t>(VC, V - v0);
    for (std::int32_t i = 0; i < N; ++i) {
      v4 ar[VC], ai[VC], br[VC], bi[VC];
      for (int v = 0; v < VC; ++v) ar[v] = ai[v] = br[v] = bi[v] = bc(0.0);
      for (std::int32_t m = 0; m < N; ++m) {
        const v4 h_r = bc(hr[i * P + m]);
        const v4 x_r = bc(x.re[i * P + m]), x_i = bc(x.im[i * P + m]);
        const double* xr_row = x.re + m * P + 4 * v0;
        const double* xi_row = x.im + m * P + 4 * v0;
        const double* hr_row = hr + m * P + 4 * v0;
        for (int v = 0; v < vn; ++v) {
          const v4 Xr = ld(xr_row + 4 * v), Xi = ld(xi_row + 4 * v);
          const v4 Hr = ld(hr_row + 4 * v);
          if constexpr (REAL) {
            // (H x)(i, j) += H(i, m) x(m, j); (x H)(i, j) += x(i, m) H(m, j)
            ar[v] = ar[v] + h_r * Xr;
            ai[v] = ai[v] + h_r * Xi;
            br[v] = br[v] + x_r * Hr;
            bi[v] = bi[v] + x_i * Hr;
          } else {
            const v4 h_i = bc(hi[i * P + m]);
            const v4 Hi = ld(hi + m * P + 4 * v0 + 4 * v);
            ar[v] = ar[v] + (h_r * Xr - h_i * Xi);
            ai[v] = ai[v] + (h_r * Xi + h_i * Xr);
            br[v] = br[v] + (x_r * Hr - x_i * Hi);
            bi[v] = bi[v] + (x_r * Hi + x_i * Hr);
          }
        }
      }
      for (int v = 0; v < vn; ++v) {
        const v4 cr = ar[v] - br[v], ci = ai[v] - bi[v];
        st(d.re + i * P + 4 * (v0 + v), ci);
        st(d.im + i * P + 4 * (v0 + v), -cr);
      }
    }
  }
}

template <int VT>
HEOM_NL_INLINE void hamiltonian_part(const nlevel_tables& t, view x, out_view d) {
  if (t.hamiltonian_real)
    hamiltonian_rows<VT, true>(t, x, d);
  else
    hamiltonian_rows<VT, false>(t, x, d);
}

// 1 in the columns j != m, 0 in column m, of a row (vector v of it).
HEOM_NL_INLINE v4 off_site_mask(const nlevel_tables& t, std::int32_t m, std::int32_t v) {
  return ld(t.off_site.data() + static_cast<std::size_t>(m) * static_cast<std::size_t>(t.stride) + 4 * v);
}

// Rows 4v .. 4v+3 of column m (zero beyond row N - 1).
HEOM_NL_INLINE v4 column(const double* a, std::int32_t m, std::int32_t v, std::int32_t N, std::int32_t P) {
  v4 c = bc(0.0);
  for (int l = 0; l < 4; ++l)
    if (4 * v + l < N) c[l] = a[(4 * v + l) * P + m];
  return c;
}

// The reference's d + n (-i) (c [Q, L] + w {Q, L}) at one entry, from the
// entry of [Q, L] (cq) and of {Q, L} (aq).
struct term_factors {
  double c_re, c_im, w_re, w_im, n;
};
template <class T>
HEOM_NL_INLINE void add_down(const term_factors& f, T cq_r, T cq_i, T aq_r, T aq_i, T& d_r, T& d_i) {
  const T in_r = (f.c_re * cq_r - f.c_im * cq_i) + (f.w_re * aq_r - f.w_im * aq_i);
  const T in_i = (f.c_re * cq_i + f.c_im * cq_r) + (f.w_re * aq_i + f.w_im * aq_r);
  d_r = d_r + f.n * in_i;
  d_i = d_i - f.n * in_r;
}

template <int VT>
struct element_kernel {
  // The derivative of element e of x into d.
  static void derivative(const nlevel_tables& t, const double* x_all, std::int32_t e, double* d, double* scratch) {
    const std::int32_t N = t.levels, P = t.stride;
    const std::int32_t V = VT > 0 ? VT : t.vectors;
    const std::int64_t NP = static_cast<std::int64_t>(N) * P;
    const std::size_t E = t.element_doubles;
    const auto element = [&](std::int32_t k) { return x_all + static_cast<std::size_t>(k) * E; };
    const double* xe = element(e);
    const view x{xe, xe + NP};
    const out_view dv{d, d + NP};
    // Working matrices of the dense couplings.
    const out_view s1{scratch, scratch + NP}, s2{scratch + 2 * NP, scratch + 3 * NP};
    const out_view s3{scratch + 4 * NP, scratch + 5 * NP}, s4{scratch + 6 * NP, scratch + 7 * NP};
    const auto as_view = [](out_view o) { return view{o.re, o.im}; };

    // -i [H, rho_e]
    hamiltonian_part<VT>(t, x, dv);

    // - delta_b [Q_b, [Q_b, rho_e]], bath by bath
    for (const nlevel_bath_table& b : t.baths) {
      if (b.correction == 0.0) continue;
      const double delta = b.correction;
      if (b.kind == coupling_kind::projector) {
        // [P, [P, rho]] is rho on row m and column m but for (m, m), zero elsewhere.
        const std::int32_t m = b.site;
        for (std::int32_t v = 0; v < V; ++v) {
          const v4 k = off_site_mask(t, m, v);
          const std::int64_t q = m * P + 4 * v;
          st(dv.re + q, ld(dv.re + q) - (bc(delta) * ld(x.re + q)) * k);
          st(dv.im + q, ld(dv.im + q) - (bc(delta) * ld(x.im + q)) * k);
        }
        for (std::int32_t i = 0; i < N; ++i) {
          if (i == m) continue;
          const std::int64_t q = i * P + m;
          dv.re[q] = dv.re[q] - delta * x.re[q];
          dv.im[q] = dv.im[q] - delta * x.im[q];
        }
      } else if (b.kind == coupling_kind::diagonal) {
        const double* q = b.re.data();
        for (std::int32_t i = 0; i < N; ++i) {
          const v4 qi = bc(q[i]);
          for (std::int32_t v = 0; v < V; ++v) {
            const std::int64_t o = i * P + 4 * v;
            const v4 qj = ld(q + 4 * v);
            const v4 xr = ld(x.re + o), xi = ld(x.im + o);
            const v4 Xr = qi * xr - xr * qj, Xi = qi * xi - xi * qj;
            const v4 Yr = qi * Xr - Xr * qj, Yi = qi * Xi - Xi * qj;
            st(dv.re + o, ld(dv.re + o) - bc(delta) * Yr);
            st(dv.im + o, ld(dv.im + o) - bc(delta) * Yi);
          }
        }
      } else {
        const view Q{b.re.data(), b.im.data()};
        multiply<VT>(t, Q, b.real, x, false, s1);
        multiply<VT>(t, x, false, Q, b.real, s2);
        for (std::int64_t q = 0; q < NP; q += 4) {
          st(s1.re + q, ld(s1.re + q) - ld(s2.re + q));
          st(s1.im + q, ld(s1.im + q) - ld(s2.im + q));
        }
        multiply<VT>(t, Q, b.real, as_view(s1), false, s2);
        multiply<VT>(t, as_view(s1), false, Q, b.real, s3);
        for (std::int64_t q = 0; q < NP; q += 4) {
          st(dv.re + q, ld(dv.re + q) - bc(delta) * (ld(s2.re + q) - ld(s3.re + q)));
          st(dv.im + q, ld(dv.im + q) - bc(delta) * (ld(s2.im + q) - ld(s3.im + q)));
        }
      }
    }

    // - (sum_k n_k nu_k) rho_e
    {
      const v4 gr = bc(t.damping_re[static_cast<std::size_t>(e)]), gi = bc(t.damping_im[static_cast<std::size_t>(e)]);
      for (std::int64_t q = 0; q < NP; q += 4) {
        const v4 xr = ld(x.re + q), xi = ld(x.im + q);
        st(dv.re + q, ld(dv.re + q) - (gr * xr - gi * xi));
        st(dv.im + q, ld(dv.im + q) - (gr * xi + gi * xr));
      }
    }

    // + n_k (-i) (c_k [Q, rho_(e-1_k)] + w_k {Q, rho_(e-1_k)}), term by term
    const auto ue = static_cast<std::size_t>(e);
    const std::int64_t d0 = t.down_first[ue], d1 = t.down_first[ue + 1];
    for (std::int64_t l = d0; l < d1; ++l) {
      const nlevel_term_table& term = t.terms[static_cast<std::size_t>(t.down_term[static_cast<std::size_t>(l)])];
      const nlevel_bath_table& b = t.baths[static_cast<std::size_t>(term.bath)];
      const term_factors f{term.c_re, term.c_im, term.w_re, term.w_im, t.down_level[static_cast<std::size_t>(l)]};
      const double* le = element(t.down_element[static_cast<std::size_t>(l)]);
      const view L{le, le + NP};
      if (b.kind == coupling_kind::projector) {
        const std::int32_t m = b.site;
        // A term with real c and imaginary w (every Drude and Pade term)
        // leaves out the products by their zero parts.
        const bool lean = term.lean;
        // Row m but (m, m): [P, L] = {P, L} = L.
        const v4 cr = bc(f.c_re), ci = bc(f.c_im), wr = bc(f.w_re), wi = bc(f.w_im), n = bc(f.n);
        for (std::int32_t v = 0; v < V; ++v) {
          const std::int64_t q = m * P + 4 * v;
          const v4 k = off_site_mask(t, m, v);
          const v4 lr = ld(L.re + q), li = ld(L.im + q);
          v4 in_r, in_i;
          if (lean) {
            in_r = cr * lr - wi * li;
            in_i = cr * li + wi * lr;
          } else {
            in_r = (cr * lr - ci * li) + (wr * lr - wi * li);
            in_i = (cr * li + ci * lr) + (wr * li + wi * lr);
          }
          st(dv.re + q, ld(dv.re + q) + (n * in_i) * k);
          st(dv.im + q, ld(dv.im + q) - (n * in_r) * k);
        }
        // Column m but (m, m): [P, L] = -L, {P, L} = L, formed four rows
        // at a time and added entry by entry; at (m, m): 0 and 2 L.
        for (std::int32_t v = 0; v < V; ++v) {
          const v4 lr = column(L.re, m, v, N, P), li = column(L.im, m, v, N, P);
          const v4 cq_r = -lr, cq_i = -li;
          v4 in_r, in_i;
          if (lean) {
            in_r = cr * cq_r - wi * li;
            in_i = cr * cq_i + wi * lr;
          } else {
            in_r = (cr * cq_r - ci * cq_i) + (wr * lr - wi * li);
            in_i = (cr * cq_i + ci * cq_r) + (wr * li + wi * lr);
          }
          const v4 add_r = n * in_i, sub_i = n * in_r;
          for (int lane = 0; lane < 4; ++lane) {
            const std::int32_t i = 4 * v + lane;
            if (i >= N) break;
            if (i == m) continue;
            const std::int64_t q = i * P + m;
            dv.re[q] = dv.re[q] + add_r[lane];
            dv.im[q] = dv.im[q] - sub_i[lane];
          }
        }
        {
          const std::int64_t q = m * P + m;
          const double lr = L.re[q], li = L.im[q];
          add_down(f, 0.0, 0.0, lr + lr, li + li, dv.re[q], dv.im[q]);
        }
      } else if (b.kind == coupling_kind::diagonal) {
        const double* q = b.re.data();
        const v4 cr = bc(f.c_re), ci = bc(f.c_im), wr = bc(f.w_re), wi = bc(f.w_im), n = bc(f.n);
        for (std::int32_t i = 0; i < N; ++i) {
          const v4 qi = bc(q[i]);
          for (std::int32_t v = 0; v < V; ++v) {
            const std::int64_t o = i * P + 4 * v;
            const v4 qj = ld(q + 4 * v);
            const v4 lr = ld(L.re + o), li = ld(L.im + o);
            const v4 cq_r = qi * lr - lr * qj, cq_i = qi * li - li * qj;
            const v4 aq_r = qi * lr + lr * qj, aq_i = qi * li + li * qj;
            const v4 in_r = (cr * cq_r - ci * cq_i) + (wr * aq_r - wi * aq_i);
            const v4 in_i = (cr * cq_i + ci * cq_r) + (wr * aq_i + wi * aq_r);
            st(dv.re + o, ld(dv.re + o) + n * in_i);
            st(dv.im + o, ld(dv.im + o) - n * in_r);
          }
        }
      } else {
        const view Q{b.re.data(), b.im.data()};
        multiply<VT>(t, Q, b.real, L, false, s1);
        multiply<VT>(t, L, false, Q, b.real, s2);
        const v4 cr = bc(f.c_re), ci = bc(f.c_im), wr = bc(f.w_re), wi = bc(f.w_im), n = bc(f.n);
        for (std::int64_t o = 0; o < NP; o += 4) {
          const v4 ar = ld(s1.re + o), ai = ld(s1.im + o), br = ld(s2.re + o), bi = ld(s2.im + o);
          const v4 cq_r = ar - br, cq_i = ai - bi, aq_r = ar + br, aq_i = ai + bi;
          const v4 in_r = (cr * cq_r - ci * cq_i) + (wr * aq_r - wi * aq_i);
          const v4 in_i = (cr * cq_i + ci * cq_r) + (wr * aq_i + wi * aq_r);
          st(dv.re + o, ld(dv.re + o) + n * in_i);
          st(dv.im + o, ld(dv.im + o) - n * in_r);
        }
      }
    }

    // + (-i) [Q_b, sum_{k of b} rho_(e+1_k)], bath by bath
    const std::int64_t u0 = t.up_first[ue], u1 = t.up_first[ue + 1];
    for (std::int64_t l = u0; l < u1;) {
      const std::int32_t bath = t.up_bath[static_cast<std::size_t>(l)];
      std::int64_t l_end = l;
      while (l_end < u1 && t.up_bath[static_cast<std::size_t>(l_end)] == bath) ++l_end;
      const nlevel_bath_table& b = t.baths[static_cast<std::size_t>(bath)];
      if (b.kind == coupling_kind::projector) {
        const std::int32_t m = b.site;
        // Row m but (m, m): [P, U] = U; column m but (m, m): -U; (m, m): 0.
        for (std::int32_t v = 0; v < V; ++v) {
          const std::int64_t q = m * P + 4 * v;
          v4 ur = bc(0.0), ui = bc(0.0);
          for (std::int64_t s = l; s < l_end; ++s) {
            const double* pe = element(t.up_element[static_cast<std::size_t>(s)]);
            ur = ur + ld(pe + q);
            ui = ui + ld(pe + NP + q);
          }
          const v4 k = off_site_mask(t, m, v);
          st(dv.re + q, ld(dv.re + q) + ui * k);
          st(dv.im + q, ld(dv.im + q) - ur * k);
        }
        for (std::int32_t v = 0; v < V; ++v) {
          v4 ur = bc(0.0), ui = bc(0.0);
          for (std::int64_t s = l; s < l_end; ++s) {
            const double* pe = element(t.up_element[static_cast<std::size_t>(s)]);
            ur = ur + column(pe, m, v, N, P);
            ui = ui + column(pe + NP, m, v, N, P);
          }
          for (int lane = 0; lane < 4; ++lane) {
            const std::int32_t i = 4 * v + lane;
            if (i >= N) break;
            if (i == m) continue;
            const std::int64_t q = i * P + m;
            dv.re[q] = dv.re[q] - ui[lane];
            dv.im[q] = dv.im[q] + ur[lane];
          }
        }
      } else {
        // U into s1, in term order from zero.
        for (std::int64_t o = 0; o < NP; o += 4) {
          v4 ur = bc(0.0), ui = bc(0.0);
          for (std::int64_t s = l; s < l_end; ++s) {
            const double* pe = element(t.up_element[static_cast<std::size_t>(s)]);
            ur = ur + ld(pe + o);
            ui = ui + ld(pe + NP + o);
          }
          st(s1.re + o, ur);
          st(s1.im + o, ui);
        }
        if (b.kind == coupling_kind::diagonal) {
          const double* q = b.re.data();
          for (std::int32_t i = 0; i < N; ++i) {
            const v4 qi = bc(q[i]);
            for (std::int32_t v = 0; v < V; ++v) {
              const std::int64_t o = i * P + 4 * v;
              const v4 qj = ld(q + 4 * v);
              const v4 ur = ld(s1.re + o), ui = ld(s1.im + o);
              const v4 cr = qi * ur - ur * qj, ci = qi * ui - ui * qj;
              st(dv.re + o, ld(dv.re + o) + ci);
              st(dv.im + o, ld(dv.im + o) - cr);
            }
          }
        } else {
          const view Q{b.re.data(), b.im.data()};
          multiply<VT>(t, Q, b.real, as_view(s1), false, s2);
          multiply<VT>(t, as_view(s1), false, Q, b.real, s3);
          for (std::int64_t o = 0; o < NP; o += 4) {
            const v4 cr = ld(s2.re + o) - ld(s3.re + o), ci = ld(s2.im + o) - ld(s3.im + o);
            st(dv.re + o, ld(dv.re + o) + ci);
            st(dv.im + o, ld(dv.im + o) - cr);
          }
        }
      }
      l = l_end;
    }
    (void)s4;
  }

  template <int STAGE>
  static void stage_of(const nlevel_tables& t, std::int32_t lo, std::int32_t hi, const nlevel_buffers& b, double* d,
                       double* scratch) {
    const std::size_t E = t.element_doubles;
    const double* source = STAGE == 1 ? b.y : STAGE == 2 ? b.trial_a : STAGE == 3 ? b.trial_b : b.trial_a;
    const v4 half = bc(t.h.half), full = bc(t.h.full), sixth = bc(t.h.sixth), two = bc(2.0);
    for (std::int32_t e = lo; e < hi; ++e) {
      derivative(t, source, e, d, scratch);
      const std::size_t o = static_cast<std::size_t>(e) * E;
      double* y = b.y + o;
      for (std::size_t q = 0; q < E; q += 4) {
        const v4 k = ld(d + q), yq = ld(y + q);
        if constexpr (STAGE == 1) {  // k1 = f(y), trial_a = k1 h/2 + y
          st(b.k1 + o + q, k);
          st(b.trial_a + o + q, k * half + yq);
        } else if constexpr (STAGE == 2) {  // k2 = f(trial_a), trial_b = k2 h/2 + y
          st(b.k23 + o + q, k);
          st(b.trial_b + o + q, k * half + yq);
        } else if constexpr (STAGE == 3) {  // k3 = f(trial_b), trial_a = k3 h + y, k23 = k2 + k3
          st(b.trial_a + o + q, k * full + yq);
          st(b.k23 + o + q, ld(b.k23 + o + q) + k);
        } else {  // k4 = f(trial_a), y = ((k1 + k4) + k23 2) h/6 + y
          st(y + q, ((ld(b.k1 + o + q) + k) + ld(b.k23 + o + q) * two) * sixth + yq);
        }
      }
    }
  }

  static void stage(const nlevel_tables& t, int stage, std::int32_t lo, std::int32_t hi, const nlevel_buffers& b,
                    double* d, double* scratch) {
    switch (stage) {
      case 1:
        return stage_of<1>(t, lo, hi, b, d, scratch);
      case 2:
        return stage_of<2>(t, lo, hi, b, d, scratch);
      case 3:
        return stage_of<3>(t, lo, hi, b, d, scratch);
      default:
        return stage_of<4>(t, lo, hi, b, d, scratch);
    }
  }
};

}  // namespace

nlevel_kernel pick_nlevel_kernel(const nlevel_tables& t, const char* name) {
  switch (t.vectors) {
    case 1:
      return {name, &element_kernel<1>::derivative, &element_kernel<1>::stage};
    case 2:
      return {name, &element_kernel<2>::derivative, &element_kernel<2>::stage};
    case 3:
      return {name, &element_kernel<3>::derivative, &element_kernel<3>::stage};
    case 4:
      return {name, &element_kernel<4>::derivative, &element_kernel<4>::stage};
    default:
      return {name, &element_kernel<0>::derivative, &element_kernel<0>::stage};
  }
}

}  // namespace fastengine::HEOM_KERNEL_NAMESPACE
