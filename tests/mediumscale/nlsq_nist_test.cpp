// The NIST StRD nonlinear regression problems solved by the medium-scale method through the
// entry point, from both certified start points, in Levenberg-Marquardt and Gauss-Newton mode
// with both line searches. Prints the smallest LRE over the parameters and funcCount per
// problem, and asserts the share solved that this method reaches.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <sstream>
#include <string>
#include <vector>

#include "entry/plugin_entry.hpp"
#include "host/session.hpp"
#include "support/nist.hpp"

namespace {

using host::Array;

struct Config {
  const char* name;
  const char* levenberg_marq;
  const char* line_search;
  // Of the 54 runs, reaching LRE >= 4: what this method achieves, less two runs for rounding
  // differences between machines.
  int min_solved4;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const Config& c, std::ostream* os) { *os << c.name; }

support::NistOutcome solve(const support::NistProblem& p,
                           const std::vector<double>& start,
                           const Config& c) {
  Array options = Array::structure();
  options.set_field("display", "off");
  options.set_field("LargeScale", "off");
  options.set_field("LevenbergMarq", c.levenberg_marq);
  options.set_field("LineSearchType", c.line_search);
  return support::solve_nist(p, start, options);
}

class nlsqNist : public testing::TestWithParam<Config> {};

TEST_P(nlsqNist, SharesSolved) {
  const Config& c = GetParam();
  const auto problems = support::load_nist();
  int solved4 = 0, solved6 = 0, runs = 0;
  double evaluations = 0;
  std::printf("%-10s %-5s %6s %9s\n", "problem", "start", "LRE", "funcCount");
  for (const auto& p : problems) {
    for (int s = 1; s <= 2; ++s) {
      const support::NistOutcome o = solve(p, s == 1 ? p.start1 : p.start2, c);
      ++runs;
      solved4 += o.lre >= 4;
      solved6 += o.lre >= 6;
      evaluations += o.func_count;
      if (o.error.empty()) {
        std::printf("%-10s %-5d %6.1f %9.0f\n", p.name.c_str(), s, o.lre, o.func_count);
      } else {
        std::printf("%-10s %-5d  error: %s\n", p.name.c_str(), s, o.error.c_str());
      }
    }
  }
  std::printf("%s: LRE >= 4 in %d of %d runs, LRE >= 6 in %d; total funcCount %.0f\n",
              c.name,
              solved4,
              runs,
              solved6,
              evaluations);
  EXPECT_EQ(runs, 54);
  EXPECT_GE(solved4, c.min_solved4);
}

INSTANTIATE_TEST_SUITE_P(
    Configurations,
    nlsqNist,
    testing::Values(Config{"LevenbergMarquardt_quadcubic", "on", "quadcubic", 32},
                    Config{"LevenbergMarquardt_cubicpoly", "on", "cubicpoly", 30},
                    Config{"GaussNewton_quadcubic", "off", "quadcubic", 38},
                    Config{"GaussNewton_cubicpoly", "off", "cubicpoly", 36}),
    [](const testing::TestParamInfo<Config>& info) { return std::string(info.param.name); });

}  // namespace
