// The Lawson stage kernel against the plain element functions of
// evolution::lawson_dp54 (with the reference right-hand side), value for
// value: each element's stage values, stage states and magnitudes, with
// real, complex and zero dampings, on every hierarchy of the fixture and
// with every instruction set of this processor.
#include <gtest/gtest.h>

#include <algorithm>
#include <complex>
#include <string>
#include <vector>

#include "evolution/fpmode.hpp"
#include "evolution/hierarchy_equations.hpp"
#include "evolution/lawson_dp54.hpp"
#include "fastengine/lawson_kernel.hpp"
#include "tests/fastengine/engine_fixture.hpp"

namespace {

namespace ld = evolution::lawson_dp54;
using evolution::hierarchy_state;
using fastengine_test::instruction_sets;
using fastengine_test::shape;
using fastengine_test::shapes;
using test_support::build;
using test_support::same_values;

// Random values with tiny ones, and exact and negative zeros, whose signs
// the order of operations decides.
hierarchy_state kernel_state(std::int32_t n, unsigned seed) {
  hierarchy_state s = fastengine_test::test_state(n, seed);
  // The step of 5 shares no factor with the cycle of 4 in damping_of, so the zeros meet each kind
  // of damping: elements 0, 5, 10 and 15 have remainders 0, 1, 2 and 3.
  for (std::int32_t e = 0; e <= n; e += 5) s(2, e) = {0.0, -0.0};
  return s;
}

// The damping of element e: real (the program's kind), complex, or zero.
std::complex<double> damping_of(const hierarchy::hierarchy_table& table, std::int32_t e) {
  // Neighbouring elements get different kinds, so a range of elements mixes them. Element 5, for
  // instance, has remainder 1 and the imaginary part 0.3 + 0.05 = 0.35, while element 6 has no
  // damping at all.
  switch (e % 4) {
    case 0: return {table.decay_rate(e), 0.0};
    case 1: return {table.decay_rate(e), 0.3 + 0.01 * e};
    case 2: return {0.0, 0.0};
    default: return {0.5 * table.decay_rate(e), -0.7};
  }
}

// There is no tolerance here, and a NaN in max makes the two unequal even when both sides hold
// one.
bool same_magnitude(const ld::magnitude& a, const ld::magnitude& b) {
  return a.max == b.max && a.finite == b.finite;
}

// One hierarchy's data: the plain form's (interleaved) states and the
// kernel's split copies of them.
struct fixture {
  // The index of the last element, not their number: elements run from 0 to n, hence the n + 1 in
  // the sizes below.
  std::int32_t n;
  // Members are initialized in the order of their declaration, so this and n must stay ahead of
  // the arrays that are sized from them.
  std::uint64_t doubles;
  evolution::program_equations equations;
  fastengine::kernel_tables tables;
  ld::step_coefficients c;
  std::vector<std::complex<double>> damping;
  textout::array<double> damping_parts, factors;
  textout::array<std::int32_t> group;
  // The index is the stage number, so K[j] is K_j and y[i] is the state that stage i reads.
  hierarchy_state x, y[ld::stages + 2], K[ld::stages + 1];
  textout::array<double> split_x, split_y[2], split_K[ld::stages + 1], new_state, first_error;
  // Both structs hold raw pointers into the arrays above. Whoever reallocates one of those arrays
  // has to set the pointer again.
  fastengine::lawson_buffers b;
  fastengine::lawson_elements d;

