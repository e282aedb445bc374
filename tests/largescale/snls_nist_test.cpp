// The NIST StRD nonlinear regression problems solved by the large-scale method through the
// entry point from both certified start points: the residual expression with the data columns
// as extra arguments. Prints the smallest LRE over the parameters and funcCount per run and
// asserts the share solved.
#include <gtest/gtest.h>

#include <cstdio>
#include <sstream>

#include "entry/plugin_entry.hpp"
#include "host/session.hpp"
#include "support/nist.hpp"

namespace {

using host::Array;

support::NistOutcome solve(const support::NistProblem& p, const std::vector<double>& start) {
  Array options = Array::structure();
  options.set_field("display", "off");
  return support::solve_nist(p, start, options);
}

// Of the 54 runs (27 problems, two starts), at least this many reach LRE >= 4 with the
// default options (what the method reaches: the function-change test with TolFun 1e-6 is
// absolute for small sums of squares and ends many fits early).
constexpr int kMinSolved = 14;

TEST(snlsNist, ClearMajoritySolved) {
  const auto problems = support::load_nist();
  ASSERT_EQ(problems.size(), 27u);
  int solved4 = 0, solved6 = 0;
  for (const auto& p : problems) {
    for (int start = 1; start <= 2; ++start) {
      const support::NistOutcome o = solve(p, start == 1 ? p.start1 : p.start2);
      std::printf("%-10s start %d  LRE %5.1f  funcCount %5.0f %s\n",
                  p.name.c_str(),
                  start,
                  o.lre,
                  o.func_count,
                  o.error.c_str());
      solved4 += o.lre >= 4;
      solved6 += o.lre >= 6;
    }
  }
  std::printf("LRE >= 4: %d of 54, LRE >= 6: %d of 54\n", solved4, solved6);
  EXPECT_GE(solved4, kMinSolved);
}

}  // namespace
