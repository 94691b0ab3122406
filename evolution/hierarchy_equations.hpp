// The hierarchy's equations of motion seen element by element: what every
// integrator besides the program's fixed-step engine, and every direct solve,
// reads of a hierarchy, whatever its bath.
//
// For every regular element e (0 .. n_regular):
//
//   d x_e/dt = -damping(e) x_e + sum over the element's blocks b of M_b x_(slot_b)
//
// where x_e is the element's Liouville vector (rho11, rho12, rho21, rho22 of
// its 2x2 matrix), damping(e) is a complex scalar (the sum of the rates of
// the bath terms the element carries, which grows with its depth), and each
// block is a 4x4 complex superoperator acting on one slot (the element
// itself, or a neighbour; a missing neighbour is never listed).  The damping
// is kept apart so that an integrator may take it exactly (an integrating
// factor) and a solver may shift by it.
#pragma once

#include <complex>
#include <cstdint>
#include <vector>

#include "evolution/Liouville.hpp"
#include "evolution/state.hpp"
#include "model/superoperator.hpp"

namespace evolution {

// One term of an element's equation: M x_slot.
struct coupling_block {
  std::int32_t slot = -1;
  model::superoperator M;
};

class hierarchy_equations {
 public:
  virtual ~hierarchy_equations() = default;

  // Highest regular element number.
  virtual std::int32_t n_regular() const = 0;

  // out[0..7] := d x_e/dt (re, im of components 1..4) from `state`, 8 doubles
  // per slot, slot -1 first (the layout of hierarchy_state::reals()).  The
  // damping term is included.  Safe to call for different e on different
  // threads at once.
  virtual void derivative(const double* state, std::int32_t e, double* out) const = 0;

  // The element's scalar damping, as defined above.
  virtual std::complex<double> damping(std::int32_t e) const = 0;

  // The element's blocks without the damping term (appended to `out`).
  virtual void blocks(std::int32_t e, std::vector<coupling_block>& out) const = 0;
};

// The program's own bath: the equations of LIOUVILLE.  derivative() is
// liouville_element, bit for bit; damping(e) is the element's decay rate.
class program_equations final : public hierarchy_equations {
 public:
  explicit program_equations(const hierarchy_system& system);

  std::int32_t n_regular() const override { return system_.table.n_regular; }
  void derivative(const double* state, std::int32_t e, double* out) const override;
  std::complex<double> damping(std::int32_t e) const override;
  void blocks(std::int32_t e, std::vector<coupling_block>& out) const override;

  const hierarchy_system& system() const { return system_; }

 private:
  hierarchy_system system_;
  double operators_[96];
};

// derivative := d state/dt for every regular element (slot -1 zero), on the
// calling thread; the plain reference of the element-wise equations.
void evaluate_equations(const hierarchy_equations& equations, const hierarchy_state& state,
                        hierarchy_state& derivative);

}  // namespace evolution