  fixture(const test_support::built_hierarchy& h, double step)
      : n(h.table.n_regular),
        doubles(8 * evolution::slot_extent(h.table.n_regular)),
        equations(h.system()),
        tables(fastengine::make_kernel_tables(h.system())),
        c(ld::coefficients_for(step)),
        damping_parts(2 * static_cast<std::uint64_t>(n + 1)),
        factors(static_cast<std::uint64_t>(n + 1) * ld::factors_per_group),
        group(static_cast<std::uint64_t>(n + 1)),
        split_x(doubles),
        new_state(doubles),
        first_error(8) {
    for (std::int32_t e = 0; e <= n; ++e) {
      damping.push_back(damping_of(h.table, e));
      damping_parts[2 * static_cast<std::uint64_t>(e)] = damping.back().real();
      damping_parts[2 * static_cast<std::uint64_t>(e) + 1] = damping.back().imag();
      group[static_cast<std::uint64_t>(e)] = e;  // a group per element
      // The factors of element e start at factors_per_group * e, which is where group number e
      // points, so the kernel and the plain form read the same factors.
      ld::damping_factors(damping.back(), c, factors_of(e));
    }
    x = kernel_state(n, 3);
    // The states and stage values are independent random data, not the results of earlier stages.
    // Each stage can therefore be checked alone, and the different seeds make a mixed-up buffer
    // show as wrong values.
    for (int i = 0; i < ld::stages + 2; ++i) y[i] = kernel_state(n, 40 + static_cast<unsigned>(i));
    for (int j = 0; j <= ld::stages; ++j) K[j] = kernel_state(n, 60 + static_cast<unsigned>(j));
    fastengine::to_split(x, split_x.data());
    b.x = split_x.data();
    for (auto& s : split_y) s = textout::array<double>(doubles);
    // Stage values count from 1; K_0 has no split copy and its pointer is not set here.
    for (int j = 1; j <= ld::stages; ++j) {
      split_K[j] = textout::array<double>(doubles);
      fastengine::to_split(K[j], split_K[j].data());
      b.K[j] = split_K[j].data();
    }
    // Two buffers serve all stages by parity: Y_i lies in y[i % 2]. Their contents are set by the
    // tests.
    b.y[0] = split_y[0].data();
    b.y[1] = split_y[1].data();
    b.new_state = new_state.data();
    b.first_error = first_error.data();
    d.damping = damping_parts.data();
    d.group = group.data();
    d.factors = factors.data();
  }
  double* factors_of(std::int32_t e) {
    return factors.data() + ld::factors_per_group * static_cast<std::uint64_t>(e);
  }
  // The plain form's K := N(state) of element e (interleaved).
  void coupling(const hierarchy_state& state, std::int32_t e, double* out) const {
    // Element e starts at double 8 * (e + 1), as one slot of eight doubles lies ahead of element
    // 0. The derivative takes the whole state, because it follows links to other elements, but out
    // points at the eight values of this element alone.
    const std::uint64_t o = 8 * static_cast<std::uint64_t>(e + 1);
    equations.derivative(state.reals(), e, out);
    ld::remove_damping(damping[static_cast<std::size_t>(e)], state.reals() + o, out);
  }
  // The element's stage values K_1 .. K_i (K_i from `newest`).
  void values_of(std::int32_t e, int i, const double* newest, const double* Ke[]) const {
    // For i = 3, Ke[1] and Ke[2] point into the fixture's K and Ke[3] is `newest`. Ke[0] is left
    // as it was. These are pointers, not copies, so the values must outlive their use.
    const std::uint64_t o = 8 * static_cast<std::uint64_t>(e + 1);
    for (int j = 1; j < i; ++j) Ke[j] = K[j].reals() + o;
    Ke[i] = newest;
  }
};

hierarchy_state from_split(const double* split, std::int32_t n) {
  hierarchy_state s(n);
  fastengine::from_split(split, s);
  return s;
}

class LawsonKernel : public ::testing::TestWithParam<shape> {
 protected:
  void SetUp() override { evolution::set_flush_to_zero_mode(); }
};

TEST_P(LawsonKernel, LoadAndFirstStageEqualThePlainForm) {
  const shape sh = GetParam();
  const auto h = build(sh.Jmax, sh.nmax);
  fixture f(*h, 0.37);
  hierarchy_state K1(f.n), Y2(f.n);
  for (std::int32_t e = 0; e <= f.n; ++e) {
    const std::uint64_t o = 8 * static_cast<std::uint64_t>(e + 1);
    f.coupling(f.x, e, K1.reals() + o);
    const double* Ke[ld::stages + 1] = {};
    // Y_2 is formed from the fixture's random K_1, not from the K1 just computed, because the
    // kernel's first stage below also reads the fixture's.
    Ke[1] = f.K[1].reals() + o;
    ld::stage_state(2, f.c, f.factors_of(e), f.x.reals() + o, Ke, Y2.reals() + o);
  }
  for (const auto set : instruction_sets()) {
    const fastengine::lawson_kernel k = fastengine::make_lawson_kernel(f.tables, set);
    const std::string where = std::string(k.name) + " " + fastengine_test::shape_name(sh);
    // The range is half open, so f.n + 1 includes the last element. The result is Y_2, which by
    // parity goes to y[0].
    k.first(f.d, f.c, 0, f.n + 1, f.b);
    EXPECT_TRUE(same_values(from_split(f.b.y[0], f.n), Y2)) << where;
    // K_1 into its own buffer (the first stage above read the fixture's).
    textout::array<double> values(f.doubles);
    values.fill(0.0);
    // A copy of the pointers, so that redirecting K[1] leaves f.b alone: the next instruction
    // set's first stage must again read the fixture's K_1.
    fastengine::lawson_buffers b = f.b;
    b.K[1] = values.data();
    for (std::int32_t e = 0; e <= f.n; ++e) {
      // Fresh for each element, since a magnitude carried over from an earlier element could hide
      // a wrong smaller one.
      ld::magnitude state, stage_values, plain_state, plain_values;
      k.load(f.tables, f.d, e, e + 1, b, state, stage_values);
      const std::uint64_t o = 8 * static_cast<std::uint64_t>(e + 1);
      // The plain form scans interleaved values and the kernel split ones; a maximum does not
      // depend on that order.
      plain_state.add(f.x.reals() + o, 8);
      plain_values.add(K1.reals() + o, 8);
      EXPECT_TRUE(same_magnitude(state, plain_state)) << where << " element " << e;
      EXPECT_TRUE(same_magnitude(stage_values, plain_values)) << where << " element " << e;
    }
    EXPECT_TRUE(same_values(from_split(values.data(), f.n), K1)) << where;
  }
}

TEST_P(LawsonKernel, EveryStageEqualsThePlainForm) {
  const shape sh = GetParam();
  const auto h = build(sh.Jmax, sh.nmax);
  fixture f(*h, 0.37);
  // Stage 1 has its own kernel functions, load and first, and is covered by the test above.
  for (int i = 2; i <= ld::stages; ++i) {
    // The plain form: K_i of Y_i, then Y_(i+1) or the error of each element.
    const hierarchy_state& Yi = f.y[i];
    hierarchy_state Ki(f.n), next(f.n);
    std::vector<ld::magnitude> plain(static_cast<std::size_t>(f.n + 1));
    double first_error[8] = {};
    for (std::int32_t e = 0; e <= f.n; ++e) {
      const std::uint64_t o = 8 * static_cast<std::uint64_t>(e + 1);
      f.coupling(Yi, e, Ki.reals() + o);
      const double* Ke[ld::stages + 1] = {};
      // K_i has to be computed before this, as the next state and the error both take it as their
      // newest stage value.
      f.values_of(e, i, Ki.reals() + o, Ke);
      if (i < ld::stages) {
        ld::stage_state(i + 1, f.c, f.factors_of(e), f.x.reals() + o, Ke, next.reals() + o);
        plain[static_cast<std::size_t>(e)].add(next.reals() + o, 8);
      } else {
        double err[8];
        ld::element_error(f.c, f.factors_of(e), Ke, err);
        plain[static_cast<std::size_t>(e)].add(err, 8);
        // Kept apart because the kernel hands out the error values of element 0 themselves, not
        // just their magnitude.
        if (e == 0) std::copy(err, err + 8, first_error);
      }
    }
    for (const auto set : instruction_sets()) {
      const fastengine::lawson_kernel k = fastengine::make_lawson_kernel(f.tables, set);
      const std::string where =
          std::string(k.name) + " " + fastengine_test::shape_name(sh) + " stage " + std::to_string(i);
      // Stage i reads y[i % 2] and writes the other buffer: stage 3 reads y[1] and writes y[0].
      // The input is thus not overwritten while later elements still need it.
      fastengine::to_split(Yi, f.split_y[i % 2].data());
      // Clearing the outputs keeps the results of the previous instruction set from passing for
      // values that this one failed to write.
      f.split_y[(i + 1) % 2].fill(0.0);
      f.new_state.fill(0.0);
      f.first_error.fill(0.0);
      // Element by element, so that each element's magnitude is checked.
      for (std::int32_t e = 0; e <= f.n; ++e) {
        ld::magnitude state, error;
        k.stage(f.tables, f.d, f.c, i, e, e + 1, f.b, state, error);
        // The last stage reports the error's magnitude and earlier ones can report the state's;
        // the other argument must keep its default value.
        const ld::magnitude& got = i < ld::stages ? state : error;
        const ld::magnitude& untouched = i < ld::stages ? error : state;
        // Magnitudes are expected from the last two stages: the new state's from the last but one,
        // the error's from the last. In earlier stages both must stay at their defaults.
        if (i + 1 == ld::stages || i == ld::stages) {
          EXPECT_TRUE(same_magnitude(got, plain[static_cast<std::size_t>(e)])) << where << " element " << e;
        } else {
          EXPECT_TRUE(same_magnitude(got, ld::magnitude{})) << where << " element " << e;
        }
        EXPECT_TRUE(same_magnitude(untouched, ld::magnitude{})) << where << " element " << e;
      }
      EXPECT_TRUE(same_values(from_split(f.b.K[i], f.n), Ki)) << where;
      // The last stage yields an error and no further state, so there is nothing to compare in the
      // other buffer.
      if (i < ld::stages) {
        EXPECT_TRUE(same_values(from_split(f.b.y[(i + 1) % 2], f.n), next)) << where;
      }
      if (i == ld::stages) {
        // Element 0's error estimate, in the split order.
        for (int q = 0; q < 4; ++q) {
          // The split order has four real parts, then four imaginary ones. For q = 1, split
          // entries 1 and 5 match interleaved entries 2 and 3.
          EXPECT_EQ(f.first_error[static_cast<std::uint64_t>(q)], first_error[2 * q]) << where << " " << q;
          EXPECT_EQ(f.first_error[static_cast<std::uint64_t>(4 + q)], first_error[2 * q + 1]) << where << " " << q;
        }
      }
      if (i + 1 == ld::stages) {
        hierarchy_state written(f.n);
        // Unlike the y buffers, new_state is interleaved already, so it is copied straight in
        // without from_split.
        std::copy(f.new_state.data(), f.new_state.data() + f.doubles, written.reals());
        EXPECT_TRUE(same_values(written, next)) << where;
      }
      // The stage values that the next stage reads are the plain form's.
      fastengine::to_split(f.K[i], f.split_K[i].data());
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Hierarchies, LawsonKernel, ::testing::ValuesIn(fastengine_test::shapes),
                         [](const auto& info) { return fastengine_test::shape_name(info.param); });

}  // namespace
