// The NIST StRD nonlinear regression problems solved by the large-scale method through the
// entry point with its default options, from both certified start points: the residual
// expression with the data columns as extra arguments. Each fit the method solves reaches four
// correct digits in every parameter; the known misses are listed with what happens to them.
// bench/nist_suite_bench prints the digits and evaluations of every fit.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/session.hpp"
#include "support/nist.hpp"

namespace {

using host::Array;
using support::NistRun;

// The function-change test with TolFun 1e-6 is absolute for small sums of squares: it ends many
// fits early, and the Lanczos fits (sums of squares near 1e-8 and below) at once.
const std::vector<support::KnownMisses> kMisses = {
    {"ends far from the certified minimum (under one correct digit)",
     {"Bennett5/1", "Bennett5/2", "Hahn1/1",    "Hahn1/2",    "Kirby2/1",
      "Kirby2/2",   "Lanczos1/1", "Lanczos1/2", "Lanczos2/1", "Lanczos2/2",
      "Lanczos3/1", "Lanczos3/2", "MGH09/1",    "MGH09/2",    "MGH10/1",
      "MGH10/2",    "MGH17/1",    "MGH17/2",    "Nelson/1",   "Rat42/1",
      "Rat43/1",    "Roszman1/1", "Roszman1/2", "Thurber/1",  "Thurber/2"}},
    {"stops on the function-change test with one to three correct digits",
     {"Chwirut1/1",
      "Chwirut1/2",
      "Chwirut2/1",
      "Chwirut2/2",
      "ENSO/1",
      "ENSO/2",
      "Eckerle4/1",
      "Eckerle4/2",
      "Gauss1/1",
      "Gauss2/1",
      "Gauss2/2",
      "Gauss3/1",
      "Gauss3/2",
      "Nelson/2",
      "Rat43/2"}},
};

class snlsNist : public testing::TestWithParam<NistRun> {};

TEST_P(snlsNist, SolvesTheFitWithDefaultOptions) {
  const NistRun& run = GetParam();
  if (const std::string miss = support::known_miss(kMisses, run); !miss.empty())
    GTEST_SKIP() << "known miss: " << miss;
  Array options = Array::structure();
  options.set_field("display", "off");
  const support::NistOutcome o = support::solve_nist(run.problem, run.x0(), options);
  EXPECT_EQ(o.error, "");
  EXPECT_EQ(o.algorithm, "large-scale: trust-region reflective Newton");
  EXPECT_GE(o.lre, support::kSolvedDigits);
}

INSTANTIATE_TEST_SUITE_P(Nist,
                         snlsNist,
                         testing::ValuesIn(support::nist_runs()),
                         [](const testing::TestParamInfo<NistRun>& info) {
                           return info.param.problem.name + "_start" +
                                  std::to_string(info.param.start);
                         });

TEST(nist_runs, EveryProblemFromBothStarts) { EXPECT_EQ(support::nist_runs().size(), 54u); }

}  // namespace
