/*
 * Turns a pulse's angle and phase in degrees into its left and right superoperators: the angles
 * pass through cos_sin_degrees into the 2x2 rotation, and pulse_maps lifts that matrix and its
 * adjoint to Liouville space.
 */
#include "model/pulse.hpp"

#include <cmath>
#include <numbers>

namespace model {

namespace {

// `degrees` reduced to [0, 360).
double reduced(double degrees) {
  // fmod keeps the sign of its dividend: -90 stays -90 here, and the added 360 makes it 270.
  double r = std::fmod(degrees, 360.0);
  if (r < 0) r += 360.0;
  return r;
}

}  // namespace

std::pair<double, double> cos_sin_degrees(double degrees) {
  const double r = reduced(degrees);
  if (r == 0.0) return {1.0, 0.0};
  if (r == 90.0) return {0.0, 1.0};
  if (r == 180.0) return {-1.0, 0.0};
  if (r == 270.0) return {0.0, -1.0};
  const double radians = r * (std::numbers::pi / 180.0);
  return {std::cos(radians), std::sin(radians)};
}

operator2 pulse_rotation(double angle_degrees, double phase_degrees) {
  // Halve the angle before reducing it: U(theta + 360) = -U(theta).
  const auto [c, s] = cos_sin_degrees(angle_degrees / 2.0);
  const auto [cp, sp] = cos_sin_degrees(phase_degrees);
  // -i s e^{-i phi} above the diagonal, -i s e^{+i phi} below it.
  operator2 U;
  U(1, 1) = {c, 0.0};
  U(2, 2) = {c, 0.0};
  // At phase 90, cp = 0 and sp = 1, so the entries are the real numbers -s and +s.
  U(1, 2) = {-(s * sp), -(s * cp)};
  U(2, 1) = {s * sp, -(s * cp)};
  return U;
}

bool is_program_pulse(double angle_degrees, double phase_degrees) {
  return reduced(angle_degrees) == 90.0 && reduced(phase_degrees) == 0.0;
}

pulse_superoperators pulse_maps(const liouville_operators& ops, double angle_degrees,
                                double phase_degrees) {
  // The match is exact, so an angle of 450 takes the stored matrices too.
  if (is_program_pulse(angle_degrees, phase_degrees)) return {ops.pulse_left, ops.pulse_right};
  const operator2 U = pulse_rotation(angle_degrees, phase_degrees);
  operator2 U_dagger;
  for (int i = 1; i <= 2; ++i)
    for (int j = 1; j <= 2; ++j) U_dagger(i, j) = std::conj(U(j, i));
  return {left_mul_superop(U), right_mul_superop(U_dagger)};
}

}  // namespace model
