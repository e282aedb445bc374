// The 54 NIST StRD fits (27 tables from two certified starts) through the tool as a user runs
// them: --data, FUN and the start, nothing else. With the tool's defaults they reach the
// certified digits, and every fit the plug-in's defaults solve stays solved. Under both, the
// verdict is true: a further tight fit from the run's x (exact derivatives, tolerances near
// rounding, both methods) lowers the sum of squares by more than 1e-6 relative exactly when the
// verdict does not say "looks like a minimum". tools/nist-figures prints the same figures.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <future>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/nist.hpp"
#include "support/tool.hpp"

namespace {

using json = nlohmann::json;

// What the tool's defaults must reach over the 54 fits.
constexpr int kFitsWithFourDigits = 51;
constexpr int kFitsWithSixDigits = 45;
// A further fit that lowers the sum of squares by more than this, relative, shows the run had
// not reached a minimum.
constexpr double kShortBy = 1e-6;
// Fits run at once.
constexpr std::size_t kAtOnce = 8;

std::string vector_text(const std::vector<double>& x) {
  std::string text = "[";
  for (const double v : x) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.17g ", v);
    text += digits;
  }
  return text + "]";
}

json fit(const support::NistRun& run,
         const std::vector<double>& x0,
         const std::vector<std::string>& options) {
  std::vector<std::string> args = {"--json",
                                   "-o",
                                   "display=off",
                                   "--data",
                                   support::nist_dir() + "/" + run.problem.name + ".txt"};
  args.insert(args.end(), options.begin(), options.end());
  args.insert(args.end(), {"--", run.problem.fun, vector_text(x0)});
  const support::Outcome outcome = support::run_tool(args);
  EXPECT_EQ(outcome.status, 0) << run.name() << ": " << outcome.err;
  return outcome.status == 0 ? json::parse(outcome.out) : json();
}

// The least sum of squares two tight fits from x reach.
double refined(const support::NistRun& run, const std::vector<double>& x) {
  const std::vector<std::string> tight = {
      "-o", "TolFun=1e-15", "-o", "TolX=1e-15", "-o", "TolPCG=1e-12", "-o", "MaxIter=20000"};
  std::vector<std::string> line_search = tight;
  line_search.insert(line_search.end(), {"-o", "LargeScale=off"});
  double best = INFINITY;
  for (const auto& options : {tight, line_search}) {
    const json result = fit(run, x, options);
    if (result.is_object()) best = std::min(best, result["resnorm"].get<double>());
  }
  return best;
}

struct Outcome {
  std::string name;
  double lre = 0;
  bool says_minimum = false, short_of_minimum = false;
  std::string verdict;
};

Outcome measured(const support::NistRun& run, bool plugin_defaults) {
  Outcome o;
  o.name = run.name() + (plugin_defaults ? " plugin" : " tool");
  const json result = fit(
      run,
      run.x0(),
      plugin_defaults ? std::vector<std::string>{"--plugin-defaults"} : std::vector<std::string>{});
  if (!result.is_object()) return o;
  const std::vector<double> x = result["x"].get<std::vector<double>>();
  o.lre = support::min_lre(x, run.problem.certified);
  o.verdict = result["verdict"].get<std::string>();
  o.says_minimum = o.verdict.starts_with("looks like a minimum");
  const double sum = result["resnorm"].get<double>();
  o.short_of_minimum = sum - refined(run, x) > kShortBy * sum;
  return o;
}

// Under a sanitizer every tool process runs many times slower: the sweep keeps a
// representative few (an easy fit, two the plug-in's defaults leave short, a hard one), and the
// counts over all 54 are left to the plain build.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kEveryFit = false;
#else
constexpr bool kEveryFit = true;
#endif
bool swept(const support::NistRun& run) {
  return kEveryFit || run.problem.name == "Misra1a" || run.problem.name == "Thurber" ||
         run.problem.name == "Kirby2" || run.problem.name == "MGH09";
}

// Every fit under both defaults, kAtOnce at a time: the tool's first, then the plug-in's.
std::vector<Outcome> every_fit() {
  std::vector<std::pair<support::NistRun, bool>> fits;
  for (const bool plugin : {false, true})
    for (const support::NistRun& run : support::nist_runs())
      if (swept(run)) fits.push_back({run, plugin});
  std::vector<Outcome> outcomes;
  for (std::size_t k = 0; k < fits.size(); k += kAtOnce) {
    std::vector<std::future<Outcome>> running;
    for (std::size_t j = k; j < std::min(k + kAtOnce, fits.size()); ++j) {
      running.push_back(std::async(std::launch::async, measured, fits[j].first, fits[j].second));
    }
    for (auto& f : running) outcomes.push_back(f.get());
  }
  return outcomes;
}

const std::vector<Outcome>& outcomes() {
  static const std::vector<Outcome> all = every_fit();
  return all;
}

TEST(ToolNist, DefaultsReachTheCertifiedDigits) {
  if (!kEveryFit) GTEST_SKIP() << "the counts over all 54 fits run in the plain build";
  const std::vector<Outcome>& all = outcomes();
  const std::size_t fits = all.size() / 2;
  int four = 0, six = 0;
  for (std::size_t k = 0; k < fits; ++k) {
    const Outcome& tool = all[k];
    const Outcome& plugin = all[k + fits];
    four += tool.lre >= support::kSolvedDigits;
    six += tool.lre >= 6;
    if (plugin.lre >= support::kSolvedDigits) {
      EXPECT_GE(tool.lre, support::kSolvedDigits) << tool.name << " is solved by the plug-in's";
    }
  }
  EXPECT_GE(four, kFitsWithFourDigits);
  EXPECT_GE(six, kFitsWithSixDigits);
}

TEST(ToolNist, TheVerdictIsTrue) {
  for (const Outcome& o : outcomes()) {
    SCOPED_TRACE(o.name + ": " + o.verdict);
    EXPECT_NE(o.says_minimum, o.short_of_minimum);
  }
}

}  // namespace
