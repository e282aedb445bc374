// The tool's defaults for a fit, and the options as the method read them.
#include "tool_defaults.hpp"

#include <gtest/gtest.h>

#include "frame/options.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

// The count n goes along because some defaults depend on the number of variables: read back, a
// stored expression then yields a number.
double number(const Array& record, const char* key, host::Index n) {
  return frame::number_option(record, key, n);
}

TEST(with_tool_defaults, TheToolsChoicesForAFitAndTheUsersOverThem) {
  support::CapturedSession session;
  const Array tool = cli::with_tool_defaults(Array::structure(), 3);
  EXPECT_EQ(number(tool, "TolFun", 3), 1e-12);
  EXPECT_EQ(number(tool, "TolX", 3), 1e-12);
  EXPECT_EQ(number(tool, "MaxIter", 3), 10000);
  // The evaluation limit is four times the iteration limit in force, so the default 10000 gives
  // 40000 and the user's 50 below gives 200.
  EXPECT_EQ(number(tool, "MaxFunEvals", 3), 4 * 10000);
  EXPECT_EQ(number(tool, "MaxPCGIter", 3), 6);
  EXPECT_EQ(number(tool, "TolPCG", 3), 1e-8);
  // Every other key keeps the plug-in's default.
  EXPECT_EQ(tool.field_names(), frame::defaults_record().field_names());
  EXPECT_EQ(frame::option(tool, "LargeScale").text(), "on");

  Array user = Array::structure();
  // The lower-case key must still land on MaxIter, since the value is read back under that
  // spelling.
  user.set_field("maxiter", Array(50.0));
  user.set_field("JacobPattern", Array(host::Dense::Ones(3, 3)));
  const Array mine = cli::with_tool_defaults(user, 3);
  EXPECT_EQ(number(mine, "MaxIter", 3), 50);
  EXPECT_EQ(number(mine, "MaxFunEvals", 3), 4 * 50);
  // With a pattern the inner solve is the plug-in's.
  EXPECT_EQ(number(mine, "MaxPCGIter", 3), 1);
  EXPECT_EQ(number(mine, "TolPCG", 3), 0.1);

  // One variable past the limit is enough for the tight 1e-8 to give way to 0.1.
  const Array large = cli::with_tool_defaults(Array::structure(), cli::kTightInnerSolveLimit + 1);
  EXPECT_EQ(number(large, "TolPCG", 1), 0.1);
}

TEST(options_as_read, DefaultExpressionsBecomeTheirValues) {
  support::CapturedSession session;
  Array user = Array::structure();
  user.set_field("TolFun", Array(1e-3));
  const Array read = cli::options_as_read(user, 4);
  EXPECT_EQ(frame::option(read, "TolFun").scalar(), 1e-3);
  // Four variables give 400 evaluations and 2 inner iterations, where three variables gave 1 inner
  // iteration in the pattern case above.
  EXPECT_EQ(frame::option(read, "MaxFunEvals").scalar(), 400);
  EXPECT_EQ(frame::option(read, "MaxPCGIter").scalar(), 2);
  EXPECT_EQ(frame::option(read, "TypicalX").numel(), 4);
  EXPECT_EQ(cli::tool_defaults_record().field_names(), frame::defaults_record().field_names());
}

}  // namespace
