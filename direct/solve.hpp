// Equilibrium and spectrum of the hierarchy by sparse linear solves instead
// of time stepping.
//
// Equilibrium.  The populations' sum of rho (element 0) is conserved: the
// rows of rho11 and rho22 of element 0 add up to zero, so A is singular, and
// its null vector is the equilibrium of every relaxation.  steady_state
// replaces the rho11 row of element 0 by the condition rho11 + rho22 = 1 and
// solves the resulting regular system.
//
// Solver.  A sparse LU of A fills in badly (the elements form a lattice of
// Jmax + 1 dimensions): on the program's hierarchy it takes about 10 s.  The
// systems are solved instead by BiCGSTAB, preconditioned by an incomplete LU
// with threshold (drop tolerance 1e-4, fill factor 10), to a residual of
// 1e-13 relative to the right-hand side; that converges in a few iterations.
// If it does not, a finer incomplete LU is tried, and last the full sparse LU.
//
// Spectrum.  After the pulse, rho(t) = exp(A t) rho_p.  Its transform with
// the program's sign, F(omega) = integral_0^inf exp(+i omega t) rho12(t) dt,
// is the resolvent
//     F(omega) = [(-i omega - A)^-1 rho_p]_12      (element 0, component 2),
// at any omega != 0.  (rho12 tends to its equilibrium value c, which is not
// zero; for that part the integral is taken as the limit of a vanishing
// damping, c i / omega, which is what the resolvent gives.)
//
// How F relates to the program's sampled spectrum: fft_FID.dat holds
// |X_k|, X_k = sum_{m=0}^{511} x(m) exp(+2 pi i m k / 512), with x(m) = rho12
// at t = m + 1 after the pulse (sample spacing dt = 1, omega_k = 2 pi k / 512).
// Up to the phase exp(-i omega_k), X_k is sum_{t=1}^{512} rho12(t) exp(i omega_k t),
// and by the trapezoidal rule
//     F(omega_k) / dt  ~  rho12(0) / 2 + sum_{t>=1} rho12(t) exp(i omega_k t),
// so |X_k| ~ |F(omega_k) / dt - rho12(0) / 2|, with the sum cut at t = 512 and
// the trapezoidal error of a line of width Gamma near omega_0 of relative order
// (dt Gamma)^2 / 12 and (dt (omega - omega_0))^2 / 12.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <vector>

#include "direct/generator.hpp"
#include "direct/linear_solve.hpp"
#include "evolution/Liouville.hpp"
#include "evolution/state.hpp"

namespace direct {

// The equilibrium: A rho = 0 with rho11 + rho22 = 1 for element 0.  Throws
// no_unique_equilibrium when the hierarchy has none, solve_failed when the
// solves find no finite solution, std::length_error when the matrices'
// indices would not fit (sparse_indices_fit).
evolution::hierarchy_state steady_state(const evolution::hierarchy_system& system);
evolution::hierarchy_state steady_state(const sparse_matrix& A);

// F(omega) as above for each omega (each must be non-zero and finite), from
// the state just after the pulse; throws solve_failed when a frequency's
// solves find no finite solution, std::bad_alloc when a thread's copy of the
// matrix or its factors find no room, std::length_error as steady_state.
// The frequencies are taken in groups as direct::shifted_solves takes them
// (direct/linear_solve.hpp), on up to `threads` threads (0: the OpenMP
// default); the values do not depend on the number of threads.
std::vector<complex> resolvent_spectrum(const evolution::hierarchy_system& system,
                                        const evolution::hierarchy_state& pulsed_state,
                                        const std::vector<double>& omegas, int threads = 0);
std::vector<complex> resolvent_spectrum(const sparse_matrix& A,
                                        const evolution::hierarchy_state& pulsed_state,
                                        const std::vector<double>& omegas, int threads = 0);

// Bytes the solves hold at their peak on a hierarchy of n_regular + 1
// regular elements with Jmax Matsubara terms: the generator (and the
// triplets it is assembled from), its copies, an incomplete LU of the
// ordinary fill and the iteration's vectors; for the resolvent one copy and
// one incomplete LU per thread of a team of `threads` (0: one per group of
// frequencies).  When the ordinary incomplete LU does not converge, the
// finer one and last the sparse LU take more than this.
std::uint64_t steady_state_bytes(std::int32_t Jmax, std::int32_t n_regular);
std::uint64_t resolvent_bytes(std::int32_t Jmax, std::int32_t n_regular, std::size_t omega_count,
                              int threads);
// Bytes the assembly of the generator holds at its peak (the triplets and
// the matrix); the generator it leaves behind takes less.
std::uint64_t generator_bytes(std::int32_t Jmax, std::int32_t n_regular);

// The sparse matrices number their rows and entries with 32-bit signed
// integers (Eigen's StorageIndex int).  True when they suffice for the
// solves on a hierarchy of n_regular + 1 regular elements with Jmax
// Matsubara terms (for general baths: terms - 1): the unknowns, the
// generator's entries at most, and the entries the ordinary incomplete LU
// reserves for its factors (fill factor 10 times the generator's entries,
// plus two per row).  The solves check the same on the matrix they are
// given and throw std::length_error, before they factor anything, when it
// does not hold; a finer incomplete LU that would not fit is left out.
bool sparse_indices_fit(std::int32_t Jmax, std::int32_t n_regular);

// The largest modulus of the change of any of rho's four components
// (element 0) between two states.
double equilibrium_distance(const evolution::hierarchy_state& state,
                            const evolution::hierarchy_state& direct_state);

}  // namespace direct
