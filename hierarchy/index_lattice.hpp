// The lattice of index vectors of a hierarchy: vectors of non-negative
// integers over its bath terms whose total is bounded, their enumeration in
// lexicographic order (first component slowest) and the rank of a vector in
// that order.
#pragma once

#include <cstdint>

#include "textout/array.hpp"

namespace hierarchy::lattice {

inline std::uint64_t extent(std::int64_t lower, std::int64_t upper) {
  const std::int64_t n = upper - lower + 1;
  return n > 0 ? static_cast<std::uint64_t>(n) : 0;
}

// Visits every index vector of components k .. last (components before k
// already set in w) whose remaining total is at most `budget` (or exactly
// `budget` when `exact`), in lexicographic order with the lowest component
// varying slowest.
template <class Visit>
void enumerate(std::int32_t* w, std::int32_t k, std::int32_t last, std::int32_t budget, bool exact,
               Visit& visit) {
  if (budget < 0) return;
  if (k == last) {
    if (exact) {
      w[k] = budget;
      visit();
    } else {
      for (std::int32_t v = 0; v <= budget; ++v) {
        w[k] = v;
        visit();
      }
    }
    return;
  }
  for (std::int32_t v = 0; v <= budget; ++v) {
    w[k] = v;
    enumerate(w, k + 1, last, budget - v, exact, visit);
  }
}

// Element number of a regular index vector, from its position in the
// lexicographic order: for each component k and each smaller value u of it,
// all vectors of the remaining components with the budget left come first.
// below(m, T) is the number of vectors of m components with total <= T,
// C(m + T, m), made by Pascal's rule: additions only, none larger than the
// count of the hierarchy, which size_of has checked to fit.
class regular_rank {
 public:
  regular_rank(std::int32_t Jmax, std::int32_t budget)
      : Jmax_(Jmax), budget_(budget),
        below_(extent(0, Jmax) * extent(0, budget)) {
    for (std::int32_t m = 0; m <= Jmax_; ++m)
      for (std::int32_t T = 0; T <= budget_; ++T) {
        std::int64_t n = 1;
        if (m > 0 && T > 0) n = below(m, T - 1) + below(m - 1, T);
        below_[at(m, T)] = n;
      }
  }

  std::int32_t operator()(const std::int32_t* v) const {
    std::int64_t rank = 0;
    std::int32_t left = budget_;
    for (std::int32_t k = 0; k <= Jmax_; ++k) {
      for (std::int32_t u = 0; u < v[k]; ++u) rank += below(Jmax_ - k, left - u);
      left -= v[k];
    }
    return static_cast<std::int32_t>(rank);
  }

 private:
  std::uint64_t at(std::int32_t m, std::int32_t T) const {
    return static_cast<std::uint64_t>(m) * static_cast<std::uint64_t>(budget_ + 1) +
           static_cast<std::uint64_t>(T);
  }
  std::int64_t below(std::int32_t m, std::int32_t T) const { return T < 0 ? 0 : below_[at(m, T)]; }

  std::int32_t Jmax_;
  std::int32_t budget_;
  textout::array<std::int64_t> below_;
};


}  // namespace hierarchy::lattice
