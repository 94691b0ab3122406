/*
 * Computes the signals and spectra of a three-pulse experiment. run_two_d checks the grid,
 * equilibrates once and forms the two signals, either with one propagation each or as weighted
 * sums over 64 phase triples. Both routes go through three_pulse_signal and differ in the element
 * maps they hand it. transform_2d then turns each signal into a spectrum, and the absorptive
 * spectrum is their sum. One stepper and one step_count serve the propagations in turn, so the
 * counter runs on from one to the next and is not the time of a single state.
 */
#include "driver/two_d.hpp"

#include <sys/resource.h>
#include <unistd.h>

#include <functional>
#include <numbers>
#include <stdexcept>

#include "driver/fft.hpp"
#include "driver/pulse.hpp"
#include "evolution/thread_limit.hpp"
#include "model/pathway.hpp"
#include "textout/output.hpp"
#include "textout/record.hpp"

namespace driver {

namespace {

using cplx = std::complex<double>;
using evolution::hierarchy_state;

// A pulse on every element: from -> to (the two may be the same state).
using element_map = std::function<void(const hierarchy_state&, hierarchy_state&)>;

// n & (n - 1) clears the lowest set bit, so zero is left only where a single bit was set: 8 & 7 =
// 0, but 12 & 11 = 8. The test n >= 1 is needed because 0 would pass the bit test.
bool power_of_two(std::int32_t n) { return n >= 1 && (n & (n - 1)) == 0; }

void require(bool condition, const std::string& what) {
  if (!condition) throw std::invalid_argument(what);
}

// rho12 of the three-pulse experiment with these maps at the pulses: the t1
// evolution in `coherence`, each of its samples branched into `branch` for
// the pulse, t2, the pulse and the t3 record.
two_d_signal three_pulse_signal(evolution::propagator& stepper, const hierarchy_state& equilibrium,
                                const std::array<element_map, 3>& pulses, const two_d_grid& grid,
                                std::int32_t& step_count) {
  const std::int32_t n = equilibrium.n_regular();
  hierarchy_state coherence(n);
  hierarchy_state branch(n);
  two_d_signal signal(static_cast<std::size_t>(grid.t1_points) * static_cast<std::size_t>(grid.t3_points));
  pulses[0](equilibrium, coherence);
  std::size_t at = 0;
  for (std::int32_t k = 0; k < grid.t1_points; ++k) {
    if (k > 0) stepper.advance(coherence, grid.every, step_count);
    // The second pulse reads `coherence` and overwrites `branch`, so the t1 evolution can go on
    // from sample k once this branch has been recorded.
    pulses[1](coherence, branch);
    if (grid.t2 > 0) stepper.advance(branch, grid.t2, step_count);
    pulses[2](branch, branch);
    for (std::int32_t l = 0; l < grid.t3_points; ++l) {
      // Sample l = 0 is taken right after the third pulse, so t3_points samples need one advance
      // fewer: 4 samples with every = 10 lie at steps 0, 10, 20 and 30.
      if (l > 0) stepper.advance(branch, grid.every, step_count);
      signal[at++] = branch(2, 0);
    }
  }
  return signal;
}

// i^n, exactly.
cplx i_power(int n) {
  // The C++ remainder keeps the sign of n, hence the second + 4: n = -3 gives -3, then 1, which
  // selects i, and i^(-3) is indeed i.
  switch (((n % 4) + 4) % 4) {
    case 0: return {1.0, 0.0};
    case 1: return {0.0, 1.0};
    case 2: return {-1.0, 0.0};
    default: return {0.0, -1.0};
  }
}

// One axis of the transform, in place: n values `stride` apart.
void transform_axis(cplx* first, std::size_t stride, std::int32_t n, std::int32_t sign,
                    std::vector<double>& work) {
  // The values are gathered into interleaved re, im pairs for complex_fft and scattered back
  // afterwards. The caller keeps `work` between calls, so that it need not be allocated anew for
  // every row and column.
  work.resize(2 * static_cast<std::size_t>(n));
  for (std::int32_t m = 0; m < n; ++m) {
    work[2 * m] = first[m * stride].real();
    work[2 * m + 1] = first[m * stride].imag();
  }
  complex_fft(work.data(), n, sign);
  for (std::int32_t m = 0; m < n; ++m) first[m * stride] = {work[2 * m], work[2 * m + 1]};
}

}  // namespace

const std::vector<std::string>& phase_cycle_names() {
  // These are the spellings that phase_cycle_named accepts; a new cycle has to be added in both
  // places and in its error message.
  static const std::vector<std::string> names = {"pathways", "literal"};
  return names;
}

phase_cycle phase_cycle_named(const std::string& name) {
  if (name == "pathways") return phase_cycle::pathways;
  if (name == "literal") return phase_cycle::literal;
  throw std::invalid_argument("unknown phase cycle \"" + name + "\" (known: pathways, literal)");
}

std::uint64_t two_d_bytes(const two_d_grid& g) {
  const std::uint64_t samples = static_cast<std::uint64_t>(g.t1_points) * static_cast<std::uint64_t>(g.t3_points);
  const std::uint64_t cells = static_cast<std::uint64_t>(g.length1()) * static_cast<std::uint64_t>(g.length3());
  // Two signals and three spectra of complex doubles, and the text of the
  // files (at most about 100 characters a line).
  return 2 * samples * sizeof(cplx) + 3 * cells * sizeof(cplx) + 3 * cells * 100 + samples * 200;
}

std::uint64_t available_bytes() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page = ::sysconf(_SC_PAGESIZE);
  // sysconf reports a failure as -1; the size is then taken as the largest 64-bit value, so that
  // only an address-space limit can lower it. The page count is that of the whole machine, in use
  // or not.
  std::uint64_t bytes = pages > 0 && page > 0 ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page)
                                              : ~std::uint64_t{0};
  rlimit limit{};
  if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY &&
      static_cast<std::uint64_t>(limit.rlim_cur) < bytes)
    bytes = static_cast<std::uint64_t>(limit.rlim_cur);
  return bytes;
}

