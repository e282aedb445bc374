// The tool over every problem of the registry, as a user gives it (the residual expression, the
// start and the bounds as host-language texts), with each method, with finite differences
// or exact derivatives (--jacobian auto), and with the tool's defaults or the plug-in's: each
// run reaches the problem's known cost; with the plug-in's defaults a convergence test ends it,
// with the tool's (whose tolerances are near rounding, where the line search may end on "no
// improvement") the verdict says it is a minimum.
#include "support/registry.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <nlohmann/json.hpp>
#include <ostream>
#include <string>
#include <string_view>
#include <vector>

#include "support/tool.hpp"

namespace {

using support::TestProblem;

struct Method {
  const char* name;
  std::vector<std::string> options;
};

// The line-search method takes no bounds, so bounded problems run under the large-scale one.
const Method kMethods[] = {
    {"TrustRegion", {}},
    {"LevenbergMarquardt", {"-o", "LargeScale=off"}},
    {"GaussNewton", {"-o", "LargeScale=off", "-o", "LevenbergMarq=off"}},
};

struct Derivatives {
  const char* name;
  const char* jacobian;  // the value of --jacobian
};

const Derivatives kDerivatives[] = {{"Differences", "fd"}, {"ExactDerivatives", "auto"}};

struct Defaults {
  const char* name;
  bool plugin;
};

const Defaults kDefaults[] = {{"ToolDefaults", false}, {"PluginDefaults", true}};

struct Case {
  const TestProblem* problem;
  const Method* method;
  const Derivatives* derivatives;
  const Defaults* defaults;
};

void PrintTo(const Case& c, std::ostream* os) {
  *os << c.problem->name << " " << c.method->name << " " << c.derivatives->name << " "
      << c.defaults->name;
}

std::vector<Case> every_case() {
  std::vector<Case> cases;
  for (const TestProblem& p : support::test_problems())
    for (const Method& m : kMethods) {
      if (p.bounded() && std::string_view(m.name) != "TrustRegion") continue;
      for (const Derivatives& d : kDerivatives)
        for (const Defaults& defaults : kDefaults) cases.push_back({&p, &m, &d, &defaults});
    }
  return cases;
}

// A column as a host-language text, every digit kept; "[]" when empty.
std::string column_text(const Eigen::VectorXd& v) {
  std::string text = "[";
  for (Eigen::Index i = 0; i < v.size(); ++i) {
    char digits[32];
    std::snprintf(digits, sizeof digits, "%.17g", v(i));
    text += (i ? "; " : "") + std::string(digits);
  }
  return text + "]";
}

class ToolRegistry : public testing::TestWithParam<Case> {};

TEST_P(ToolRegistry, ReachesTheKnownCost) {
  const auto& [p, method, derivatives, defaults] = GetParam();
  std::vector<std::string> args = {"--json", "--jacobian", derivatives->jacobian};
  if (defaults->plugin) args.push_back("--plugin-defaults");
  args.insert(args.end(), method->options.begin(), method->options.end());
  // The start may hold negative values, so the positional arguments follow "--".
  args.insert(
      args.end(),
      {"--", p->expression, column_text(p->start), column_text(p->lower), column_text(p->upper)});
  const support::Outcome outcome = support::run_tool(args);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const nlohmann::json result = nlohmann::json::parse(outcome.out);
  if (defaults->plugin) {
    EXPECT_EQ(result["exitflag"].get<int>(), 1);
  } else {
    EXPECT_TRUE(result["verdict"].get<std::string>().starts_with("looks like a minimum"))
        << result["verdict"];
  }
  EXPECT_NEAR(result["resnorm"].get<double>(), p->cost, p->cost_tolerance);
}

INSTANTIATE_TEST_SUITE_P(Registry,
                         ToolRegistry,
                         testing::ValuesIn(every_case()),
                         [](const testing::TestParamInfo<Case>& info) {
                           const Case& c = info.param;
                           return c.problem->name + "_" + c.method->name + "_" +
                                  c.derivatives->name + "_" + c.defaults->name;
                         });

}  // namespace
