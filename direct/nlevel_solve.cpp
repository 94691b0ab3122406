/*
 * Solves the hierarchy's linear system for its equilibrium and for a dipole spectrum, and
 * estimates the memory both take. The equilibrium path first counts conserved quantities from the
 * small N x N matrices and refuses when there are extra ones, then checks the generator's shape,
 * swaps one redundant row for the trace condition and solves. The spectrum path multiplies the
 * dipole into such a state, hands it to the shifted solves as right-hand side and reads a trace
 * from element 0. No state is kept between calls: generator and equilibrium are passed as
 * arguments, so one assembled matrix serves both steps.
 */
#include "direct/nlevel_solve.hpp"

#include <Eigen/Dense>

#include <algorithm>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>

namespace direct {

namespace {

using model::square_matrix;

// The commutation check's tolerances: eigenvalues of H closer than this
// times its spread count as one, and singular values of the stacked
// commutators (couplings of unit Frobenius norm) below this as zero.
constexpr double degeneracy_tolerance = 1e-10;
constexpr double commutation_tolerance = 1e-10;

Eigen::MatrixXcd dense(const square_matrix& a) {
  const std::int32_t n = a.size();
  Eigen::MatrixXcd m(n, n);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j) m(i, j) = a(i, j);
  return m;
}

// A bath with neither exponents nor a correction adds nothing to the equations, so its coupling
// must not count as restricting the conserved operators.
bool acts(const model::system_bath& b) { return !b.exponents.empty() || b.correction != 0.0; }

void check_dipole(const square_matrix& mu, std::int32_t levels) {
  if (mu.size() != levels)
    throw model::system_error("dipole", "the dipole operator is " + std::to_string(mu.size()) + " x " +
                                            std::to_string(mu.size()) + " but the system has " +
                                            std::to_string(levels) + " levels");
  model::check_hermitian(mu, "dipole", "the dipole operator");
}

// Elements are numbered 0 to n_regular, hence the + 1: 2 levels with n_regular = 5 need a 24 x 24
// generator. The cast comes first so that the product is formed in Eigen's wide index type.
void check_shape(const evolution::nlevel_equations_ref& equations, const sparse_matrix& A, const char* what) {
  const auto n = static_cast<Eigen::Index>(equations.levels()) * equations.levels() *
                 (static_cast<Eigen::Index>(equations.n_regular()) + 1);
  if (A.rows() != n || A.cols() != n)
    throw std::invalid_argument(std::string(what) + ": the generator is " + std::to_string(A.rows()) + " x " +
                                std::to_string(A.cols()) + ", not that of the hierarchy's " + std::to_string(n) +
                                " unknowns");
}

std::uint64_t equilibrium_solve_bytes(const nlevel_generator_size& size) {
  const std::uint64_t n = size.unknowns, entries = size.entries;
  // A, and B = A with the trace row, while B is factored and solved; the
  // right-hand side, the solution and the state made from it.
  return 2 * sparse_matrix_bytes(entries, n) + ordinary_ilut_bytes(entries, n) + iteration_bytes(n) +
         3 * n * sizeof(complex);
}

}  // namespace