void check_grid(const two_d_grid& g, std::uint64_t available) {
  // The sample counts are checked before two_d_bytes casts them to unsigned, where a negative
  // count would become a huge one.
  require(g.t1_points >= 2 && power_of_two(g.t1_points), "t1_points must be a power of two of at least 2");
  require(g.t3_points >= 2 && power_of_two(g.t3_points), "t3_points must be a power of two of at least 2");
  require(g.every >= 1, "every must be at least one step");
  require(g.t2 >= 0, "t2 must not be negative");
  // One pad serves both axes and so has to reach the longer one: with 64 and 128 samples a pad of
  // 64 is refused, 128 is accepted.
  require(g.pad == 0 || (power_of_two(g.pad) && g.pad >= g.t1_points && g.pad >= g.t3_points),
          "pad must be a power of two of at least t1_points and t3_points");
  // Steps of one t1 branch: the step counter of a run is 32 bits.
  const std::int64_t steps = static_cast<std::int64_t>(g.t1_points) *
                             (static_cast<std::int64_t>(g.t3_points) * g.every + g.t2 + g.every);
  // An upper bound, since the first sample of each axis needs no advance: 64 x 64 samples with
  // every = 10 and t2 = 100 count as 64 (640 + 100 + 10) = 48000 steps.
  require(steps < (std::int64_t{1} << 30), "the grid takes more than 2^30 steps");
  const std::uint64_t need = two_d_bytes(g);
  // Halving `available` rather than doubling `need` keeps the comparison free of overflow.
  require(need <= available / 2, "the grid's signals and spectra take " + std::to_string(need >> 20) +
                                     " MiB, more than half of the " + std::to_string(available >> 20) +
                                     " MiB this run may use");
}

