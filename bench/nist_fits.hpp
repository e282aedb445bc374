// The 54 NIST StRD fits (27 problems, both certified starts) with native C++ residuals written
// from each model formula, for benchmarks that call solvers directly.
#pragma once

#include <string>
#include <vector>

#include "support/nist.hpp"

namespace bench {

// One observation: y, then the predictors.
using Row = const double*;
// The residual of one observation for parameters b (the model subtracted from y).
using ModelResidual = double (*)(const double* b, Row d);

// The residual of the named problem's model.
ModelResidual model_of(const std::string& name);

// One fit: the data as rows, the start, and a counter of residual evaluations.
struct Fit {
  const support::NistProblem* problem = nullptr;
  int start = 1;
  int m = 0, n = 0, width = 0;
  std::vector<double> rows;  // m rows of width values: y, x (, x2)
  std::vector<double> x0;
  ModelResidual model = nullptr;
  mutable int evaluations = 0;

  // r = F(b), counted.
  void residuals(const double* b, double* r) const {
    ++evaluations;
    for (int i = 0; i < m; ++i) r[i] = model(b, &rows[std::size_t(i) * width]);
  }
  std::string name() const { return problem->name + " start " + std::to_string(start); }
};

Fit make_fit(const support::NistProblem& p, int start);

// Every problem from both starts; `problems` must outlive the fits.
std::vector<Fit> all_fits(const std::vector<support::NistProblem>& problems);

}  // namespace bench
