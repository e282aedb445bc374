// The NIST StRD nonlinear regression problems solved by the medium-scale method through the
// entry point, from both certified start points, in Levenberg-Marquardt and Gauss-Newton mode
// with both line searches and otherwise default options. Each fit a configuration solves
// reaches four correct digits in every parameter; its known misses are listed with what happens
// to them. bench/nist_suite_bench prints the digits and evaluations of every fit.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "host/session.hpp"
#include "support/nist.hpp"

namespace {

using host::Array;
using support::NistRun;

constexpr const char* kFar = "ends far from the certified minimum (under one correct digit)";
constexpr const char* kShort = "stops with one to three correct digits";

struct Config {
  const char* name;
  const char* levenberg_marq;
  const char* line_search;
  std::vector<support::KnownMisses> misses;
};

constexpr std::string_view kMediumScale = "medium-scale: ";

// clang-format off
const std::vector<Config> kConfigs = {
    {"LevenbergMarquardt_quadcubic", "on", "quadcubic",
     {{kFar, {"Bennett5/1", "Bennett5/2", "Eckerle4/1", "Hahn1/1", "Hahn1/2", "Lanczos1/1",
              "Lanczos1/2", "Lanczos2/1", "Lanczos2/2", "Lanczos3/1", "Lanczos3/2", "MGH09/1",
              "MGH10/1", "MGH10/2", "MGH17/1", "Nelson/1", "Rat43/1"}},
      {kShort, {"MGH09/2", "Nelson/2"}}}},
    {"LevenbergMarquardt_cubicpoly", "on", "cubicpoly",
     {{kFar, {"Bennett5/1", "Bennett5/2", "BoxBOD/1", "Eckerle4/1", "Hahn1/1", "Hahn1/2",
              "Lanczos1/1", "Lanczos1/2", "Lanczos2/1", "Lanczos2/2", "Lanczos3/1", "Lanczos3/2",
              "MGH09/1", "MGH10/1", "MGH10/2", "MGH17/1", "Misra1a/1", "Nelson/1", "Rat43/1",
              "Roszman1/1", "Roszman1/2"}},
      {kShort, {"MGH09/2"}}}},
    {"GaussNewton_quadcubic", "off", "quadcubic",
     {{kFar, {"Eckerle4/1", "Hahn1/1", "Hahn1/2", "MGH09/1", "MGH10/1", "MGH17/1", "Nelson/1",
              "Rat42/1", "Rat43/1", "Thurber/2"}},
      {kShort, {"Bennett5/1", "Bennett5/2", "Lanczos2/1", "MGH09/2"}}}},
    {"GaussNewton_cubicpoly", "off", "cubicpoly",
     {{kFar, {"Bennett5/1", "BoxBOD/1", "Eckerle4/1", "Hahn1/1", "Hahn1/2", "MGH09/1",
              "MGH10/1", "MGH17/1", "Nelson/1", "Rat42/1", "Rat43/1", "Roszman1/1",
              "Roszman1/2"}},
      {kShort, {"Bennett5/2", "MGH09/2", "MGH10/2"}}}},
};
// clang-format on

class nlsqNist : public testing::TestWithParam<std::tuple<const Config*, NistRun>> {};

TEST_P(nlsqNist, SolvesTheFitWithDefaultOptions) {
  const auto& [config, run] = GetParam();
  if (const std::string miss = support::known_miss(config->misses, run); !miss.empty())
    GTEST_SKIP() << "known miss: " << miss;
  Array options = Array::structure();
  options.set_field("display", "off");
  options.set_field("LargeScale", "off");
  options.set_field("LevenbergMarq", config->levenberg_marq);
  options.set_field("LineSearchType", config->line_search);
  const support::NistOutcome o = support::solve_nist(run.problem, run.x0(), options);
  EXPECT_EQ(o.error, "");
  // Gauss-Newton hands over to Levenberg-Marquardt on an ill-conditioned Jacobian.
  EXPECT_TRUE(o.algorithm.starts_with(kMediumScale)) << o.algorithm;
  EXPECT_GE(o.lre, support::kSolvedDigits);
}

std::vector<const Config*> configs() {
  std::vector<const Config*> all;
  for (const Config& c : kConfigs) all.push_back(&c);
  return all;
}

// The name of a case: configuration, problem and start.
std::string case_name(const testing::TestParamInfo<std::tuple<const Config*, NistRun>>& info) {
  const Config* config = std::get<0>(info.param);
  const NistRun& run = std::get<1>(info.param);
  return std::string(config->name) + "_" + run.problem.name + "_start" + std::to_string(run.start);
}

INSTANTIATE_TEST_SUITE_P(Nist,
                         nlsqNist,
                         testing::Combine(testing::ValuesIn(configs()),
                                          testing::ValuesIn(support::nist_runs())),
                         case_name);

}  // namespace
