// The full output of whole runs, character for character against recorded texts: the iteration
// table of each method and mode (large-scale unbounded, bounded and with a sparse pattern;
// medium-scale Levenberg-Marquardt and Gauss-Newton), its closing messages, and the outcome
// (exit flag, iterations, evaluations, sum of squares, solution). Any change in a step rule,
// a format or an evaluation count shows here.
//
// The recorded texts live in tests/golden/<case>.txt. After a deliberate change of behaviour,
// RESMIN_UPDATE_GOLDEN=1 writes them again from the current build; review the difference.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "host/language.hpp"
#include "host/text.hpp"
#include "support/nist.hpp"
#include "support/problems.hpp"
#include "support/registry.hpp"

namespace {

using host::Array;

struct Option {
  const char* key;
  const char* value;  // a host-language expression
};

struct Case {
  const char* name;
  const char* nist;  // NIST problem whose residual, start 1 and data columns are used, or ""
  const char* fun;   // otherwise the residual: an expression in x, or a value starting with '{'
  const char* x0;
  const char* lb;
  const char* ub;
  std::vector<Option> options;
};

void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

std::string golden_path(const Case& c) {
  return std::string(RESMIN_SOURCE_DIR) + "/tests/golden/" + c.name + ".txt";
}

std::string read_file(const std::string& path) {
  std::ifstream in(path);
  std::ostringstream text;
  text << in.rdbuf();
  return text.str();
}

const support::NistProblem& nist_problem(const std::string& name) {
  static const std::vector<support::NistProblem> problems = support::load_nist();
  for (const auto& p : problems)
    if (p.name == name) return p;
  ADD_FAILURE() << "no NIST problem " << name;
  return problems.front();
}

Array options_of(const Case& c) {
  Array options = Array::structure();
  options.set_field("Display", Array("iter"));
  for (const Option& o : c.options) options.set_field(o.key, host::lang::evaluate(o.value));
  return options;
}

// The outcome lines after the captured output.
std::string outcome(const std::vector<Array>& outs) {
  std::string text = host::format("exitflag %g\niterations %g\nfuncCount %g\nresnorm %.10g\nx",
                                  outs[3].scalar(),
                                  outs[4].field("iterations").scalar(),
                                  outs[4].field("funcCount").scalar(),
                                  outs[1].scalar());
  for (double v : outs[0].values()) text += host::format(" %.10g", v);
  return text + "\n";
}

// The whole text one run prints, followed by its outcome.
std::string run_text(const Case& c) {
  support::CapturedSession captured;
  std::vector<Array> inputs;
  if (*c.nist != '\0') {
    const support::NistProblem& p = nist_problem(c.nist);
    inputs = {Array(p.fun), Array::column(p.start1)};
  } else {
    const Array fun = *c.fun == '{' ? host::lang::evaluate(c.fun) : Array(c.fun);
    inputs = {fun, host::lang::evaluate(c.x0)};
  }
  inputs.push_back(host::lang::evaluate(c.lb));
  inputs.push_back(host::lang::evaluate(c.ub));
  inputs.push_back(options_of(c));
  if (*c.nist != '\0')
    for (const auto& column : nist_problem(c.nist).columns) inputs.push_back(Array::column(column));
  const std::vector<Array> outs = support::call_entry(5, inputs);
  return captured.output() + "---\n" + outcome(outs);
}

class IterationTables : public testing::TestWithParam<Case> {};

TEST_P(IterationTables, MatchRecordedText) {
  const Case& c = GetParam();
  const std::string text = run_text(c);
  if (std::getenv("RESMIN_UPDATE_GOLDEN") != nullptr) std::ofstream(golden_path(c)) << text;
  EXPECT_EQ(text, read_file(golden_path(c)));
}

const char* const kRosenbrock = support::test_problem("rosenbrock").expression.c_str();
// A residual and its Jacobian as two functions.
const char* const kRosenbrockPair = "{@(x) [10*(x(2)-x(1)^2); 1-x(1)], @(x) [-20*x(1) 10; -1 0]}";
const char* const kBroyden = "(3-2*x).*x - [0; x(1:49)] - 2*[x(2:50); 0] + 1";
const char* const kBroydenPattern = "spdiags(ones(50,3),-1:1,50,50)";

INSTANTIATE_TEST_SUITE_P(
    Runs,
    IterationTables,
    testing::Values(
        Case{"largescale_misra1a", "Misra1a", "", "", "[]", "[]", {}},
        Case{"largescale_mgh09", "MGH09", "", "", "[]", "[]", {}},
        Case{
            "largescale_rosenbrock_bounded", "", kRosenbrock, "[-1.2 1]", "[-2 -2]", "[0.5 2]", {}},
        Case{"largescale_misra1a_bounded",
             "Misra1a",
             "",
             "",
             "[0 0]",
             "[1000 1]",
             {{"TolFun", "1e-10"}, {"TolX", "1e-10"}}},
        Case{"largescale_broyden_pattern",
             "",
             kBroyden,
             "-ones(50,1)",
             "-ones(50,1)",
             "[-0.6*ones(5,1); zeros(45,1)]",
             {{"JacobPattern", kBroydenPattern}}},
        Case{"largescale_broyden_pattern_unbounded",
             "",
             kBroyden,
             "-ones(50,1)",
             "[]",
             "[]",
             {{"JacobPattern", kBroydenPattern}}},
        Case{"largescale_rosenbrock_jacobian",
             "",
             kRosenbrockPair,
             "[-1.2 1]",
             "[]",
             "[]",
             {{"Jacobian", "'on'"}}},
        Case{"mediumscale_lm_rosenbrock_jacobian",
             "",
             kRosenbrockPair,
             "[-1.2 1]",
             "[]",
             "[]",
             {{"Jacobian", "'on'"}, {"LargeScale", "'off'"}}},
        Case{"mediumscale_lm_misra1a", "Misra1a", "", "", "[]", "[]", {{"LargeScale", "'off'"}}},
        Case{"mediumscale_lm_mgh09", "MGH09", "", "", "[]", "[]", {{"LargeScale", "'off'"}}},
        Case{"mediumscale_lm_rosenbrock",
             "",
             kRosenbrock,
             "[-1.2 1]",
             "[]",
             "[]",
             {{"LargeScale", "'off'"}}},
        Case{"mediumscale_gn_misra1a",
             "Misra1a",
             "",
             "",
             "[]",
             "[]",
             {{"LargeScale", "'off'"}, {"LevenbergMarq", "'off'"}}},
        Case{"mediumscale_gn_rosenbrock",
             "",
             kRosenbrock,
             "[-1.2 1]",
             "[]",
             "[]",
             {{"LargeScale", "'off'"}, {"LevenbergMarq", "'off'"}}}),
    [](const testing::TestParamInfo<Case>& info) { return std::string(info.param.name); });

}  // namespace
