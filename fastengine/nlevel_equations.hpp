// The fast twin of evolution::nlevel_equations_ref: the same hierarchy and
// the same derivative, from tables set up once (the neighbours of every
// element, n_k, the damping, each coupling operator taken as a site
// projector, a real diagonal or a dense matrix) and a kernel vectorised
// along the rows of the element's N x N matrix (fastengine/nlevel_kernel.hpp).
//
// Exactness: for finite states every entry equals the reference's, value
// for value (as doubles compare: +0 and -0 alike); see nlevel_kernel.hpp
// for why the sparse forms keep the reference's operations per entry.
#pragma once

#include <cstdint>

#include "evolution/nlevel_equations_ref.hpp"
#include "evolution/nlevel_state.hpp"
#include "fastengine/nlevel_kernel.hpp"
#include "model/square_matrix.hpp"
#include "model/system.hpp"

namespace fastengine {

class nlevel_equations {
 public:
  // Checks the system (model::system_error) and builds its hierarchy of
  // depth nmax (std::invalid_argument, std::length_error as
  // hierarchy::build_general_hierarchy); std::bad_alloc when its tables do
  // not fit.  `set`: the kernel's instruction set (avx2 only where the
  // processor has it; otherwise generic is taken).
  nlevel_equations(const model::nlevel_system& system, std::int32_t nmax,
                   instruction_set set = best_instruction_set());

  std::int32_t levels() const { return reference_.levels(); }
  std::int32_t n_regular() const { return reference_.n_regular(); }
  const hierarchy::general_hierarchy& table() const { return reference_.table(); }
  const model::nlevel_system& system() const { return reference_.system(); }
  // The plain equations of the same hierarchy (what direct/'s solves read).
  const evolution::nlevel_equations_ref& reference() const { return reference_; }
  const nlevel_tables& tables() const { return tables_; }
  const nlevel_kernel& kernel() const { return kernel_; }
  // How bath b's coupling is taken.
  coupling_kind kind(std::int32_t b) const { return tables_.baths[static_cast<std::size_t>(b)].kind; }

  // Doubles of a packed state (fastengine/nlevel_kernel.hpp), and the
  // conversions between it and nlevel_state (exact copies).
  std::size_t packed_doubles() const;
  void pack(const evolution::nlevel_state& s, double* packed) const;
  void unpack(const double* packed, evolution::nlevel_state& s) const;

  // d rho_e/dt from `state` (of this hierarchy's shape); it packs the whole
  // state for the one element, so it serves tests, not loops.
  model::square_matrix derivative(const evolution::nlevel_state& state, std::int32_t e) const;
  // Every element's derivative into `out` (of the same shape as `in`), on
  // `threads` threads (0: as many as OpenMP offers); std::invalid_argument
  // for a state of another shape or threads < 0.
  void evaluate(const evolution::nlevel_state& in, evolution::nlevel_state& out, int threads = 0) const;

 private:
  void check_shape(const evolution::nlevel_state& s) const;

  evolution::nlevel_equations_ref reference_;
  nlevel_tables tables_;
  nlevel_kernel kernel_;
};

// The row length P of the packed layout for N levels: 4 ceil(N/4).
std::int32_t packed_stride(std::int32_t levels);

// Memory of the fast propagator's five packed buffers for a hierarchy of
// `elements` elements of N levels, in bytes (the tables besides are
// smaller); -1 when it exceeds the range of std::int64_t.
std::int64_t nlevel_propagator_bytes(std::int32_t levels, std::int64_t elements);

}  // namespace fastengine
