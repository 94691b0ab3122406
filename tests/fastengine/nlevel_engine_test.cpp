// The N-level hierarchy's fast twin against its plain reference, value for
// value: the derivative of every element on random states, and the state
// after a few hundred Runge-Kutta steps, for site projectors, diagonal and
// dense couplings, Pade, Matsubara and underdamped terms, real and complex
// Hamiltonians, in both instruction sets and on one and several threads.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <complex>
#include <cstring>
#include <iomanip>
#include <iostream>
#include <sstream>
#include <random>
#include <string>
#include <vector>

#include "evolution/nlevel_equations_ref.hpp"
#include "evolution/nlevel_propagator_ref.hpp"
#include "fastengine/nlevel_equations.hpp"
#include "fastengine/nlevel_propagator.hpp"
#include "model/bath.hpp"
#include "model/system.hpp"

namespace {

using evolution::nlevel_state;
using fastengine::coupling_kind;
using model::square_matrix;
using complex = std::complex<double>;

const model::pauli_coupling unused_q{0.0, 0.0, 1.0};  // the N-level baths take their coupling from the system

model::bath_terms pade_drude(double lambda, double gamma, int terms, double beta, bool correction) {
  return model::bath_exponents(
      model::drude_bath(unused_q, lambda, gamma, terms, model::bath_decomposition::pade, correction), beta);
}
model::bath_terms matsubara_drude(double lambda, double gamma, int terms, double beta) {
  return model::bath_exponents(model::drude_bath(unused_q, lambda, gamma, terms), beta);
}
model::bath_terms underdamped(double lambda, double gamma, double omega, int terms, double beta) {
  return model::bath_exponents(model::underdamped_bath(unused_q, lambda, gamma, omega, terms), beta);
}

// A random Hermitian matrix (complex unless `real`), entries of order `scale`.
square_matrix random_hermitian(std::int32_t n, unsigned seed, double scale, bool real) {
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  square_matrix a(n);
  for (std::int32_t i = 0; i < n; ++i) {
    a(i, i) = scale * u(gen);
    for (std::int32_t j = i + 1; j < n; ++j) {
      a(i, j) = complex(scale * u(gen), real ? 0.0 : scale * u(gen));
      a(j, i) = std::conj(a(i, j));
    }
  }
  return a;
}

square_matrix diagonal(const std::vector<double>& q) {
  square_matrix a(static_cast<std::int32_t>(q.size()));
  for (std::size_t i = 0; i < q.size(); ++i) a(static_cast<std::int32_t>(i), static_cast<std::int32_t>(i)) = q[i];
  return a;
}

// Entries of magnitudes from 2^-12 to 4, of both signs, as the program's
// kernel tests use.
nlevel_state random_state(std::int32_t levels, std::int32_t n_regular, unsigned seed) {
  nlevel_state s(levels, n_regular);
  std::mt19937_64 gen(seed);
  std::uniform_real_distribution<double> mantissa(-1.0, 1.0);
  std::uniform_int_distribution<int> exponent(-12, 2);
  for (std::size_t q = 0; q < s.size(); ++q) s.data()[q] = std::ldexp(mantissa(gen), exponent(gen));
  return s;
}

// A density matrix with coherences: (1/2)|psi><psi| + (1/2) I/N.
square_matrix start_state(std::int32_t n) {
  std::vector<complex> psi;
  double norm = 0.0;
  for (std::int32_t i = 0; i < n; ++i) {
    psi.emplace_back(std::cos(0.7 * i + 0.2), std::sin(1.3 * i));
    norm += std::norm(psi.back());
  }
  square_matrix rho(n);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j)
      rho(i, j) = 0.5 * psi[static_cast<std::size_t>(i)] * std::conj(psi[static_cast<std::size_t>(j)]) / norm +
                  (i == j ? 0.5 / n : 0.0);
  return rho;
}

struct engine_case {
  const char* name;
  model::nlevel_system system;
  std::int32_t nmax;
  std::vector<coupling_kind> kinds;  // as the fast equations must take the baths
  std::int32_t steps;
  double ST;
};

