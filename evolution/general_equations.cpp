/*
 * Turns the bath description into constant 4x4 superoperators once, in the constructor, and
 * afterwards only combines them with the table's indices and links. The operators are kept in two
 * forms: derivative() applies the packed ones to the slots of an element and its neighbours, while
 * blocks() hands out the unpacked ones. Terms are numbered by k through the baths in order, so
 * first_term_, folded_ and the down operators must keep the order of table_.terms.
 */
#include "evolution/general_equations.hpp"

namespace evolution {

namespace {

using model::complex;

model::superoperator combine(const model::superoperator& A, complex a, const model::superoperator& B, complex b) {
  model::superoperator S;
  for (std::size_t q = 0; q < S.m.size(); ++q) S.m[q] = a * A.m[q] + b * B.m[q];
  return S;
}

model::superoperator product(const model::superoperator& F, const model::superoperator& G) {
  model::superoperator P;
  for (int c = 1; c <= 4; ++c)
    for (int r = 1; r <= 4; ++r) {
      complex s = 0.0;
      for (int m = 1; m <= 4; ++m) s += F(r, m) * G(m, c);
      P(r, c) = s;
    }
  return P;
}

}  // namespace

packed_superoperator pack(const model::superoperator& S) {
  packed_superoperator p{};
  for (std::size_t q = 0; q < 16; ++q) {
    p[2 * q] = S.m[q].real();
    p[2 * q + 1] = S.m[q].imag();
  }
  return p;
}

general_equations::general_equations(double omega_0, const std::vector<model::bath_terms>& baths,
                                     std::int32_t nmax)
    : table_(hierarchy::build_general_hierarchy(baths, nmax)) {
  const complex minus_i(0.0, -1.0);
  model::operator2 H;
  H(1, 1) = omega_0 / 2.0;
  H(2, 2) = -omega_0 / 2.0;
  self_m_ = combine(model::comm_superop(H), minus_i, model::superoperator{}, 0.0);
  std::vector<model::superoperator> comm, anti;
  for (const model::bath_terms& b : baths) {
    const model::operator2 Q = model::coupling_matrix(b.coupling);
    comm.push_back(model::comm_superop(Q));
    anti.push_back(model::anticomm_superop(Q));
    up_m_.push_back(combine(comm.back(), minus_i, model::superoperator{}, 0.0));
    if (b.correction != 0.0)
      self_m_ = combine(self_m_, 1.0, product(comm.back(), comm.back()), -b.correction);
  }
  std::int32_t k = 0;
  for (std::size_t b = 0; b < baths.size(); ++b) {
    first_term_.push_back(k);
    // Multiplied out, the anticommutator's factor is -i * i * c_imag = c_imag, so c_imag is passed
    // without minus_i.
    for (const model::bath_exponent& x : baths[b].exponents) {
      // -i (c_real [Q, .] + i c_imag {Q, .})
      down_m_.push_back(combine(comm[b], minus_i * x.c_real, anti[b], x.c_imag));
      // The test is exact: a nonzero imaginary part, however small, gives the term a matrix
      // product of its own.
      folded_.push_back(x.c_imag == complex(0.0, 0.0) && x.c_real.imag() == 0.0);
      ++k;
    }
  }
  // The closing entry ends the last bath's range like the others: baths of 2 and 3 terms give 0,
  // 2, 5.
  first_term_.push_back(k);
  self_ = pack(self_m_);
  for (const auto& D : down_m_) down_.push_back(pack(D));
  for (const auto& U : up_m_) up_.push_back(pack(U));
}

// out must not overlap the slots read here, since each component is written before the next one
// reads them again.
void general_equations::derivative(const double* state, std::int32_t e, double* out) const {
  // Slot -1 comes first, so element 0 starts at double 8; the product is taken in 64 bits to keep
  // large hierarchies from overflowing.
  auto slot = [state](std::int32_t s) { return state + 8 * static_cast<std::int64_t>(s + 1); };
  const double* v = slot(e);
  const complex g = table_.damping(e);
  const std::int32_t K = table_.term_count();
  const std::int32_t B = bath_count();
  for (int i = 0; i < 4; ++i) {
    double dre, dim;
    matvec_component(self_.data(), v, i, dre, dim);
    dre = dre - (g.real() * v[2 * i] - g.imag() * v[2 * i + 1]);
    dim = dim - (g.real() * v[2 * i + 1] + g.imag() * v[2 * i]);
    for (std::int32_t k = 0; k < K; ++k) {
      const std::int32_t m = table_.minus_link(k, e);
      // Folded terms are added in the bath loop below; taking them here too would count them
      // twice.
      if (m < 0 || folded(k)) continue;
      const double n = static_cast<double>(table_.index(k, e));
      double tre, tim;
      matvec_component(down_[static_cast<std::size_t>(k)].data(), slot(m), i, tre, tim);
      dre = dre + n * tre;
      dim = dim + n * tim;
    }
    for (std::int32_t b = 0; b < B; ++b) {
      double S[8] = {0, 0, 0, 0, 0, 0, 0, 0};
      bool any = false;
      for (std::int32_t k = first_term_[static_cast<std::size_t>(b)]; k < first_term_[static_cast<std::size_t>(b) + 1]; ++k) {
        const std::int32_t p = table_.plus_link(k, e);
        if (p >= 0) {
          const double* u = slot(p);
          for (int q = 0; q < 8; ++q) S[q] = S[q] + u[q];
          any = true;
        }
        const std::int32_t m = table_.minus_link(k, e);
        if (m >= 0 && folded(k)) {
          // With n = 2 and c_real = 0.5 the neighbour enters S with weight 1, and the product with
          // U_b then completes n D_k x.
          const double w = static_cast<double>(table_.index(k, e)) * folded_weight(k);
          const double* u = slot(m);
          for (int q = 0; q < 8; ++q) S[q] = S[q] + w * u[q];
          any = true;
        }
      }
      if (!any) continue;
      double tre, tim;
      matvec_component(up_[static_cast<std::size_t>(b)].data(), S, i, tre, tim);
      dre = dre + tre;
      dim = dim + tim;
    }
    out[2 * i] = dre;
    out[2 * i + 1] = dim;
  }
}

// Appends to out without clearing it. The damping is left out of e's own block and comes from
// damping(e) instead; folded terms appear as ordinary down blocks.
void general_equations::blocks(std::int32_t e, std::vector<coupling_block>& out) const {
  out.push_back({e, self_m_});
  for (std::int32_t k = 0; k < table_.term_count(); ++k) {
    const std::int32_t m = table_.minus_link(k, e);
    if (m < 0) continue;
    const double n = static_cast<double>(table_.index(k, e));
    model::superoperator D = down_m_[static_cast<std::size_t>(k)];
    for (auto& x : D.m) x *= n;
    out.push_back({m, D});
  }
  for (std::int32_t k = 0; k < table_.term_count(); ++k) {
    const std::int32_t p = table_.plus_link(k, e);
    if (p >= 0) out.push_back({p, up_m_[static_cast<std::size_t>(table_.terms[static_cast<std::size_t>(k)].bath)]});
  }
}

}  // namespace evolution
