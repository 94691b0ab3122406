/*
 * Flattens the exponents of a list of baths into one list of terms, then tabulates every index
 * vector over those terms with its damping sum and its neighbours' element numbers. The build
 * makes two passes: the first enumerates the vectors and numbers them in the order visited, the
 * second reads each vector back and ranks its raised and lowered copies. The links are right only
 * because lattice::enumerate and lattice::regular_rank follow the same order.
 */
#include "hierarchy/general_hierarchy.hpp"

#include <stdexcept>
#include <string>

#include "hierarchy/hierarchy_size.hpp"
#include "hierarchy/index_lattice.hpp"

namespace hierarchy {

std::int64_t general_hierarchy_size(std::int32_t terms, std::int32_t nmax) {
  if (nmax < 1) return 0;
  if (terms < 0) return -1;
  // With 2 terms and nmax = 3 this is C(4, 2) = 6: the vectors 00, 01, 02, 10, 11 and 20. With no
  // terms it is 1, element 0 alone.
  return binomial_within(static_cast<std::int64_t>(nmax) - 1 + terms, terms, numbering_limit);
}

general_hierarchy build_general_hierarchy(const std::vector<model::bath_terms>& baths, std::int32_t nmax,
                                          std::int64_t max_elements) {
  if (nmax < 1) throw std::invalid_argument("the hierarchy's depth nmax must be at least 1");
  general_hierarchy h;
  h.nmax = nmax;
  for (std::size_t b = 0; b < baths.size(); ++b)
    for (const model::bath_exponent& x : baths[b].exponents)
      h.terms.push_back({static_cast<std::int32_t>(b), x});
  const std::int32_t K = h.term_count();
  const std::int64_t size = general_hierarchy_size(K, nmax);
  // Checked before the tables are allocated; it also keeps the narrowing of size - 1 below within
  // 32 bits.
  if (size < 0 || size > max_elements)
    throw std::length_error("the hierarchy of " + std::to_string(K) + (K == 1 ? " bath term" : " bath terms") +
                            " and depth " +
                            std::to_string(nmax) + " has " +
                            (size < 0 ? std::string("more than 2^31") : std::to_string(size)) +
                            " elements, more than " + std::to_string(max_elements));
  const auto n = static_cast<std::size_t>(size);
  h.n_regular = static_cast<std::int32_t>(size - 1);
  h.index_storage.assign(n * static_cast<std::size_t>(K), 0);
  h.plus_storage.assign(n * static_cast<std::size_t>(K), -1);
  h.minus_storage.assign(n * static_cast<std::size_t>(K), -1);
  h.damping_storage.assign(n, model::complex(0.0, 0.0));
  // Without terms, enumerate would start at component 0 with a last component of -1, never meet
  // its end condition and write into the empty w.
  if (K == 0) return h;

  std::vector<std::int32_t> w(static_cast<std::size_t>(K), 0);
  std::size_t e = 0;
  auto number = [&] {
    double re = 0.0, im = 0.0;
    for (std::int32_t k = 0; k < K; ++k) {
      const std::int32_t v = w[static_cast<std::size_t>(k)];
      h.index_storage[e * static_cast<std::size_t>(K) + static_cast<std::size_t>(k)] = v;
      const model::complex nu = h.terms[static_cast<std::size_t>(k)].exponent.nu;
      re = re + static_cast<double>(v) * nu.real();
      im = im + static_cast<double>(v) * nu.imag();
    }
    h.damping_storage[e] = {re, im};
    ++e;
  };
  lattice::enumerate(w.data(), 0, K - 1, nmax - 1, false, number);

  // Takes the same last component and budget as the enumeration above; other values would give
  // ranks that do not match the element numbers.
  const lattice::regular_rank rank(K - 1, nmax - 1);
  for (std::int32_t a = 0; a <= h.n_regular; ++a) {
    std::int32_t total = 0;
    for (std::int32_t k = 0; k < K; ++k) {
      w[static_cast<std::size_t>(k)] = h.index(k, a);
      total += w[static_cast<std::size_t>(k)];
    }
    for (std::int32_t k = 0; k < K; ++k) {
      const std::size_t slot = static_cast<std::size_t>(a) * static_cast<std::size_t>(K) + static_cast<std::size_t>(k);
      std::int32_t& v = w[static_cast<std::size_t>(k)];
      // Each change to w is undone before the next, so every rank sees exactly one index moved.
      // For 2 terms and nmax = 3, element 1 is (0,1): raising the first index gives (1,1), element
      // 4, and lowering the second gives element 0.
      if (v >= 1) {
        --v;
        h.minus_storage[slot] = rank(w.data());
        ++v;
      }
      if (total + 1 <= nmax - 1) {
        ++v;
        h.plus_storage[slot] = rank(w.data());
        --v;
      }
    }
  }
  return h;
}

}  // namespace hierarchy