std::vector<engine_case> cases() {
  std::vector<engine_case> c;
  {
    engine_case k{"N = 2: complex H, a projector (Pade, correction) and a diagonal coupling (underdamped)", {}, 4,
                  {coupling_kind::projector, coupling_kind::diagonal}, 300, 0.01};
    k.system.hamiltonian = square_matrix::from_rows({{0.5, {0.3, -0.2}}, {{0.3, 0.2}, -0.5}});
    k.system.baths.push_back(model::on_coupling(model::site_projector(2, 1), pade_drude(0.1, 0.5, 2, 2.0, true)));
    k.system.baths.push_back(model::on_coupling(diagonal({0.7, -0.4}), underdamped(0.3, 0.2, 1.0, 1, 2.0)));
    c.push_back(k);
  }
  {
    engine_case k{"N = 3: real H, each site (Matsubara), a complex dense coupling and site 2 (underdamped)", {}, 3,
                  {coupling_kind::projector, coupling_kind::projector, coupling_kind::projector,
                   coupling_kind::general, coupling_kind::projector},
                  300, 0.01};
    k.system.hamiltonian = random_hermitian(3, 5, 1.0, true);
    k.system.baths = model::each_site(3, matsubara_drude(0.1, 0.8, 1, 1.5));
    k.system.baths.push_back(
        model::on_coupling(random_hermitian(3, 9, 0.5, false), underdamped(0.2, 0.3, 1.2, 1, 1.5)));
    k.system.baths.push_back(model::on_coupling(model::site_projector(3, 2), underdamped(0.15, 0.4, 0.9, 1, 1.5)));
    c.push_back(k);
  }
  {
    engine_case k{"N = 3 ladder: diagonal H, a real dense coupling (Pade, correction), 2|3><3|", {}, 3,
                  {coupling_kind::general, coupling_kind::diagonal}, 300, 0.01};
    k.system.hamiltonian = diagonal({0.0, 1.0, 1.9});
    k.system.baths.push_back(model::on_coupling(
        square_matrix::from_rows({{0.0, 1.0, 0.0}, {1.0, 0.0, 1.4}, {0.0, 1.4, 0.0}}),
        pade_drude(0.05, 0.6, 2, 2.0, true)));
    k.system.baths.push_back(model::on_coupling(diagonal({0.0, 0.0, 2.0}), matsubara_drude(0.05, 0.4, 1, 2.0)));
    c.push_back(k);
  }
  {
    engine_case k{"N = 7: real H, each site (Pade with its correction)", {}, 3, {}, 200, 0.01};
    k.system.hamiltonian = random_hermitian(7, 11, 1.0, true);
    k.system.baths = model::each_site(7, pade_drude(0.1, 0.6, 1, 1.0, true));
    k.kinds.assign(7, coupling_kind::projector);
    c.push_back(k);
  }
  {
    engine_case k{"N = 7: complex H, a complex dense coupling (Matsubara) and a diagonal one (underdamped)", {}, 3,
                  {coupling_kind::general, coupling_kind::diagonal}, 200, 0.01};
    k.system.hamiltonian = random_hermitian(7, 13, 1.0, false);
    k.system.baths.push_back(
        model::on_coupling(random_hermitian(7, 17, 0.3, false), matsubara_drude(0.1, 0.7, 2, 1.0)));
    k.system.baths.push_back(
        model::on_coupling(diagonal({1.0, -0.5, 0.25, 0.0, 0.75, -1.0, 0.5}), underdamped(0.2, 0.3, 1.1, 1, 1.0)));
    c.push_back(k);
  }
  return c;
}

std::vector<fastengine::instruction_set> instruction_sets() {
  std::vector<fastengine::instruction_set> sets = {fastengine::instruction_set::generic};
  if (fastengine::cpu_has_avx2()) sets.push_back(fastengine::instruction_set::avx2);
  return sets;
}

// Every double of a and b equal as doubles compare; the count of those
// that differ, and the first of them in `where`.
std::size_t differing(const nlevel_state& a, const nlevel_state& b, std::string& where) {
  std::size_t count = 0;
  for (std::size_t q = 0; q < a.size(); ++q)
    if (!(a.data()[q] == b.data()[q])) {
      if (count == 0)
      {
        std::ostringstream o;
        o << std::setprecision(17) << "double " << q << ": " << a.data()[q] << " against " << b.data()[q];
        where = o.str();
      }
      ++count;
    }
  return count;
}

