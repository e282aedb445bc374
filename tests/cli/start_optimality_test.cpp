// The verdict's start value is the first-order optimality of the run's own first iteration,
// read from its first record (no second solve): the number the first row of the iteration table
// shows.
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "support/tool.hpp"

namespace {

// The optimality column of the table's first row, as the verdict writes numbers (%.3g).
std::string first_row_optimality(const std::string& out) {
  std::istringstream lines(out);
  for (std::string line; std::getline(lines, line);) {
    std::istringstream row(line);
    double iteration = 0, evaluations = 0, f = 0, step = 0, optimality = 0;
    if (row >> iteration >> evaluations >> f >> step >> optimality && iteration == 1) {
      std::array<char, 32> text{};
      std::snprintf(text.data(), text.size(), "%.3g", optimality);
      return text.data();
    }
  }
  return "<no first row>";
}

TEST(ToolVerdict, TheStartOptimalityIsTheFirstRows) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"unbounded", {"-o", "TolFun=0.1", "[10*(x(2)-x(1)^2); 1-x(1)]", "[-1.2;1]"}},
      // The start lies outside the box: the method starts from the point moved inside it.
      {"start moved inside the bounds",
       {"-o", "TolFun=0.1", "[10*(x(2)-x(1)^2); 1-x(1)]", "[-1.2;1]", "[-1;-1]", "[2;2]"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> args = {"-o", "display=iter"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const support::Outcome outcome = support::run_tool(args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    const std::string start = first_row_optimality(outcome.out);
    const std::size_t verdict = outcome.out.find("\nverdict: ");
    ASSERT_NE(verdict, std::string::npos) << outcome.out;
    EXPECT_NE(outcome.out.find("fell from " + start + " at the start to ", verdict),
              std::string::npos)
        << outcome.out;
  }
}

}  // namespace
