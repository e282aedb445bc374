// Exact Jacobians of text residuals: the NIST models against their derivatives written out by
// hand, and the sparse form against the dense one.
#include "entry/exact_jacobian.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <map>
#include <numbers>
#include <string>
#include <vector>

#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "resmin/resmin.hpp"
#include "support/nist.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;
using host::Dense;
using Vec = std::vector<double>;

// The gradient of a model f(b; t) at one observation (t holds the regressor columns).
using Gradient = std::function<Vec(const Vec& b, const Vec& t)>;

// Gradient of a sum of terms b[k] * exp(-b[k+1] * t), the pairs starting at index `from`. Each
// pair yields two entries, first by the amplitude and then by the rate, so six parameters with
// `from` 0 give six entries in parameter order. Parameters before `from` get no entry, so a caller
// passing more than 0 has to supply those itself.
Vec exponential_pairs(const Vec& b, double t, std::size_t from) {
  Vec d;
  for (std::size_t k = from; k + 1 < b.size(); k += 2) {
    const double e = std::exp(-b[k + 1] * t);
    d.push_back(e);
    d.push_back(-b[k] * t * e);
  }
  return d;
}

// Gradient of N / D, where the first numerator_terms parameters are the coefficients of N from t^0
// up and the rest are those of D from t^1 up, its constant term fixed at 1. With seven parameters
// and four numerator terms, b[0..3] go with powers 0 to 3 and b[4..6] with powers 1 to 3.
Vec rational(const Vec& b, double t, std::size_t numerator_terms) {
  double N = 0, D = 1;
  for (std::size_t k = 0; k < numerator_terms; ++k) N += b[k] * std::pow(t, double(k));
  for (std::size_t k = numerator_terms; k < b.size(); ++k)
    D += b[k] * std::pow(t, double(k - numerator_terms + 1));
  Vec d;
  for (std::size_t k = 0; k < numerator_terms; ++k) d.push_back(std::pow(t, double(k)) / D);
  // By the quotient rule a denominator coefficient contributes -N * t^power / D^2, with the same
  // shifted power as in the sum for D above; the two exponents must change together.
  for (std::size_t k = numerator_terms; k < b.size(); ++k)
    d.push_back(-N * std::pow(t, double(k - numerator_terms + 1)) / (D * D));
  return d;
}

// Gradient of a decaying exponential b[0] * exp(-b[1] * t) plus two peaks. The peaks take b[2..4]
// and b[5..7], each as height, centre and width, so b needs eight entries.
Vec gaussians(const Vec& b, double t) {
  const double e = std::exp(-b[1] * t);
  Vec d = {e, -b[0] * t * e};
  for (std::size_t k = 2; k < 8; k += 3) {
    // The peak is exp(-u^2 / w^2) with no factor of one half, which is why the derivatives by
    // centre and width below carry a factor 2.
    const double u = t - b[k + 1], w = b[k + 2];
    const double g = std::exp(-u * u / (w * w));
    d.push_back(g);
    d.push_back(b[k] * g * 2 * u / (w * w));
    d.push_back(b[k] * g * 2 * u * u / (w * w * w));
  }
  return d;
}

// Gradient of b[0] * (1 - exp(-b[1] * t)), entered in the table for two of the data sets.
Vec misra1a(const Vec& b, const Vec& t) {
  const double e = std::exp(-b[1] * t[0]);
  return {1 - e, b[0] * t[0] * e};
}

// Gradient of exp(-b[0] * t) / (b[1] + b[2] * t). Since f already holds one division by D, the
// derivatives by b[1] and b[2] divide by D only once more.
Vec chwirut(const Vec& b, const Vec& t) {
  const double D = b[1] + b[2] * t[0], f = std::exp(-b[0] * t[0]) / D;
  return {-t[0] * f, -f / D, -t[0] * f / D};
}

// Gradient of a constant plus three cosine and sine pairs: one of fixed period 12 and two whose
// periods, b[3] and b[6], are fitted as well. The period entries use the chain rule: the angle a /
// b[3] has derivative -a / b[3]^2, written here as -a4 / b[3].
Vec enso(const Vec& b, const Vec& t) {
  const double a = 2 * std::numbers::pi * t[0];
  const double a4 = a / b[3], a7 = a / b[6];
  return {1,
          std::cos(a / 12),
          std::sin(a / 12),
          (-b[4] * std::sin(a4) + b[5] * std::cos(a4)) * (-a4 / b[3]),
          std::cos(a4),
          std::sin(a4),
          (-b[7] * std::sin(a7) + b[8] * std::cos(a7)) * (-a7 / b[6]),
          std::cos(a7),
          std::sin(a7)};
}

