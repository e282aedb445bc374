// How sure the fitted parameters are: statistics of a least-squares solution from the
// Jacobian at the returned x.
//
//   resmin::Result r = resmin::solve(...);
//   resmin::Statistics s = resmin::statistics(r);
//   // s.standard_errors(k) belongs to parameter x(s.estimated[k]) (1-based).
//
// They are taken over the free parameters, those not held at a bound by a positive
// multiplier. With m residuals and p free parameters: degrees of freedom m - p; s^2 = resnorm /
// (m - p); covariance s^2 (J'J)^-1 through the singular values of J (a QR factorisation, then
// an SVD of its small factor), whose numerical rank (tolerance max(m, p) * eps relative to the
// largest) finds the parameters the data do not determine; standard errors, relative standard
// errors and the correlation matrix.
// No number in the result is infinite or NaN: what cannot be computed is left out and `note`
// says why.
#pragma once

#include "resmin/resmin.hpp"

namespace resmin {

struct Statistics {
  int observations = 0;           // m, the number of residuals
  int dof = 0;                    // degrees of freedom m - p (0 when m <= p)
  int rank = 0;                   // numerical rank of the Jacobian's free columns
  std::optional<double> sigma2;   // s^2 (empty when m <= p)
  std::vector<int> free;          // 1-based indices of the free parameters
  std::vector<int> undetermined;  // free parameters the data do not determine
  std::vector<int> estimated;     // free and determined: the rows and columns below
  Vector standard_errors;
  std::vector<std::optional<double>> relative_errors;  // stderr / |x|; empty where x is 0
  Matrix covariance;
  Matrix correlation;
  std::string note;  // why statistics are missing or partial; empty when complete
};

// A Jacobian with more columns than this is made dense for the statistics only on request.
inline constexpr int kDenseStatisticsLimit = 1000;

// The statistics of `result` (its x, residual, resnorm, multipliers and Jacobian). A sparse
// Jacobian with more than kDenseStatisticsLimit columns needs a dense p-by-p matrix: without
// `large` the statistics are left out and the note says so.
RESMIN_API Statistics statistics(const Result& result, bool large = false);

}  // namespace resmin
