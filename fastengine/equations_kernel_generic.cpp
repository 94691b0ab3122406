// The general-bath kernel for the baseline instruction set, and the set-up
// shared by both builds of it.
#define HEOM_KERNEL_NAMESPACE equations_generic
#include "fastengine/equations_kernel_impl.hpp"

namespace fastengine {

void equations_stage_avx2(const equations_kernel_tables& t, int stage, std::int32_t lo, std::int32_t hi,
                          const stage_buffers& b);  // built with AVX2 enabled

namespace {

void equations_stage_generic(const equations_kernel_tables& t, int stage, std::int32_t lo, std::int32_t hi,
                             const stage_buffers& b) {
  equations_generic::general_stage(t, stage, lo, hi, b);
}

split_operator split_packed(const double* packed) {
  model::superoperator M;
  for (std::size_t q = 0; q < 16; ++q) M.m[q] = {packed[2 * q], packed[2 * q + 1]};
  return split(M);
}

}  // namespace

equations_stage_function equations_stage(instruction_set set) {
  return set == instruction_set::avx2 ? &equations_stage_avx2 : &equations_stage_generic;
}

equations_kernel_tables make_equations_kernel_tables(const evolution::general_equations& equations, double ST) {
  const hierarchy::general_hierarchy& h = equations.table();
  const std::int32_t K = h.term_count();
  const std::int32_t B = equations.bath_count();
  const std::int32_t n = h.n_regular + 1;
  const auto offset = [](std::int32_t s) { return 8 * (s + 1); };
  equations_kernel_tables t;
  t.h = evolution::step_sizes_of(ST);
  t.baths = B;
  t.self = split_packed(equations.self_operator());
  for (std::int32_t k = 0; k < K; ++k) {
    t.down.push_back(split_packed(equations.down_operator(k)));
  }
  for (std::int32_t b = 0; b < B; ++b) {
    t.up.push_back(split_packed(equations.up_operator(b)));
  }
  t.cost_prefix.push_back(0);
  for (std::int32_t e = 0; e < n; ++e) {
    const model::complex g = h.damping(e);
    t.damping_re.push_back(g.real());
    t.damping_im.push_back(g.imag());
    t.down_begin.push_back(static_cast<std::int64_t>(t.down_slot.size()));
    for (std::int32_t k = 0; k < K; ++k) {
      const std::int32_t m = h.minus_link(k, e);
      if (m < 0 || equations.folded(k)) continue;
      t.down_slot.push_back(offset(m));
      t.down_term.push_back(k);
      t.down_n.push_back(static_cast<double>(h.index(k, e)));
    }
    std::int64_t products = 1 + static_cast<std::int64_t>(t.down_slot.size()) - t.down_begin.back();
    for (std::int32_t b = 0; b < B; ++b) {
      t.sum_begin.push_back(static_cast<std::int64_t>(t.sum_slot.size()));
      for (std::int32_t k = equations.first_term(b); k < equations.first_term(b + 1); ++k) {
        const std::int32_t p = h.plus_link(k, e);
        if (p >= 0) {
          t.sum_slot.push_back(offset(p));
          t.sum_weight.push_back(1.0);  // 1.0 * x is x: the reference's plain sum
        }
        const std::int32_t m = h.minus_link(k, e);
        if (m >= 0 && equations.folded(k)) {
          t.sum_slot.push_back(offset(m));
          t.sum_weight.push_back(static_cast<double>(h.index(k, e)) * equations.folded_weight(k));
        }
      }
      if (static_cast<std::int64_t>(t.sum_slot.size()) > t.sum_begin.back()) ++products;
    }
    t.cost_prefix.push_back(t.cost_prefix.back() + products);
  }
  t.down_begin.push_back(static_cast<std::int64_t>(t.down_slot.size()));
  t.sum_begin.push_back(static_cast<std::int64_t>(t.sum_slot.size()));
  return t;
}

}  // namespace fastengine