// d f / d b for every model of the suite, f the model the residual subtracts from the response.
const std::map<std::string, Gradient>& model_gradients() {
  // Built on the first call and shared afterwards. The keys must equal the problem names that
  // load_nist gives, because the test looks each one up with at(), which throws for a name that is
  // not there.
  static const std::map<std::string, Gradient> gradients = {
      {"Bennett5",
       [](const Vec& b, const Vec& t) {
         // The model is b[0] * (b[1] + t)^(-1 / b[2]). The logarithm comes from differentiating
         // the exponent, so b[1] + t has to be positive at the point used.
         const double w = b[1] + t[0], p = std::pow(w, -1 / b[2]);
         return Vec{p, -b[0] / b[2] * p / w, b[0] * p * std::log(w) / (b[2] * b[2])};
       }},
      {"BoxBOD", misra1a},
      {"Chwirut1", chwirut},
      {"Chwirut2", chwirut},
      {"DanWood",
       [](const Vec& b, const Vec& t) {
         const double p = std::pow(t[0], b[1]);
         return Vec{p, b[0] * p * std::log(t[0])};
       }},
      {"ENSO", enso},
      {"Eckerle4",
       [](const Vec& b, const Vec& t) {
         // The model is b[0] / b[1] * exp(-u^2 / 2). Here b[1] occurs both in the leading factor
         // and inside u, hence the two terms of its derivative.
         const double u = (t[0] - b[2]) / b[1], g = std::exp(-0.5 * u * u);
         return Vec{g / b[1],
                    -b[0] * g / (b[1] * b[1]) + b[0] / b[1] * g * u * u / b[1],
                    b[0] / b[1] * g * u / b[1]};
       }},
      {"Gauss1", [](const Vec& b, const Vec& t) { return gaussians(b, t[0]); }},
      {"Gauss2", [](const Vec& b, const Vec& t) { return gaussians(b, t[0]); }},
      {"Gauss3", [](const Vec& b, const Vec& t) { return gaussians(b, t[0]); }},
      {"Hahn1", [](const Vec& b, const Vec& t) { return rational(b, t[0], 4); }},
      {"Thurber", [](const Vec& b, const Vec& t) { return rational(b, t[0], 4); }},
      {"Kirby2", [](const Vec& b, const Vec& t) { return rational(b, t[0], 3); }},
      {"Lanczos1", [](const Vec& b, const Vec& t) { return exponential_pairs(b, t[0], 0); }},
      {"Lanczos2", [](const Vec& b, const Vec& t) { return exponential_pairs(b, t[0], 0); }},
      {"Lanczos3", [](const Vec& b, const Vec& t) { return exponential_pairs(b, t[0], 0); }},
      {"MGH09",
       [](const Vec& b, const Vec& t) {
         const double x = t[0], N = x * x + x * b[1], D = x * x + x * b[2] + b[3];
         return Vec{N / D, b[0] * x / D, -b[0] * N * x / (D * D), -b[0] * N / (D * D)};
       }},
      {"MGH10",
       [](const Vec& b, const Vec& t) {
         const double w = t[0] + b[2], e = std::exp(b[1] / w);
         return Vec{e, b[0] * e / w, -b[0] * e * b[1] / (w * w)};
       }},
      {"MGH17",
       [](const Vec& b, const Vec& t) {
         // The model is b[0] + b[1] * exp(-t * b[3]) + b[2] * exp(-t * b[4]). Both amplitudes come
         // before both rates, so exponential_pairs, which expects them interleaved, does not fit
         // this order.
         const double e4 = std::exp(-t[0] * b[3]), e5 = std::exp(-t[0] * b[4]);
         return Vec{1, e4, e5, -b[1] * t[0] * e4, -b[2] * t[0] * e5};
       }},
      {"Misra1a", misra1a},
      {"Misra1b",
       [](const Vec& b, const Vec& t) {
         // The model is b[0] * (1 - w^-2). The 2 from the power cancels the half in w, leaving
         // b[0] * t * w^-3 for b[1].
         const double w = 1 + b[1] * t[0] / 2;
         return Vec{1 - std::pow(w, -2), b[0] * t[0] * std::pow(w, -3)};
       }},
      {"Misra1c",
       [](const Vec& b, const Vec& t) {
         const double w = 1 + 2 * b[1] * t[0];
         return Vec{1 - std::pow(w, -0.5), b[0] * t[0] * std::pow(w, -1.5)};
       }},
      {"Misra1d",
       [](const Vec& b, const Vec& t) {
         // The model is b[0] * b[1] * t / w. For b[1] the quotient rule gives w - b[1] * t in the
         // numerator, which is 1, so only b[0] * t / w^2 remains.
         const double w = 1 + b[1] * t[0];
         return Vec{b[1] * t[0] / w, b[0] * t[0] / (w * w)};
       }},
      {"Nelson",
       [](const Vec& b, const Vec& t) {
         // The one entry here that reads two regressors: the model is b[0] - b[1] * t[0] *
         // exp(-b[2] * t[1]).
         const double e = std::exp(-b[2] * t[1]);
         return Vec{1, -t[0] * e, b[1] * t[0] * t[1] * e};
       }},
      {"Rat42",
       [](const Vec& b, const Vec& t) {
         const double E = std::exp(b[1] - b[2] * t[0]), D = 1 + E;
         return Vec{1 / D, -b[0] * E / (D * D), b[0] * E * t[0] / (D * D)};
       }},
      {"Rat43",
       [](const Vec& b, const Vec& t) {
         const double E = std::exp(b[1] - b[2] * t[0]), D = 1 + E;
         // The model is b[0] * D^(-1 / b[3]). The factor q is shared by the derivatives by b[1]
         // and b[2], which differ only in the inner derivative of E: E for the first, -t * E for
         // the second.
         const double p = std::pow(D, -1 / b[3]), q = b[0] / b[3] * p / D;
         return Vec{p, -q * E, q * E * t[0], b[0] * p * std::log(D) / (b[3] * b[3])};
       }},
      {"Roszman1",
       [](const Vec& b, const Vec& t) {
         // The model is b[0] - b[1] * t - atan(b[2] / (t - b[3])) / pi; s is the derivative of
         // atan(q) / pi by q.
         const double w = t[0] - b[3], q = b[2] / w, s = 1 / (std::numbers::pi * (1 + q * q));
         return Vec{1, -t[0], -s / w, -s * b[2] / (w * w)};
       }},
  };
  return gradients;
}

