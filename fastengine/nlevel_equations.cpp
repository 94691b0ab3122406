/*
 * Turns a model system and its hierarchy into flat tables once, then runs the vector kernel over
 * states copied into a row-padded layout. The constructor builds the reference equations, reads
 * the tables off them and picks a kernel for those tables. A call to evaluate or derivative checks
 * the state's shape, packs it, lets the kernel read the packed copy, and copies the result back
 * without the padding. The tables are read but not changed by these calls; the working buffers
 * belong to the call.
 */
#include "fastengine/nlevel_equations.hpp"

#include <omp.h>

#include <limits>
#include <new>
#include <stdexcept>
#include <string>

#include "fastengine/nlevel_buffer.hpp"

namespace fastengine {

namespace {

using model::square_matrix;
using complex = std::complex<double>;

// True for -0.0 as well, since the two zeros compare equal; a NaN part makes it false.
bool is_zero(complex z) { return z.real() == 0.0 && z.imag() == 0.0; }

// Tested without a tolerance: dropping a product keeps the reference's value only if the factor is
// exactly zero, so an entry of 1e-300 already makes the operator dense.
bool off_diagonal_zero(const square_matrix& Q) {
  for (std::int32_t i = 0; i < Q.size(); ++i)
    for (std::int32_t j = 0; j < Q.size(); ++j)
      if (i != j && !is_zero(Q(i, j))) return false;
  return true;
}

bool all_real(const square_matrix& Q) {
  for (std::int32_t i = 0; i < Q.size(); ++i)
    for (std::int32_t j = 0; j < Q.size(); ++j)
      if (Q(i, j).imag() != 0.0) return false;
  return true;
}

// The padded N x P real and imaginary parts of a matrix.
void padded(const square_matrix& A, std::int32_t P, std::vector<double>& re, std::vector<double>& im) {
  const std::int32_t N = A.size();
  // assign sets every entry to zero, so columns N to P - 1 stay zero after the copy below; im
  // takes its length from re.
  re.assign(static_cast<std::size_t>(N) * static_cast<std::size_t>(P), 0.0);
  im.assign(re.size(), 0.0);
  for (std::int32_t i = 0; i < N; ++i)
    for (std::int32_t j = 0; j < N; ++j) {
      re[static_cast<std::size_t>(i * P + j)] = A(i, j).real();
      im[static_cast<std::size_t>(i * P + j)] = A(i, j).imag();
    }
}

// Takes the sparsest form that the operator's exact entries allow. With three levels, diag(0, 1,
// 0) becomes a projector on site 1, diag(1, 1, 0) a real diagonal, and a matrix with a nonzero
// off-diagonal or imaginary part is taken as general.
nlevel_bath_table bath_table(const model::system_bath& bath, std::int32_t P) {
  const square_matrix& Q = bath.coupling;
  const std::int32_t N = Q.size();
  nlevel_bath_table b;
  b.correction = bath.correction;
  b.real = all_real(Q);
  if (off_diagonal_zero(Q) && b.real) {
    std::int32_t ones = 0, zeros = 0, site = 0;
    for (std::int32_t i = 0; i < N; ++i) {
      if (Q(i, i).real() == 1.0) {
        ++ones;
        site = i;
      } else if (Q(i, i).real() == 0.0) {
        ++zeros;
      }
    }
    // Both counts are needed: diag(1, 0.5, 0) has a single one but also only one zero where two
    // are required, so it falls through to the diagonal form.
    if (ones == 1 && zeros == N - 1) {
      b.kind = coupling_kind::projector;
      b.site = site;
      // re and im stay empty for a projector, so a reader must look at kind before indexing them.
      return b;
    }
    b.kind = coupling_kind::diagonal;
    b.re.assign(static_cast<std::size_t>(P), 0.0);
    for (std::int32_t i = 0; i < N; ++i) b.re[static_cast<std::size_t>(i)] = Q(i, i).real();
    return b;
  }
  b.kind = coupling_kind::general;
  padded(Q, P, b.re, b.im);
  return b;
}

nlevel_tables make_tables(const evolution::nlevel_equations_ref& reference) {
  const model::nlevel_system& system = reference.system();
  const hierarchy::general_hierarchy& h = reference.table();
  const std::int32_t N = system.levels();
  const std::int32_t P = packed_stride(N);
  const std::int32_t K = h.term_count();
  const auto B = static_cast<std::int32_t>(system.baths.size());
  // Elements are numbered 0 to n_regular inclusive, hence the extra one.
  const std::int32_t n = h.n_regular + 1;
  nlevel_tables t;
  t.levels = N;
  t.stride = P;
  t.vectors = P / 4;
  t.elements = n;
  // For N = 5 the stride is 8, which gives 2 * 5 * 8 = 80 doubles per element and 320 of scratch.
  t.element_doubles = 2 * static_cast<std::size_t>(N) * static_cast<std::size_t>(P);
  t.scratch_doubles = 4 * t.element_doubles;
  t.hamiltonian_real = all_real(system.hamiltonian);
  padded(system.hamiltonian, P, t.h_re, t.h_im);
  t.off_site.assign(static_cast<std::size_t>(N) * static_cast<std::size_t>(P), 0.0);
  for (std::int32_t m = 0; m < N; ++m)
    for (std::int32_t j = 0; j < N; ++j) t.off_site[static_cast<std::size_t>(m * P + j)] = j == m ? 0.0 : 1.0;
  for (const model::system_bath& b : system.baths) t.baths.push_back(bath_table(b, P));
  const complex i_unit(0.0, 1.0);
  for (const hierarchy::general_term& term : h.terms) {
    nlevel_term_table k;
    k.bath = term.bath;
    k.c_re = term.exponent.c_real.real();
    k.c_im = term.exponent.c_real.imag();
    // i c_imag as the reference forms it.
    const complex w = i_unit * term.exponent.c_imag;
    k.w_re = w.real();
    k.w_im = w.imag();
    // A term whose c_real and c_imag are both real is lean: i times (a, 0) is (0, a), so w has no
    // real part.
    k.lean = k.c_im == 0.0 && k.w_re == 0.0;
    t.terms.push_back(k);
  }
  const auto un = static_cast<std::size_t>(n);
  t.damping_re.resize(un);
  t.damping_im.resize(un);
  t.down_first.reserve(un + 1);
  t.up_first.reserve(un + 1);
  for (std::int32_t e = 0; e < n; ++e) {
    const complex g = h.damping(e);
    t.damping_re[static_cast<std::size_t>(e)] = g.real();
    t.damping_im[static_cast<std::size_t>(e)] = g.imag();
    // Recorded before this element's entries are appended, so it is the index of the first of
    // them; an element without down neighbours gets an empty range.
    t.down_first.push_back(static_cast<std::int64_t>(t.down_term.size()));
    for (std::int32_t k = 0; k < K; ++k) {
      const std::int32_t m = h.minus_link(k, e);
      if (m < 0) continue;
      t.down_term.push_back(k);
      t.down_element.push_back(m);
      t.down_level.push_back(static_cast<double>(h.index(k, e)));
    }
    t.up_first.push_back(static_cast<std::int64_t>(t.up_bath.size()));
    // Looping over the baths outside the terms groups the up neighbours by bath whatever order
    // h.terms has, which the bath-by-bath summation relies on.
    for (std::int32_t b = 0; b < B; ++b)
      for (std::int32_t k = 0; k < K; ++k) {
        if (h.terms[static_cast<std::size_t>(k)].bath != b) continue;
        const std::int32_t p = h.plus_link(k, e);
        if (p < 0) continue;
        t.up_bath.push_back(b);
        t.up_element.push_back(p);
      }
  }
  // One closing offset per list, so that the range first[e] to first[e + 1] also ends properly for
  // the last element.
  t.down_first.push_back(static_cast<std::int64_t>(t.down_term.size()));
  t.up_first.push_back(static_cast<std::int64_t>(t.up_bath.size()));
  return t;
}

instruction_set usable(instruction_set set) { return cpu_has_avx2() ? set : instruction_set::generic; }

}  // namespace

// Rounds up to a multiple of four: 1 to 4 levels give 4, 5 levels give 8.
std::int32_t packed_stride(std::int32_t levels) { return 4 * ((levels + 3) / 4); }

// Also returns -1 for levels below 1 or a negative element count. Two levels take 2 * 2 * 4 * 8 *
// 5 = 640 bytes per element.
std::int64_t nlevel_propagator_bytes(std::int32_t levels, std::int64_t elements) {
  if (levels < 1 || elements < 0) return -1;
  const std::int64_t per = 2 * static_cast<std::int64_t>(levels) * packed_stride(levels) * 8 * 5;
  // Dividing the limit by per tests the product before it is formed, as signed overflow would be
  // undefined.
  if (elements > std::numeric_limits<std::int64_t>::max() / per) return -1;
  return per * elements;
}

// Members are initialised in declaration order, and each step here reads the one before:
// reference_, then tables_, then kernel_. Reordering the declarations would break this.
nlevel_equations::nlevel_equations(const model::nlevel_system& system, std::int32_t nmax, instruction_set set)
    : reference_(system, nmax), tables_(make_tables(reference_)), kernel_(make_nlevel_kernel(tables_, usable(set))) {}

std::size_t nlevel_equations::packed_doubles() const {
  return static_cast<std::size_t>(tables_.elements) * tables_.element_doubles;
}

// pack and unpack index by the tables' sizes rather than the state's, so a state of another shape
// has to be stopped here.
void nlevel_equations::check_shape(const evolution::nlevel_state& s) const {
  if (s.levels() != levels() || s.n_regular() != n_regular())
    throw std::invalid_argument("a state of " + std::to_string(s.levels()) + " levels and elements up to " +
                                std::to_string(s.n_regular()) + " for a hierarchy of " + std::to_string(levels()) +
                                " levels and elements up to " + std::to_string(n_regular()));
}

void nlevel_equations::pack(const evolution::nlevel_state& s, double* packed) const {
  check_shape(s);
  const std::int32_t N = tables_.levels, P = tables_.stride;
  const std::size_t E = tables_.element_doubles, NP = E / 2;
  for (std::int32_t e = 0; e < tables_.elements; ++e) {
    const double* v = s.element(e);
    double* o = packed + static_cast<std::size_t>(e) * E;
    // The whole element is cleared first because the copy below skips the padding, which the
    // kernel needs to be zero.
    for (std::size_t q = 0; q < E; ++q) o[q] = 0.0;
    for (std::int32_t i = 0; i < N; ++i)
      for (std::int32_t j = 0; j < N; ++j) {
        // For N = 3 and P = 4, entry (1, 2) goes from doubles 10 and 11 of the state to 6 and,
        // with NP = 12, to 18.
        const std::size_t from = 2 * static_cast<std::size_t>(i * N + j), to = static_cast<std::size_t>(i * P + j);
        o[to] = v[from];
        o[NP + to] = v[from + 1];
      }
  }
}

void nlevel_equations::unpack(const double* packed, evolution::nlevel_state& s) const {
  check_shape(s);
  const std::int32_t N = tables_.levels, P = tables_.stride;
  const std::size_t E = tables_.element_doubles, NP = E / 2;
  for (std::int32_t e = 0; e < tables_.elements; ++e) {
    double* v = s.element(e);
    const double* o = packed + static_cast<std::size_t>(e) * E;
    for (std::int32_t i = 0; i < N; ++i)
      for (std::int32_t j = 0; j < N; ++j) {
        const std::size_t to = 2 * static_cast<std::size_t>(i * N + j), from = static_cast<std::size_t>(i * P + j);
        v[to] = o[from];
        v[to + 1] = o[NP + from];
      }
  }
}

model::square_matrix nlevel_equations::derivative(const evolution::nlevel_state& state, std::int32_t e) const {
  check_shape(state);
  if (e < 0 || e > n_regular())
    throw std::invalid_argument("no element " + std::to_string(e) + " in a hierarchy of elements 0 to " +
                                std::to_string(n_regular()));
  // aligned_doubles starts at a multiple of 64 bytes, which covers the 32-byte alignment the
  // kernel asks of d and scratch.
  aligned_doubles x(packed_doubles()), d(tables_.element_doubles), scratch(tables_.scratch_doubles);
  pack(state, x.data());
  kernel_.derivative(tables_, x.data(), e, d.data(), scratch.data());
  const std::int32_t N = tables_.levels, P = tables_.stride;
  const std::size_t NP = tables_.element_doubles / 2;
  square_matrix m(N);
  for (std::int32_t i = 0; i < N; ++i)
    for (std::int32_t j = 0; j < N; ++j) {
      const auto q = static_cast<std::size_t>(i * P + j);
      m(i, j) = {d[q], d[NP + q]};
    }
  return m;
}

// The input is fully packed before out is written, so in and out may be the same state.
void nlevel_equations::evaluate(const evolution::nlevel_state& in, evolution::nlevel_state& out, int threads) const {
  check_shape(in);
  check_shape(out);
  if (threads < 0) throw std::invalid_argument("cannot run on " + std::to_string(threads) + " threads");
  const int team = threads > 0 ? threads : omp_get_max_threads();
  const std::size_t E = tables_.element_doubles, S = tables_.scratch_doubles;
  // One scratch area per thread. E is a multiple of 8 doubles because P is a multiple of 4, so
  // every thread's area and every element's slot in d keeps the 64-byte alignment.
  aligned_doubles x(packed_doubles()), d(packed_doubles()), scratch(static_cast<std::size_t>(team) * S);
  pack(in, x.data());
  const std::int32_t n = tables_.elements;
#pragma omp parallel num_threads(team)
  {
    double* own = scratch.data() + static_cast<std::size_t>(omp_get_thread_num()) * S;
#pragma omp for schedule(static)
    // Iterations share x for reading and write separate slots of d, so they need no locking; the
    // parallel region's closing barrier finishes them all before unpack.
    for (std::int32_t e = 0; e < n; ++e)
      kernel_.derivative(tables_, x.data(), e, d.data() + static_cast<std::size_t>(e) * E, own);
  }
  unpack(d.data(), out);
}

}  // namespace fastengine
