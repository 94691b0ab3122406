// Bath descriptions: their keys, their checks, and the exponential terms of
// their correlation functions.
#include "model/bath.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <numbers>
#include <sstream>

namespace model {

namespace {

constexpr double pi = std::numbers::pi;

std::string type_name(bath_type t) {
  switch (t) {
    case bath_type::drude: return "drude";
    case bath_type::underdamped: return "underdamped";
    case bath_type::exponents: return "exponents";
  }
  return "?";
}

// Accepts a double or an integer, so 2 and 2.0 mean the same for a real-valued key. Infinities and
// NaN are refused here, which lets the callers' range checks deal with ordinary numbers.
double as_number(std::string_view key, const bath_value& v) {
  double x = 0.0;
  if (const auto* d = std::get_if<double>(&v))
    x = *d;
  else if (const auto* i = std::get_if<std::int64_t>(&v))
    x = static_cast<double>(*i);
  else
    throw bath_key_error(std::string(key), "must be a number");
  if (!std::isfinite(x)) throw bath_key_error(std::string(key), "must be a finite number");
  return x;
}

// The returned reference points into v, so it must not outlive the value; set uses it at once.
const std::vector<complex>& as_list(std::string_view key, const bath_value& v) {
  const auto* l = std::get_if<std::vector<complex>>(&v);
  if (l == nullptr) throw bath_key_error(std::string(key), "must be a list of numbers");
  for (const complex& c : *l)
    if (!std::isfinite(c.real()) || !std::isfinite(c.imag()))
      throw bath_key_error(std::string(key), "must hold finite numbers only");
  return *l;
}

// The keys that belong to each type (besides type and coupling).
bool key_of_type(std::string_view key, bath_type t) {
  if (key == "type" || key == "coupling") return true;
  switch (t) {
    case bath_type::drude:
      return key == "lambda" || key == "gamma" || key == "terms" || key == "decomposition" ||
             key == "correction";
    case bath_type::underdamped:
      return key == "lambda" || key == "gamma" || key == "omega" || key == "terms" ||
             key == "decomposition";
    case bath_type::exponents:
      return key == "ck_real" || key == "vk_real" || key == "ck_imag" || key == "vk_imag";
  }
  return false;
}

// Eigenvalues of the symmetric tridiagonal matrix with zero diagonal and
// off-diagonal b[0..n-2], by bisection on the Sturm sequence, ascending.
std::vector<double> tridiagonal_eigenvalues(const std::vector<double>& b) {
  const std::size_t n = b.size() + 1;
  // The diagonal is zero, so by Gershgorin's theorem no eigenvalue is larger in magnitude than the
  // largest row sum of off-diagonal magnitudes.
  double bound = 0.0;
  for (std::size_t i = 0; i < n; ++i) {
    const double left = i > 0 ? std::abs(b[i - 1]) : 0.0;
    const double right = i + 1 < n ? std::abs(b[i]) : 0.0;
    bound = std::max(bound, left + right);
  }
  // Number of eigenvalues below x.
  auto below = [&](double x) {
    std::size_t count = 0;
    // q runs through the pivots of the matrix minus x times the identity. By Sylvester's law of
    // inertia the number of negative pivots is the number of eigenvalues below x.
    double q = -x;
    if (q < 0) ++count;
    for (std::size_t i = 1; i < n; ++i) {
      // A zero pivot is replaced by a tiny positive one so that the next division is defined; the
      // following pivot then comes out hugely negative and is counted.
      if (q == 0.0) q = 1e-300;
      q = -x - b[i - 1] * b[i - 1] / q;
      if (q < 0) ++count;
    }
    return count;
  };
  std::vector<double> values(n);
  for (std::size_t k = 0; k < n; ++k) {
    double lo = -bound - 1.0, hi = bound + 1.0;
    // The tolerance is close to the spacing of doubles, so lo and hi can become neighbours that no
    // longer move; the cap of 200 halvings ends the loop in that case.
    for (int it = 0; it < 200 && hi - lo > 1e-16 * std::max(1.0, std::abs(lo) + std::abs(hi)); ++it) {
      const double mid = 0.5 * (lo + hi);
      // More than k eigenvalues below mid means that number k, counted from 0, is among them, so
      // the upper end moves down. For k = 0 a single one below mid is enough.
      if (below(mid) > k)
        hi = mid;
      else
        lo = mid;
    }
    values[k] = 0.5 * (lo + hi);
  }
  return values;
}

// The n largest values 2/lambda over the positive eigenvalues lambda of the
// tridiagonal matrix with b_j = 1/sqrt((2j + s)(2j + s + 2)), j = 0.., of
// dimension m; ascending.
std::vector<double> pade_roots(std::size_t m, int s, std::size_t n) {
  // Needs m >= 1, as m - 1 is unsigned. thermal_poles passes 2n, or 2n - 1 with n > 1.
  std::vector<double> b(m - 1);
  for (std::size_t j = 0; j + 1 < m; ++j) {
    const double a = 2.0 * static_cast<double>(j) + s;
    b[j] = 1.0 / std::sqrt(a * (a + 2.0));
  }
  std::vector<double> ev = m > 1 ? tridiagonal_eigenvalues(b) : std::vector<double>{0.0};
  std::vector<double> roots;
  // Walking down from the largest eigenvalue makes the roots ascend. The spectrum is symmetric
  // about zero, so for m = 2n the first n are the positive ones, and for m = 2n - 1 the first n -
  // 1 stop just before the zero in the middle, which would divide by zero.
  for (auto it = ev.rbegin(); it != ev.rend() && roots.size() < n; ++it) roots.push_back(2.0 / *it);
  return roots;
}

// Merges terms whose rates are exactly equal, because every exponent left in the list becomes one
// more index of the hierarchy and enlarges it. A real and an imaginary coefficient given with the
// same rate 1.0 end up in one exponent.
void add_exponent(bath_terms& b, complex nu, complex c_real, complex c_imag) {
  for (bath_exponent& e : b.exponents)
    if (e.nu == nu) {
      e.c_real += c_real;
      e.c_imag += c_imag;
      return;
    }
  b.exponents.push_back({nu, c_real, c_imag});
}

}  // namespace

const std::vector<std::string_view>& bath_description::keys() {
  static const std::vector<std::string_view> k = {
      "type",  "coupling", "lambda",  "gamma",   "omega",   "terms",
      "decomposition", "correction", "ck_real", "vk_real", "ck_imag", "vk_imag"};
  return k;
}

// Checks each value on its own and stores it only once it has passed, so a throw leaves the
// earlier value and the list of given keys as they were. Whether a key suits the bath's type is
// left to check_keys, which allows keys to arrive in any order, even before type.
void bath_description::set(std::string_view key, const bath_value& value) {
  const std::string k(key);
  if (key == "type") {
    const auto* s = std::get_if<std::string>(&value);
    if (s == nullptr) throw bath_key_error(k, "must be a word: \"drude\", \"underdamped\" or \"exponents\"");
    if (*s == "drude")
      type_ = bath_type::drude;
    else if (*s == "underdamped")
      type_ = bath_type::underdamped;
    else if (*s == "exponents")
      type_ = bath_type::exponents;
    else
      throw bath_key_error(k, "unknown bath type \"" + *s + "\" (drude, underdamped or exponents)");
  } else if (key == "coupling") {
    const auto* q = std::get_if<pauli_coupling>(&value);
    if (q == nullptr) throw bath_key_error(k, "must be a table { x = .., y = .., z = .. }");
    if (!std::isfinite(q->x) || !std::isfinite(q->y) || !std::isfinite(q->z))
      throw bath_key_error(k, "must have finite coefficients");
    coupling_ = *q;
  } else if (key == "lambda") {
    const double x = as_number(key, value);
    if (x < 0.0) throw bath_key_error(k, "must not be negative");
    lambda_ = x;
  } else if (key == "gamma") {
    const double x = as_number(key, value);
    if (x <= 0.0) throw bath_key_error(k, "must be positive");
    gamma_ = x;
  } else if (key == "omega") {
    const double x = as_number(key, value);
    if (x <= 0.0) throw bath_key_error(k, "must be positive");
    omega_ = x;
  } else if (key == "terms") {
    // Unlike the real-valued keys this one takes the integer alternative alone: 4 is accepted, 4.0
    // is not. The upper bound is tested before the value is narrowed to 32 bits.
    const auto* i = std::get_if<std::int64_t>(&value);
    if (i == nullptr) throw bath_key_error(k, "must be an integer");
    if (*i < 0) throw bath_key_error(k, "must not be negative");
    if (*i > 1000) throw bath_key_error(k, "must be at most 1000");
    terms_ = static_cast<std::int32_t>(*i);
  } else if (key == "decomposition") {
    const auto* s = std::get_if<std::string>(&value);
    if (s == nullptr) throw bath_key_error(k, "must be a word: \"matsubara\" or \"pade\"");
    if (*s == "matsubara")
      decomposition_ = bath_decomposition::matsubara;
    else if (*s == "pade")
      decomposition_ = bath_decomposition::pade;
    else
      throw bath_key_error(k, "unknown decomposition \"" + *s + "\" (matsubara or pade)");
  } else if (key == "correction") {
    const auto* b = std::get_if<bool>(&value);
    if (b == nullptr) throw bath_key_error(k, "must be true or false");
    correction_ = *b;
  } else if (key == "ck_real") {
    ck_real_ = as_list(key, value);
  } else if (key == "vk_real") {
    vk_real_ = as_list(key, value);
  } else if (key == "ck_imag") {
    ck_imag_ = as_list(key, value);
  } else if (key == "vk_imag") {
    vk_imag_ = as_list(key, value);
  } else {
    throw bath_key_error(k, "unknown bath key (known: type, coupling, lambda, gamma, omega, terms, "
                            "decomposition, correction, ck_real, vk_real, ck_imag, vk_imag)");
  }
  // A repeated key overwrites its value but is listed once. check_keys relies on this list to tell
  // a key that was given from one still at its default.
  if (!has(key)) given_.push_back(k);
}

bool bath_description::has(std::string_view key) const {
  return std::find(given_.begin(), given_.end(), key) != given_.end();
}

void bath_description::check() const { check_keys(true); }

void bath_description::check_terms() const { check_keys(false); }

// The type is settled first because the rules for all other keys depend on it. check_terms leaves
// out the coupling, which bath_exponents copies but does not use to compute the terms.
void bath_description::check_keys(bool with_coupling) const {
  if (!type_) throw bath_key_error("type", "is missing (drude, underdamped or exponents)");
  const bath_type t = *type_;
  for (const std::string& k : given_)
    if (!key_of_type(k, t))
      throw bath_key_error(k, "does not belong to a bath of type " + type_name(t));
  if (with_coupling) {
    if (!has("coupling")) throw bath_key_error("coupling", "is missing");
    if (coupling_.is_zero()) throw bath_key_error("coupling", "must not be zero");
  }
  if (t == bath_type::exponents) {
    const std::pair<const char*, const char*> pairs[] = {{"ck_real", "vk_real"}, {"ck_imag", "vk_imag"}};
    for (const auto& [c, v] : pairs) {
      // The error names the absent key of the pair: with ck_real alone, it is reported on vk_real
      // as "given with ck_real".
      if (has(c) != has(v)) throw bath_key_error(has(c) ? v : c, "is missing (given with " + std::string(has(c) ? c : v) + ")");
    }
    if (ck_real_.size() != vk_real_.size())
      throw bath_key_error("vk_real", "must have as many entries as ck_real");
    if (ck_imag_.size() != vk_imag_.size())
      throw bath_key_error("vk_imag", "must have as many entries as ck_imag");
    if (ck_real_.empty() && ck_imag_.empty())
      throw bath_key_error("ck_real", "a bath of exponents needs at least one term");
    // The condition is on the real part alone, so an oscillating rate such as 0.5 + 3i passes.
    for (const auto& [key, list] : {std::pair{"vk_real", &vk_real_}, std::pair{"vk_imag", &vk_imag_}})
      for (const complex& nu : *list)
        if (!(nu.real() > 0.0))
          throw bath_key_error(key, "every rate needs a positive real part (a term that does not decay grows without bound)");
    return;
  }
  for (const char* k : {"lambda", "gamma"})
    if (!has(k)) throw bath_key_error(k, "is missing");
  if (t == bath_type::underdamped) {
    if (!has("omega")) throw bath_key_error("omega", "is missing");
    // Keeps omega^2 - (gamma/2)^2 positive for the square root in bath_exponents. At equality, say
    // omega = 1 and gamma = 2, Omega would be 0 and the prefactor there would divide by it.
    if (gamma() >= 2.0 * omega())
      throw bath_key_error("gamma", "makes the oscillator overdamped (gamma >= 2 omega); "
                                    "describe such a bath as drude or by its exponents");
  }
}

// Builds the description through set and check, so values passed from code meet the same rules as
// keys given by name, and a bad one throws bath_key_error.
bath_description drude_bath(const pauli_coupling& q, double lambda, double gamma, std::int32_t terms,
                            bath_decomposition d, bool correction) {
  bath_description b;
  b.set("type", std::string("drude"));
  b.set("coupling", q);
  b.set("lambda", lambda);
  b.set("gamma", gamma);
  b.set("terms", std::int64_t{terms});
  b.set("decomposition", std::string(d == bath_decomposition::pade ? "pade" : "matsubara"));
  b.set("correction", correction);
  b.check();
  return b;
}

bath_description underdamped_bath(const pauli_coupling& q, double lambda, double gamma, double omega,
                                  std::int32_t terms, bath_decomposition d) {
  bath_description b;
  b.set("type", std::string("underdamped"));
  b.set("coupling", q);
  b.set("lambda", lambda);
  b.set("gamma", gamma);
  b.set("omega", omega);
  b.set("terms", std::int64_t{terms});
  b.set("decomposition", std::string(d == bath_decomposition::pade ? "pade" : "matsubara"));
  b.check();
  return b;
}

bath_description exponent_bath(const pauli_coupling& q, std::vector<complex> ck_real,
                               std::vector<complex> vk_real, std::vector<complex> ck_imag,
                               std::vector<complex> vk_imag) {
  bath_description b;
  b.set("type", std::string("exponents"));
  b.set("coupling", q);
  // A pair with both lists empty counts as not given. If just one of them is empty, both are still
  // set, so that check can report the differing lengths. With all four empty, check throws because
  // there is no term.
  if (!ck_real.empty() || !vk_real.empty()) {
    b.set("ck_real", std::move(ck_real));
    b.set("vk_real", std::move(vk_real));
  }
  if (!ck_imag.empty() || !vk_imag.empty()) {
    b.set("ck_imag", std::move(ck_imag));
    b.set("vk_imag", std::move(vk_imag));
  }
  b.check();
  return b;
}

// Returns poles in the dimensionless variable beta * nu, so they do not depend on temperature;
// bath_exponents divides xi by beta to get the rate. A count of zero or less gives an empty list.
std::vector<thermal_pole> thermal_poles(bath_decomposition d, std::int32_t count) {
  std::vector<thermal_pole> poles;
  if (count <= 0) return poles;
  const auto n = static_cast<std::size_t>(count);
  if (d == bath_decomposition::matsubara) {
    // Matsubara poles lie at 2 pi j with weight 1.
    for (std::size_t j = 1; j <= n; ++j) poles.push_back({2.0 * pi * static_cast<double>(j), 1.0});
    return poles;
  }
  // [N-1/N] Pade approximant of coth: its poles xi_j are 2/lambda over the
  // positive eigenvalues of a 2N x 2N tridiagonal matrix, the zeros zeta_k
  // of its numerator those of a (2N-1) x (2N-1) one, and
  //   eta_j = N (2N + 3)/2 prod_{k<N} (zeta_k^2 - xi_j^2) / prod_{k != j} (xi_k^2 - xi_j^2).
  const std::vector<double> xi = pade_roots(2 * n, 3, n);
  // A single pole has no numerator zeros, and the product over zeta is then empty. For n = 1 the
  // matrix has b = 1/sqrt(15), so xi = 2 sqrt(15), about 7.746, and eta = 0.5 * 1 * 5 = 2.5.
  const std::vector<double> zeta = n > 1 ? pade_roots(2 * n - 1, 5, n - 1) : std::vector<double>{};
  const double N = static_cast<double>(n);
  for (std::size_t j = 0; j < n; ++j) {
    double eta = 0.5 * N * (2.0 * N + 3.0);
    for (std::size_t k = 0; k + 1 < n; ++k) eta *= zeta[k] * zeta[k] - xi[j] * xi[j];
    for (std::size_t k = 0; k < n; ++k)
      if (k != j) eta /= xi[k] * xi[k] - xi[j] * xi[j];
    poles.push_back({xi[j], eta});
  }
  return poles;
}

// Turns one description into decaying exponentials. It expects values that check_terms accepts and
// does not repeat those checks. The order in which exponents are added matters, since the
// hierarchy numbers its indices in that order.
bath_terms bath_exponents(const bath_description& d, double beta_hbar) {
  // Written as a negated comparison so that NaN is refused as well as zero and negative values.
  if (!(beta_hbar > 0.0) || !std::isfinite(beta_hbar))
    throw bath_key_error("beta_hbar", "must be a positive finite number");
  bath_terms b;
  b.coupling = d.coupling();
  const double beta = beta_hbar;
  if (d.type() == bath_type::exponents) {
    for (std::size_t k = 0; k < d.ck_real().size(); ++k) add_exponent(b, d.vk_real()[k], d.ck_real()[k], 0.0);
    for (std::size_t k = 0; k < d.ck_imag().size(); ++k) add_exponent(b, d.vk_imag()[k], 0.0, d.ck_imag()[k]);
    return b;
  }
  const double lambda = d.lambda();
  const double gamma = d.gamma();
  const std::vector<thermal_pole> poles = thermal_poles(d.decomposition(), d.terms());
  if (d.type() == bath_type::drude) {
    // The pole of J at i gamma: lambda gamma (cot(beta gamma/2) - i) exp(-gamma t).
    const double c0 = lambda * gamma / std::tan(beta * gamma / 2.0);
    // This exponent alone carries the imaginary part of the correlation; the thermal terms below
    // add to the real part only. With lambda = gamma = beta = 1 its coefficients are cot(0.5),
    // about 1.830, and -1.
    add_exponent(b, gamma, c0, -lambda * gamma);
    for (const thermal_pole& p : poles) {
      const double nu = p.xi / beta;
      // Equal rates would make nu^2 - gamma^2 zero in the denominator of the coefficient below.
      if (nu == gamma)
        throw bath_key_error("gamma", "lies on a thermal pole of the decomposition (its terms are infinite there)");
      // (2 eta / beta) i J(i nu)
      add_exponent(b, nu, (4.0 * p.eta * lambda * gamma / beta) * nu / (nu * nu - gamma * gamma), 0.0);
    }
    // The correction is the time integral of the exact correlation function, 2 lambda/(beta gamma)
    // - i lambda, less c/nu for each exponent kept. The damping term's -i lambda cancels the
    // imaginary part, so taking the real part drops nothing but rounding. With lambda = gamma =
    // beta = 1 and no thermal terms, 2 - 1.830 leaves about 0.170. key_of_type accepts the
    // correction key for drude baths alone.
    if (d.correction()) {
      complex delta = 2.0 * lambda / (beta * gamma) - complex(0.0, lambda);
      for (const bath_exponent& e : b.exponents) delta -= (e.c_real + complex(0.0, 1.0) * e.c_imag) / e.nu;
      b.correction = delta.real();
    }
    return b;
  }
  // Underdamped: the poles of J at +-Omega + i gamma/2 give the rates
  // gamma/2 -+ i Omega.
  const double w = d.omega();
  // Gamma is half the given gamma and Omega the frequency of the damped oscillation. For omega =
  // 1, gamma = 1.2 and lambda = 1: Gamma = 0.6, Omega = 0.8 and a = 1/3.2 = 0.3125.
  const double Gamma = gamma / 2.0;
  const double Omega = std::sqrt(w * w - Gamma * Gamma);
  const double a = lambda * lambda / (4.0 * Omega);
  const complex i(0.0, 1.0);
  const complex z1(Omega, Gamma), z2(Omega, -Gamma);
  // The two exponents are complex conjugates in rate and in both coefficients, so their sums are
  // real: the c_imag pair adds up to -2a exp(-Gamma t) sin(Omega t). Changing a sign in one
  // without the other breaks this.
  add_exponent(b, complex(Gamma, -Omega), a * (1.0 / std::tanh(beta * z1 / 2.0)), i * a);
  add_exponent(b, complex(Gamma, Omega), a * (1.0 / std::tanh(beta * z2 / 2.0)), -i * a);
  // The thermal terms have real rates and touch only c_real, as in the drude case.
  for (const thermal_pole& p : poles) {
    const double nu = p.xi / beta;
    const double s = w * w + nu * nu;
    add_exponent(b, nu, -(2.0 * p.eta / beta) * lambda * lambda * gamma * nu / (s * s - gamma * gamma * nu * nu), 0.0);
  }
  return b;
}

// Keeps the order of the baths, one entry each, even for equal baths; build_general_hierarchy
// takes the position in this list as the bath's number.
std::vector<bath_terms> bath_exponents(const std::vector<bath_description>& baths, double beta_hbar) {
  std::vector<bath_terms> out;
  for (const bath_description& d : baths) out.push_back(bath_exponents(d, beta_hbar));
  return out;
}

// J(w) in the normalisation that correlation_from_spectral_density expects. For a drude bath it
// peaks at w = gamma with the value lambda.
double spectral_density(const bath_description& d, double w) {
  switch (d.type()) {
    case bath_type::drude: return 2.0 * d.lambda() * d.gamma() * w / (w * w + d.gamma() * d.gamma());
    case bath_type::underdamped: {
      const double s = d.omega() * d.omega() - w * w;
      return d.lambda() * d.lambda() * d.gamma() * w / (s * s + d.gamma() * d.gamma() * w * w);
    }
    // Only the imaginary part of the correlation determines J. Each term c exp(-nu t) has the sine
    // transform c w/(nu^2 + w^2), and the factor -2 inverts the -1/pi convention. A single term
    // with c = -lambda gamma and nu = gamma gives back the drude formula.
    case bath_type::exponents: {
      double J = 0.0;
      for (std::size_t k = 0; k < d.ck_imag().size(); ++k) {
        const complex nu = d.vk_imag()[k];
        J += -2.0 * (d.ck_imag()[k] * w / (nu * nu + w * w)).real();
      }
      return J;
    }
  }
  return 0.0;
}

// Meant for t >= 0, where the exponentials decay. c_real and c_imag can each be complex, as for an
// underdamped bath, so they are combined by multiplying with i and not stored as the two parts of
// one number.
complex correlation_from_terms(const bath_terms& b, double t) {
  complex C = 0.0;
  for (const bath_exponent& e : b.exponents)
    C += (e.c_real + complex(0.0, 1.0) * e.c_imag) * std::exp(-e.nu * t);
  return C;
}

namespace {

// 8-point Gauss-Legendre nodes and weights on [-1, 1].
constexpr std::array<double, 4> gl_x = {0.1834346424956498, 0.5255324099163290, 0.7966664774136267,
                                        0.9602898564975363};
constexpr std::array<double, 4> gl_w = {0.3626837833783620, 0.3137066458778873, 0.2223810344533745,
                                        0.1012285362903763};

// The rule is symmetric, so four nodes are used at both signs. The weights listed add up to 1 and
// each is used twice: for f = 1 on [0, 2], s = 2 and h = 1 give 2. All nodes lie strictly inside
// the interval, so f is not evaluated at a or b.
template <class F>
double gauss(const F& f, double a, double b) {
  const double m = 0.5 * (a + b), h = 0.5 * (b - a);
  double s = 0.0;
  for (std::size_t i = 0; i < 4; ++i) s += gl_w[i] * (f(m - h * gl_x[i]) + f(m + h * gl_x[i]));
  return s * h;
}

// int_0^inf f(w) g(w t) dw, g = cos or sin, f smooth and monotone beyond w_smooth.
template <class F>
double oscillatory_integral(const F& f, double t, bool sine, double w_smooth) {
  // Needs t > 0, since the half period of the oscillation is pi/t. The integral is split at a zero
  // of g: a finite core on fine panels, and an oscillating tail.
  const double half = pi / t;
  // The first zero of g(w t) beyond w_smooth.
  const double phase0 = sine ? 0.0 : 0.5 * pi;
  // Rounding up picks the first zero at or beyond w_smooth. For t = 1 and w_smooth = 20 the sine
  // gives m0 = 7 and a0 = 7 pi, about 21.99; the cosine gives m0 = 6 and a0 = 6.5 pi, about 20.42.
  const double m0 = std::ceil((w_smooth * t - phase0) / pi);
  const double a0 = std::max(0.0, (m0 * pi + phase0) / t);
  auto g = [&](double w) { return f(w) * (sine ? std::sin(w * t) : std::cos(w * t)); };
  // The core gets about 4000 panels, or more when the oscillation is fast: once a0 t exceeds 500
  // pi, the limit of an eighth of a half period takes over. The 1e-12 keeps h positive when a0 is
  // 0, so panels becomes 0 and the core is empty.
  const double h = std::min(std::max(a0, 1e-12) / 4000.0, half / 8.0);
  const auto panels = static_cast<std::int64_t>(std::ceil(a0 / h));
  double core = 0.0;
  for (std::int64_t p = 0; p < panels; ++p) {
    // Edges are computed from the panel number, not by adding a step, so rounding does not build
    // up and neighbouring panels share the same edge.
    const double lo = a0 * static_cast<double>(p) / static_cast<double>(panels);
    const double hi = a0 * static_cast<double>(p + 1) / static_cast<double>(panels);
    core += gauss(g, lo, hi);
  }
  // The tail as an alternating series of half periods, summed by repeated
  // averaging of its partial sums.
  constexpr int count = 40;
  std::array<double, count> partial{};
  double s = 0.0;
  for (int m = 0; m < count; ++m) {
    // Each interval runs from one zero of the oscillation to the next, so sine or cosine keeps one
    // sign in it and successive contributions alternate when f does not change sign.
    const double lo = a0 + m * half, hi = lo + half;
    s += gauss(g, lo, lo + 0.5 * half) + gauss(g, lo + 0.5 * half, hi);
    partial[static_cast<std::size_t>(m)] = s;
  }
  // Works in place: m ascends, so entry m + 1 still holds the previous level when it is read.
  // Partial sums 1, 0.5, 0.8333 become 0.75, 0.6667 and then 0.7083, much closer to the limit ln 2
  // = 0.6931 of that series than the last sum.
  for (int level = 1; level < count; ++level)
    for (int m = 0; m + level < count; ++m)
      partial[static_cast<std::size_t>(m)] = 0.5 * (partial[static_cast<std::size_t>(m)] + partial[static_cast<std::size_t>(m + 1)]);
  return core + partial[0];
}

}  // namespace

// Gives the correlation function by direct integration over J, independently of any decomposition
// into exponents, so correlation_from_terms can be compared with it. Needs t > 0, and a w_smooth
// beyond which J has no more structure, such as smooth_beyond returns.
complex correlation_from_spectral_density(const std::function<double(double)>& J, double beta_hbar,
                                          double t, double w_smooth) {
  // At w = 0 this would be 0/0 for a J that vanishes there; the quadrature nodes stay inside their
  // panels, so that point is not evaluated.
  auto thermal = [&](double w) { return J(w) / std::tanh(beta_hbar * w / 2.0); };
  const double re = oscillatory_integral(thermal, t, false, w_smooth) / pi;
  const double im = -oscillatory_integral(J, t, true, w_smooth) / pi;
  return {re, im};
}

// Supplies the w_smooth of correlation_from_spectral_density, well past the features of J: 20
// widths for drude, and for underdamped three times the resonance frequency plus 20 widths. A
// larger value lengthens the finely divided core.
double smooth_beyond(const bath_description& d) {
  switch (d.type()) {
    case bath_type::drude: return 20.0 * d.gamma();
    case bath_type::underdamped: return 3.0 * d.omega() + 20.0 * d.gamma();
    case bath_type::exponents: {
      double w = 0.0;
      for (const auto* list : {&d.vk_real(), &d.vk_imag()})
        for (const complex& nu : *list) w = std::max(w, 20.0 * std::abs(nu));
      return w;
    }
  }
  return 0.0;
}

bath_description program_bath(const fixed_parameters& p) {
  // V = (D_l/2) sigma_z + D_t sigma_x, and the program's damping term is
  // lambda gamma (cot(beta gamma/2) - i) with lambda gamma = gamma^2/2.
  pauli_coupling q;
  q.x = p.coupling_transverse;
  q.z = p.coupling_longitudinal / 2.0;
  // Jmax thermal terms follow the damping term, which makes Jmax + 1 hierarchy indices unless two
  // rates coincide. As drude_bath runs the checks, parameters with a zero coupling or a gamma that
  // is not positive throw bath_key_error.
  return drude_bath(q, p.gamma / 2.0, p.gamma, p.Jmax, bath_decomposition::matsubara, true);
}

}  // namespace model