// Works on N-level matrices only, never on the hierarchy: it spans the operators commuting with H,
// then counts the combinations that every acting coupling's commutator sends to zero.
std::int32_t conserved_quantities(const model::nlevel_system& system) {
  const std::int32_t N = system.levels();
  const Eigen::SelfAdjointEigenSolver<Eigen::MatrixXcd> eigen(dense(system.hamiltonian));
  if (eigen.info() != Eigen::Success)
    throw solve_failed("equilibrium: the Hamiltonian's eigenvalues could not be found");
  const Eigen::VectorXd& energy = eigen.eigenvalues();  // ascending
  const Eigen::MatrixXcd& V = eigen.eigenvectors();
  const double spread = energy[N - 1] - energy[0];
  std::vector<std::int32_t> group(static_cast<std::size_t>(N), 0);
  // Only neighbours in the ascending order are compared, so a chain of close levels forms one
  // group even if its ends lie further apart. With zero spread no gap exceeds the threshold and
  // all levels share group 0.
  for (std::int32_t i = 1; i < N; ++i)
    group[static_cast<std::size_t>(i)] =
        group[static_cast<std::size_t>(i - 1)] + (energy[i] - energy[i - 1] > degeneracy_tolerance * spread ? 1 : 0);
  // The operators commuting with H: in its eigenbasis, the entries (k, l)
  // within one group of equal energies.
  std::vector<std::pair<std::int32_t, std::int32_t>> free;
  // Groups of sizes g give a sum of g^2 free entries: three distinct energies give 3, while one
  // degenerate pair and a single level give 4 + 1 = 5.
  for (std::int32_t k = 0; k < N; ++k)
    for (std::int32_t l = 0; l < N; ++l)
      if (group[static_cast<std::size_t>(k)] == group[static_cast<std::size_t>(l)]) free.emplace_back(k, l);
  const auto m = static_cast<Eigen::Index>(free.size());
  // The stacked commutators [Q_b, E_kl] over the free entries, kept as the
  // triangular factor R of their QR decomposition, bath by bath.
  Eigen::MatrixXcd R(0, m);
  for (const model::system_bath& b : system.baths) {
    if (!acts(b)) continue;
    // The coupling is rotated into the eigenbasis in which the E_kl are defined; the unit norm
    // then lets one absolute tolerance serve weak and strong couplings alike.
    Eigen::MatrixXcd Q = V.adjoint() * dense(b.coupling) * V;
    Q /= Q.norm();
    const auto rows = static_cast<Eigen::Index>(N) * N;
    Eigen::MatrixXcd stacked = Eigen::MatrixXcd::Zero(R.rows() + rows, m);
    stacked.topRows(R.rows()) = R;
    for (Eigen::Index u = 0; u < m; ++u) {
      const auto [k, l] = free[static_cast<std::size_t>(u)];
      // [Q, E_kl]_ab = Q_ak delta_bl - delta_ak Q_lb
      for (std::int32_t a = 0; a < N; ++a) stacked(R.rows() + static_cast<Eigen::Index>(a) * N + l, u) += Q(a, k);
      for (std::int32_t c = 0; c < N; ++c) stacked(R.rows() + static_cast<Eigen::Index>(k) * N + c, u) -= Q(l, c);
    }
    // The triangular factor has the same singular values and null space as the stacked matrix, so
    // at most m rows are carried to the next bath instead of N^2 more for each.
    const Eigen::HouseholderQR<Eigen::MatrixXcd> qr(stacked);
    const Eigen::Index kept = std::min(stacked.rows(), m);
    R = qr.matrixQR().topRows(kept).triangularView<Eigen::Upper>();
  }
  // If no bath acts, R has no rows and all m operators commuting with H count as conserved.
  Eigen::Index null = m;
  if (R.rows() > 0) {
    const Eigen::BDCSVD<Eigen::MatrixXcd> svd(R);
    const Eigen::VectorXd& sigma = svd.singularValues();
    null = m - sigma.size();
    for (Eigen::Index i = 0; i < sigma.size(); ++i) null += sigma[i] <= commutation_tolerance ? 1 : 0;
  }
  // The identity commutes with everything and stands for the trace, so it is taken off. The lower
  // bound of 0 covers rounding that lifts even its singular value above the tolerance.
  return static_cast<std::int32_t>(std::max<Eigen::Index>(0, null - 1));
}

namespace {

// With a further conserved quantity the generator has at least two null vectors, and replacing a
// single row would still leave the system singular.
void refuse_without_unique_equilibrium(const model::nlevel_system& system) {
  const std::int32_t extra = conserved_quantities(system);
  if (extra > 0)
    throw no_unique_equilibrium(
        "equilibrium: besides the trace, " + std::to_string(extra) + " quantit" + (extra == 1 ? "y" : "ies") +
        " Tr[P rho] " + (extra == 1 ? "is" : "are") +
        " conserved (by the commutation check: operators P other than multiples of 1 commute with the "
        "Hamiltonian and with every bath's coupling, as when the couplings commute with H and keep the "
        "populations of its eigenbasis): the hierarchy has no unique equilibrium");
}

}  // namespace

// The overload called here repeats the check, since it can also be entered directly with a ready
// matrix.
evolution::nlevel_state nlevel_steady_state(const evolution::nlevel_equations_ref& equations) {
  refuse_without_unique_equilibrium(equations.system());  // before the assembly's cost
  return nlevel_steady_state(equations, assemble_generator(equations));
}

evolution::nlevel_state nlevel_steady_state(const evolution::nlevel_equations_ref& equations, const sparse_matrix& A) {
  refuse_without_unique_equilibrium(equations.system());
  check_shape(equations, A, "equilibrium");
  check_sparse_indices(A, "equilibrium");
  const std::int32_t N = equations.levels();
  // A with the row of entry (1, 1) of element 0 replaced by Tr rho_0 = 1.
  const Eigen::Index trace_row = nlevel_unknown(N, 0, 0, 0);
  // The work is done on a copy because the caller's A is still needed unchanged, as in
  // absorption_spectrum. Dropping the row loses no equation: it is minus the sum of the rows of
  // element 0's other diagonal entries.
  sparse_matrix B = A;
  B.prune([trace_row](const Eigen::Index& row, const Eigen::Index&, const complex&) { return row != trace_row; });
  // Inserting requires that the positions are not yet stored, which the pruning ensures. For N = 2
  // the ones go to columns 0 and 3.
  for (std::int32_t i = 0; i < N; ++i) B.insert(trace_row, nlevel_unknown(N, 0, i, i)) = 1.0;
  B.makeCompressed();
  vector rhs = vector::Zero(B.rows());
  rhs[trace_row] = 1.0;
  std::unique_ptr<ilut> none;
  return to_nlevel_state(
      solve_system(B, rhs, none, "equilibrium: the hierarchy's generator has no unique null vector (the linear solve failed)"),
      N);
}

