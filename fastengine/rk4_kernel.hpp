// The fast element kernel: the hierarchy right-hand side fused with the
// Runge-Kutta stage updates, over a contiguous block of elements.
//
// Each element's derivative is formed by exactly the operation sequence of
// the reference LIOUVILLE; the speed comes from the data layout (the four
// real parts, then the four imaginary parts of a slot, so that one vector
// register holds one part of all four components), from vector instructions
// across the four components, and from leaving out products with operator
// entries that are exactly zero (their results are exact zeros, and adding
// an exact zero does not change a sum).
#pragma once

#include <cstdint>
#include <vector>

#include "evolution/Liouville.hpp"
#include "evolution/rk4.hpp"
#include "textout/array.hpp"

namespace fastengine {

// Which parts of an operator have nonzero entries: an operator whose
// imaginary part is exactly zero is real (this includes the zero operator),
// one whose real part is exactly zero is imaginary.
inline constexpr int real_operator = 1;
inline constexpr int imaginary_operator = 2;
inline constexpr int complex_operator = 3;

// One superoperator split into columns: re[j][i] = Re M(i+1, j+1).
struct split_operator {
  alignas(32) double re[4][4];
  alignas(32) double im[4][4];
  alignas(32) double neg_im[4][4];
  int kind;
};

split_operator split(const model::superoperator& M);

// Everything the kernel reads besides the states, set up once.
struct kernel_tables {
  std::int32_t Jmax = 0;
  std::int32_t n_regular = -1;
  std::int32_t links_per_element = 0;  // 2 (Jmax + 1)
  // Per element: plus_link(0), minus_link(0), then plus_link(k), minus_link(k)
  // for k = 1..Jmax, each as the offset in doubles of the slot in a buffer.
  textout::array<std::int32_t> links;
  textout::array<double> decay;    // decay_rate(e)
  textout::array<double> level;    // n of element e as a double
  textout::array<double> weights;  // matsubara_weight(k, e), k fastest
  split_operator L_plus_SIGMA{}, Theta0{}, PHI{};
  evolution::step_sizes h{};  // the Runge-Kutta step constants of the time step
};

// The kernels hold every link as a 32-bit offset in doubles (8 per slot,
// the zero slot first), and a block's reads from other blocks by 32-bit
// positions.  Both fit for `elements` propagated elements (slots 0 ..
// elements - 1) of `links_per_element` links each when the highest offset,
// 8 elements, and the count of all links, elements links_per_element, are
// at most 2^31 - 1: up to 268 435 455 elements, fewer with more than 8
// links.  Checked before a kernel's tables are made.
bool kernel_offsets_fit(std::int64_t elements, std::int64_t links_per_element);
// Throws std::length_error naming the sizes when they do not fit.
void check_kernel_offsets(std::int64_t elements, std::int64_t links_per_element);

// Throws std::length_error, before anything is allocated, when the
// hierarchy's offsets do not fit (kernel_offsets_fit).
kernel_tables make_kernel_tables(const evolution::hierarchy_system& system);

// The five buffers of a Runge-Kutta pass, each with the slots -1..n_regular
// in the split layout (8 doubles per slot, slot -1 first and zero).
struct stage_buffers {
  double* y;       // the state
  double* trial_a;
  double* trial_b;
  double* k1;
  double* k23;     // k2, then k2 + k3
};

// What a thread fetches early while it works through its block [lo, hi):
// the neighbour slots that lie in other threads' blocks, which come from
// other cores' caches, and, for writing, the block's own slots that other
// threads read, whose lines must come back from those cores before they
// can be written.  Everything else a block touches is in its own core's
// cache already, and fetching it early would only cost instructions.
struct prefetch_plan {
  std::int32_t lo = 0, hi = 0;
  // The slots (offsets in doubles) element e reads from other blocks are
  // reads[first[e - lo]] ... reads[first[e - lo + 1] - 1].
  std::vector<std::int32_t> first;
  std::vector<std::int32_t> reads;
  std::vector<std::uint8_t> shared;  // per element: read by other blocks
};

// The neighbours of every element as an engine's kernel reads them: per
// element, links_per_element slot offsets in doubles (0: the zero slot,
// which is in every core's cache; a link that does not exist points there).
// Plans and tilings are made from it, whatever the kernel.
struct link_table {
  const std::int32_t* links = nullptr;
  std::int32_t links_per_element = 0;
  std::int32_t elements = 0;

  const std::int32_t* of(std::int32_t e) const { return links + static_cast<std::int64_t>(e) * links_per_element; }
};

// The program's kernel's links.
link_table links_of(const kernel_tables& t);

// The plan of the block [lo, hi) among blocks that partition the elements.
prefetch_plan make_prefetch_plan(const kernel_tables& t, std::int32_t lo, std::int32_t hi);
// The plan of the elements [lo, hi), a part of the block [block_lo, block_hi)
// that one thread computes: what lies outside the block comes from other
// cores.
prefetch_plan make_prefetch_plan(const kernel_tables& t, std::int32_t lo, std::int32_t hi,
                                 std::int32_t block_lo, std::int32_t block_hi);
prefetch_plan make_prefetch_plan(const link_table& t, std::int32_t lo, std::int32_t hi, std::int32_t block_lo,
                                 std::int32_t block_hi);

// The four stages of one step over the elements [plan.lo, plan.hi):
//   1: k1 = f(y),       trial_a = k1 h/2 + y
//   2: k2 = f(trial_a), trial_b = k2 h/2 + y
//   3: k3 = f(trial_b), trial_a = k3 h + y,  k23 = k2 + k3
//   4: k4 = f(trial_a), y = ((k1 + k4) + 2 k23) h/6 + y
using stage_function = void (*)(const kernel_tables& t, int stage, const prefetch_plan& plan,
                                const stage_buffers& b);

// Only the right-hand side of the elements [lo, hi) of state x into out
// (split layout), for tests and benchmarks of the kernel alone.
using derivative_function = void (*)(const kernel_tables& t, std::int32_t lo, std::int32_t hi,
                                     const double* x, double* out);

struct kernel {
  const char* name;
  stage_function stage;
  derivative_function derivative;
};

// generic: portable code (what the compiler makes of four-wide loops for the
// baseline instruction set); avx2: only where the processor has AVX2.
enum class instruction_set { generic, avx2 };
bool cpu_has_avx2();
instruction_set best_instruction_set();

// The kernel for the operator kinds of `t` in the given instruction set.
kernel make_kernel(const kernel_tables& t, instruction_set set);

// Conversions between the state's layout and the split layout, all slots.
void to_split(const evolution::hierarchy_state& s, double* out);
void from_split(const double* in, evolution::hierarchy_state& s);

}  // namespace fastengine