// The derivative of every element on random states is the reference's,
// value for value, in both instruction sets and on one and four threads;
// the couplings are taken as the case says.
TEST(NlevelEngine, DerivativeOfEveryElementIsTheReferences) {
  for (const engine_case& c : cases()) {
    SCOPED_TRACE(c.name);
    const evolution::nlevel_equations_ref ref(c.system, c.nmax);
    const std::int32_t N = ref.levels(), n = ref.n_regular();
    for (const unsigned seed : {3u, 29u}) {
      const nlevel_state x = random_state(N, n, seed);
      nlevel_state expected(N, n);
      ref.evaluate(x, expected);
      for (const fastengine::instruction_set set : instruction_sets()) {
        const fastengine::nlevel_equations fast(c.system, c.nmax, set);
        ASSERT_EQ(fast.n_regular(), n);
        ASSERT_EQ(static_cast<std::size_t>(fast.system().baths.size()), c.kinds.size());
        for (std::size_t b = 0; b < c.kinds.size(); ++b)
          EXPECT_EQ(fast.kind(static_cast<std::int32_t>(b)), c.kinds[b]) << "bath " << b + 1;
        for (const int threads : {1, 4}) {
          nlevel_state got(N, n);
          fast.evaluate(x, got, threads);
          std::string where;
          EXPECT_EQ(differing(expected, got, where), 0u)
              << fast.kernel().name << ", " << threads << " threads, seed " << seed << ", first at " << where;
        }
        // One element alone, as derivative() gives it.
        const std::int32_t e = n / 2;
        const square_matrix one = fast.derivative(x, e), want = expected.matrix(e);
        for (std::int32_t i = 0; i < N; ++i)
          for (std::int32_t j = 0; j < N; ++j) EXPECT_EQ(one(i, j), want(i, j)) << i << "," << j;
      }
    }
  }
}

// After a few hundred steps from a density matrix with coherences, the
// whole state is the reference's value for value; on four threads it is
// the one-thread state bit for bit.
TEST(NlevelEngine, StepsAreTheReferencesAndIndependentOfTheThreads) {
  for (const engine_case& c : cases()) {
    SCOPED_TRACE(c.name);
    const evolution::nlevel_equations_ref ref(c.system, c.nmax);
    const std::int32_t N = ref.levels(), n = ref.n_regular();
    nlevel_state start(N, n);
    start.set_matrix(0, start_state(N));
    nlevel_state expected = start;
    std::int32_t ref_steps = 0;
    evolution::nlevel_propagator_ref(ref, c.ST).advance(expected, c.steps, ref_steps);
    // It moved: the baths and H acted on element 0, and the bath elements filled.
    EXPECT_GT((expected.matrix(0) - start.matrix(0)).largest_magnitude(), 1e-2);
    EXPECT_GT(expected.matrix(n).largest_magnitude(), 0.0);
    for (const fastengine::instruction_set set : instruction_sets()) {
      const fastengine::nlevel_equations fast(c.system, c.nmax, set);
      nlevel_state one = start, four = start;
      std::int32_t steps_one = 0, steps_four = 0;
      const fastengine::nlevel_propagator p1(fast, c.ST, 1), p4(fast, c.ST, 4);
      // At most one thread per block of elements: a team of four where there
      // are four blocks to share.
      const std::int32_t blocks = (n + 1 + fastengine::nlevel_propagator::block_elements - 1) /
                                  fastengine::nlevel_propagator::block_elements;
      EXPECT_EQ(p4.threads(), std::min(4, blocks));
      // In two calls, as a run with records between them takes it.
      p1.advance(one, c.steps / 2, steps_one);
      p1.advance(one, c.steps - c.steps / 2, steps_one);
      p4.advance(four, c.steps, steps_four);
      EXPECT_EQ(steps_one, c.steps);
      EXPECT_EQ(steps_four, c.steps);
      std::string where;
      EXPECT_EQ(differing(expected, one, where), 0u) << fast.kernel().name << ", first at " << where;
      EXPECT_EQ(std::memcmp(one.data(), four.data(), one.size() * sizeof(double)), 0) << fast.kernel().name;
      const square_matrix rho = one.matrix(0);
      std::cout << "[ " << fast.kernel().name << " ] " << c.name << ": " << n + 1 << " elements, rho_11 = "
                << rho(0, 0).real() << " after " << c.steps << " steps\n";
    }
  }
}

