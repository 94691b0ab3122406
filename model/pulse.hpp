// Instantaneous rotations of the spin: the pulse of angle theta about the
// axis at phase phi in the xy plane,
//   U(theta, phi) = exp(-i theta/2 (cos phi sigma_x + sin phi sigma_y))
//                 = cos(theta/2) I - i sin(theta/2) (cos phi sigma_x + sin phi sigma_y),
// angle and phase in degrees, acting as X -> U X U^dagger.  The program's
// pi/2 pulse is U(90, 0).
#pragma once

#include <utility>

#include "model/superoperator.hpp"

namespace model {

// The two maps of a pulse: X -> U X and X -> X U^dagger.
struct pulse_superoperators {
  superoperator left;
  superoperator right;
};

// cos and sin of an angle in degrees.  Exact (0, +1 or -1) at whole
// multiples of 90 degrees, so that (180, phi) pulses and (360, phi) pulses
// hold no rounding noise of pi.
std::pair<double, double> cos_sin_degrees(double degrees);

// U(angle, phase) as a 2x2 matrix.
operator2 pulse_rotation(double angle_degrees, double phase_degrees);

// True for the program's pulse: an angle of 90 (modulo 360; a turn of 360
// changes only U's sign) about the x axis (phase 0 modulo 360).
bool is_program_pulse(double angle_degrees, double phase_degrees);

// The superoperators of the pulse (angle, phase).  The program's pulse takes
// the program's own pulse_left and pulse_right, whose 1/sqrt 2 differs in the
// last bit from cos 45 degrees.
pulse_superoperators pulse_maps(const liouville_operators& ops, double angle_degrees,
                                double phase_degrees);

}  // namespace model