std::vector<complex> dipole_spectrum(const evolution::nlevel_equations_ref& equations, const sparse_matrix& A,
                                     const evolution::nlevel_state& equilibrium, const square_matrix& dipole,
                                     const std::vector<double>& omegas, double eta, int threads) {
  const std::int32_t N = equations.levels();
  check_shape(equations, A, "absorption spectrum");
  if (equilibrium.levels() != N || equilibrium.n_regular() != equations.n_regular())
    throw std::invalid_argument("absorption spectrum: the equilibrium state does not have the hierarchy's shape");
  check_dipole(dipole, N);
  if (!(std::isfinite(eta) && eta >= 0.0))
    throw std::invalid_argument("absorption spectrum: the broadening must be a finite number >= 0, got " +
                                std::to_string(eta));
  // Without broadening, omega = 0 would make the shift eta - i omega vanish and leave the singular
  // A itself to be inverted.
  for (const double omega : omegas)
    if (!std::isfinite(omega) || (eta == 0.0 && omega == 0.0))
      throw std::invalid_argument("absorption spectrum: every frequency must be finite" +
                                  std::string(eta == 0.0 ? " and non-zero without broadening" : "") + ", got " +
                                  std::to_string(omega));
  // mu rho_e for every element e.
  evolution::nlevel_state start(N, equations.n_regular());
  for (std::int32_t e = 0; e <= equations.n_regular(); ++e) start.set_matrix(e, dipole * equilibrium.matrix(e));
  // Tr[mu X_0] = sum_ij mu_ji (X_0)_ij
  std::vector<readout_term> readout;
  // The indices of mu are swapped against those of the unknown, as the trace demands. For N = 2
  // and a purely off-diagonal dipole, unknown 1 is weighted with mu(1, 0) and unknown 2 with mu(0,
  // 1).
  for (std::int32_t i = 0; i < N; ++i)
    for (std::int32_t j = 0; j < N; ++j)
      if (dipole(j, i) != complex(0.0, 0.0)) readout.push_back({nlevel_unknown(N, 0, i, j), dipole(j, i)});
  return shifted_solves(A, to_vector(start), readout, omegas, eta, threads, "absorption spectrum");
}

std::vector<double> absorption_spectrum(const evolution::nlevel_equations_ref& equations, const square_matrix& dipole,
                                        const std::vector<double>& omegas, double eta, int threads) {
  // Checked here as well as in dipole_spectrum, so that a bad dipole is reported before the
  // assembly and the equilibrium solve are paid for.
  check_dipole(dipole, equations.levels());
  const sparse_matrix A = assemble_generator(equations);
  const evolution::nlevel_state equilibrium = nlevel_steady_state(equations, A);
  const std::vector<complex> S = dipole_spectrum(equations, A, equilibrium, dipole, omegas, eta, threads);
  std::vector<double> I(S.size());
  for (std::size_t q = 0; q < S.size(); ++q) I[q] = S[q].real();
  return I;
}

std::uint64_t nlevel_steady_state_bytes(const model::nlevel_system& system, std::int32_t nmax) {
  const nlevel_generator_size size = generator_size(system, nmax);
  // Assembly and solve follow one another, so the larger counts, not the sum. For a hierarchy too
  // large to count, the assembly's figure saturates at the largest 64-bit value and becomes the
  // result.
  return std::max(nlevel_generator_bytes(size), equilibrium_solve_bytes(size));
}

std::uint64_t nlevel_spectrum_bytes(const model::nlevel_system& system, std::int32_t nmax, std::size_t omega_count,
                                    int threads) {
  const nlevel_generator_size size = generator_size(system, nmax);
  const std::uint64_t n = size.unknowns, entries = size.entries;
  // Rounded up to whole groups: 10 frequencies in groups of 4 would make 3. A team is then at most
  // 3 threads however many are requested, and at least 1 even for an empty frequency list.
  const std::uint64_t groups = (omega_count + resolvent_group - 1) / resolvent_group;
  const std::uint64_t team = std::max<std::uint64_t>(
      1, threads > 0 ? std::min<std::uint64_t>(static_cast<std::uint64_t>(threads), groups) : groups);
  // A (the caller's), -A and the right-hand side; per thread the shifted
  // copy, one incomplete LU (a held one is let go before a new one is made)
  // and the iteration's vectors.
  const std::uint64_t per_thread = sparse_matrix_bytes(entries, n) + ordinary_ilut_bytes(entries, n) + iteration_bytes(n);
  const std::uint64_t solving = 2 * sparse_matrix_bytes(entries, n) + 2 * n * sizeof(complex) + team * per_thread;
  return std::max({nlevel_generator_bytes(size), equilibrium_solve_bytes(size), solving});
}

}  // namespace direct
