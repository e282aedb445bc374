// The NIST StRD fits at tight tolerances: both methods, with exact derivatives (forward-mode
// differentiation of the residual expression) and with finite differences, tolerances far
// below the defaults, limits that do not cut a converging fit short, and for the large-scale
// method each step's conjugate-gradient subproblem solved to a tight tolerance. These are the
// settings at which a fit should end where the data's digits allow; each known miss keeps the
// digits it reaches and the test that ends it.
#include <gtest/gtest.h>

#include <string>
#include <tuple>
#include <vector>

#include "host/session.hpp"
#include "support/nist.hpp"

namespace {

using host::Array;
using support::NistRun;

struct Config {
  const char* name;
  bool large_scale;
  bool exact;
  std::vector<support::KnownMisses> misses;
};

constexpr const char* kFar = "ends far from the certified minimum (under one correct digit)";
constexpr const char* kShort = "stops with one to three correct digits";

// The function-change test stays absolute for small sums of squares even at TolFun 1e-14: the
// Lanczos fits (sums of squares near 1e-8 and below) stop at three digits. MGH10 and MGH17 from
// their first starts end in a far valley with either method; with differences, Hahn1 uses up
// the iteration limit and Bennett5 stops at one digit.
// clang-format off
const std::vector<Config> kConfigs = {
    {"LargeScale_exact", true, true,
     {
      {kFar,
       {{"MGH10/1", 0.0, "Norm of the current step is less than"},
        {"MGH17/1", 0.0, "Relative function value changing by less than"}}},
      {kShort,
       {{"Lanczos1/1", 3.3, "Relative function value changing by less than"},
        {"Lanczos1/2", 3.6, "Relative function value changing by less than"},
        {"Lanczos2/1", 3.3, "Relative function value changing by less than"},
        {"Lanczos2/2", 3.4, "Relative function value changing by less than"},
        {"Lanczos3/1", 3.3, "Relative function value changing by less than"},
        {"Lanczos3/2", 3.4, "Relative function value changing by less than"}}}}},
    {"LargeScale_differences", true, false,
     {
      {kFar,
       {{"Hahn1/1", 0.0, "Maximum number of iterations exceeded"},
        {"Hahn1/2", 0.1, "Maximum number of iterations exceeded"},
        {"MGH10/1", 0.0, "Norm of the current step is less than"},
        {"MGH17/1", 0.0, "Relative function value changing by less than"}}},
      {kShort,
       {{"Bennett5/1", 1.4, "Relative function value changing by less than"},
        {"Bennett5/2", 1.2, "Relative function value changing by less than"},
        {"Lanczos1/1", 3.1, "Relative function value changing by less than"},
        {"Lanczos2/1", 2.7, "Relative function value changing by less than"},
        {"Lanczos2/2", 3.2, "Relative function value changing by less than"},
        {"Lanczos3/1", 3.9, "Relative function value changing by less than"},
        {"Lanczos3/2", 3.1, "Relative function value changing by less than"},
        {"MGH10/2", 3.7, "Norm of the current step is less than"}}}}},
    {"MediumScale_exact", false, true,
     {
      {kFar,
       {{"MGH10/1", 0.0, "maximum number of iterations has been exceeded"},
        {"MGH17/1", 0.0, "No improvement in search direction"}}}}},
    {"MediumScale_differences", false, false,
     {
      {kFar,
       {{"Eckerle4/1", 0.0, "No improvement in search direction"},
        {"Hahn1/1", 0.0, "Maximum number of function evaluations exceeded"},
        {"MGH10/1", 0.0, "No improvement in search direction"}}},
      {kShort,
       {{"Bennett5/2", 3.6, "No improvement in search direction"},
        {"Hahn1/2", 2.4, "No improvement in search direction"},
        {"MGH10/2", 2.9, "Maximum number of function evaluations exceeded"}}}}},
};
// clang-format on

Array tight_options(const Config& config, int n) {
  Array options = Array::structure();
  options.set_field("display", "final");
  options.set_field("TolFun", 1e-14);
  options.set_field("TolX", 1e-14);
  options.set_field("MaxIter", 10000.0);
  options.set_field("MaxFunEvals", 100000.0);
  if (config.large_scale) {
    options.set_field("MaxPCGIter", double(n));
    options.set_field("TolPCG", 1e-10);
  } else {
    options.set_field("LargeScale", "off");
  }
  return options;
}

class NistTight : public testing::TestWithParam<std::tuple<const Config*, NistRun>> {};

TEST_P(NistTight, ReachesTheCertifiedValues) {
  const auto& [config, run] = GetParam();
  const support::NistOutcome o = support::solve_nist(
      run.problem, run.x0(), tight_options(*config, run.problem.n), false, config->exact);
  support::expect_nist_outcome(config->misses, run, o);
}

INSTANTIATE_TEST_SUITE_P(Nist,
                         NistTight,
                         testing::Combine(testing::ValuesIn(support::addresses(kConfigs)),
                                          testing::ValuesIn(support::nist_runs())),
                         support::config_case_name<Config>);

}  // namespace
