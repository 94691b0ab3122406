// A user's description of a bath and what follows from it: the exponential
// terms of its correlation function, its spectral density, and its
// correlation function both from the terms and from the spectral density.
//
// Conventions (docs/physics.md, "Baths"): with beta_hbar the inverse temperature of
// every bath,
//
//   C(t) = (1/pi) int_0^inf dw J(w) [coth(beta_hbar w / 2) cos(w t) - i sin(w t)],
//   Drude-Lorentz   J(w) = 2 lambda gamma w / (w^2 + gamma^2),
//   underdamped     J(w) = lambda^2 gamma w / ((omega^2 - w^2)^2 + gamma^2 w^2).
//
// A Drude-Lorentz bath has one term of its own (rate gamma), an underdamped
// one two (rates gamma/2 -+ i Omega, Omega = sqrt(omega^2 - gamma^2/4)); `terms`
// counts the terms from the poles of coth beyond these: the Matsubara
// frequencies 2 pi k / beta_hbar, or the poles of its Pade approximant,
// which converges with far fewer terms at low temperature.  With
// `correction`, a Drude-Lorentz bath's terms left out enter every element as
// -delta [Q, [Q, .]] with delta = 2 lambda/(beta_hbar gamma) - i lambda -
// sum_k c_k / nu_k over the kept terms (whose imaginary part cancels).
//
// A description is filled one key at a time, as a study file gives them,
// and checked as a whole; every problem is a bath_key_error naming the key.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "model/bath_terms.hpp"
#include "model/parameters.hpp"

namespace model {

// A problem with one key of a bath description.  what() says what is wrong
// without naming the key; key() is the key ("lambda", "vk_real", ...).
class bath_key_error : public std::invalid_argument {
 public:
  bath_key_error(std::string key, const std::string& problem)
      : std::invalid_argument(problem), key_(std::move(key)) {}
  const std::string& key() const noexcept { return key_; }

 private:
  std::string key_;
};

enum class bath_type { drude, underdamped, exponents };
enum class bath_decomposition { matsubara, pade };

// One value of a key, in the kinds a study file has: a flag, an integer, a
// number, a word, the coupling's table, a list of (complex) numbers.
using bath_value = std::variant<bool, std::int64_t, double, std::string, pauli_coupling,
                                std::vector<complex>>;

class bath_description {
 public:
  // The keys a bath takes, in the order of the documentation.
  static const std::vector<std::string_view>& keys();

  // Sets one key.  Throws bath_key_error for an unknown key, a value of the
  // wrong kind, or a value out of the key's own range (lambda < 0,
  // gamma <= 0, omega <= 0, terms < 0, an unknown type or decomposition, a
  // number that is not finite).  A key may be set again (a scan does).
  void set(std::string_view key, const bath_value& value);

  // Whether the key has been set.
  bool has(std::string_view key) const;

  // Checks the keys against each other and the type: a missing key, a key
  // of another type (omega for drude), a zero coupling, an overdamped
  // oscillator (gamma >= 2 omega), lists of different lengths, an exponent
  // whose rate has a real part <= 0.  Throws bath_key_error.
  void check() const;
  // As check(), without the coupling: for a bath whose coupling operator is
  // given apart from the description (a bath of an N-level system).
  void check_terms() const;

  // The values (after check()); keys not set have their defaults.
  bath_type type() const { return type_.value_or(bath_type::drude); }
  const pauli_coupling& coupling() const { return coupling_; }
  double lambda() const { return lambda_.value_or(0.0); }
  double gamma() const { return gamma_.value_or(0.0); }
  double omega() const { return omega_.value_or(0.0); }
  std::int32_t terms() const { return terms_.value_or(0); }
  bath_decomposition decomposition() const { return decomposition_.value_or(bath_decomposition::matsubara); }
  bool correction() const { return correction_.value_or(false); }
  const std::vector<complex>& ck_real() const { return ck_real_; }
  const std::vector<complex>& vk_real() const { return vk_real_; }
  const std::vector<complex>& ck_imag() const { return ck_imag_; }
  const std::vector<complex>& vk_imag() const { return vk_imag_; }

 private:
  void check_keys(bool with_coupling) const;

  std::vector<std::string> given_;
  std::optional<bath_type> type_;
  pauli_coupling coupling_;
  std::optional<double> lambda_, gamma_, omega_;
  std::optional<std::int32_t> terms_;
  std::optional<bath_decomposition> decomposition_;
  std::optional<bool> correction_;
  std::vector<complex> ck_real_, vk_real_, ck_imag_, vk_imag_;
};

// Checked descriptions, built key by key (each throws as set/check do).
bath_description drude_bath(const pauli_coupling& q, double lambda, double gamma, std::int32_t terms,
                            bath_decomposition d = bath_decomposition::matsubara,
                            bool correction = false);
bath_description underdamped_bath(const pauli_coupling& q, double lambda, double gamma, double omega,
                                  std::int32_t terms,
                                  bath_decomposition d = bath_decomposition::matsubara);
bath_description exponent_bath(const pauli_coupling& q, std::vector<complex> ck_real,
                               std::vector<complex> vk_real, std::vector<complex> ck_imag,
                               std::vector<complex> vk_imag);

// The poles of coth(x/2) that a decomposition keeps, as x = i xi_j with
// residue 2 eta_j: the Matsubara poles xi_j = 2 pi j, eta_j = 1, or those of
// the [N-1/N] Pade approximant of coth (N = count), which has
// coth(x/2) ~ 2/x + sum_j 4 eta_j x / (x^2 + xi_j^2).
struct thermal_pole {
  double xi;
  double eta;
};
std::vector<thermal_pole> thermal_poles(bath_decomposition d, std::int32_t count);

// The exponential terms of a checked description at inverse temperature
// beta_hbar (terms of Re C and Im C at the same rate merged into one).
// Throws bath_key_error: beta_hbar <= 0 or not finite (key "beta_hbar"),
// or a Drude-Lorentz gamma on a kept thermal pole (key "gamma": its terms
// are infinite there).
bath_terms bath_exponents(const bath_description& d, double beta_hbar);

// All baths of a run, in order.
std::vector<bath_terms> bath_exponents(const std::vector<bath_description>& baths, double beta_hbar);

// J(w) of the description (for a bath of exponents, the J whose Im C is
// the given imaginary terms: J(w) = -2 sum Re(c_imag w / (nu^2 + w^2))).
double spectral_density(const bath_description& d, double w);

// C(t) from the terms, t >= 0 (the correction's delta function left out).
complex correlation_from_terms(const bath_terms& b, double t);

// C(t), t > 0, by numerical integration of the spectral density `J` over
// (0, inf) at inverse temperature beta_hbar, to a relative accuracy of about
// 1e-8.  Beyond `w_smooth` J must fall off monotonically (past its peaks
// and cutoffs); there the oscillating tail is summed half-period by
// half-period and the sum extrapolated.
complex correlation_from_spectral_density(const std::function<double(double)>& J, double beta_hbar,
                                          double t, double w_smooth);

// The frequency beyond which the description's J falls off monotonically.
double smooth_beyond(const bath_description& d);

// The program's own bath in these terms (a Drude-Lorentz bath with
// Matsubara terms and the correction), from its fixed parameters.
bath_description program_bath(const fixed_parameters& p);

}  // namespace model
