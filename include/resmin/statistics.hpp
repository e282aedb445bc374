// How sure the fitted parameters are: statistics of a least-squares solution from the
// Jacobian at the returned x.
//
//   resmin::Result r = resmin::solve(...);
//   resmin::Statistics s = resmin::statistics(r);
//   // s.standard_errors(k) belongs to parameter x(s.estimated[k]) (1-based).
//
// They are taken over the free parameters, those not held at a bound by a positive
// multiplier. With m residuals and p free parameters, J's numerical rank r (its singular values
// through a QR factorisation and an SVD of the small factor, tolerance max(m, p) * eps relative
// to the largest) finds the parameters the data do not determine; degrees of freedom m - r;
// s^2 = resnorm / (m - r); covariance s^2 (J'J)^+ (or (J'J)^+ alone when the residuals are
// already divided by errors taken as absolute); standard errors, relative standard errors, the
// correlation matrix, and confidence intervals x ± q·stderr at a chosen level, q the Student t
// quantile with m - r degrees of freedom (the normal quantile for absolute errors), from
// Boost.Math.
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
  double confidence_level = 0.95;  // of the intervals [lower, upper] over `estimated`
  Vector lower, upper;
  std::string note;  // why statistics are missing or partial; empty when complete
};

// A Jacobian with more columns than this is made dense for the statistics only on request.
inline constexpr int kDenseStatisticsLimit = 1000;

// The statistics of `result` (its x, residual, resnorm, multipliers and Jacobian). A sparse
// Jacobian with more than kDenseStatisticsLimit columns needs a dense p-by-p matrix: without
// `large` the statistics are left out and the note says so.
RESMIN_API Statistics statistics(const Result& result, bool large = false);

// The quantiles of the intervals found so far, for the statistics of many fits (a batch's,
// each on one thread): a quantile of a level, a kind of errors and a count of degrees of
// freedom is found once.
struct IntervalQuantiles {
  struct Known {
    double level = 0;
    bool absolute_errors = false;
    int dof = 0;
    double quantile = 0;
  };
  std::vector<Known> known;
};

// What the statistics of a result take beside it.
struct StatisticsSettings {
  bool large = false;              // as above
  double confidence_level = 0.95;  // in (0, 1)
  // The residuals are divided by measurement errors taken as absolute: the covariance is not
  // scaled by s^2 and the intervals use the normal quantile.
  bool absolute_errors = false;
  // Names of x's elements for the note ("b" for x(2)); x(i) when empty.
  std::vector<std::string> names;
  // Where the intervals' quantiles are looked up and kept; null: found for this result alone.
  IntervalQuantiles* quantiles = nullptr;
};
RESMIN_API Statistics statistics(const Result& result, const StatisticsSettings& settings);

}  // namespace resmin