// The call arguments in the order the residual takes them: the parameters first, then all data
// columns, the response included.
std::vector<Array> arguments(const support::NistProblem& p, const Vec& x) {
  std::vector<Array> args = {Array::column(x)};
  for (const Vec& column : p.columns) args.push_back(Array::column(column));
  return args;
}

// The Jacobian of the residual response - f: minus the model's gradients, one row per
// observation.
Dense hand_jacobian(const support::NistProblem& p, const Gradient& gradient) {
  Dense J(p.m, p.n);
  for (int i = 0; i < p.m; ++i) {
    Vec t;
    // Column 0 is the response, which the model does not depend on, so the regressors start at
    // column 1 and t[0] is columns[1].
    for (std::size_t c = 1; c < p.columns.size(); ++c) t.push_back(p.columns[c][i]);
    const Vec d = gradient(p.certified, t);
    for (int j = 0; j < p.n; ++j) J(i, j) = -d[j];
  }
  return J;
}

// Compares each Jacobian with the hand-written one at the certified parameters, the point
// hand_jacobian uses too; both sides must be taken at the same point.
TEST(ExactJacobian, NistModelsMatchHandWrittenDerivatives) {
  constexpr double kRelative = 1e-12;
  const std::vector<support::NistProblem> problems = support::load_nist();
  // Equal counts, together with the lookup by name below, keep the table and the suite in step: a
  // new problem without a gradient fails here.
  ASSERT_EQ(problems.size(), model_gradients().size());
  for (const support::NistProblem& p : problems) {
    SCOPED_TRACE(p.name);
    host::Session session;
    host::SessionScope scope(session);
    const host::lang::Prepared prepared =
        host::lang::prepare_function(Array(p.fun), static_cast<int>(p.columns.size()));
    ASSERT_EQ(prepared.message, "");
    const Array fun = entry::exact_jacobian_function(prepared.function, Array());
    const std::vector<Array> args = arguments(p, p.certified);
    const std::vector<Array> outs = fun.callable()->call(args, 2);
    const Dense expected = hand_jacobian(p, model_gradients().at(p.name));
    const Dense J = outs[1].to_dense();
    ASSERT_EQ(J.rows(), expected.rows());
    ASSERT_EQ(J.cols(), expected.cols());
    for (int j = 0; j < p.n; ++j) {
      // The tolerance is relative to the largest entry of the column, since parameters differ
      // widely in scale and single entries can be near zero. A column whose largest entry is 200
      // may be off by 2e-10.
      const double scale = expected.col(j).cwiseAbs().maxCoeff();
      EXPECT_LE((J.col(j) - expected.col(j)).cwiseAbs().maxCoeff(), kRelative * scale)
          << "column " << j + 1;
    }
    // Asking for the residual alone must give the same values as asking for it along with the
    // Jacobian.
    EXPECT_TRUE(host::isequal(outs[0], fun.callable()->call(args, 1)[0]));
  }
}

