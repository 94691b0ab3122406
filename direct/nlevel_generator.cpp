#include "direct/nlevel_generator.hpp"

#include <algorithm>
#include <limits>
#include <stdexcept>
#include <string>
#include <vector>

namespace direct {

namespace {

using model::square_matrix;
using triplet = Eigen::Triplet<complex, int>;

// One entry of an N^2 x N^2 block: row and column are vec positions N i + j.
struct block_entry {
  int row;
  int col;
  complex value;
};
using block = std::vector<block_entry>;

bool nonzero(complex z) { return z != complex(0.0, 0.0); }

std::uint64_t nonzeros(const square_matrix& A) {
  std::uint64_t count = 0;
  for (std::int32_t i = 0; i < A.size(); ++i)
    for (std::int32_t j = 0; j < A.size(); ++j) count += nonzero(A(i, j)) ? 1 : 0;
  return count;
}

std::uint64_t diagonal_nonzeros(const square_matrix& A) {
  std::uint64_t count = 0;
  for (std::int32_t i = 0; i < A.size(); ++i) count += nonzero(A(i, i)) ? 1 : 0;
  return count;
}

// A block as a sum of left products a vec(A X), right products b vec(X B)
// and sandwiches s vec(A X B), gathered entry by entry; take() merges the
// entries of one position and leaves out those that are exactly zero (but
// for the diagonal when asked to keep it).
class block_builder {
 public:
  explicit block_builder(std::int32_t n) : n_(n) {}

  // (A X)_ij = sum_k A_ik X_kj.
  void left(const square_matrix& A, complex a) {
    for (std::int32_t i = 0; i < n_; ++i)
      for (std::int32_t k = 0; k < n_; ++k) {
        if (!nonzero(A(i, k))) continue;
        for (std::int32_t j = 0; j < n_; ++j) add(i, j, k, j, a * A(i, k));
      }
  }
  // (X B)_ij = sum_k X_ik B_kj.
  void right(const square_matrix& B, complex b) {
    for (std::int32_t k = 0; k < n_; ++k)
      for (std::int32_t j = 0; j < n_; ++j) {
        if (!nonzero(B(k, j))) continue;
        for (std::int32_t i = 0; i < n_; ++i) add(i, j, i, k, b * B(k, j));
      }
  }
  // (A X B)_ij = sum_kl A_ik X_kl B_lj.
  void sandwich(const square_matrix& A, const square_matrix& B, complex s) {
    for (std::int32_t i = 0; i < n_; ++i)
      for (std::int32_t k = 0; k < n_; ++k) {
        if (!nonzero(A(i, k))) continue;
        for (std::int32_t l = 0; l < n_; ++l)
          for (std::int32_t j = 0; j < n_; ++j) {
            if (!nonzero(B(l, j))) continue;
            add(i, j, k, l, s * (A(i, k) * B(l, j)));
          }
      }
  }

  block take(bool keep_diagonal) {
    std::stable_sort(entries_.begin(), entries_.end(), [](const block_entry& a, const block_entry& b) {
      return a.col != b.col ? a.col < b.col : a.row < b.row;
    });
    if (keep_diagonal) {
      const int size = n_ * n_;
      for (int d = 0; d < size; ++d) entries_.push_back({d, d, complex(0.0, 0.0)});
      std::stable_sort(entries_.begin(), entries_.end(), [](const block_entry& a, const block_entry& b) {
        return a.col != b.col ? a.col < b.col : a.row < b.row;
      });
    }
    block merged;
    for (const block_entry& x : entries_) {
      if (!merged.empty() && merged.back().row == x.row && merged.back().col == x.col)
        merged.back().value += x.value;
      else
        merged.push_back(x);
    }
    entries_.clear();
    block kept;
    for (const block_entry& x : merged)
      if (nonzero(x.value) || (keep_diagonal && x.row == x.col)) kept.push_back(x);
    return kept;
  }

