// The element kernel of the N-level hierarchy's fast twin
// (fastengine::nlevel_equations, fastengine::nlevel_propagator): the
// right-hand side of evolution::nlevel_equations_ref for one element, and
// that right-hand side fused with a Runge-Kutta stage update.
//
// Layout ("packed"): per element, the real parts of its N x N entries row
// by row, each row padded with zeros to P = 4 ceil(N/4) doubles, then the
// imaginary parts in the same way: 2 N P doubles per element, elements one
// after another from element 0.  A row is P/4 vectors of four doubles; the
// kernel works along rows.  The padding stays zero: every operation on it
// combines zeros.
//
// Every entry of the derivative goes through the reference's operations in
// their order (the Hamiltonian's commutator, the corrections bath by bath,
// the damping, the down neighbours term by term, the up neighbours bath by
// bath; every matrix product summed over its inner index upwards from
// zero).  Left out are only operations whose result the reference adds
// exactly: products by entries that are exact zeros of an operator
// (coupling operators taken as sparse; a real operator's imaginary part)
// or of a term's factors (Im c and Re w of a Drude or Pade term), products
// by 1 of a site projector, and so the entries outside a projector's row
// and column.  For finite states the result is therefore
// the reference's value for value: equal as doubles compare, where +0 and
// -0 are alike (a left-out "x + 0" can turn the sign of a zero result, and
// sums, differences and products of equal values are again equal).
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "evolution/rk4.hpp"
#include "fastengine/rk4_kernel.hpp"

namespace fastengine {

// How a coupling operator (or the Hamiltonian) is taken.
enum class coupling_kind {
  projector,  // |m><m|: exactly 1 at (m, m), zeros elsewhere
  diagonal,   // zeros off the diagonal, a real diagonal
  general,    // dense
};
const char* coupling_kind_name(coupling_kind kind);

struct nlevel_bath_table {
  coupling_kind kind = coupling_kind::general;
  std::int32_t site = 0;       // projector: m, 0-based
  bool real = true;            // general: every imaginary part is exactly zero
  double correction = 0.0;     // delta of -delta [Q, [Q, rho]]; 0: none
  std::vector<double> re, im;  // diagonal: the diagonal (P doubles, padded); general: N x P, padded
};

// Term k: its bath, c = c_real_k and w = i c_imag_k (formed as the
// reference forms it).  lean: Im c = 0 and Re w = 0 (every Drude and Pade
// term), whose products by those zeros are exact zeros, left out.
struct nlevel_term_table {
  std::int32_t bath = 0;
  double c_re = 0.0, c_im = 0.0, w_re = 0.0, w_im = 0.0;
  bool lean = false;
};

// Everything the kernel reads besides the states, set up once.
struct nlevel_tables {
  std::int32_t levels = 0;   // N
  std::int32_t stride = 0;   // P
  std::int32_t vectors = 0;  // P / 4
  std::int32_t elements = 0;
  std::size_t element_doubles = 0;  // 2 N P
  bool hamiltonian_real = true;
  std::vector<double> h_re, h_im;  // N x P, padded
  std::vector<double> off_site;    // N x P: row m is 1 but in column m (0), 0 in the padding
  std::vector<nlevel_bath_table> baths;
  std::vector<nlevel_term_table> terms;
  std::vector<double> damping_re, damping_im;  // per element
  // Down neighbours of element e: entries down_first[e] .. down_first[e+1]-1,
  // in term order, of the terms whose index is above zero: the term, the
  // neighbour e - 1_k and n_k as a double.
  std::vector<std::int64_t> down_first;
  std::vector<std::int32_t> down_term, down_element;
  std::vector<double> down_level;
  // Up neighbours of element e that exist: up_first[e] .. up_first[e+1]-1,
  // in term order (so bath by bath): the bath and the neighbour e + 1_k.
  std::vector<std::int64_t> up_first;
  std::vector<std::int32_t> up_bath, up_element;
  evolution::step_sizes h{};
  // Doubles of working space a thread needs beside the derivative.
  std::size_t scratch_doubles = 0;
};

// The five buffers of a Runge-Kutta pass, packed.
struct nlevel_buffers {
  double* y;
  double* trial_a;
  double* trial_b;
  double* k1;
  double* k23;  // k2, then k2 + k3
};

// The derivative of element e of x into d (element_doubles, 32-byte
// aligned), with `scratch` (scratch_doubles, 32-byte aligned) to work in.
using nlevel_derivative_function = void (*)(const nlevel_tables& t, const double* x, std::int32_t e, double* d,
                                            double* scratch);
// Stage 1..4 for the elements [lo, hi) (the stages of
// fastengine/rk4_kernel.hpp's stage_function); d and scratch as above.
using nlevel_stage_function = void (*)(const nlevel_tables& t, int stage, std::int32_t lo, std::int32_t hi,
                                       const nlevel_buffers& b, double* d, double* scratch);

struct nlevel_kernel {
  const char* name;
  nlevel_derivative_function derivative;
  nlevel_stage_function stage;
};

// The kernel for these tables' row length in the given instruction set.
nlevel_kernel make_nlevel_kernel(const nlevel_tables& t, instruction_set set);

}  // namespace fastengine
