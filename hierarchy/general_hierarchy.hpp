// The hierarchy over every exponential term of every bath.
//
// Each element carries one index n_k >= 0 per term k of the baths' terms,
// taken bath by bath in their order.  It is truncated as the program's
// hierarchy is: the elements whose indices total at most nmax - 1 are
// propagated, numbered 0 .. n_regular in lexicographic order of their index
// vectors (first term slowest; element 0 is rho), and the next layer
// (total nmax) is zero, so links to it are cut (-1).  For the program's bath
// expressed as a general bath (its damping term first, then its Matsubara
// terms) the numbering is the program's.
#pragma once

#include <cstdint>
#include <vector>

#include "model/bath_terms.hpp"

namespace hierarchy {

// One term of the hierarchy: which bath it belongs to and its exponent.
struct general_term {
  std::int32_t bath = 0;
  model::bath_exponent exponent;
};

struct general_hierarchy {
  std::vector<general_term> terms;
  std::int32_t nmax = 0;
  std::int32_t n_regular = -1;
  // Per element, term index fastest.
  std::vector<std::int32_t> index_storage;
  std::vector<std::int32_t> plus_storage;
  std::vector<std::int32_t> minus_storage;
  // sum_k n_k nu_k per element, summed in term order.
  std::vector<model::complex> damping_storage;

  std::int32_t term_count() const { return static_cast<std::int32_t>(terms.size()); }
  std::int32_t index(std::int32_t k, std::int32_t e) const { return index_storage[at(k, e)]; }
  std::int32_t plus_link(std::int32_t k, std::int32_t e) const { return plus_storage[at(k, e)]; }
  std::int32_t minus_link(std::int32_t k, std::int32_t e) const { return minus_storage[at(k, e)]; }
  model::complex damping(std::int32_t e) const { return damping_storage[static_cast<std::size_t>(e)]; }

 private:
  std::size_t at(std::int32_t k, std::int32_t e) const {
    return static_cast<std::size_t>(e) * terms.size() + static_cast<std::size_t>(k);
  }
};

// Number of propagated elements of a hierarchy of `terms` terms and depth
// nmax: C(nmax - 1 + terms, terms) (by binomial_within); -1 if it exceeds
// 2^31 - 1 or terms < 0, 0 for nmax < 1.
std::int64_t general_hierarchy_size(std::int32_t terms, std::int32_t nmax);

// Numbers the elements, finds their links and damping.  Throws
// std::invalid_argument for nmax < 1 and std::length_error for a hierarchy
// of more than `max_elements` elements.
general_hierarchy build_general_hierarchy(const std::vector<model::bath_terms>& baths, std::int32_t nmax,
                                          std::int64_t max_elements = 50'000'000);

}  // namespace hierarchy
