// The test problems every solver suite runs: each one as a C++ residual with its Jacobian and
// as a host-language expression in x, with its start, its bounds and an answer known by
// construction or from the literature.
#pragma once

#include <Eigen/Dense>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace support {

struct TestProblem {
  std::string name;
  std::function<Eigen::VectorXd(const Eigen::VectorXd& x)> residual;
  std::function<Eigen::MatrixXd(const Eigen::VectorXd& x)> jacobian;
  std::string expression;  // the same residual in the host language, in x
  Eigen::VectorXd start;
  Eigen::VectorXd lower = {}, upper = {};        // empty: no bounds
  double cost = 0;                               // the least sum of squares
  std::optional<Eigen::VectorXd> solution = {};  // the minimiser, where it is unique
  double cost_tolerance = 0;
  double x_tolerance = 0;  // on x, where the minimiser is given

  bool bounded() const { return lower.size() > 0 || upper.size() > 0; }
};

// Every problem of the registry.
const std::vector<TestProblem>& test_problems();
// The problem named `name`; aborts the test program when there is none.
const TestProblem& test_problem(const std::string& name);

}  // namespace support
