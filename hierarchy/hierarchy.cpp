// Enumeration of the hierarchy elements and their neighbour tables.
//
// Regular elements (index total <= nmax-1) are numbered 0 .. n_regular in
// lexicographic order of (n, j1, ..., jJmax), n slowest; the terminators
// (total == nmax) follow in the same order up to n_total.  Neighbours are
// found by ranking the neighbour's index vector directly, which gives the
// same element numbers as a search through all pairs of elements.
#include "hierarchy/hierarchy.hpp"
#include "hierarchy/hierarchy_size.hpp"
#include "hierarchy/index_lattice.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

#include "textout/output.hpp"
#include "textout/record.hpp"

namespace hierarchy {

using lattice::enumerate;
using lattice::extent;
using lattice::regular_rank;

std::int32_t count_hierarchy(std::int32_t Jmax, std::int32_t nmax) {
  if (Jmax < 0 || nmax < 0) return -1;
  const std::int64_t J = Jmax, n = nmax;
  const std::int64_t all = binomial_within(n + J + 1, J + 1, numbering_limit + 1);
  return all < 0 ? -1 : static_cast<std::int32_t>(all - 1);
}

namespace {

// The tables of elements -1 .. n_total: no index vector, no links, no decay.
hierarchy_table allocated_table(std::int32_t Jmax, std::int32_t n_total) {
  hierarchy_table h;
  h.Jmax = Jmax;
  h.n_total = n_total;

  const std::uint64_t components = extent(0, Jmax);
  const std::uint64_t columns = extent(-1, n_total);
  h.decay_storage = textout::array<double>(columns);
  h.index_storage = textout::array<std::int32_t>(components * columns);
  h.minus_storage = textout::array<std::int32_t>(components * columns);
  h.plus_storage = textout::array<std::int32_t>(components * columns);
  h.weight_storage = textout::array<double>(extent(1, Jmax) * extent(0, n_total));

  h.index_storage.fill(0);
  h.minus_storage.fill(-1);
  h.plus_storage.fill(-1);
  h.decay_storage.fill(0.0);
  return h;
}

// Regular elements from 0 on: copy the index vector, sum index * rate over
// the components in increasing order.  Returns the number after the last.
std::int32_t number_regular_elements(hierarchy_table& h, const model::model_parameters& p,
                                     std::int32_t* w) {
  const std::int32_t Jmax = h.Jmax;
  std::int32_t* const index = h.index_storage.data();
  const double* const rate = p.rate.data();
  std::int32_t e = 0;
  auto number_regular = [&] {
    std::int32_t* column = index + h.col(e);
    double decay = h.decay_storage[static_cast<std::uint64_t>(e) + 1];
    for (std::int32_t k = 0; k <= Jmax; ++k) {
      column[k] = w[k];
      decay = decay + static_cast<double>(column[k]) * rate[k];
    }
    h.decay_storage[static_cast<std::uint64_t>(e) + 1] = decay;
    ++e;
  };
  enumerate(w, 0, Jmax, p.nmax - 1, false, number_regular);
  return e;
}

// Terminators from element e on: numbered, but carry no state and no
// coefficients.
void number_terminators(hierarchy_table& h, std::int32_t nmax, std::int32_t* w, std::int32_t e) {
  const std::int32_t Jmax = h.Jmax;
  std::int32_t* const index = h.index_storage.data();
  auto number_terminator = [&] {
    std::int32_t* column = index + h.col(e);
    for (std::int32_t k = 0; k <= Jmax; ++k) column[k] = w[k];
    ++e;
  };
  enumerate(w, 0, Jmax, nmax, true, number_terminator);
}

void write_count(const char* what, std::int32_t count) {
  textout::free_form_record(textout::console_unit).append(what).append(count).finish();
}

// Neighbour links of the regular elements.  One lower in component k is
// always regular; one higher is regular unless the element already has
// total nmax-1, in which case the neighbour is a terminator, which counts
// as zero: the link is cut and stays -1.
void link_neighbours(hierarchy_table& h, std::int32_t nmax, std::int32_t* w) {
  const std::int32_t Jmax = h.Jmax;
  const std::int32_t* const index = h.index_storage.data();
  const regular_rank rank(Jmax, nmax - 1);
  for (std::int32_t a = 0; a <= h.n_regular; ++a) {
    const std::int32_t* column = index + h.col(a);
    std::int32_t total = 0;
    for (std::int32_t k = 0; k <= Jmax; ++k) {
      w[k] = column[k];
      total += column[k];
    }
    const bool has_regular_plus = total + 1 <= nmax - 1;
    for (std::int32_t k = 0; k <= Jmax; ++k) {
      const std::size_t slot = h.col(a) + static_cast<std::size_t>(k);
      if (w[k] >= 1) {
        --w[k];
        h.minus_storage[slot] = rank(w);
        ++w[k];
      }
      if (has_regular_plus) {
        ++w[k];
        h.plus_storage[slot] = rank(w);
        --w[k];
      }
    }
  }
}

// Matsubara weights: (((j_k rate(k)) / beta_hbar) 2x^2) / (k^2 pi^2 - x^2),
// k^2 formed in single precision.
void set_matsubara_weights(hierarchy_table& h, const model::model_parameters& p) {
  const std::int32_t Jmax = h.Jmax;
  const std::int32_t* const index = h.index_storage.data();
  const double* const rate = p.rate.data();
  for (std::int32_t a = 0; a <= h.n_regular; ++a) {
    const std::int32_t* column = index + h.col(a);
    for (std::int32_t k = 1; k <= Jmax; ++k) {
      const float fk = static_cast<float>(k);
      const float k_squared = fk * fk;
      const double s = static_cast<double>(k_squared);
      const double numerator = ((static_cast<double>(column[k]) * rate[k]) / p.beta_hbar) * p.two_x_squared;
      const double denominator = s * p.pi_single_squared - p.x_squared;
      h.weight_storage[static_cast<std::uint64_t>(a) * static_cast<std::uint64_t>(Jmax) +
                       static_cast<std::uint64_t>(k - 1)] = numerator / denominator;
    }
  }
}

}  // namespace

hierarchy_table build_hierarchy(const model::model_parameters& p, std::int32_t n_total) {
  // The tables are sized by n_total and filled by the enumeration: they must agree.
  if (n_total < 0 || n_total != count_hierarchy(p.Jmax, p.nmax))
    throw std::invalid_argument("the hierarchy of Jmax = " + std::to_string(p.Jmax) + ", nmax = " +
                                std::to_string(p.nmax) + " does not have " + std::to_string(n_total) +
                                " as its highest element number");
  hierarchy_table h = allocated_table(p.Jmax, n_total);
  // The index vector being visited or linked.
  textout::array<std::int32_t> work(extent(0, p.Jmax));

  const std::int32_t first_terminator = number_regular_elements(h, p, work.data());
  h.n_regular = first_terminator - 1;
  write_count("number of hierarchy for regular loop =", h.n_regular);

  number_terminators(h, p.nmax, work.data(), first_terminator);
  write_count("number of terminators  (set to zero) =", n_total - h.n_regular);

  link_neighbours(h, p.nmax, work.data());
  set_matsubara_weights(h, p);
  return h;
}

}  // namespace hierarchy
