/*
 * Provides arithmetic on dense complex matrices, returning each result as a new matrix and leaving
 * the operands unchanged. Operations on two matrices compare sizes first, because element access
 * has no bounds check; the commutators inherit that check from the products they are built from.
 * The sizing constructor sets the row count and the entries together, and from_rows and identity
 * build on it. The number formatting at the end is independent of the matrices and serves
 * messages.
 */
#include "model/square_matrix.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <stdexcept>

namespace model {

square_matrix::square_matrix(std::int32_t n) {
  // Tested before the casts below, which would turn a negative count into a huge unsigned one.
  if (n < 0) throw std::invalid_argument("a matrix cannot have " + std::to_string(n) + " rows");
  n_ = n;
  // Widening before multiplying keeps n * n out of 32-bit arithmetic, where n = 50000 would
  // already overflow. n = 0 gives an empty matrix.
  entries_.assign(static_cast<std::size_t>(n) * static_cast<std::size_t>(n), complex(0.0, 0.0));
}

// Each row is measured against the number of rows, so ragged and rectangular input both throw. An
// empty list gives the 0 x 0 matrix.
square_matrix square_matrix::from_rows(const std::vector<std::vector<complex>>& rows) {
  const auto n = static_cast<std::int32_t>(rows.size());
  square_matrix m(n);
  for (std::int32_t i = 0; i < n; ++i) {
    const auto& row = rows[static_cast<std::size_t>(i)];
    if (row.size() != rows.size())
      throw std::invalid_argument("row " + std::to_string(i + 1) + " has " + std::to_string(row.size()) +
                                  " entries, not " + std::to_string(n) + " (one per row)");
    for (std::int32_t j = 0; j < n; ++j) m(i, j) = row[static_cast<std::size_t>(j)];
  }
  return m;
}

square_matrix square_matrix::identity(std::int32_t n) {
  square_matrix m(n);
  for (std::int32_t i = 0; i < n; ++i) m(i, i) = 1.0;
  return m;
}

double square_matrix::largest_magnitude() const {
  double r = 0.0;
  // A NaN entry is passed over, because r < NaN is false and std::max then keeps r. Callers that
  // care must test for finite entries first.
  for (const complex& z : entries_) r = std::max(r, std::abs(z));
  return r;
}

namespace {

void require_same_size(const square_matrix& a, const square_matrix& b) {
  if (a.size() != b.size())
    throw std::invalid_argument("matrices of " + std::to_string(a.size()) + " and " + std::to_string(b.size()) +
                                " rows do not combine");
}

}  // namespace

square_matrix operator+(const square_matrix& a, const square_matrix& b) {
  require_same_size(a, b);
  square_matrix r(a.size());
  const std::size_t n = static_cast<std::size_t>(a.size()) * static_cast<std::size_t>(a.size());
  // Both operands share one layout and size, so a single flat index pairs matching entries.
  for (std::size_t q = 0; q < n; ++q) r.data()[q] = a.data()[q] + b.data()[q];
  return r;
}

square_matrix operator-(const square_matrix& a, const square_matrix& b) {
  require_same_size(a, b);
  square_matrix r(a.size());
  const std::size_t n = static_cast<std::size_t>(a.size()) * static_cast<std::size_t>(a.size());
  for (std::size_t q = 0; q < n; ++q) r.data()[q] = a.data()[q] - b.data()[q];
  return r;
}

square_matrix operator*(std::complex<double> s, const square_matrix& a) {
  square_matrix r(a.size());
  const std::size_t n = static_cast<std::size_t>(a.size()) * static_cast<std::size_t>(a.size());
  for (std::size_t q = 0; q < n; ++q) r.data()[q] = s * a.data()[q];
  return r;
}

square_matrix operator*(const square_matrix& a, const square_matrix& b) {
  require_same_size(a, b);
  const std::int32_t n = a.size();
  // The product goes into a separate matrix, so a and b may be the same object.
  square_matrix r(n);
  for (std::int32_t i = 0; i < n; ++i)
    for (std::int32_t j = 0; j < n; ++j) {
      std::complex<double> s = 0.0;
      for (std::int32_t m = 0; m < n; ++m) s += a(i, m) * b(m, j);
      r(i, j) = s;
    }
  return r;
}

square_matrix adjoint(const square_matrix& a) {
  square_matrix r(a.size());
  for (std::int32_t i = 0; i < a.size(); ++i)
    for (std::int32_t j = 0; j < a.size(); ++j) r(i, j) = std::conj(a(j, i));
  return r;
}

square_matrix commutator(const square_matrix& a, const square_matrix& b) { return a * b - b * a; }
square_matrix anticommutator(const square_matrix& a, const square_matrix& b) { return a * b + b * a; }

namespace {

// Without a precision, to_chars writes the fewest digits that read back to the same double, at
// most 24 characters. It adds no terminator, hence the end pointer.
std::string shortest(double x) {
  char buffer[32];
  const auto r = std::to_chars(buffer, buffer + sizeof buffer, x);
  return std::string(buffer, r.ptr);
}

}  // namespace

std::string complex_text(std::complex<double> z) {
  const double re = z.real(), im = z.imag();
  // Zero as a whole is caught here and prints as "0"; a negative zero imaginary part also compares
  // equal and is dropped.
  if (im == 0.0) return shortest(re);
  if (re == 0.0) return shortest(im) + "i";
  // The sign moves into the separator, so 1 and -2 give "1 - 2i". A NaN takes the plus form
  // whatever its sign bit.
  if (std::signbit(im) && !std::isnan(im)) return shortest(re) + " - " + shortest(-im) + "i";
  return shortest(re) + " + " + shortest(im) + "i";
}

}  // namespace model
