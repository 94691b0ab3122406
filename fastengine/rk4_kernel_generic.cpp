// The fast kernel for the baseline instruction set, and the set-up shared by
// both builds of the kernel.
#define HEOM_KERNEL_NAMESPACE generic
#include "fastengine/rk4_kernel_impl.hpp"

#include <stdexcept>
#include <string>

namespace fastengine {

kernel avx2_kernel(const kernel_tables& t);  // built with AVX2 enabled

// Picks by the request alone and does not ask the processor, so a caller must check cpu_has_avx2
// before asking for avx2. The kernel returned is specialised for the operator kinds in t and must
// run only on tables with the same kinds.
kernel make_kernel(const kernel_tables& t, instruction_set set) {
  return set == instruction_set::avx2 ? avx2_kernel(t) : generic::pick(t, "generic");
}

bool cpu_has_avx2() {
#if defined(__x86_64__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

instruction_set best_instruction_set() {
  return cpu_has_avx2() ? instruction_set::avx2 : instruction_set::generic;
}

// Stores the matrix by columns, re[j][i] holding row i of column j, so that the kernel loads a
// whole column as one four-lane vector.
split_operator split(const model::superoperator& M) {
  split_operator s{};
  bool re_nonzero = false, im_nonzero = false;
  for (int j = 0; j < 4; ++j) {
    for (int i = 0; i < 4; ++i) {
      const model::complex z = M(i + 1, j + 1);
      s.re[j][i] = z.real();
      s.im[j][i] = z.imag();
      s.neg_im[j][i] = -z.imag();
      // The test is exact: -0.0 counts as zero, while a tiny rounding residue makes the part
      // nonzero and selects a kernel with more products.
      re_nonzero = re_nonzero || z.real() != 0.0;
      im_nonzero = im_nonzero || z.imag() != 0.0;
    }
  }
  // An all-zero operator counts as real.
  s.kind = !im_nonzero ? real_operator : (!re_nonzero ? imaginary_operator : complex_operator);
  return s;
}

bool kernel_offsets_fit(std::int64_t elements, std::int64_t links_per_element) {
  // The largest offset is 8 * elements, for the last slot. Dividing the limit instead of
  // multiplying the counts keeps the test itself from overflowing: 268435455 elements pass, with
  // offset 2147483640, and one more fails.
  constexpr std::int64_t limit = 2147483647;
  if (elements < 0 || links_per_element < 0) return false;
  return elements <= limit / 8 && (links_per_element == 0 || elements <= limit / links_per_element);
}

void check_kernel_offsets(std::int64_t elements, std::int64_t links_per_element) {
  if (!kernel_offsets_fit(elements, links_per_element))
    throw std::length_error("a hierarchy of " + std::to_string(elements) + " elements with " +
                            std::to_string(links_per_element) +
                            " links each is too large for the fast engine's 32-bit slot offsets");
}

kernel_tables make_kernel_tables(const evolution::hierarchy_system& system) {
  const hierarchy::hierarchy_table& h = system.table;
  // Runs before any allocation, and widens before adding 1 so that the sum cannot overflow 32
  // bits.
  check_kernel_offsets(static_cast<std::int64_t>(h.n_regular) + 1, 2 * (static_cast<std::int64_t>(h.Jmax) + 1));
  kernel_tables t;
  t.Jmax = h.Jmax;
  t.n_regular = h.n_regular;
  t.links_per_element = 2 * (h.Jmax + 1);
  const std::uint64_t elements = h.n_regular < 0 ? 0 : static_cast<std::uint64_t>(h.n_regular) + 1;
  t.links = textout::array<std::int32_t>(elements * static_cast<std::uint64_t>(t.links_per_element));
  t.decay = textout::array<double>(elements);
  t.level = textout::array<double>(elements);
  t.weights = textout::array<double>(elements * static_cast<std::uint64_t>(h.Jmax));
  // Slot -1 maps to offset 0, the zero slot, and slot 5 to 48, so the kernel can add up missing
  // neighbours without a branch.
  const auto offset = [](std::int32_t slot) { return 8 * (slot + 1); };
  for (std::int32_t e = 0; e <= h.n_regular; ++e) {
    std::int32_t* link = t.links.data() + static_cast<std::int64_t>(e) * t.links_per_element;
    // The kernel relies on this order: plus links at 2k, minus links at 2k + 1. It also tests
    // link[1] against 0 to skip the Theta0 term.
    link[0] = offset(h.plus_link(0, e));
    link[1] = offset(h.minus_link(0, e));
    for (std::int32_t k = 1; k <= h.Jmax; ++k) {
      link[2 * k] = offset(h.plus_link(k, e));
      link[2 * k + 1] = offset(h.minus_link(k, e));
      t.weights[static_cast<std::uint64_t>(e) * h.Jmax + (k - 1)] = h.matsubara_weight(k, e);
    }
    t.decay[e] = h.decay_rate(e);
    t.level[e] = static_cast<double>(h.index_table(0, e));
  }
  t.L_plus_SIGMA = split(system.ops.L_plus_SIGMA);
  t.Theta0 = split(system.ops.Theta0);
  t.PHI = split(system.ops.PHI);
  t.h = evolution::step_sizes_of(system.params.ST);
  return t;
}

prefetch_plan make_prefetch_plan(const kernel_tables& t, std::int32_t lo, std::int32_t hi) {
  return make_prefetch_plan(t, lo, hi, lo, hi);
}

link_table links_of(const kernel_tables& t) {
  return {t.links.data(), t.links_per_element, t.n_regular + 1 < 0 ? 0 : t.n_regular + 1};
}

prefetch_plan make_prefetch_plan(const kernel_tables& t, std::int32_t lo, std::int32_t hi,
                                 std::int32_t block_lo, std::int32_t block_hi) {
  return make_prefetch_plan(links_of(t), lo, hi, block_lo, block_hi);
}

// The reads of element e are reads[first[i]] up to, not including, reads[first[i + 1]], with i = e
// - lo. Slots in other tiles of the same block are left out.
prefetch_plan make_prefetch_plan(const link_table& t, std::int32_t lo, std::int32_t hi, std::int32_t block_lo,
                                 std::int32_t block_hi) {
  prefetch_plan p;
  p.lo = lo;
  p.hi = hi;
  p.first.push_back(0);
  for (std::int32_t e = lo; e < hi; ++e) {
    const std::int32_t* link = t.of(e);
    bool shared = false;
    for (std::int32_t l = 0; l < t.links_per_element; ++l) {
      const std::int32_t slot = link[l] / 8 - 1;  // -1: the zero slot, in every core's cache
      if (slot >= 0 && (slot < block_lo || slot >= block_hi)) {
        // Keeps the offset, not the slot, since prefetch_ahead adds it straight to the source
        // pointer.
        p.reads.push_back(link[l]);
        // A link to another block is matched by that block's link back.
        shared = true;
      }
    }
    // Pushed even for an element without outside reads, so that first[i + 1] exists for each
    // element.
    p.first.push_back(static_cast<std::int32_t>(p.reads.size()));
    p.shared.push_back(shared ? 1 : 0);
  }
  return p;
}

// Turns interleaved pairs into four real parts followed by four imaginary parts: in[3] of a slot
// goes to out[5]. The buffers must not overlap, and out needs 8 doubles per slot.
void to_split(const evolution::hierarchy_state& s, double* out) {
  const double* in = s.reals();
  for (std::uint64_t slot = 0; slot < s.slot_count(); ++slot) {
    for (int i = 0; i < 4; ++i) {
      out[8 * slot + i] = in[8 * slot + 2 * i];
      out[8 * slot + 4 + i] = in[8 * slot + 2 * i + 1];
    }
  }
}

// Inverse of to_split: in[5] of a slot returns to out[3].
void from_split(const double* in, evolution::hierarchy_state& s) {
  double* out = s.reals();
  for (std::uint64_t slot = 0; slot < s.slot_count(); ++slot) {
    for (int i = 0; i < 4; ++i) {
      out[8 * slot + 2 * i] = in[8 * slot + i];
      out[8 * slot + 2 * i + 1] = in[8 * slot + 4 + i];
    }
  }
}

}  // namespace fastengine
