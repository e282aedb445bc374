// Output scopes: the text of solves on the scope's thread goes to the caller's functions, a
// warning as its message, and nothing reaches the standard streams.
#include "resmin/output.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "resmin/batch.hpp"
#include "resmin/resmin.hpp"

namespace {

using resmin::Vector;

// Residuals that are both zero at (1, 1). From the tests' start (-1, -1) they are 10 * (-1 - 1) =
// -20 and 1 + 1 = 2.
Vector rosenbrock(const Vector& x) {
  Vector f(2);
  f << 10 * (x(1) - x(0) * x(0)), 1 - x(0);
  return f;
}

// The bare message, ending in its own newline. The "Warning: " prefix belongs to the printed form
// only, so the batch test adds it and a second newline.
const char kSwitch[] =
    "Large-scale method requires at least as many equations as variables; \n   switching to "
    "line-search method instead.  Upper and lower bounds will be ignored.\n";

// One residual for three variables makes the large-scale method switch, with a warning.
resmin::Residual underdetermined() {
  return [](const Vector& x) { return Vector::Constant(1, x(0) - 1); };
}

// Pieces stay apart so that each one's ending can be checked; text() joins them for searches.
struct Captured {
  std::vector<std::string> pieces;
  std::vector<std::string> warnings;
  std::string text() const {
    std::string all;
    for (const std::string& p : pieces) all += p;
    return all;
  }
};

TEST(OutputScope, TakesTheOutputInWholeLinesAndWarningsAsMessages) {
  Captured captured;
  // Capturing starts before the scope opens, so text that slips past the scope's functions shows
  // up in the two checks for empty streams.
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  {
    const resmin::OutputScope scope(
        [&](std::string_view lines) { captured.pieces.emplace_back(lines); },
        [&](std::string_view message) { captured.warnings.emplace_back(message); });
    resmin::solve(rosenbrock, Vector::Constant(2, -1), {}, {}, {{"display", "iter"}});
    // With display off the warning must still arrive, and by the message function alone.
    resmin::solve(underdetermined(), Vector::Constant(3, 2), {}, {}, {{"display", "off"}});
  }
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
  ASSERT_FALSE(captured.pieces.empty());
  for (const std::string& piece : captured.pieces) {
    EXPECT_EQ(piece.back(), '\n') << piece;
  }
  EXPECT_NE(captured.text().find(" Iteration  Func-count"), std::string::npos);
  EXPECT_EQ(captured.warnings, std::vector<std::string>{kSwitch});
}

TEST(OutputScope, EndsWithTheThreadsStandardStreamsAgain) {
  {
    const resmin::OutputScope scope([](std::string_view) {}, [](std::string_view) {});
  }
  // Capturing starts after the scope has closed, so the warning can only be found here if the
  // thread writes to stderr again.
  testing::internal::CaptureStderr();
  resmin::solve(underdetermined(), Vector::Constant(3, 2), {}, {}, {{"display", "off"}});
  EXPECT_NE(testing::internal::GetCapturedStderr().find("Warning: Large-scale method"),
            std::string::npos);
}

TEST(SolveBatch, KeepsEachFitsWarningsByMessageAndInItsOutput) {
  const std::vector<resmin::Problem> problems = {
      {underdetermined(), Vector::Constant(3, 2), {}, {}, {{"display", "off"}}},
      {rosenbrock, Vector::Constant(2, -1), {}, {}, {{"display", "off"}}},
  };
  const std::vector<resmin::FitOutcome> outcomes = resmin::solve_batch(problems);
  // Only the first fit warns; the second one's empty list and output show that nothing carries
  // over between fits.
  EXPECT_EQ(outcomes[0].warnings, std::vector<std::string>{kSwitch});
  EXPECT_EQ(outcomes[0].output, std::string("Warning: ") + kSwitch + "\n");
  EXPECT_TRUE(outcomes[1].warnings.empty());
  EXPECT_EQ(outcomes[1].output, "");
}

}  // namespace
