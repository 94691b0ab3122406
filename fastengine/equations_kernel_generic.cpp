// The general-bath kernel for the baseline instruction set, and the set-up
// shared by both builds of it.
#define HEOM_KERNEL_NAMESPACE equations_generic
#include "fastengine/equations_kernel_impl.hpp"

namespace fastengine {

// Defined in the AVX2 build of the kernel and declared here by hand, so the two signatures must
// stay the same.
equations_stage_function equations_stage_avx2(const equations_kernel_tables& t);  // built with AVX2 enabled

namespace {

// Reads 16 complex entries stored as (re, im) pairs, entry q at packed[2q] and packed[2q + 1]. The
// split form also carries the operator's kind, which the choice of up_kind below relies on.
split_operator split_packed(const double* packed) {
  model::superoperator M;
  for (std::size_t q = 0; q < 16; ++q) M.m[q] = {packed[2 * q], packed[2 * q + 1]};
  return split(M);
}

}  // namespace

// The set is taken as given: the caller must ask for avx2 only where the processor has it.
equations_stage_function equations_stage(const equations_kernel_tables& t, instruction_set set) {
  return set == instruction_set::avx2 ? equations_stage_avx2(t) : equations_generic::pick_general_stage(t);
}

equations_kernel_tables make_equations_kernel_tables(const evolution::general_equations& equations, double ST) {
  const hierarchy::general_hierarchy& h = equations.table();
  const std::int32_t K = h.term_count();
  const std::int32_t B = equations.bath_count();
  const std::int32_t n = h.n_regular + 1;
  // Must come before the links are built, since offset() computes in 32 bits.
  check_kernel_offsets(n, 2 * static_cast<std::int64_t>(K));
  // Slot -1 fills the first 8 doubles, so slot 0 starts at 8 and slot 4 at 40. A missing link
  // gives 0, which no existing element's slot can have; the kernel tests for it to skip a down
  // product.
  const auto offset = [](std::int32_t s) { return s < 0 ? 0 : 8 * (s + 1); };
  equations_kernel_tables t;
  t.terms = K;
  t.baths = B;
  t.elements = n;
  t.h = evolution::step_sizes_of(ST);
  t.self = split_packed(equations.self_operator());
  for (std::int32_t k = 0; k < K; ++k) {
    t.down.push_back(split_packed(equations.down_operator(k)));
    t.folded.push_back(equations.folded(k) ? 1 : 0);
    t.term_bath.push_back(h.terms[static_cast<std::size_t>(k)].bath);
  }
  // Runs to b = B inclusive, because the last bath's range of terms ends at first_term[B].
  for (std::int32_t b = 0; b <= B; ++b) t.first_term.push_back(equations.first_term(b));
  // One kind serves all baths, so a single up operator with a real part makes every bath use the
  // complex product.
  bool imaginary = true;
  for (std::int32_t b = 0; b < B; ++b) {
    t.up.push_back(split_packed(equations.up_operator(b)));
    imaginary = imaginary && t.up.back().kind == imaginary_operator;
  }
  t.up_kind = imaginary ? imaginary_operator : complex_operator;
  const std::uint64_t un = static_cast<std::uint64_t>(n), uk = static_cast<std::uint64_t>(K);
  t.links = textout::array<std::int32_t>(un * 2 * uk);
  t.level = textout::array<double>(un * uk);
  t.weight = textout::array<double>(un * uk);
  t.damping_re = textout::array<double>(un);
  t.damping_im = textout::array<double>(un);
  t.has_sum = textout::array<std::uint8_t>(un * static_cast<std::uint64_t>(B));
  t.cost.resize(un);
  for (std::int32_t e = 0; e < n; ++e) {
    const std::uint64_t ue = static_cast<std::uint64_t>(e);
    const model::complex g = h.damping(e);
    t.damping_re[ue] = g.real();
    t.damping_im[ue] = g.imag();
    // The count starts at 1 for the self operator's product, which every element forms.
    int products = 1, present = 0;
    for (std::int32_t k = 0; k < K; ++k) {
      const std::uint64_t q = ue * uk + static_cast<std::uint64_t>(k);
      const std::int32_t p = h.plus_link(k, e), m = h.minus_link(k, e);
      t.links[2 * q] = offset(p);
      t.links[2 * q + 1] = offset(m);
      present += (p >= 0) + (m >= 0);
      t.level[q] = static_cast<double>(h.index(k, e));
      // The reference's weight n_k c_k; without a down neighbour n_k is 0,
      // and the zero slot it multiplies adds nothing.
      t.weight[q] = equations.folded(k) ? static_cast<double>(h.index(k, e)) * equations.folded_weight(k) : 0.0;
      // A folded down neighbour is left out here: it joins its bath's sum and shares that sum's
      // one product.
      if (m >= 0 && !equations.folded(k)) ++products;
    }
    for (std::int32_t b = 0; b < B; ++b) {
      bool any = false;
      for (std::int32_t k = equations.first_term(b); k < equations.first_term(b + 1); ++k)
        any = any || h.plus_link(k, e) >= 0 || (h.minus_link(k, e) >= 0 && equations.folded(k));
      t.has_sum[ue * static_cast<std::uint64_t>(B) + static_cast<std::uint64_t>(b)] = any ? 1 : 0;
      products += any ? 1 : 0;
    }
    // An element with two unfolded down neighbours, two up neighbours and one bath sum has 4
    // products and 4 links, so it costs 1 + 0.9 + 0.54 = 2.44. One without links has 1 product and
    // costs 0.55, still above zero.
    t.products += products;
    // As the program's kernel's element_cost (fastengine/tiling.hpp): a
    // base, each product beyond the first two, each link present.
    t.cost[ue] = 1.0 + 0.45 * (products - 2) + 0.135 * present;
  }
  return t;
}

}  // namespace fastengine
