// The hierarchy of auxiliary density matrices: numbering of the index
// vectors (n, j1, ..., jJmax), neighbour links and per-element coefficients.
//
// Element numbers: regular elements 0 .. n_regular (propagated), terminators
// n_regular+1 .. n_total (treated as zero), and -1, the zero slot that every
// missing neighbour points to.
#pragma once

#include <cstdint>

#include "textout/array.hpp"

#include "model/parameters.hpp"

namespace hierarchy {

// Highest element number, terminators included: C(nmax+Jmax+1, Jmax+1) - 1
// (by binomial_within, hierarchy_size.hpp); -1 when Jmax or nmax is negative
// or the number does not fit 32 bits.
std::int32_t count_hierarchy(std::int32_t Jmax, std::int32_t nmax);

struct hierarchy_table {
  std::int32_t Jmax = 0;
  std::int32_t n_regular = -1;
  std::int32_t n_total = -1;

  // Columns for elements -1 .. n_total, component index fastest
  // (Jmax+1 components per column).
  textout::array<std::int32_t> index_storage;
  textout::array<std::int32_t> plus_storage;
  textout::array<std::int32_t> minus_storage;
  textout::array<double> decay_storage;      // elements -1 .. n_total
  textout::array<double> weight_storage;     // components 1..Jmax, elements 0 .. n_total

  std::int32_t index_table(int k, int e) const { return index_storage[col(e) + k]; }
  std::int32_t plus_link(int k, int e) const { return plus_storage[col(e) + k]; }
  std::int32_t minus_link(int k, int e) const { return minus_storage[col(e) + k]; }
  double decay_rate(int e) const { return decay_storage[e + 1]; }
  double matsubara_weight(int k, int e) const {
    return weight_storage[static_cast<std::size_t>(e) * Jmax + (k - 1)];
  }

  std::size_t col(int e) const { return static_cast<std::size_t>(e + 1) * (Jmax + 1); }
};

// Numbers the elements, finds the links, the decay sums and the Matsubara
// weights; writes the two count records to the console.  Throws
// std::invalid_argument, before anything is allocated, when n_total is not
// count_hierarchy(p.Jmax, p.nmax) (or that count does not fit).
hierarchy_table build_hierarchy(const model::model_parameters& p, std::int32_t n_total);

}  // namespace hierarchy
