// resmin::solve checks its options and bounds before it runs, and judges the shared list of
// inputs (support/option_cases.json) as the Python module and the tool do.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "resmin/resmin.hpp"
#include "support/option_cases.hpp"

namespace {

using resmin::Vector;

Vector vector_of(const std::vector<double>& values) {
  return Eigen::Map<const Vector>(values.data(), static_cast<Eigen::Index>(values.size()));
}

resmin::Options options_of(const support::OptionCase& c) {
  resmin::Options options = {{"display", "off"}};
  for (const auto& [key, text] : c.options)
    options.insert_or_assign(key, support::typed_value(text));
  return options;
}

const resmin::Residual kMinusOne = resmin::Residual::expression("x - 1");

TEST(solve, JudgesTheSharedCasesAsEveryFront) {
  for (const support::OptionCase& c : support::option_cases("cpp")) {
    SCOPED_TRACE(c.name);
    const auto run = [&] {
      return resmin::solve(
          kMinusOne, vector_of(c.x0), vector_of(c.lb), vector_of(c.ub), options_of(c));
    };
    if (c.verdict == "refused") {
      try {
        run();
        ADD_FAILURE() << "accepted";
      } catch (const resmin::Error& e) {
        EXPECT_EQ(std::string(e.what()), c.message);
      }
      continue;
    }
    const resmin::Result r = run();
    if (c.verdict == "warned") {
      EXPECT_EQ(r.warnings, std::vector<std::string>{c.message});
    } else {
      EXPECT_EQ(r.warnings, std::vector<std::string>{});
    }
    EXPECT_TRUE(r.output.algorithm.starts_with(c.algorithm)) << r.output.algorithm;
    if (!c.x.empty()) {
      ASSERT_EQ(r.x.size(), static_cast<Eigen::Index>(c.x.size()));
      for (Eigen::Index i = 0; i < r.x.size(); ++i) EXPECT_NEAR(r.x(i), c.x[i], 1e-6);
    }
  }
}

// The check as a caller may make it alone: keys in the table's spelling, texts in the
// solver's case, unknown keys left out with a warning, values kept.
TEST(check_options, NormalisesWhatItAccepts) {
  const resmin::CheckedOptions checked =
      resmin::check_options({{"largescale", "OFF"},
                             {"maxiter", 50},
                             {"TolFunn", 1e-3},
                             {"typicalx", resmin::Matrix(resmin::Matrix::Ones(2, 1))}},
                            2);
  ASSERT_EQ(checked.options.size(), 3u);
  EXPECT_EQ(std::get<std::string>(checked.options.at("LargeScale").value()), "off");
  EXPECT_EQ(std::get<double>(checked.options.at("MaxIter").value()), 50);
  EXPECT_EQ(std::get<resmin::Matrix>(checked.options.at("TypicalX").value()).size(), 2);
  EXPECT_EQ(
      checked.warnings,
      std::vector<std::string>{"unknown option 'TolFunn' (did you mean 'TolFun'?); it is ignored"});
  EXPECT_THROW(resmin::check_options({{"TypicalX", resmin::Matrix(resmin::Matrix::Ones(2, 1))}}, 3),
               resmin::Error);
}

// A batch runs the same check in every fit: a refused option fails each fit with the message,
// a warning reaches each fit's result and what it printed.
TEST(solve_batch, ChecksTheOptionsOfEachFit) {
  const std::vector<resmin::FitData> fits = {{Vector::Zero(2), {}}, {Vector::Zero(2), {}}};
  const auto refused = resmin::solve_batch(kMinusOne, fits, Vector(), Vector(), {{"MaxIter", -5}});
  for (const resmin::FitOutcome& outcome : refused) {
    EXPECT_EQ(outcome.status, resmin::FitOutcome::Status::failed);
    EXPECT_EQ(outcome.error, "option 'MaxIter=-5': the value must be a whole number >= 0 or Inf");
  }
  const auto warned = resmin::solve_batch(
      kMinusOne, fits, Vector(), Vector(), {{"display", "off"}, {"Colour", "blue"}});
  for (const resmin::FitOutcome& outcome : warned) {
    ASSERT_EQ(outcome.status, resmin::FitOutcome::Status::solved) << outcome.error;
    EXPECT_EQ(outcome.result.warnings,
              std::vector<std::string>{"unknown option 'Colour'; it is ignored"});
    EXPECT_EQ(outcome.output, "Warning: unknown option 'Colour'; it is ignored\n");
  }
}

}  // namespace