 private:
  void add(std::int32_t i, std::int32_t j, std::int32_t k, std::int32_t l, complex v) {
    entries_.push_back({i * n_ + j, k * n_ + l, v});
  }
  std::int32_t n_;
  std::vector<block_entry> entries_;
};

const complex minus_i(0.0, -1.0);
const complex plus_i(0.0, 1.0);

// -i [H, .] - sum_b delta_b [Q_b, [Q_b, .]], with the diagonal stored.
block self_block(const model::nlevel_system& s) {
  const std::int32_t N = s.levels();
  block_builder b(N);
  b.left(s.hamiltonian, minus_i);
  b.right(s.hamiltonian, plus_i);
  for (const model::system_bath& bath : s.baths) {
    if (bath.correction == 0.0) continue;
    const square_matrix& Q = bath.coupling;
    const square_matrix Q2 = Q * Q;
    const complex delta(bath.correction, 0.0);
    b.left(Q2, -delta);
    b.sandwich(Q, Q, 2.0 * delta);
    b.right(Q2, -delta);
  }
  return b.take(true);
}

// -i [Q, .]
block up_block(const square_matrix& Q) {
  block_builder b(Q.size());
  b.left(Q, minus_i);
  b.right(Q, plus_i);
  return b.take(false);
}

// -i (c_real [Q, .] + i c_imag {Q, .}) = (-i c_real + c_imag) Q . + (i c_real + c_imag) . Q
block down_block(const square_matrix& Q, const model::bath_exponent& x) {
  block_builder b(Q.size());
  b.left(Q, minus_i * x.c_real + x.c_imag);
  b.right(Q, plus_i * x.c_real + x.c_imag);
  return b.take(false);
}

// a * b, or the largest value when it overflows 64 bits.
std::uint64_t saturating_product(std::uint64_t a, std::uint64_t b) {
  if (a != 0 && b > std::numeric_limits<std::uint64_t>::max() / a) return std::numeric_limits<std::uint64_t>::max();
  return a * b;
}
std::uint64_t saturating_sum(std::uint64_t a, std::uint64_t b) {
  return b > std::numeric_limits<std::uint64_t>::max() - a ? std::numeric_limits<std::uint64_t>::max() : a + b;
}

std::string size_text(const nlevel_generator_size& s) {
  return std::to_string(s.unknowns) + " unknowns and up to " + std::to_string(s.entries) + " stored entries";
}

}  // namespace

bool nlevel_generator_size::fits_int_indices() const {
  const auto limit = static_cast<std::uint64_t>(std::numeric_limits<int>::max());
  return elements >= 0 && unknowns <= limit && entries <= limit && ordinary_ilut_fits(entries, unknowns);
}

nlevel_generator_size generator_size(const model::nlevel_system& system, std::int32_t nmax) {
  const auto N = static_cast<std::uint64_t>(system.levels());
  std::int32_t K = 0;
  for (const model::system_bath& b : system.baths) K += static_cast<std::int32_t>(b.exponents.size());
  nlevel_generator_size size;
  size.elements = hierarchy::general_hierarchy_size(K, nmax);
  // Elements with n_k >= 1 (a link down along term k) are as many as those
  // of total at most nmax - 2, which are those with a link up along k.
  const std::int64_t linked = nmax >= 2 ? hierarchy::general_hierarchy_size(K, nmax - 1) : 0;
  if (size.elements < 0 || linked < 0) {
    size.elements = -1;
    size.unknowns = size.entries = std::numeric_limits<std::uint64_t>::max();
    return size;
  }
  const auto elements = static_cast<std::uint64_t>(size.elements);
  size.unknowns = saturating_product(N * N, elements);
  // No block holds more than N^2 x N^2 entries.
  const std::uint64_t block_limit = saturating_product(N * N, N * N);
  // Own block: the diagonal, [H, .] and the corrections' three products.
  std::uint64_t own = saturating_sum(N * N, saturating_product(2 * N, nonzeros(system.hamiltonian)));
  std::uint64_t links = 0;
  for (const model::system_bath& b : system.baths) {
    const std::uint64_t q = nonzeros(b.coupling);
    if (b.correction != 0.0)
      own = saturating_sum(own, saturating_sum(saturating_product(2 * N, nonzeros(b.coupling * b.coupling)),
                                               saturating_product(q, q)));
    // A commutator's or anticommutator's pattern: Q (x) 1 and 1 (x) Q^T,
    // which share the diagonal positions of Q's diagonal entries.
    const std::uint64_t link =
        std::min(2 * N * q - diagonal_nonzeros(b.coupling) * diagonal_nonzeros(b.coupling), block_limit);
    links = saturating_sum(links, saturating_product(2 * link, b.exponents.size()));
  }
  own = std::min(own, block_limit);
  size.entries = saturating_sum(saturating_product(own, elements),
                                saturating_product(links, static_cast<std::uint64_t>(linked)));
  return size;
}

sparse_matrix assemble_generator(const evolution::nlevel_equations_ref& equations) {
  const model::nlevel_system& s = equations.system();
  const hierarchy::general_hierarchy& table = equations.table();
  const std::int32_t N = s.levels();
  const nlevel_generator_size size = generator_size(s, table.nmax);
  if (!size.fits_int_indices())
    throw std::length_error("the generator of " + size_text(size) +
                            " is too large for the sparse solves' int indices (at most " +
                            std::to_string(std::numeric_limits<int>::max()) + ")");

  const block own = self_block(s);
  std::vector<block> up, down;
  for (const model::system_bath& b : s.baths) up.push_back(up_block(b.coupling));
  for (const hierarchy::general_term& t : table.terms)
    down.push_back(down_block(s.baths[static_cast<std::size_t>(t.bath)].coupling, t.exponent));

  const auto dimension = static_cast<int>(N) * static_cast<int>(N);
  const auto n = static_cast<Eigen::Index>(size.unknowns);
  // The triplets: each element's own block and its damping on the diagonal,
  // and a block per link.
  std::uint64_t count = 0;
  for (std::int32_t e = 0; e <= table.n_regular; ++e) {
    count += own.size() + static_cast<std::uint64_t>(dimension);
    for (std::int32_t k = 0; k < table.term_count(); ++k) {
      if (table.minus_link(k, e) >= 0) count += down[static_cast<std::size_t>(k)].size();
      if (table.plus_link(k, e) >= 0)
        count += up[static_cast<std::size_t>(table.terms[static_cast<std::size_t>(k)].bath)].size();
    }
  }
  std::vector<triplet> entries;
  entries.reserve(count);
  auto place = [&](std::int32_t e, std::int32_t f, const block& b, complex factor, bool scale) {
    const auto row0 = static_cast<int>(nlevel_unknown(N, e, 0, 0));
    const auto col0 = static_cast<int>(nlevel_unknown(N, f, 0, 0));
    for (const block_entry& x : b) entries.emplace_back(row0 + x.row, col0 + x.col, scale ? factor * x.value : x.value);
  };
  for (std::int32_t e = 0; e <= table.n_regular; ++e) {
    // -i [H, rho_e] - sum_b delta_b [Q_b, [Q_b, rho_e]]
    place(e, e, own, 1.0, false);
    // - (sum_k n_k nu_k) rho_e
    const complex damping = table.damping(e);
    const auto row0 = static_cast<int>(nlevel_unknown(N, e, 0, 0));
    for (int d = 0; d < dimension; ++d) entries.emplace_back(row0 + d, row0 + d, -damping);
    for (std::int32_t k = 0; k < table.term_count(); ++k) {
      // + n_k (-i) (c_real_k [Q, rho_(e-1_k)] + i c_imag_k {Q, rho_(e-1_k)})
      const std::int32_t m = table.minus_link(k, e);
      if (m >= 0)
        place(e, m, down[static_cast<std::size_t>(k)], complex(static_cast<double>(table.index(k, e)), 0.0), true);
      // + (-i) [Q_b, rho_(e+1_k)]
      const std::int32_t p = table.plus_link(k, e);
      if (p >= 0) place(e, p, up[static_cast<std::size_t>(table.terms[static_cast<std::size_t>(k)].bath)], 1.0, false);
    }
  }
  sparse_matrix A(n, n);
  A.setFromTriplets(entries.begin(), entries.end());  // duplicates are summed
  A.makeCompressed();
  return A;
}

vector to_vector(const evolution::nlevel_state& state) {
  vector x(static_cast<Eigen::Index>(state.size() / 2));
  const double* v = state.data();
  for (Eigen::Index q = 0; q < x.size(); ++q) x[q] = complex(v[2 * q], v[2 * q + 1]);
  return x;
}

evolution::nlevel_state to_nlevel_state(const vector& x, std::int32_t levels) {
  const Eigen::Index dimension = static_cast<Eigen::Index>(levels) * levels;
  if (levels < 1 || x.size() == 0 || x.size() % dimension != 0)
    throw std::invalid_argument("a vector of " + std::to_string(x.size()) + " unknowns is no hierarchy of " +
                                std::to_string(levels) + "-level elements");
  evolution::nlevel_state state(levels, static_cast<std::int32_t>(x.size() / dimension - 1));
  double* v = state.data();
  for (Eigen::Index q = 0; q < x.size(); ++q) {
    v[2 * q] = x[q].real();
    v[2 * q + 1] = x[q].imag();
  }
  return state;
}

std::uint64_t nlevel_generator_bytes(const nlevel_generator_size& size) {
  // The triplets: every stored entry once, and the diagonal once more (the damping).
  const std::uint64_t triplets = saturating_sum(size.entries, size.unknowns);
  return saturating_sum(saturating_product(triplets, sizeof(triplet)),
                        saturating_product(2, sparse_matrix_bytes(size.entries, size.unknowns)));
}

}  // namespace direct