// A banded residual: each element sees its variable and the one before it.
constexpr const char* kBanded = "[x(1)^2 - 1; x(2:end).^2 - x(1:end-1) + sin(x(2:end))]";

// Ones on the main diagonal and the one below it, matching kBanded, where element i reads x(i) and
// x(i-1).
Array banded_pattern(int n) {
  return host::lang::evaluate("spdiags(ones(" + std::to_string(n) + ", 2), -1:0, " +
                              std::to_string(n) + ", " + std::to_string(n) + ")");
}

TEST(ExactJacobian, SparseEqualsDense) {
  constexpr int kN = 12;
  host::Session session;
  host::SessionScope scope(session);
  const Array fun = host::lang::prepare_function(Array(kBanded), 0).function;
  const Array x = host::lang::evaluate("linspace(0.5, 2, 12)'");
  const Array args[] = {x};
  const Array dense = entry::exact_jacobian_function(fun, Array()).callable()->call(args, 2)[1];
  const Array sparse =
      entry::exact_jacobian_function(fun, banded_pattern(kN)).callable()->call(args, 2)[1];
  ASSERT_TRUE(sparse.is_sparse());
  // Twelve diagonal entries and eleven below them make 23.
  EXPECT_EQ(sparse.sparse().nonZeros(), 2 * kN - 1);
  // Exact equality is meant: the sparse form has to give the same doubles as the dense one, with
  // zeros off the pattern.
  EXPECT_EQ(Dense(sparse.sparse()), dense.to_dense());
}

TEST(ExactJacobian, PatternMustFitTheResidual) {
  host::Session session;
  host::SessionScope scope(session);
  const Array fun = host::lang::prepare_function(Array(kBanded), 0).function;
  // Building the function with a 5-by-5 pattern succeeds, as the number of variables is not known
  // yet; the mismatch shows only when it is called with four.
  const Array exact = entry::exact_jacobian_function(fun, banded_pattern(5));
  const Array args[] = {host::lang::evaluate("ones(4, 1)")};
  EXPECT_EQ(support::error_of([&] { exact.callable()->call(args, 2); }),
            "JacobPattern is 5-by-5; the residual and the variables need a 4-by-4 pattern");
}

TEST(ExactJacobian, UnavailableDerivativesAreRaised) {
  host::Session session;
  host::SessionScope scope(session);
  const Array fun = host::lang::prepare_function(Array("round(x) - 1"), 0).function;
  // The error comes from building the function, before any call, and names both the function and
  // the whole expression.
  EXPECT_EQ(support::error_of([&] { entry::exact_jacobian_function(fun, Array()); }),
            "exact derivatives are not available for 'round' in 'round(x) - 1'");
}

}  // namespace

