/*
 * Multiplies the four components of each regular hierarchy element, slot 0 through n_regular, by
 * 4x4 complex matrices. rotate_elements applies two matrices in succession, map_elements a single
 * one. No element depends on another, and each result is finished in local arrays before it is
 * stored, which is what lets source and destination be the same state.
 */
#include "driver/pulse.hpp"

namespace driver {

void rotate_elements(const model::pulse_superoperators& pulse,
                     const evolution::hierarchy_state& from, evolution::hierarchy_state& to) {
  const model::superoperator& left = pulse.left;
  const model::superoperator& right = pulse.right;
  for (std::int32_t j = 0; j <= from.n_regular(); ++j) {
    // The element is read whole into the accumulators before it is written.
    double acc_re[4] = {0.0, 0.0, 0.0, 0.0};
    double acc_im[4] = {0.0, 0.0, 0.0, 0.0};
    // Works column by column: component k of the element is scaled by column k of left and added
    // into all four rows.
    for (int k = 1; k <= 4; ++k) {
      const double s_re = from(k, j).real();
      const double s_im = from(k, j).imag();
      for (int i = 1; i <= 4; ++i) {
        const double m_re = left(i, k).real();
        const double m_im = left(i, k).imag();
        // The parentheses fix the order of the additions; regrouping them can change the last bits
        // of the result.
        acc_re[i - 1] = (s_re * m_re + acc_re[i - 1]) - s_im * m_im;
        acc_im[i - 1] = (m_re * s_im + acc_im[i - 1]) + m_im * s_re;
      }
    }
    double out_re[4], out_im[4];
    for (int i = 1; i <= 4; ++i) {
      double re = 0.0;
      double im = 0.0;
      for (int k = 1; k <= 4; ++k) {
        const double m_re = right(i, k).real();
        const double m_im = right(i, k).imag();
        re = (re + m_re * acc_re[k - 1]) - m_im * acc_im[k - 1];
        im = (im + m_re * acc_im[k - 1]) + m_im * acc_re[k - 1];
      }
      out_re[i - 1] = re;
      out_im[i - 1] = im;
    }
    for (int i = 1; i <= 4; ++i) to(i, j) = evolution::complex(out_re[i - 1], out_im[i - 1]);
  }
}

void map_elements(const model::superoperator& S, const evolution::hierarchy_state& from,
                  evolution::hierarchy_state& to) {
  for (std::int32_t j = 0; j <= from.n_regular(); ++j) {
    const model::liouville_vector x = from.slot(j);
    model::liouville_vector y;
    for (int i = 1; i <= 4; ++i) {
      double re = 0.0;
      double im = 0.0;
      for (int k = 1; k <= 4; ++k) {
        const model::complex& s = S(i, k);
        re = (re + s.real() * x[k - 1].real()) - s.imag() * x[k - 1].imag();
        im = (im + s.real() * x[k - 1].imag()) + s.imag() * x[k - 1].real();
      }
      y[i - 1] = {re, im};
    }
    // y is complete here, so overwriting slot j cannot disturb the sums above.
    to.slot(j) = y;
  }
}

}  // namespace driver