// A diagonal with an imaginary part, however small, or a projector scaled
// by anything but 1, is not taken as a projector; the rest of the
// classification as in the cases above.
TEST(NlevelEngine, CouplingsAreTakenAsWhatTheyAre) {
  model::nlevel_system s;
  s.hamiltonian = diagonal({0.0, 1.0, 2.0});
  const model::bath_terms terms = matsubara_drude(0.1, 0.5, 0, 1.0);
  square_matrix tiny = model::site_projector(3, 2);
  tiny(1, 1) = complex(1.0, 1e-300);
  s.baths.push_back(model::on_coupling(tiny, terms));
  s.baths.push_back(model::on_coupling(2.0 * model::site_projector(3, 3), terms));
  s.baths.push_back(model::on_coupling(model::site_projector(3, 3), terms));
  square_matrix off = model::site_projector(3, 1);
  off(0, 2) = 1e-3;
  off(2, 0) = 1e-3;
  s.baths.push_back(model::on_coupling(off, terms));
  const fastengine::nlevel_equations fast(s, 2);
  EXPECT_EQ(fast.kind(0), coupling_kind::general);
  EXPECT_EQ(fast.kind(1), coupling_kind::diagonal);
  EXPECT_EQ(fast.kind(2), coupling_kind::projector);
  EXPECT_EQ(fast.tables().baths[2].site, 2);
  EXPECT_EQ(fast.kind(3), coupling_kind::general);
  EXPECT_TRUE(fast.tables().hamiltonian_real);
  // And the value of each still is the reference's.
  const evolution::nlevel_equations_ref ref(s, 2);
  const nlevel_state x = random_state(3, ref.n_regular(), 7);
  nlevel_state a(3, ref.n_regular()), b(3, ref.n_regular());
  ref.evaluate(x, a);
  fast.evaluate(x, b);
  std::string where;
  EXPECT_EQ(differing(a, b, where), 0u) << where;
}

// What the fast equations and propagator cannot take is refused as the
// reference refuses it.
TEST(NlevelEngine, RefusesWhatItCannotTake) {
  model::nlevel_system s;
  s.hamiltonian = square_matrix::from_rows({{1.0, 0.0}, {0.0, 2.0}});
  s.baths.push_back(model::on_coupling(model::site_projector(3, 1), matsubara_drude(0.1, 1.0, 0, 1.0)));
  EXPECT_THROW(fastengine::nlevel_equations(s, 2), model::system_error);
  s.baths.clear();
  EXPECT_THROW(fastengine::nlevel_equations(s, 0), std::invalid_argument);
  const fastengine::nlevel_equations eq(s, 2);
  EXPECT_THROW(fastengine::nlevel_propagator(eq, 0.0), std::invalid_argument);
  EXPECT_THROW(fastengine::nlevel_propagator(eq, std::nan("")), std::invalid_argument);
  EXPECT_THROW(fastengine::nlevel_propagator(eq, 0.01, -1), std::invalid_argument);
  nlevel_state wrong(3, 0), right(2, 0), out(2, 0);
  std::int32_t steps = 0;
  const fastengine::nlevel_propagator p(eq, 0.01);
  EXPECT_GE(p.threads(), 1);
  EXPECT_THROW(p.advance(wrong, 1, steps), std::invalid_argument);
  EXPECT_THROW(p.advance(right, -1, steps), std::invalid_argument);
  EXPECT_EQ(steps, 0);
  EXPECT_THROW(eq.evaluate(wrong, out), std::invalid_argument);
  EXPECT_THROW(eq.evaluate(right, out, -2), std::invalid_argument);
  EXPECT_THROW(eq.derivative(right, 1), std::invalid_argument);
  EXPECT_EQ(fastengine::nlevel_propagator_bytes(7, 12650), 5LL * 12650 * 2 * 7 * 8 * 8);
  EXPECT_EQ(fastengine::nlevel_propagator_bytes(7, std::int64_t{1} << 60), -1);
}

}  // namespace
