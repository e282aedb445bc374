// Fit statistics (see resmin/statistics.hpp). With J the Jacobian's free columns, J = Q R
// (Householder QR) and R = U S V' (a divide-and-conquer SVD of the small p-by-p factor) give
// J's singular values and right singular vectors. Singular values below the rank tolerance span
// J's null space: a parameter with a component in it is not determined by the data (only
// combinations of it with others are). The others are estimable, and their covariance is s^2
// times their block of the pseudo-inverse (J'J)^+ = V S^-2 V' over the non-zero singular
// values.
#include "resmin/statistics.hpp"

#include <Eigen/QR>
#include <Eigen/SVD>
#include <algorithm>
#include <boost/math/distributions/normal.hpp>
#include <boost/math/distributions/students_t.hpp>
#include <cmath>
#include <limits>
#include <string>

namespace resmin {
namespace {

// Parameter `index` (1-based) as the note names it.
std::string parameter(int index, const std::vector<std::string>& names) {
  if (std::size_t(index) <= names.size() && !names[std::size_t(index) - 1].empty()) {
    return names[std::size_t(index) - 1];
  }
  return "x(" + std::to_string(index) + ")";
}

// "1 residual", "2 residuals".
std::string counted(Eigen::Index n, const std::string& noun) {
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// "x(1)", "x(1) and x(2)", "x(1), x(2) and x(3)".
std::string listed(const std::vector<int>& indices, const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t k = 0; k < indices.size(); ++k) {
    if (k > 0) text += k + 1 == indices.size() ? " and " : ", ";
    text += parameter(indices[k], names);
  }
  return text;
}

// The parameters not held at a bound by a positive multiplier (1-based).
std::vector<int> free_parameters(const Result& r) {
  std::vector<int> free;
  const auto held = [](const Vector& lambda, Eigen::Index i) {
    return i < lambda.size() && lambda(i) > 0;
  };
  for (Eigen::Index i = 0; i < r.x.size(); ++i) {
    if (!held(r.lambda_lower, i) && !held(r.lambda_upper, i)) free.push_back(int(i) + 1);
  }
  return free;
}

// The columns of J for the given 1-based parameters, dense.
Matrix columns(const Jacobian& jacobian, const std::vector<int>& indices) {
  if (const auto* sparse = std::get_if<SparseMatrix>(&jacobian)) {
    Matrix J(sparse->rows(), Eigen::Index(indices.size()));
    for (std::size_t k = 0; k < indices.size(); ++k) J.col(k) = sparse->col(indices[k] - 1);
    return J;
  }
  const Matrix& dense = std::get<Matrix>(jacobian);
  Matrix J(dense.rows(), Eigen::Index(indices.size()));
  for (std::size_t k = 0; k < indices.size(); ++k) J.col(k) = dense.col(indices[k] - 1);
  return J;
}

Eigen::Index jacobian_cols(const Jacobian& jacobian) {
  if (const auto* sparse = std::get_if<SparseMatrix>(&jacobian)) return sparse->cols();
  if (const auto* dense = std::get_if<Matrix>(&jacobian)) return dense->cols();
  return 0;
}

// A null-space component below this marks a parameter as determined.
constexpr double kNullComponent = 1e-8;

struct Decomposition {
  int rank = 0;
  Vector singular_values;
  Matrix V;  // right singular vectors, p-by-p
};

Decomposition decomposed(const Matrix& J) {
  const Eigen::Index p = J.cols();
  const Matrix R =
      Eigen::HouseholderQR<Matrix>(J).matrixQR().topRows(p).triangularView<Eigen::Upper>();
  const Eigen::BDCSVD<Matrix> svd(R, Eigen::ComputeFullV);
  Decomposition d{0, svd.singularValues(), svd.matrixV()};
  // The usual numerical rank: singular values below max(m, p) * eps times the largest are 0.
  const double tolerance = double(std::max(J.rows(), p)) * std::numeric_limits<double>::epsilon() *
                           (p > 0 ? d.singular_values(0) : 0.0);
  while (d.rank < p && d.singular_values(d.rank) > tolerance) ++d.rank;
  return d;
}

// The free parameters with a component in the null space (1-based, in order).
std::vector<int> undetermined_of(const Decomposition& d, const std::vector<int>& free) {
  const Matrix null = d.V.rightCols(d.V.cols() - d.rank);
  std::vector<int> undetermined;
  for (std::size_t k = 0; k < free.size(); ++k) {
    if (null.row(Eigen::Index(k)).norm() > kNullComponent) undetermined.push_back(free[k]);
  }
  return undetermined;
}

// (J'J)^+ restricted to the rows and columns `keep` (positions among the free parameters).
Matrix pseudo_inverse_block(const Decomposition& d, const std::vector<Eigen::Index>& keep) {
  const Matrix Vr = d.V.leftCols(d.rank);
  const Vector inverse_squares = d.singular_values.head(d.rank).array().square().inverse();
  const Matrix full = Vr * inverse_squares.asDiagonal() * Vr.transpose();
  Matrix block(Eigen::Index(keep.size()), Eigen::Index(keep.size()));
  for (std::size_t i = 0; i < keep.size(); ++i)
    for (std::size_t j = 0; j < keep.size(); ++j) block(i, j) = full(keep[i], keep[j]);
  return block;
}

// The two-sided quantile of the intervals: Student's t with the residual degrees of freedom, or
// the normal distribution when the errors are known.
double found_quantile(const Statistics& s, const StatisticsSettings& settings) {
  const double tail = 1 - (1 - settings.confidence_level) / 2;
  if (settings.absolute_errors) return boost::math::quantile(boost::math::normal(), tail);
  return boost::math::quantile(boost::math::students_t(double(s.dof)), tail);
}

// The quantile, from the settings' memo when it has it.
double interval_quantile(const Statistics& s, const StatisticsSettings& settings) {
  if (settings.quantiles == nullptr) return found_quantile(s, settings);
  std::vector<IntervalQuantiles::Known>& known = settings.quantiles->known;
  for (const IntervalQuantiles::Known& k : known) {
    if (k.level == settings.confidence_level && k.absolute_errors == settings.absolute_errors &&
        (k.absolute_errors || k.dof == s.dof)) {
      return k.quantile;
    }
  }
  const double q = found_quantile(s, settings);
  known.push_back({settings.confidence_level, settings.absolute_errors, s.dof, q});
  return q;
}

void fill_errors(Statistics& s,
                 const Result& r,
                 const Matrix& unscaled,
                 const StatisticsSettings& settings) {
  const double sigma2 = settings.absolute_errors ? 1.0 : *s.sigma2;
  s.covariance = sigma2 * unscaled;
  s.standard_errors = s.covariance.diagonal().cwiseSqrt();
  for (std::size_t k = 0; k < s.estimated.size(); ++k) {
    const double x = std::abs(r.x(s.estimated[k] - 1));
    s.relative_errors.push_back(x > 0 ? std::optional(s.standard_errors(k) / x) : std::nullopt);
  }
  // The correlations do not depend on s^2: taken from (J'J)^-1, they exist for a zero
  // residual too.
  const Vector scale = unscaled.diagonal().cwiseSqrt().cwiseInverse();
  s.correlation = scale.asDiagonal() * unscaled * scale.asDiagonal();
  s.confidence_level = settings.confidence_level;
  if (!(settings.confidence_level > 0 && settings.confidence_level < 1)) return;
  const double q = interval_quantile(s, settings);
  Vector x(Eigen::Index(s.estimated.size()));
  for (std::size_t k = 0; k < s.estimated.size(); ++k) x(k) = r.x(s.estimated[k] - 1);
  s.lower = x - q * s.standard_errors;
  s.upper = x + q * s.standard_errors;
}

}  // namespace

Statistics statistics(const Result& result, bool large) {
  StatisticsSettings settings;
  settings.large = large;
  return statistics(result, settings);
}

Statistics statistics(const Result& result, const StatisticsSettings& settings) {
  const bool large = settings.large;
  Statistics s;
  s.observations = int(result.residual.size());
  s.free = free_parameters(result);
  const int m = s.observations;
  const int p = int(s.free.size());
  if (std::holds_alternative<std::monostate>(result.jacobian) || !result.resnorm) {
    s.note = "no statistics: the result has no Jacobian";
    return s;
  }
  if (jacobian_cols(result.jacobian) != result.x.size() || p == 0) {
    s.note = p == 0 ? "no statistics: every parameter is held at a bound"
                    : "no statistics: the Jacobian does not match x";
    return s;
  }
  if (m <= p) {
    s.note = "no statistics: " + counted(m, "residual") + " for " + counted(p, "free parameter") +
             (m == 1 ? " leaves" : " leave") + " no degrees of freedom";
    return s;
  }
  if (!large && std::holds_alternative<SparseMatrix>(result.jacobian) &&
      p > kDenseStatisticsLimit) {
    s.note = "no statistics: for " + std::to_string(p) + " free parameters they need a dense " +
             std::to_string(p) + "-by-" + std::to_string(p) +
             " matrix and are computed only on request";
    return s;
  }
  const Matrix J = columns(result.jacobian, s.free);
  if (!J.allFinite() || !std::isfinite(*result.resnorm)) {
    s.note = "no statistics: the Jacobian or the sum of squares at x is not finite";
    return s;
  }
  // A direction of the parameters the data do not determine is no fitted degree of freedom:
  // the residual's degrees of freedom count J's rank, not its columns.
  const Decomposition d = decomposed(J);
  s.rank = d.rank;
  s.dof = m - d.rank;
  s.sigma2 = *result.resnorm / s.dof;
  s.undetermined = undetermined_of(d, s.free);
  std::vector<Eigen::Index> keep;
  for (std::size_t k = 0; k < s.free.size(); ++k) {
    if (std::find(s.undetermined.begin(), s.undetermined.end(), s.free[k]) ==
        s.undetermined.end()) {
      keep.push_back(Eigen::Index(k));
      s.estimated.push_back(s.free[k]);
    }
  }
  if (!s.undetermined.empty()) {
    s.note = listed(s.undetermined, settings.names) +
             (s.undetermined.size() == 1 ? " is" : " are") +
             " not determined by the data: the Jacobian has rank " + std::to_string(s.rank) +
             " of " + std::to_string(p);
  }
  if (s.estimated.empty()) return s;
  fill_errors(s, result, pseudo_inverse_block(d, keep), settings);
  return s;
}

}  // namespace resmin
