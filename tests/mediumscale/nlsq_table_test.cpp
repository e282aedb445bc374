// The iteration table of the medium-scale method, character for character: the header for
// each mode and display level, the first row on hand-checked values, and every later row
// re-formatted from the numbers it shows.
#include <gtest/gtest.h>

#include <cstdio>
#include <ostream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "host/text.hpp"
#include "medium_problem.hpp"

namespace {

using host::Array;

constexpr const char* kRow = " %5.0f       %5.0f   %13.6g %12.3g %12.3g  ";
constexpr const char* kLambda = "%12.6g ";
const std::string kLead = "\n" + std::string(53, ' ') + "Directional \n";
const std::string kGap(7, ' ');
const std::string kTerminations[] = {
    "Optimization terminated successfully:\n Search direction less than tolX\n",
    "Optimization terminated successfully:\n Gradient in the search direction less than "
    "tolFun\n Gradient less than 10*(tolFun+tolX)\n"};
// The labels of the outer step rules, followed by codes of the line search.
const std::regex kStepKind(
    "(inter|incstep|incstepIF|int_step|Red_Step|CHG2LM|COND|f)?(QEF |CEF |[riR])*");

std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

// The row's five numbers as printed, formatted again; the rest of the line is returned.
std::string check_row(const std::string& line, std::vector<double>& numbers) {
  numbers.assign(5, 0);
  const int read = std::sscanf(line.c_str(),
                               "%lf %lf %lf %lf %lf",
                               &numbers[0],
                               &numbers[1],
                               &numbers[2],
                               &numbers[3],
                               &numbers[4]);
  EXPECT_EQ(read, 5) << line;
  const std::string row =
      host::format(kRow, numbers[0], numbers[1], numbers[2], numbers[3], numbers[4]);
  EXPECT_EQ(line.substr(0, row.size()), row);
  return line.size() > row.size() ? line.substr(row.size()) : std::string();
}

// An appended Levenberg-Marquardt parameter, when present, is taken off the front.
std::string strip_lambda(const std::string& rest) {
  double mu;
  if (rest.size() < 13 || rest.compare(0, 7, kGap) == 0 ||
      std::sscanf(rest.c_str(), "%lf", &mu) != 1)
    return rest;
  const std::string lambda = host::format(kLambda, mu);
  EXPECT_EQ(rest.substr(0, lambda.size()), lambda);
  return rest.substr(lambda.size());
}

struct Level {
  const char* name;
  double display_level;
  const char* levenberg_marq;
  std::string title;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const Level& c, std::ostream* os) { *os << c.name; }

class nlsqTable : public testing::TestWithParam<Level> {};

TEST_P(nlsqTable, RowsAndHeader) {
  const Level& level = GetParam();
  const bool testing = std::isinf(level.display_level);
  mstest::Fresh fresh;
  auto p = mstest::rosenbrock();
  const auto res = mstest::run_nlsq(p,
                                    "fun",
                                    Array::column({-1.2, 1}),
                                    mstest::options({{"LevenbergMarq", level.levenberg_marq}}),
                                    level.display_level);
  const std::string header = kLead + level.title + "\n";
  ASSERT_EQ(res.text.substr(0, header.size()), header);

  std::string body = res.text.substr(header.size());
  bool terminated = false;
  for (const std::string& t : kTerminations) {
    if (body.size() >= t.size() && body.compare(body.size() - t.size(), t.size(), t) == 0) {
      body.erase(body.size() - t.size());
      terminated = true;
    }
  }
  EXPECT_TRUE(terminated) << res.text;
  // The switch to Levenberg-Marquardt is announced on a line of its own.
  std::vector<std::string> rows;
  for (const std::string& line : lines_of(body)) {
    if (line != "Conditioning of Gradient Poor - Switching To LM method") rows.push_back(line);
  }
  ASSERT_GE(rows.size(), 2u);
  // First pass: 2 difference evaluations, f = 24.2 at the start, unit step, and the slope
  // -2 r'r of the Gauss-Newton direction for a square Jacobian.
  EXPECT_EQ(rows[0], host::format(kRow, 1, 2, 24.2, 1, -48.4));
  for (std::size_t k = 1; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k]);
    std::vector<double> numbers;
    std::string rest = strip_lambda(check_row(rows[k], numbers));
    EXPECT_EQ(numbers[0], static_cast<double>(k + 1));
    if (testing) {
      ASSERT_EQ(rest.substr(0, kGap.size()), kGap);
      EXPECT_TRUE(std::regex_match(rest.substr(kGap.size()), kStepKind));
    } else {
      EXPECT_EQ(rest, "");
    }
  }
  EXPECT_EQ(static_cast<double>(rows.size()), res.iterations());
}

INSTANTIATE_TEST_SUITE_P(
    Modes,
    nlsqTable,
    testing::Values(
        Level{"GaussNewtonIter",
              2,
              "off",
              " Iteration  Func-count    Residual     Step-size      derivative "},
        Level{"GaussNewtonTesting",
              INFINITY,
              "off",
              " Iteration  Func-count    Residual     Step-size      derivative   Line-search"},
        Level{"LevenbergMarquardtIter",
              2,
              "on",
              " Iteration  Func-count    Residual     Step-size      derivative    Lambda"},
        Level{"LevenbergMarquardtTesting",
              INFINITY,
              "on",
              " Iteration  Func-count    Residual     Step-size      derivative   Lambda       "
              "Line-search"}),
    [](const testing::TestParamInfo<Level>& info) { return std::string(info.param.name); });

}  // namespace
