// The NIST StRD nonlinear regression problems solved by the large-scale method through the
// entry point with its default options, from both certified start points: the residual
// expression with the data columns as extra arguments. Each fit the method solves reaches four
// correct digits in every parameter; each known miss keeps the digits it reaches and the test
// that ends it.
// bench/nist_suite_bench prints the digits and evaluations of every fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/session.hpp"
#include "support/nist.hpp"

namespace {

using host::Array;
using support::NistRun;

constexpr const char* kFar = "ends far from the certified minimum (under one correct digit)";
constexpr const char* kShort = "stops with one to three correct digits";

// The function-change test with TolFun 1e-6 is absolute for small sums of squares: it ends many
// fits early, and the Lanczos fits (sums of squares near 1e-8 and below) at once. One
// conjugate-gradient iteration per step (the default for n <= 3) leaves many fits on the
// evaluation limit.
// clang-format off
const std::vector<support::KnownMisses> kMisses = {
    {kFar,
     {{"Bennett5/1", 0.7, "Relative function value changing by less than"},
      {"Bennett5/2", 0.4, "Relative function value changing by less than"},
      {"Hahn1/1", 0.0, "Maximum number of function evaluations exceeded"},
      {"Hahn1/2", 0.0, "Norm of the current step is less than"},
      {"Kirby2/1", 0.4, "Maximum number of function evaluations exceeded"},
      {"Kirby2/2", 0.9, "Maximum number of function evaluations exceeded"},
      {"Lanczos1/1", 0.0, "Relative function value changing by less than"},
      {"Lanczos1/2", 0.0, "Relative function value changing by less than"},
      {"Lanczos2/1", 0.0, "Relative function value changing by less than"},
      {"Lanczos2/2", 0.0, "Relative function value changing by less than"},
      {"Lanczos3/1", 0.0, "Relative function value changing by less than"},
      {"Lanczos3/2", 0.0, "Relative function value changing by less than"},
      {"MGH09/1", 0.0, "Maximum number of function evaluations exceeded"},
      {"MGH09/2", 0.0, "Relative function value changing by less than"},
      {"MGH10/1", 0.0, "Norm of the current step is less than"},
      {"MGH10/2", 0.0, "Maximum number of function evaluations exceeded"},
      {"MGH17/1", 0.0, "Relative function value changing by less than"},
      {"MGH17/2", 0.5, "Relative function value changing by less than"},
      {"Nelson/1", 0.0, "Maximum number of function evaluations exceeded"},
      {"Rat42/1", 0.8, "Maximum number of function evaluations exceeded"},
      {"Rat43/1", 0.0, "Maximum number of function evaluations exceeded"},
      {"Roszman1/1", 0.0, "Relative function value changing by less than"},
      {"Roszman1/2", 0.7, "Relative function value changing by less than"},
      {"Thurber/1", 0.0, "Maximum number of function evaluations exceeded"},
      {"Thurber/2", 0.3, "Maximum number of function evaluations exceeded"}}},
    {kShort,
     {{"Chwirut1/1", 3.1, "Relative function value changing by less than"},
      {"Chwirut1/2", 1.6, "Maximum number of function evaluations exceeded"},
      {"Chwirut2/1", 2.9, "Relative function value changing by less than"},
      {"Chwirut2/2", 1.9, "Maximum number of function evaluations exceeded"},
      {"ENSO/1", 2.3, "Relative function value changing by less than"},
      {"ENSO/2", 2.3, "Relative function value changing by less than"},
      {"Eckerle4/1", 3.7, "Relative function value changing by less than"},
      {"Eckerle4/2", 3.4, "Relative function value changing by less than"},
      {"Gauss1/1", 3.9, "Relative function value changing by less than"},
      {"Gauss2/1", 3.9, "Relative function value changing by less than"},
      {"Gauss2/2", 4.0, "Relative function value changing by less than"},
      {"Gauss3/1", 3.3, "Relative function value changing by less than"},
      {"Gauss3/2", 3.4, "Relative function value changing by less than"},
      {"Nelson/2", 2.5, "Relative function value changing by less than"},
      {"Rat43/2", 1.6, "Maximum number of function evaluations exceeded"}}},
};
// clang-format on

class snlsNist : public testing::TestWithParam<NistRun> {};

TEST_P(snlsNist, SolvesTheFitWithDefaultOptions) {
  const NistRun& run = GetParam();
  Array options = Array::structure();
  options.set_field("display", "final");
  const support::NistOutcome o = support::solve_nist(run.problem, run.x0(), options);
  EXPECT_EQ(o.algorithm, "large-scale: trust-region reflective Newton");
  support::expect_nist_outcome(kMisses, run, o);
}

INSTANTIATE_TEST_SUITE_P(Nist,
                         snlsNist,
                         testing::ValuesIn(support::nist_runs()),
                         [](const testing::TestParamInfo<NistRun>& info) {
                           return info.param.case_name();
                         });

TEST(nist_runs, EveryProblemFromBothStarts) { EXPECT_EQ(support::nist_runs().size(), 54u); }

}  // namespace
