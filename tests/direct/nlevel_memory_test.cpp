// The memory estimates of the N-level direct solves against what the
// solves hold at their peak, measured as the process's peak resident set
// (VmHWM, reset through /proc/self/clear_refs) above its resident set
// before.  An executable of its own, so that no other test's memory is in
// the measurement.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iostream>
#include <string>

#include "direct/nlevel_generator.hpp"
#include "direct/nlevel_solve.hpp"
#include "tests/direct/nlevel_cases.hpp"

namespace {

// A field of /proc/self/status in bytes (-1 if missing).
std::int64_t status_bytes(const std::string& field) {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line))
    if (line.rfind(field + ":", 0) == 0) return std::stoll(line.substr(field.size() + 1)) * 1024;
  return -1;
}

bool reset_peak() {
  std::ofstream out("/proc/self/clear_refs");
  out << "5";
  out.flush();
  return static_cast<bool>(out);
}

// A three-level system with a Pade Drude bath on each site: 45 045 unknowns, big enough that the allocations stand out
// of the process's own pages.
model::nlevel_system measured_system() {
  model::nlevel_system s;
  s.hamiltonian = nlevel_cases::three_level_hamiltonian();
  s.baths = model::each_site(3, nlevel_cases::drude_pade(0.05, 0.6, 2, false, 1.5));
  return s;
}
constexpr std::int32_t measured_depth = 7;

struct measurement {
  std::int64_t before = 0;
  std::int64_t peak = 0;
};

template <class F> measurement measure(F&& work) {
  measurement m;
  m.before = status_bytes("VmRSS");
  if (!reset_peak() || m.before < 0) return {-1, -1};
  work();
  m.peak = status_bytes("VmHWM") - m.before;
  return m;
}

void expect_covers(std::uint64_t estimate, const measurement& m, const char* what) {
  std::cout << "[ memory ] " << what << ": estimate " << estimate / 1e6 << " MB, measured peak " << m.peak / 1e6
            << " MB above " << m.before / 1e6 << " MB\n";
  EXPECT_GT(m.peak, 20'000'000) << "too small a case to measure";
  EXPECT_GE(estimate, static_cast<std::uint64_t>(m.peak)) << what;
  EXPECT_LE(estimate, 10 * static_cast<std::uint64_t>(m.peak)) << what;
}

TEST(NlevelMemory, SteadyStateEstimateCoversItsPeak) {
  const model::nlevel_system s = measured_system();
  const evolution::nlevel_equations_ref eq(s, measured_depth);
  std::cout << "[ memory ] " << eq.n_regular() + 1 << " elements, " << direct::generator_size(s, measured_depth).unknowns
            << " unknowns\n";
  const measurement m = measure([&] { (void)direct::nlevel_steady_state(eq); });
  if (m.peak < 0) GTEST_SKIP() << "/proc/self/clear_refs or /proc/self/status cannot be used here";
  expect_covers(direct::nlevel_steady_state_bytes(s, measured_depth), m, "steady state");
}

TEST(NlevelMemory, SpectrumEstimateCoversItsPeak) {
  const model::nlevel_system s = measured_system();
  const evolution::nlevel_equations_ref eq(s, measured_depth);
  const direct::sparse_matrix A = direct::assemble_generator(eq);
  const evolution::nlevel_state rho = direct::nlevel_steady_state(eq, A);
  std::vector<double> omegas;
  for (std::size_t q = 0; q < 2 * direct::resolvent_group; ++q) omegas.push_back(0.2 + 0.05 * q);
  const nlevel_cases::square_matrix mu = nlevel_cases::full_coupling();
  const std::uint64_t held = direct::sparse_matrix_bytes(static_cast<std::uint64_t>(A.nonZeros()),
                                                         static_cast<std::uint64_t>(A.rows())) +
                             rho.size() * sizeof(double);
  const measurement m = measure([&] { (void)direct::dipole_spectrum(eq, A, rho, mu, omegas, 0.0, 2); });
  if (m.peak < 0) GTEST_SKIP() << "/proc/self/clear_refs or /proc/self/status cannot be used here";
  // The estimate counts A and the equilibrium, which are held before the measurement.
  expect_covers(direct::nlevel_spectrum_bytes(s, measured_depth, omegas.size(), 2) - held, m, "spectrum, 2 threads");
}

}  // namespace
