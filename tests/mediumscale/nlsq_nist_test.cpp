// The NIST StRD nonlinear regression problems solved by the medium-scale method through the
// entry point, from both certified start points, in Levenberg-Marquardt and Gauss-Newton mode
// with both line searches and otherwise default options. Each fit a configuration solves
// reaches four correct digits in every parameter; each known miss keeps the digits it reaches
// and the test that ends it. bench/nist_suite_bench prints the digits and evaluations of every fit.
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

// Heads the groups of misses that reach less than one digit: the values listed under it run from
// 0.0 to 0.8. A low value does not imply a failed exit. Eckerle4/1 has 0.0 digits in all four
// configurations, yet ends on the step or gradient test, and both of those carry exit flag 1 in
// the termination table. That is why the digits are recorded beside the message.
constexpr const char* kFar = "ends far from the certified minimum (under one correct digit)";
constexpr const char* kShort = "stops with one to three correct digits";

// One solver setup with the misses expected of it. The tests hold pointers to these entries, so
// they must outlive the run; the constant table at namespace scope sees to that.
struct Config {
  // Googletest accepts only letters, digits and underscores in the name of a parameterised case,
  // and the names in the table keep to these.
  const char* name;
  // Passed unchanged as the LevenbergMarq option: "on" for Levenberg-Marquardt, "off" to start in
  // Gauss-Newton mode.
  const char* levenberg_marq;
  const char* line_search;
  // Misses belong to a configuration, not to a problem. MGH10/2, for example, has 0.0 digits in
  // both Levenberg-Marquardt setups, 3.3 in Gauss-Newton with cubicpoly, and no entry in
  // Gauss-Newton with quadcubic. Each key is problem/start and occurs once per configuration. The
  // message is a fragment of the termination text, and its case matters: "maximum number of
  // function evaluations has been exceeded" comes from the stopping tests of a pass, "Maximum
  // number of function evaluations exceeded" from the limit met inside the line search.
  std::vector<support::KnownMisses> misses;
};

// Only the front of the algorithm name is fixed; the mode that follows it, as in "medium-scale:
// Levenberg-Marquardt, line-search", may differ from the one requested.
constexpr std::string_view kMediumScale = "medium-scale: ";