two_d_signal pathway_signal(const model::liouville_operators& ops, evolution::propagator& stepper,
                            const hierarchy_state& equilibrium, const pathway& dp, const two_d_grid& grid,
                            std::int32_t& step_count) {
  std::array<element_map, 3> parts;
  for (int i = 0; i < 3; ++i) {
    const model::superoperator P = model::pulse_pathway(ops, 90.0, dp[static_cast<std::size_t>(i)]);
    // P is captured by value because the closure is called after this loop iteration, and with it
    // P, has ended.
    parts[static_cast<std::size_t>(i)] = [P](const hierarchy_state& from, hierarchy_state& to) {
      map_elements(P, from, to);
    };
  }
  return three_pulse_signal(stepper, equilibrium, parts, grid, step_count);
}

two_d_signals phase_cycled_signals(const model::liouville_operators& ops, evolution::propagator& stepper,
                                   const hierarchy_state& equilibrium, const two_d_grid& grid,
                                   std::int32_t& step_count) {
  const std::size_t size = static_cast<std::size_t>(grid.t1_points) * static_cast<std::size_t>(grid.t3_points);
  // Both sums start from zero, as the vectors value-initialise their elements.
  two_d_signals out{two_d_signal(size), two_d_signal(size)};
  for (int a = 0; a < 4; ++a)
    for (int b = 0; b < 4; ++b)
      for (int c = 0; c < 4; ++c) {
        const int steps[3] = {a, b, c};
        std::array<element_map, 3> pulses;
        for (int i = 0; i < 3; ++i) {
          const model::pulse_superoperators maps = model::pulse_maps(ops, 90.0, 90.0 * steps[i]);
          pulses[static_cast<std::size_t>(i)] = [maps](const hierarchy_state& from, hierarchy_state& to) {
            rotate_elements(maps, from, to);
          };
        }
        // One propagation per phase triple serves both pathways, since they differ only in the
        // weights given to the same samples.
        const two_d_signal s = three_pulse_signal(stepper, equilibrium, pulses, grid, step_count);
        // The receiver: e^(+i dp . phi) with phi = 90 degrees x steps, a power of i.
        const cplx w_r = i_power(rephasing_pathway[0] * a + rephasing_pathway[1] * b + rephasing_pathway[2] * c);
        // For a = 1, b = c = 0 the exponents are -1 and +1, so the same signal enters the
        // rephasing sum with -i and the non-rephasing sum with +i.
        const cplx w_n =
            i_power(nonrephasing_pathway[0] * a + nonrephasing_pathway[1] * b + nonrephasing_pathway[2] * c);
        for (std::size_t j = 0; j < size; ++j) {
          out.rephasing[j] += w_r * s[j];
          out.nonrephasing[j] += w_n * s[j];
        }
      }
  // 64 = 4^3 is the number of phase triples, which makes the sums averages.
  for (std::size_t j = 0; j < size; ++j) {
    out.rephasing[j] /= 64.0;
    out.nonrephasing[j] /= 64.0;
  }
  return out;
}

