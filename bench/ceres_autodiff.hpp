// The NIST models as templates on the number type, for Ceres' automatic differentiation: one
// residual of observation d (y, then the predictors) for parameters b, the model subtracted
// from y (from log y for Nelson), as bench/nist_fits.cpp writes them for doubles.
#pragma once

#include <ceres/ceres.h>

#include <cmath>
#include <numbers>
#include <string>
#include <vector>

#include "nist_fits.hpp"

namespace bench {

// One value per formula, not per problem: Hahn1 and Thurber share kCubicRatio. kBoxBOD and
// kMisra1a are separate values that run the same case.
enum class Model {
  kBennett5,
  kBoxBOD,
  kChwirut,
  kDanWood,
  kENSO,
  kEckerle4,
  kGauss,
  kCubicRatio,
  kKirby2,
  kLanczos,
  kMGH09,
  kMGH10,
  kMGH17,
  kMisra1a,
  kMisra1b,
  kMisra1c,
  kMisra1d,
  kNelson,
  kRat42,
  kRat43,
  kRoszman1
};

Model model_kind(const std::string& name);

// T is double for plain values or a ceres::Jet, which carries derivatives. The unqualified maths
// calls let the using-declarations serve double while argument-dependent lookup finds the Jet
// overloads. b must reach the highest index its case reads, up to b[8] for kENSO.
template <typename T>
T model_residual(Model model, const T* b, const double* d) {
  using std::atan, std::cos, std::exp, std::log, std::pow, std::sin, std::sqrt;
  const double x = d[1];
  const double pi = std::numbers::pi;
  switch (model) {
    case Model::kBennett5:
      // The base b[1] + x must stay positive: a negative base with a fractional exponent gives
      // NaN.
      return d[0] - b[0] * pow(b[1] + x, -1.0 / b[2]);
    case Model::kBoxBOD:
    case Model::kMisra1a:
      return d[0] - b[0] * (1.0 - exp(-b[1] * x));
    case Model::kChwirut:
      return d[0] - exp(-b[0] * x) / (b[1] + b[2] * x);
    case Model::kDanWood:
      // T(x) lifts the predictor to a constant with zero derivatives, so base and exponent have
      // one type.
      return d[0] - b[0] * pow(T(x), b[1]);
    case Model::kENSO:
      return d[0] - (b[0] + b[1] * cos(2 * pi * x / 12) + b[2] * sin(2 * pi * x / 12) +
                     b[4] * cos(2 * pi * x / b[3]) + b[5] * sin(2 * pi * x / b[3]) +
                     b[7] * cos(2 * pi * x / b[6]) + b[8] * sin(2 * pi * x / b[6]));
    case Model::kEckerle4: {
      const T z = (x - b[2]) / b[1];
      return d[0] - (b[0] / b[1]) * exp(-0.5 * z * z);
    }
    case Model::kGauss: {
      const T u = (x - b[3]) / b[4], v = (x - b[6]) / b[7];
      return d[0] - (b[0] * exp(-b[1] * x) + b[2] * exp(-u * u) + b[5] * exp(-v * v));
    }
    case Model::kCubicRatio:
      return d[0] - (b[0] + x * (b[1] + x * (b[2] + x * b[3]))) /
                        (1.0 + x * (b[4] + x * (b[5] + x * b[6])));
    case Model::kKirby2:
      return d[0] - (b[0] + b[1] * x + b[2] * x * x) / (1.0 + b[3] * x + b[4] * x * x);
    case Model::kLanczos:
      return d[0] - (b[0] * exp(-b[1] * x) + b[2] * exp(-b[3] * x) + b[4] * exp(-b[5] * x));
    case Model::kMGH09:
      return d[0] - b[0] * (x * x + x * b[1]) / (x * x + x * b[2] + b[3]);
    case Model::kMGH10:
      return d[0] - b[0] * exp(b[1] / (x + b[2]));
    case Model::kMGH17:
      return d[0] - (b[0] + b[1] * exp(-x * b[3]) + b[2] * exp(-x * b[4]));
    case Model::kMisra1b: {
      const T t = 1.0 + b[1] * x / 2.0;
      return d[0] - b[0] * (1.0 - 1.0 / (t * t));
    }
    case Model::kMisra1c:
      return d[0] - b[0] * (1.0 - 1.0 / sqrt(1.0 + 2.0 * b[1] * x));
    case Model::kMisra1d:
      return d[0] - b[0] * b[1] * x / (1.0 + b[1] * x);
    case Model::kNelson:
      // The only case with a second predictor, so its rows need three columns; d[0] must be
      // positive for the logarithm.
      return log(d[0]) - (b[0] - b[1] * x * exp(-b[2] * d[2]));
    case Model::kRat42:
      return d[0] - b[0] / (1.0 + exp(b[1] - b[2] * x));
    case Model::kRat43:
      return d[0] - b[0] / pow(1.0 + exp(b[1] - b[2] * x), 1.0 / b[3]);
    case Model::kRoszman1:
      return d[0] - (b[0] - b[1] * x - atan(b[2] / (x - b[3])) / pi);
  }
  // Reached only when model holds none of the listed values.
  return T(0);
}

// All residuals of a fit, for ceres::DynamicAutoDiffCostFunction.
struct AutoDiffResiduals {
  // Borrowed, so the Fit must outlive the cost function that holds this functor.
  const Fit* fit;
  Model model;
  template <typename T>
  bool operator()(T const* const* b, T* r) const {
    // Counts calls, not residuals. Ceres covers the parameters a stride at a time, so 9 parameters
    // at a stride of 4 take three calls for one Jacobian.
    ++fit->evaluations;
    for (int i = 0; i < fit->m; ++i) {
      // b[0] is the single parameter block. Row i starts at i * width, so with width 2 row 3
      // starts at element 6.
      r[i] = model_residual(model, b[0], &fit->rows[std::size_t(i) * fit->width]);
    }
    return true;
  }
};

}  // namespace bench