namespace {

// The C++ API's choice of exact derivatives for an expression residual.
TEST(ExactJacobian, ApiExpressionWithExactDerivatives) {
  const std::vector<support::NistProblem> problems = support::load_nist();
  const auto& p = *std::find_if(
      problems.begin(), problems.end(), [](const auto& q) { return q.name == "Misra1a"; });
  std::vector<resmin::Matrix> data;
  for (const Vec& column : p.columns)
    data.push_back(Eigen::Map<const resmin::Vector>(column.data(), column.size()));
  const resmin::Options options = {{"display", "off"}, {"TolFun", 1e-10}, {"TolX", 1e-10}};
  const resmin::Vector x0 = Eigen::Map<const resmin::Vector>(p.start1.data(), p.n);
  // Both runs share the start, data and options, so the evaluation counts compared below differ
  // only through the choice of derivatives.
  const auto solve = [&](resmin::Derivatives d) {
    return resmin::solve(resmin::Residual::expression(p.fun, data, d), x0, {}, {}, options);
  };
  const resmin::Result exact = solve(resmin::Derivatives::kExact);
  const resmin::Result differences = solve(resmin::Derivatives::kFiniteDifferences);
  const std::vector<double> x(exact.x.data(), exact.x.data() + exact.x.size());
  EXPECT_GE(support::min_lre(x, p.certified), 6);
  // Differences spend extra residual evaluations on their Jacobians, so the exact run must count
  // strictly fewer.
  EXPECT_LT(*exact.output.funcCount, *differences.output.funcCount);
}

TEST(ExactJacobian, ApiSparseOnAPattern) {
  // The pattern is made in a session of its own, which ends before the solve, so the lambda
  // returns a matrix by value.
  const resmin::SparseMatrix pattern = [] {
    host::Session session;
    host::SessionScope scope(session);
    return resmin::SparseMatrix(banded_pattern(12).sparse());
  }();
  const resmin::Result r = resmin::solve(
      resmin::Residual::expression(kBanded, {}, resmin::Derivatives::kExact),
      resmin::Vector::Constant(12, 2.0),
      {},
      {},
      {{"display", "off"}, {"TolFun", 1e-12}, {"TolX", 1e-12}, {"JacobPattern", pattern}});
  ASSERT_TRUE(std::holds_alternative<resmin::SparseMatrix>(r.jacobian));
  EXPECT_LT(*r.resnorm, 1e-10);
}

// A dense problem with exact derivatives whose run cannot fit the budget is refused at its first
// evaluation before the tangents are made: the budget never held a matrix of n-by-n. Within a
// larger budget the same problem runs.
TEST(ExactJacobian, ARunThatCannotFitIsRefusedBeforeItsTangentsAreMade) {
  constexpr int kN = 1000;
  // One dense 1000-by-1000 matrix of doubles, 8,000,000 bytes, is the unit for both budgets and
  // for the peak check.
  constexpr double kSquareBytes = double(kN) * kN * sizeof(double);
  struct Case {
    const char* large_scale;
    const char* refusal;
  };
  const Case cases[] = {
      {"on",
       "out of memory: the large-scale method's work storage for 1000 residuals and 1000 "
       "variables needs "},
      {"off",
       "out of memory: the medium-scale method's work storage for 1000 residuals and "
       "1000 variables needs "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.large_scale);
    support::CapturedSession captured;
    host::Session& session = captured.session();
    // The sum makes each residual depend on all variables, so the Jacobian is full and its
    // tangents would need an n-by-n matrix.
    const Array fun = host::lang::prepare_function(Array("x + sum(x)/1000 - 1"), 0).function;
    const std::vector<Array> inputs = {entry::exact_jacobian_function(fun, Array()),
                                       host::lang::evaluate("zeros(1000, 1)"),
                                       Array(),
                                       Array(),
                                       support::record({{"display", Array("off")},
                                                        {"Jacobian", Array("on")},
                                                        {"LargeScale", Array(c.large_scale)},
                                                        {"MaxIter", Array(1)}})};
    // The method's storage is several n-by-n matrices; the first evaluation's alone fit.
    session.memory().set_limit(std::int64_t(5 * kSquareBytes));
    const std::string refused = support::error_of([&] { support::call_entry(1, inputs); });
    // Only the start of the message is compared, so the amount of storage it goes on to state is
    // left open.
    EXPECT_EQ(refused.rfind(c.refusal, 0), 0u) << refused;
    // The peak must be read before the second run, which does hold n-by-n matrices and would raise
    // it.
    EXPECT_LT(double(session.memory().peak()), kSquareBytes);

    // Within a budget that holds the run, it runs (one iteration: a step is taken).
    session.memory().set_limit(std::int64_t(40 * kSquareBytes));
    const std::vector<Array> once = support::call_entry(2, inputs);
    // The sum of squares at the zero start is 1000 times 1, so a value below 1000 shows that the
    // single iteration improved the point.
    EXPECT_LT(once[1].scalar(), double(kN));  // at the start every residual is -1
  }
}

}  // namespace