two_d_spectrum transform_2d(const two_d_signal& signal, const two_d_grid& g, double ST, bool flip_omega1) {
  two_d_spectrum s;
  s.length1 = g.length1();
  s.length3 = g.length3();
  const double two_pi = 2.0 * std::numbers::pi;
  // The samples are every x ST apart in time, so padding refines the frequency spacing without
  // widening the range: twice the length halves d_omega.
  s.d_omega1 = two_pi / (static_cast<double>(s.length1) * static_cast<double>(g.every) * ST);
  s.d_omega3 = two_pi / (static_cast<double>(s.length3) * static_cast<double>(g.every) * ST);
  const std::size_t L1 = static_cast<std::size_t>(s.length1);
  const std::size_t L3 = static_cast<std::size_t>(s.length3);
  // The zero-filled signal, t1 along rows.
  std::vector<cplx> grid(L1 * L3);
  for (std::int32_t k = 0; k < g.t1_points; ++k)
    for (std::int32_t l = 0; l < g.t3_points; ++l) {
      // The halves multiply where the two edges meet, so the sample at t1 = t3 = 0 enters with
      // weight 0.25.
      double weight = 1.0;
      if (k == 0) weight *= 0.5;
      if (l == 0) weight *= 0.5;
      // The two arrays have different row lengths once padded: with t3_points = 4 and length3 = 8,
      // sample (1, 2) moves from index 6 to index 10. Cells not written here keep the zero of the
      // vector's construction.
      grid[static_cast<std::size_t>(k) * L3 + static_cast<std::size_t>(l)] =
          weight * signal[static_cast<std::size_t>(k) * static_cast<std::size_t>(g.t3_points) +
                          static_cast<std::size_t>(l)];
    }
  std::vector<double> work;
  // Rows are contiguous (stride 1) and turn t3 into omega3; the columns that follow have stride L3
  // and turn t1 into omega1.
  for (std::size_t k = 0; k < L1; ++k) transform_axis(&grid[k * L3], 1, s.length3, +1, work);
  for (std::size_t l = 0; l < L3; ++l) transform_axis(&grid[l], L3, s.length1, flip_omega1 ? -1 : +1, work);
  // Ascending frequencies: transform index m holds omega = m d_omega for
  // m < length/2 and (m - length) d_omega above.  The factor -i turns the
  // absorptive line into the positive real part.
  s.values.resize(L1 * L3);
  for (std::size_t i1 = 0; i1 < L1; ++i1)
    for (std::size_t i3 = 0; i3 < L3; ++i3) {
      // Rotating by half the length puts zero frequency in the middle: with L1 = 8, i1 = 0 reads
      // index 4 (-4 d_omega1), i1 = 4 reads index 0 and i1 = 7 reads index 3.
      const cplx v = grid[((i1 + L1 / 2) % L1) * L3 + (i3 + L3 / 2) % L3];
      // -i (a + i b) = b - i a.
      s.values[i1 * L3 + i3] = {v.imag(), -v.real()};
    }
  return s;
}

two_d_results run_two_d(const two_d_grid& grid, std::string_view engine, const model::fixed_parameters& fixed,
                        const run_lengths& lengths, const sequence_strategies& strategies) {
  // This comes first so that a refused grid costs no equilibration.
  check_grid(grid, available_bytes());
  const std::unique_ptr<equilibrated_run> r = equilibrate(engine, fixed, lengths, strategies);
  // The model, the equilibrium and the step counter used below live inside *r, so r has to stay
  // alive until the last signal is done. Only its results are moved out.
  const run_model* m = r->model.get();
  evolution::propagator* stepper = r->stepper;
  hierarchy_state& equilibrium = r->states.relax_state;
  std::int32_t& step_count = r->step_count;
  const model::model_parameters& p = m->model.params;
  two_d_results out;
  out.run = std::move(r->results);

  textout::free_form_record(textout::console_unit)
      .append(grid.cycle == phase_cycle::pathways
                  ? "  two-dimensional spectrum: the rephasing and non-rephasing pathways"
                  : "  two-dimensional spectrum: the literal 64-step phase cycle")
      .finish();
  if (grid.cycle == phase_cycle::pathways) {
    // The equilibrium is passed as const and each signal starts from it, so the two propagations
    // do not depend on each other's final state.
    out.signals.rephasing = pathway_signal(m->model.ops, *stepper, equilibrium, rephasing_pathway, grid, step_count);
    out.signals.nonrephasing =
        pathway_signal(m->model.ops, *stepper, equilibrium, nonrephasing_pathway, grid, step_count);
  } else {
    out.signals = phase_cycled_signals(m->model.ops, *stepper, equilibrium, grid, step_count);
  }
  // Only the rephasing signal is flipped along omega1; without that the two peaks would lie at
  // opposite omega1 and the sum below would not combine them.
  out.rephasing = transform_2d(out.signals.rephasing, grid, p.ST, true);
  out.nonrephasing = transform_2d(out.signals.nonrephasing, grid, p.ST, false);
  // The copy also brings the lengths and frequency steps. Both spectra come from the same grid, so
  // equal indices mean equal frequencies.
  out.absorptive = out.rephasing;
  for (std::size_t j = 0; j < out.absorptive.values.size(); ++j)
    out.absorptive.values[j] += out.nonrephasing.values[j];
  return out;
}

}  // namespace driver
