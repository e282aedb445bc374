#include "support/registry.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>

namespace support {
namespace {

using Eigen::MatrixXd;
using Eigen::VectorXd;

// Rosenbrock's function as two residuals, F = [10 (x2 - x1^2); 1 - x1]: the minimum 0 at (1, 1)
// at the end of a curved valley, from the classic start (-1.2, 1).
VectorXd rosenbrock(const VectorXd& x) { return VectorXd{{10 * (x(1) - x(0) * x(0)), 1 - x(0)}}; }
MatrixXd rosenbrock_jacobian(const VectorXd& x) { return MatrixXd{{-20 * x(0), 10}, {-1, 0}}; }

TestProblem rosenbrock_problem() {
  return {.name = "rosenbrock",
          .residual = rosenbrock,
          .jacobian = rosenbrock_jacobian,
          .expression = "[10*(x(2)-x(1)^2); 1-x(1)]",
          .start = VectorXd{{-1.2, 1}},
          .cost = 0,
          .solution = VectorXd{{1, 1}},
          .cost_tolerance = 1e-6,
          .x_tolerance = 1e-2};
}

// Rosenbrock's function with x1 <= 0.5 cutting the valley: on the bound the cost is
// 100 (x2 - 1/4)^2 + 1/4, least at (0.5, 0.25).
TestProblem rosenbrock_bounded_problem() {
  TestProblem p = rosenbrock_problem();
  p.name = "rosenbrock_bounded";
  p.start = VectorXd{{0, 0}};
  p.lower = VectorXd{{-2, -2}};
  p.upper = VectorXd{{0.5, 2}};
  p.cost = 0.25;
  p.solution = VectorXd{{0.5, 0.25}};
  return p;
}

// A linear fit A x - b whose answer is known by construction: b = A x* + e with e orthogonal to
// the columns of A (A' e = 0), so x* = (1, 2) and the least cost is |e|^2 = 2.25.
const MatrixXd kLinearA{{1, 0}, {0, 2}, {1, 1}};
const VectorXd kLinearB{{2, 4.5, 2}};

TestProblem linear_problem() {
  return {.name = "linear",
          .residual = [](const VectorXd& x) -> VectorXd { return kLinearA * x - kLinearB; },
          .jacobian = [](const VectorXd&) -> MatrixXd { return kLinearA; },
          .expression = "[1 0; 0 2; 1 1]*x - [2; 4.5; 2]",
          .start = VectorXd{{10, -10}},
          .cost = 2.25,
          .solution = VectorXd{{1, 2}},
          .cost_tolerance = 1e-6,
          .x_tolerance = 1e-4};
}

// Box's three-dimensional function, F_i = exp(-t_i x1) - exp(-t_i x2) - x3 (exp(-t_i) -
// exp(-10 t_i)) at t_i = i/10, i = 1..10: zero at (1, 10, 1), and also along x1 = x2, x3 = 0,
// so only the cost is compared. The cost falls slowly near the answer and the relative
// function-change test (TolFun 1e-6) ends fits while it is still about 1e-6.
constexpr int kBoxPoints = 10;
double box_t(int i) { return 0.1 * (i + 1); }

VectorXd box3d(const VectorXd& x) {
  VectorXd f(kBoxPoints);
  for (int i = 0; i < kBoxPoints; ++i) {
    const double t = box_t(i);
    f(i) = std::exp(-t * x(0)) - std::exp(-t * x(1)) - x(2) * (std::exp(-t) - std::exp(-10 * t));
  }
  return f;
}

MatrixXd box3d_jacobian(const VectorXd& x) {
  MatrixXd j(kBoxPoints, 3);
  for (int i = 0; i < kBoxPoints; ++i) {
    const double t = box_t(i);
    j(i, 0) = -t * std::exp(-t * x(0));
    j(i, 1) = t * std::exp(-t * x(1));
    j(i, 2) = -(std::exp(-t) - std::exp(-10 * t));
  }
  return j;
}

TestProblem box3d_problem() {
  return {.name = "box3d",
          .residual = box3d,
          .jacobian = box3d_jacobian,
          .expression =
              "exp(-(1:10)'/10*x(1)) - exp(-(1:10)'/10*x(2)) - "
              "x(3)*(exp(-(1:10)'/10) - exp(-(1:10)'))",
          .start = VectorXd{{0, 10, 20}},
          .cost = 0,
          .cost_tolerance = 1e-5};
}

// The Broyden tridiagonal system, F_i = (3 - 2 x_i) x_i - x_{i-1} - 2 x_{i+1} + 1 with
// x_0 = x_{n+1} = 0, solved as least squares (cost 0) from all -1: a banded Jacobian.
constexpr int kBroydenSize = 10;

VectorXd broyden(const VectorXd& x) {
  const Eigen::Index n = x.size();
  VectorXd f = (3 - 2 * x.array()) * x.array() + 1;
  f.tail(n - 1) -= x.head(n - 1);
  f.head(n - 1) -= 2 * x.tail(n - 1);
  return f;
}

MatrixXd broyden_jacobian(const VectorXd& x) {
  const Eigen::Index n = x.size();
  MatrixXd j = MatrixXd::Zero(n, n);
  for (Eigen::Index i = 0; i < n; ++i) {
    j(i, i) = 3 - 4 * x(i);
    if (i > 0) j(i, i - 1) = -1;
    if (i + 1 < n) j(i, i + 1) = -2;
  }
  return j;
}

TestProblem broyden_problem() {
  return {.name = "broyden_tridiagonal",
          .residual = broyden,
          .jacobian = broyden_jacobian,
          .expression = "(3-2*x).*x - [0; x(1:end-1)] - 2*[x(2:end); 0] + 1",
          .start = VectorXd::Constant(kBroydenSize, -1),
          .cost = 0,
          .cost_tolerance = 1e-6};
}

}  // namespace

const std::vector<TestProblem>& test_problems() {
  static const std::vector<TestProblem> problems = {rosenbrock_problem(),
                                                    rosenbrock_bounded_problem(),
                                                    linear_problem(),
                                                    box3d_problem(),
                                                    broyden_problem()};
  return problems;
}

const TestProblem& test_problem(const std::string& name) {
  for (const TestProblem& p : test_problems())
    if (p.name == name) return p;
  ADD_FAILURE() << "no test problem named " << name;
  std::abort();
}

}  // namespace support
