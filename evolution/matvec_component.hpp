// One component of a 4x4 superoperator applied to a 4-vector, in the order
// every right-hand side of the reference form uses.
#pragma once

namespace evolution {

// Component i (0-based) of M w for a superoperator given by its 16 complex
// entries column by column (m[2*(4c+r)] real, m[2*(4c+r)+1] imaginary) and a
// vector of 4 complex numbers w (re, im interleaved).  The four products are
// summed as ((t1 + t2) + t3) + t4.
inline void matvec_component(const double* m, const double* w, int i, double& re, double& im) {
  double tre[4], tim[4];
  for (int j = 0; j < 4; ++j) {
    const double mre = m[2 * (4 * j + i)];
    const double mim = m[2 * (4 * j + i) + 1];
    const double wre = w[2 * j];
    const double wim = w[2 * j + 1];
    tre[j] = mre * wre - mim * wim;
    tim[j] = mre * wim + mim * wre;
  }
  re = ((tre[0] + tre[1]) + tre[2]) + tre[3];
  im = ((tim[0] + tim[1]) + tim[2]) + tim[3];
}

}  // namespace evolution
