// A dense complex N x N matrix, stored row by row: the operators of a system
// of N levels (its Hamiltonian, the baths' coupling operators, an element of
// the hierarchy).  Entries are addressed 0-based in code, (i, j) = row i,
// column j; messages to users count from 1.
#pragma once

#include <complex>
#include <cstdint>
#include <string>
#include <vector>

namespace model {

class square_matrix {
 public:
  using complex = std::complex<double>;

  square_matrix() = default;
  // An n x n matrix of zeros (n >= 0).
  explicit square_matrix(std::int32_t n);
  // From its rows; every row must have as many entries as there are rows
  // (throws std::invalid_argument otherwise, naming the row, 1-based).
  static square_matrix from_rows(const std::vector<std::vector<complex>>& rows);
  static square_matrix identity(std::int32_t n);

  std::int32_t size() const { return n_; }
  complex& operator()(std::int32_t i, std::int32_t j) { return entries_[at(i, j)]; }
  const complex& operator()(std::int32_t i, std::int32_t j) const { return entries_[at(i, j)]; }
  // The n*n entries, row by row.
  const complex* data() const { return entries_.data(); }
  complex* data() { return entries_.data(); }

  // The largest |entry| (0 for an empty matrix).
  double largest_magnitude() const;

 private:
  std::size_t at(std::int32_t i, std::int32_t j) const {
    return static_cast<std::size_t>(i) * static_cast<std::size_t>(n_) + static_cast<std::size_t>(j);
  }
  std::int32_t n_ = 0;
  std::vector<complex> entries_;
};

// A + B, A - B, a A, A B and the Hermitian conjugate, entry by entry in the
// obvious order (the plain forms; products sum over the inner index upwards).
square_matrix operator+(const square_matrix& a, const square_matrix& b);
square_matrix operator-(const square_matrix& a, const square_matrix& b);
square_matrix operator*(std::complex<double> s, const square_matrix& a);
square_matrix operator*(const square_matrix& a, const square_matrix& b);
square_matrix adjoint(const square_matrix& a);

// [A, B] = A B - B A and {A, B} = A B + B A.
square_matrix commutator(const square_matrix& a, const square_matrix& b);
square_matrix anticommutator(const square_matrix& a, const square_matrix& b);

// A complex number as users write it: "1", "-0.5i", "1 + 2i", "1 - 2i"
// (shortest round-trip digits).
std::string complex_text(std::complex<double> z);

}  // namespace model
