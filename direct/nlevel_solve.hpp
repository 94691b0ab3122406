// Equilibrium and linear absorption spectrum of an N-level hierarchy by
// sparse linear solves (the solver family of direct/linear_solve.hpp), on
// the generator A of direct/nlevel_generator.hpp.
//
// Equilibrium.  The trace of element 0 is conserved: the rows of its
// diagonal entries add up to zero, so A is singular.  nlevel_steady_state
// replaces the row of entry (1, 1) of element 0 by Tr rho = 1 and solves the
// resulting system; the null vector so found is where every relaxation
// ends, when there is one.  There is none when a quantity besides the trace
// is conserved: Tr[P rho] for every P that commutes with H and with every
// coupling Q_b of a bath that acts (one with terms or a correction).  That
// is checked before the solve, by the commutation check: the operators
// commuting with H, found in H's eigenbasis (its eigenvalues grouped when
// they differ by at most 1e-10 of its spread), of which those also
// commuting with every such Q_b (scaled to unit Frobenius norm) are the
// null space of the stacked commutators, counted by singular values at most
// 1e-10 of the largest.  More than the multiples of 1 (as when every
// coupling commutes with H, so that the populations of H's eigenbasis are
// conserved) is refused with no_unique_equilibrium.
//
// Absorption.  With a dipole operator mu (N x N, Hermitian), the dipole
// correlation function C(t) = Tr[mu G(t) (mu rho_eq)], where (mu rho_eq) is
// mu multiplied from the left into every element of the equilibrium
// hierarchy and G(t) = exp(A t) propagates the whole hierarchy, is
// transformed with the sign of direct::resolvent_spectrum's F(omega):
//
//     S(omega) = integral_0^inf exp(+i omega t - eta t) C(t) dt
//              = Tr[mu X_0],   X = ((eta - i omega) 1 - A)^-1 (mu rho_eq),
//     I(omega) = Re S(omega),
//
// with X_0 element 0 of X, hbar = 1 and omega in the units of H.  No factor
// 1/pi, no factor omega and no normalisation: a line of the uncoupled
// system at omega_j0 = e_j - e_0 is eta |mu_0j|^2 p_0 / ((omega - omega_j0)^2
// + eta^2), of area pi |mu_0j|^2 p_0 (p_0 the population of level 0), and
// integral I(omega) d omega = pi Tr[mu^2 rho_eq] over all omega.  With this
// sign an absorption line from level 0 up to level j lies at +omega_j0.  eta
// >= 0 is an optional broadening (the correlation times exp(-eta t)); with
// eta = 0 omega = 0 is excluded: C(t) tends to the constant
// c = Tr[mu rho_eq]^2, whose transform i c / omega adds nothing to I but is
// infinite at 0.
#pragma once

#include <cstdint>
#include <vector>

#include "direct/linear_solve.hpp"
#include "direct/nlevel_generator.hpp"
#include "evolution/nlevel_equations_ref.hpp"
#include "evolution/nlevel_state.hpp"
#include "model/square_matrix.hpp"

namespace direct {

// The operators besides the multiples of 1 that commute with H and every
// acting coupling, as the commutation check above counts them (0: the
// equilibrium is unique as far as this check sees).
std::int32_t conserved_quantities(const model::nlevel_system& system);

// The equilibrium hierarchy: A x = 0 with Tr rho_0 = 1.  Throws
// no_unique_equilibrium (naming the commutation check and the number of
// extra conserved quantities) when there is none, solve_failed when the
// solves find no finite solution, std::length_error as assemble_generator
// and direct::check_sparse_indices.
evolution::nlevel_state nlevel_steady_state(const evolution::nlevel_equations_ref& equations);
// The same with A already assembled from `equations`.
evolution::nlevel_state nlevel_steady_state(const evolution::nlevel_equations_ref& equations, const sparse_matrix& A);

// S(omega) for each omega as above, from the equilibrium hierarchy (any
// state of the hierarchy's shape: for a system without a unique
// equilibrium the caller gives the one it means).  Throws
// std::invalid_argument for a state or dipole of another shape, a dipole
// that is not Hermitian or not finite (model::system_error, key "dipole"),
// eta < 0 or not finite, an omega not finite or, with eta = 0, zero;
// solve_failed when a frequency's solves find no finite solution.  Threads
// as direct::shifted_solves (the values do not depend on their number).
std::vector<complex> dipole_spectrum(const evolution::nlevel_equations_ref& equations, const sparse_matrix& A,
                                     const evolution::nlevel_state& equilibrium, const model::square_matrix& dipole,
                                     const std::vector<double>& omegas, double eta = 0.0, int threads = 0);
// I(omega) = Re S(omega), assembling A and solving for the equilibrium.
std::vector<double> absorption_spectrum(const evolution::nlevel_equations_ref& equations,
                                        const model::square_matrix& dipole, const std::vector<double>& omegas,
                                        double eta = 0.0, int threads = 0);

// Bytes the solves hold at their peak on a system's hierarchy of depth
// nmax: the assembly (nlevel_generator_bytes), then A and its copy with the
// trace row, an incomplete LU of the ordinary fill and the iteration's
// vectors; for the spectrum A, -A and the right-hand side, and per thread
// of a team of `threads` (0: one per group of frequencies) a shifted copy,
// an incomplete LU and the vectors.  When the ordinary incomplete LU does
// not converge, the finer one and last the sparse LU take more than this.
// The hierarchy's table (held by the equations) is not included.
std::uint64_t nlevel_steady_state_bytes(const model::nlevel_system& system, std::int32_t nmax);
std::uint64_t nlevel_spectrum_bytes(const model::nlevel_system& system, std::int32_t nmax, std::size_t omega_count,
                                    int threads);

}  // namespace direct
