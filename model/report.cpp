// Parameter report (console and output.txt), hierarchy-size advice and the
// operator dumps (console).
#include <array>
#include <cstdint>

#include "model/setup.hpp"
#include "textout/output.hpp"
#include "textout/record.hpp"

namespace model {

namespace {

// Records for this unit must fall between the open_file and close_file calls in
// write_parameter_report, which connect it to output.txt.
constexpr std::int32_t report_unit = 50;

// The thirteen records of the parameter report on one unit.
void write_parameters(std::int32_t unit, const model_parameters& p, std::int32_t n_total) {
  using textout::free_form_record;
  // The same function serves the console and the file, so a changed label or order shows up in
  // both.
  free_form_record(unit).append("omega_0  [angle freq. (2pi f)]  =").append(p.omega_0).finish();
  free_form_record(unit).append("delta    [angle freq. (2pi f)]  =").append(p.delta).finish();
  free_form_record(unit).append("zeta                    =").append(p.zeta).finish();
  free_form_record(unit).append("gamma    [angle freq. (2pi f)]  =").append(p.gamma).finish();
  // The product is formed here and not stored; the defaults give 3.0 * 1.0 = 3.
  free_form_record(unit).append("beta*habr*omega_0 =").append(p.beta_hbar * p.omega_0).finish();
  // A derived constant, so derive_constants must have run; before that the field holds its initial
  // 0. The defaults give 3.0 * 0.1 / 2 = 0.15.
  free_form_record(unit).append("beta*habr*gamma/2 =").append(p.half_beta_hbar_gamma).finish();
  free_form_record(unit)
      .append("D_logitudinal*sqrt{zeta/gamma} = ")
      .append(p.coupling_longitudinal)
      .finish();
  free_form_record(unit)
      .append("D_transverse*sqrt{zeta/gamma}  = ")
      .append(p.coupling_transverse)
      .finish();
  free_form_record(unit).append("Maxmum num. for each hierahchy = ").append(p.nmax).finish();
  free_form_record(unit).append("The number of Matsubara freq.  = ").append(p.Jmax).finish();
  free_form_record(unit).append("total number of hierarchies =").append(n_total).finish();
  free_form_record(unit).append("ST (time step) =").append(p.ST).finish();
  free_form_record(unit).append(" ").finish();
}

// One part (real or imaginary) of a superoperator as a real 4x4 matrix.
using part_of = double (*)(const complex&);
double real_part(const complex& z) { return z.real(); }
double imag_part(const complex& z) { return z.imag(); }

// Taking the selector as a function pointer lets one loop serve both parts. Columns form the outer
// loop because both matrix types are stored column by column.
real_superoperator part(const superoperator& S, part_of which) {
  real_superoperator M;
  for (int c = 1; c <= 4; ++c)
    for (int r = 1; r <= 4; ++r) M(r, c) = which(S(r, c));
  return M;
}

// Dump of a real 4x4 matrix, rounded to single precision, one row a record.
void print_matrix4(const real_superoperator& M, const textout::field_list& row_layout) {
  std::array<float, 16> copy{};
  // The flat index carries over unchanged, so the copy keeps the column-by-column order of M.
  for (std::size_t i = 0; i < copy.size(); ++i) copy[i] = static_cast<float>(M.m[i]);
  // Maps 1-based (row, column) to that order: at(2, 3) reads copy[(3 - 1) * 4 + 1] = copy[9].
  auto at = [&copy](int i, int j) { return copy[static_cast<std::size_t>((j - 1) * 4 + (i - 1))]; };

  textout::free_form_record(textout::console_unit)
      .append(" j = ")
      .append(std::int16_t{1})
      .append("  -")
      .append(std::int16_t{4})
      .finish();
  // Rows have to be gathered across the storage: row 1 takes copy[0], copy[4], copy[8] and
  // copy[12].
  for (int i = 1; i <= 4; ++i) {
    textout::fixed_format_record(textout::console_unit, row_layout)
        .append(at(i, 1))
        .append(at(i, 2))
        .append(at(i, 3))
        .append(at(i, 4))
        .finish();
  }
  textout::free_form_record(textout::console_unit).append(" ").finish();
}

void console_text(const char* text) {
  textout::free_form_record(textout::console_unit).append(text).finish();
}

}  // namespace

// The advice drops as the depth grows: 4 gives 5, while 5 and the default 15 give 2. From 5 on,
// the current depth therefore already meets it.
std::int32_t recommended_depth(std::int32_t nmax) { return nmax < 5 ? 5 : 2; }

// Reads only Jmax, nmax and beta_hbar, which are fixed parameters, so it can also be called on its
// own before derive_constants.
void write_size_check(const model_parameters& p) {
  using textout::console_unit;
  using textout::free_form_record;
  const std::int32_t Jmax = p.Jmax;
  const std::int32_t nmax = p.nmax;
  // The bath's characteristic frequency in units of omega_0.
  constexpr double omega_c = 1.0;

  console_text("Hierarchy seize check (rough estimation)");
  free_form_record(console_unit).append("current Jmax = ").append(Jmax).append(" : nmax = ").append(nmax).finish();
  // This only prints advice and the run goes on. Equal values pass, and the defaults (nmax 15,
  // Jmax 3) print nothing here.
  if (nmax < Jmax) console_text("nmax should be larger than jmax ");
  // beta hbar omega_c = 3 counts as low temperature: the Matsubara terms
  // matter, and one explicit term with the correction suffices.
  free_form_record(console_unit)
      .append("beta hbar omega_c = ")
      .append(static_cast<float>(p.beta_hbar * omega_c))
      .append("(Low temperature regime)")
      .finish();
  // The recommendation is a constant and does not depend on p.
  const std::int32_t recommended_Jmax = 1;
  free_form_record(console_unit)
      .append("current Jmax = ")
      .append(Jmax)
      .append(" :  recommended Jmax value >= ")
      .append(recommended_Jmax)
      .finish();
  const std::int32_t recommended_nmax = recommended_depth(nmax);
  free_form_record(console_unit)
      .append("current nmax = ")
      .append(nmax)
      .append(" :  recommended nmax value >= ")
      .append(recommended_nmax)
      .finish();
  // A record finished with nothing appended closes the advice, unlike the single-blank records
  // used between the dumps.
  free_form_record(console_unit).finish();
}

// Both arguments must be complete on entry: p after derive_constants and ops from build_operators
// with the same p, or the printed parameters and matrices would not belong together.
void write_parameter_report(const model_parameters& p, const liouville_operators& ops,
                            std::int32_t n_total) {
  write_parameters(textout::console_unit, p, n_total);
  // The unit is opened just before its records and closed right after them, so the advice and the
  // dumps that follow reach the console alone.
  textout::open_file(report_unit, "output.txt");
  write_parameters(report_unit, p, n_total);
  textout::close_file(report_unit);

  write_size_check(p);

  // Built once and shared by all seven matrix dumps. It allows 36 fields, of which a row fills
  // four.
  const textout::field_list row_layout("(36(F8.4))");
  console_text("-------- Liouvillian Im{L(i,j)} ------------");
  // The imaginary part is enough because build_operators sets every real part of L to zero. With
  // omega_0 = 1 the nonzero entries are (2,2) = 1 and (3,3) = -1.
  print_matrix4(part(ops.L, imag_part), row_layout);

  console_text(" ");
  console_text("--------  Re{L(i,j)+SIGMA(i,j)} ------------");
  // As L has no real part, this matrix shows the real part of SIGMA by itself.
  print_matrix4(part(ops.L_plus_SIGMA, real_part), row_layout);
  console_text("--------  Im{L(i,j)+SIGMA(i,j) ------------");
  print_matrix4(part(ops.L_plus_SIGMA, imag_part), row_layout);

  console_text(" ");
  console_text("--------  Re{PHI(i,j)} ------------");
  // The coupling operator is built with real entries, so i times its commutator has a zero real
  // part; the values appear in the imaginary dump below.
  print_matrix4(part(ops.PHI, real_part), row_layout);
  console_text("--------  Im{PHI(i,j)} ------------");
  print_matrix4(part(ops.PHI, imag_part), row_layout);

  console_text(" ");
  console_text("-------- Re{Theta0(i,j)} ------------");
  print_matrix4(part(ops.Theta0, real_part), row_layout);
  console_text("-------- Im{Theta0(i,j)} ------------");
  // With a real coupling operator, the imaginary part comes from theta_coeff_c alone, since
  // theta_coeff_a is real.
  print_matrix4(part(ops.Theta0, imag_part), row_layout);
}

}  // namespace model
