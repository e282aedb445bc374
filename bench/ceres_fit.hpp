// One Ceres solve as the benchmarks run it: a dynamic cost function over one parameter block
// of n values and m residuals, dense QR, nothing logged.
#pragma once

#include <ceres/ceres.h>

#include <vector>

namespace bench {

// Solves from x (overwritten with the solution); the problem takes ownership of `cost`.
// `options` carries the caller's tolerances and limits.
inline ceres::Solver::Summary solve_dense(ceres::DynamicCostFunction* cost,
                                          int n,
                                          int m,
                                          std::vector<double>& x,
                                          ceres::Solver::Options options = {}) {
  cost->AddParameterBlock(n);
  cost->SetNumResiduals(m);
  ceres::Problem problem;
  problem.AddResidualBlock(cost, nullptr, x.data());
  options.linear_solver_type = ceres::DENSE_QR;
  options.logging_type = ceres::SILENT;
  ceres::Solver::Summary summary;
  FLAGS_minloglevel = google::GLOG_ERROR;  // no warning per rejected non-finite trial point
  ceres::Solve(options, &problem, &summary);
  return summary;
}

}  // namespace bench
