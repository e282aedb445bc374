// exact_subproblem: the trust-region subproblem solved exactly in the full space; see
// exact_subproblem.cpp.
#pragma once

#include "largescale/common.hpp"

namespace largescale {

// A symmetric matrix H = V·diag(mu)·V' by its eigenvectors (the orthonormal columns of V) and
// eigenvalues mu, in any order.
struct SpectralForm {
  Dense v;
  Vec mu;
};

// The spectral form of A'A from a singular value decomposition of A (A factored by QR first
// when it has more rows than columns, so A'A is never formed): V and the squared singular
// values, a singular value at or below max(rows, cols)·eps·(the largest) counting as zero.
void gram_spectral_form(const Dense& a, SpectralForm& form);

// The minimiser w of g'w + ½·w'Hw over ‖w‖ <= delta (delta > 0) and its multiplier lambda:
// (H + lambda·I)·w = -g with H + lambda·I positive semidefinite, lambda >= 0, and
// lambda·(delta - ‖w‖) = 0, up to rounding. Where H is flat along some directions that g does
// not reach (zero eigenvalues, no gradient component there) and the rest of the model has its
// minimum inside, that shortest minimiser is returned (lambda 0); with negative curvature and
// no gradient along it (the hard case) the step is completed to the boundary along the
// eigenvector of the least eigenvalue.
struct ExactStep {
  Vec w;
  double lambda = 0;
  bool hard_case = false;
};
void exact_subproblem(const SpectralForm& h,
                      const Eigen::Ref<const Vec>& g,
                      double delta,
                      ExactStep& step);

}  // namespace largescale