// clang-format off
const std::vector<Config> kConfigs = {
    {"LevenbergMarquardt_quadcubic", "on", "quadcubic",
     {
      {kFar,
       {{"Bennett5/1", 0.7, "maximum number of function evaluations has been exceeded"},
        {"Bennett5/2", 0.4, "maximum number of function evaluations has been exceeded"},
        {"Eckerle4/1", 0.0, "Gradient in the search direction less than tolFun"},
        {"Hahn1/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"Hahn1/2", 0.0, "maximum number of function evaluations has been exceeded"},
        {"Lanczos1/1", 0.3, "maximum number of function evaluations has been exceeded"},
        {"Lanczos1/2", 0.0, "Gradient in the search direction less than tolFun"},
        {"Lanczos2/1", 0.3, "maximum number of function evaluations has been exceeded"},
        {"Lanczos2/2", 0.1, "Gradient in the search direction less than tolFun"},
        {"Lanczos3/1", 0.0, "Gradient in the search direction less than tolFun"},
        {"Lanczos3/2", 0.0, "Gradient in the search direction less than tolFun"},
        {"MGH09/1", 0.0, "Maximum number of function evaluations exceeded"},
        {"MGH10/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"MGH10/2", 0.0, "maximum number of function evaluations has been exceeded"},
        {"MGH17/1", 0.0, "Gradient in the search direction less than tolFun"},
        {"Nelson/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"Rat43/1", 0.0, "maximum number of function evaluations has been exceeded"}}},
      {kShort,
       {{"MGH09/2", 3.4, "Gradient in the search direction less than tolFun"},
        {"Nelson/2", 1.1, "Maximum number of function evaluations exceeded"}}}}},
    {"LevenbergMarquardt_cubicpoly", "on", "cubicpoly",
     {
      {kFar,
       {{"Bennett5/1", 0.7, "Gradient in the search direction less than tolFun"},
        {"Bennett5/2", 0.4, "Gradient in the search direction less than tolFun"},
        {"BoxBOD/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"Eckerle4/1", 0.0, "Gradient in the search direction less than tolFun"},
        {"Hahn1/1", 0.0, "Search direction less than tolX"},
        {"Hahn1/2", 0.4, "maximum number of function evaluations has been exceeded"},
        {"Lanczos1/1", 0.6, "maximum number of function evaluations has been exceeded"},
        {"Lanczos1/2", 0.8, "maximum number of function evaluations has been exceeded"},
        {"Lanczos2/1", 0.7, "maximum number of function evaluations has been exceeded"},
        {"Lanczos2/2", 0.8, "Gradient in the search direction less than tolFun"},
        {"Lanczos3/1", 0.6, "maximum number of function evaluations has been exceeded"},
        {"Lanczos3/2", 0.0, "Gradient in the search direction less than tolFun"},
        {"MGH09/1", 0.0, "Gradient in the search direction less than tolFun"},
        {"MGH10/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"MGH10/2", 0.0, "maximum number of function evaluations has been exceeded"},
        {"MGH17/1", 0.0, "Gradient in the search direction less than tolFun"},
        {"Misra1a/1", 0.5, "maximum number of function evaluations has been exceeded"},
        {"Nelson/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"Rat43/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"Roszman1/1", 0.0, "Gradient in the search direction less than tolFun"},
        {"Roszman1/2", 0.6, "Gradient in the search direction less than tolFun"}}},
      {kShort,
       {{"MGH09/2", 2.2, "Gradient in the search direction less than tolFun"}}}}},
    {"GaussNewton_quadcubic", "off", "quadcubic",
     {
      {kFar,
       {{"Eckerle4/1", 0.0, "Search direction less than tolX"},
        {"Hahn1/1", 0.0, "Search direction less than tolX"},
        {"Hahn1/2", 0.0, "maximum number of function evaluations has been exceeded"},
        {"MGH09/1", 0.0, "Maximum number of function evaluations exceeded"},
        {"MGH10/1", 0.0, "Search direction less than tolX"},
        {"MGH17/1", 0.0, "No improvement in search direction"},
        {"Nelson/1", 0.0, "Maximum number of function evaluations exceeded"},
        {"Rat42/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"Rat43/1", 0.0, "Search direction less than tolX"},
        {"Thurber/2", 0.0, "Maximum number of function evaluations exceeded"}}},
      {kShort,
       {{"Bennett5/1", 1.2, "Gradient in the search direction less than tolFun"},
        {"Bennett5/2", 1.9, "Maximum number of function evaluations exceeded"},
        {"Lanczos2/1", 2.7, "Gradient in the search direction less than tolFun"},
        {"MGH09/2", 2.9, "Gradient in the search direction less than tolFun"}}}}},
    {"GaussNewton_cubicpoly", "off", "cubicpoly",
     {
      {kFar,
       {{"Bennett5/1", 0.4, "Gradient in the search direction less than tolFun"},
        {"BoxBOD/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"Eckerle4/1", 0.0, "Gradient in the search direction less than tolFun"},
        {"Hahn1/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"Hahn1/2", 0.8, "Search direction less than tolX"},
        {"MGH09/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"MGH10/1", 0.0, "Search direction less than tolX"},
        {"MGH17/1", 0.0, "Gradient in the search direction less than tolFun"},
        {"Nelson/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"Rat42/1", 0.0, "Gradient in the search direction less than tolFun"},
        {"Rat43/1", 0.0, "maximum number of function evaluations has been exceeded"},
        {"Roszman1/1", 0.0, "Gradient in the search direction less than tolFun"},
        {"Roszman1/2", 0.6, "Gradient in the search direction less than tolFun"}}},
      {kShort,
       {{"Bennett5/2", 1.2, "Gradient in the search direction less than tolFun"},
        {"MGH09/2", 2.3, "Gradient in the search direction less than tolFun"},
        {"MGH10/2", 3.3, "Search direction less than tolX"}}}}},
};
// clang-format on

class nlsqNist : public testing::TestWithParam<std::tuple<const Config*, NistRun>> {};

// Runs one pairing of configuration and start point: builds the options, solves, then checks the
// method used before the quality of the fit. Both settings that vary come from the configuration,
// so a new setup needs a table entry and no change here.
TEST_P(nlsqNist, SolvesTheFitWithDefaultOptions) {
  const auto& [config, run] = GetParam();
  Array options = Array::structure();
  // The expected endings are message texts, and with display "off" a successful run prints
  // nothing.
  options.set_field("display", "final");
  // Selects the medium-scale method; the check on the algorithm prefix below confirms that the
  // choice took effect.
  options.set_field("LargeScale", "off");
  options.set_field("LevenbergMarq", config->levenberg_marq);
  options.set_field("LineSearchType", config->line_search);
  // Tolerances and limits are left unset, so the recorded digits and endings hold for the defaults
  // and may shift if a default changes.
  const support::NistOutcome o = support::solve_nist(run.problem, run.x0(), options);
  // Gauss-Newton hands over to Levenberg-Marquardt on an ill-conditioned Jacobian.
  EXPECT_TRUE(o.algorithm.starts_with(kMediumScale)) << o.algorithm;
  // Takes the misses of this configuration alone, so the same run can be a known miss in one setup
  // and a required success in another.
  support::expect_nist_outcome(config->misses, run, o);
}

// Combine forms the full product, so each NIST run is solved once under each configuration. A run
// added to the list is therefore tested in all four setups and needs an entry in each one that
// misses it.
INSTANTIATE_TEST_SUITE_P(Nist,
                         nlsqNist,
                         testing::Combine(testing::ValuesIn(support::addresses(kConfigs)),
                                          testing::ValuesIn(support::nist_runs())),
                         support::config_case_name<Config>);

}  // namespace
