// The tool's fit statistics: the summary lines and the JSON object.
#include "statistics_summary.hpp"

#include <gtest/gtest.h>

#include <sstream>

#include "host/language.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

// A fit known by construction: x(3) is held at its lower bound and x(4)'s column is twice
// x(2)'s; x(1)'s column is orthogonal to both, with |J(:,1)|^2 = 4. The free columns have rank
// 2, so s^2 = 8 / (4 - 2) and x(1)'s standard error is sqrt(4 / 4).
cli::Results results() {
  cli::Results r;
  r.x = Array::column({2, 0.5, 0, 1});
  r.residual = Array::column({2, 0, -2, 0});
  r.resnorm = Array(8.0);
  r.jacobian = host::lang::evaluate("[-1 -1 0 -2; -1 1 0 2; -1 -1 0 -2; -1 1 0 2]");
  r.lambda = Array::structure();
  r.lambda.set_field("lower", Array::column({0, 0, 2, 0}));
  r.lambda.set_field("upper", Array::column({0, 0, 0, 0}));
  r.exitflag = Array(1.0);
  return r;
}

TEST(print_statistics, ValuesWithErrorsNotesAndCorrelations) {
  support::CapturedSession session;
  const cli::Results r = results();
  std::ostringstream out;
  cli::print_statistics(out, r, cli::statistics_of(r, false));
  EXPECT_EQ(out.str(),
            "parameters (value ± standard error, relative error, confidence interval):\n"
            "  x(1) = 2 ± 1 (50%), 95% interval [-2.30265, 6.30265]\n"
            "  x(2) = 0.5 (not determined)\n"
            "  x(3) = 0 (held at a bound)\n"
            "  x(4) = 1 (not determined)\n"
            "s² = 4 with 2 degrees of freedom\n"
            "x(2) and x(4) are not determined by the data: the Jacobian has rank 2 of 3\n");
}

TEST(print_statistics, StrongCorrelationsAreAWarning) {
  support::CapturedSession session;
  cli::Results r;
  r.x = Array::column({1, 1});
  r.residual = Array::column({0.1, -0.1, 0.1});
  r.resnorm = Array(0.03);
  r.jacobian = host::lang::evaluate("[1 1; 1 1.01; 1 0.99]");
  std::ostringstream out;
  cli::print_statistics(out, r, cli::statistics_of(r, false));
  EXPECT_NE(out.str().find("s² = 0.03 with 1 degree of freedom\n"
                           "warning: strongly correlated parameters (|r| > 0.95): x(1) and "
                           "x(2) r = -1\n"),
            std::string::npos)
      << out.str();
}

TEST(statistics_json, ListsOverTheFreeParameters) {
  support::CapturedSession session;
  const cli::Results r = results();
  const cli::Json j = cli::statistics_json(cli::statistics_of(r, false));
  EXPECT_EQ(j["free"], cli::Json::parse("[1, 2, 4]"));
  EXPECT_EQ(j["dof"], 2);
  EXPECT_EQ(j["rank"], 2);
  EXPECT_EQ(j["sigma2"], 4);
  EXPECT_EQ(j["stderr"][1], nullptr);
  EXPECT_EQ(j["covariance"][0][0], 1);  // s^2 / 4 over the one estimated parameter
  EXPECT_EQ(j["correlation"][0][2], nullptr);
  EXPECT_EQ(j["note"],
            "x(2) and x(4) are not determined by the data: the Jacobian has rank 2 of 3");
}

// A run's results with their statistics written as text are the text of their tree, with the
// parameters' names, the fixed ones, a robust loss and weights.
TEST(write_results_with_statistics_keys, WritesWhatDumpWritesOfTheTree) {
  support::CapturedSession session;
  cli::Results named = results();
  named.names = {"a", "b", "c", "d"};
  named.fixed = {{3, 0.0}};
  named.weighted = true;
  cli::Results robust = results();
  robust.loss = "cauchy";
  robust.robust_cost = 1.5;
  for (const cli::Results& r : {results(), named, robust}) {
    std::string text;
    cli::JsonText sink(text);
    sink.open_object();
    cli::write_results_with_statistics_keys(sink, r, false);
    sink.close();
    EXPECT_EQ(text, cli::results_with_statistics_json(r, false).dump());
  }
}

}  // namespace
