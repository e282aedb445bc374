/*
 * Pins down the text routines of the host layer: formatted printing, number and text conversion,
 * comparison, padded character rows and variable display. Most tests walk a table of inputs with
 * the exact text expected, so a change of a single blank shows up as a failure. The formatting
 * cases are a parameterized suite, where each table entry runs as a test of its own; the other
 * tables are loops that label failures through a scoped trace.
 */
#include "host/text.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <ostream>

#include "host/session.hpp"

namespace host {
namespace {

const double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

struct FormatCase {
  const char* name;
  const char* fmt;
  std::vector<Array> args;
  const char* want;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const FormatCase& c, std::ostream* os) { *os << c.name; }

class Format : public testing::TestWithParam<FormatCase> {};

// The vector of arguments is viewed as a span, so an empty list reaches the formatter as a span of
// length zero.
TEST_P(Format, GivesTheText) {
  const FormatCase& c = GetParam();
  EXPECT_EQ(format(c.fmt, std::span<const Array>(c.args)), c.want);
}

// The format is reused while elements remain: three values under two conversions give "1 2\n" and
// then "3 ", ending at the conversion that has no value. With no arguments at all the conversion
// prints nothing but the text after it stays, giving "x=\n". Matrices are consumed column by
// column, so rows 1 2 and 3 4 print as 1 3 2 4.
INSTANTIATE_TEST_SUITE_P(
    Cases,
    Format,
    testing::Values(
        FormatCase{"plain", "abc", {}, "abc"},
        FormatCase{"escapes", "a\\tb\\n\\\\ \\\" \\'", {}, "a\tb\n\\ \" '"},
        FormatCase{"percent", "100%%", {}, "100%"},
        FormatCase{"reuse", "%d,", {Array::row({1, 2, 3})}, "1,2,3,"},
        FormatCase{"reuse stops at missing", "%d %d\\n", {Array::row({1, 2, 3})}, "1 2\n3 "},
        FormatCase{"no argument", "x=%d\\n", {}, "x=\n"},
        FormatCase{"column order",
                   "%g ",
                   {Array(Dense((Dense(2, 2) << 1, 2, 3, 4).finished()))},
                   "1 3 2 4 "},
        FormatCase{"cell elements", "%s=%d ", {Array::cell_row({Array("a"), Array(1)})}, "a=1 "},
        FormatCase{"text is one argument", "[%s]", {Array("hello")}, "[hello]"},
        FormatCase{"text codes under %d", "%d ", {Array("AB")}, "65 66 "},
        FormatCase{"non-integer under %d", "%d", {Array(1.5)}, "1.500000e+00"},
        FormatCase{"integer under %d", "%d", {Array(-42.0)}, "-42"},
        FormatCase{"flags width precision",
                   "[%+8.3f][%-6d][%05d]",
                   {Array(3.14159), Array(7), Array(42)},
                   "[  +3.142][7     ][00042]"},
        FormatCase{"star width", "[%*d]", {Array(4), Array(7)}, "[   7]"},
        FormatCase{"left integer field", "[%-4.0f]", {Array(12)}, "[12  ]"},
        FormatCase{"left exponent", "[%-6.2e]", {Array(0.000123)}, "[1.23e-04]"},
        FormatCase{"table g", "[%13.6g]", {Array(1234.5678)}, "[      1234.57]"},
        FormatCase{"short g", "[%12.3g]", {Array(0.000012345)}, "[    1.23e-05]"},
        FormatCase{
            "non-finite", "%f %5.1f %d", {Array(kInf), Array(-kInf), Array(kNaN)}, "Inf  -Inf NaN"},
        FormatCase{"hex and char", "%x %c", {Array(255), Array(65)}, "ff A"},
        FormatCase{"string precision", "%.2s", {Array("abcdef")}, "ab"}),
    [](const testing::TestParamInfo<FormatCase>& info) {
      // GoogleTest accepts only letters, digits and underscores in these names and requires them
      // to be unique, so two case names must still differ after the replacement.
      std::string n = info.param.name;
      for (char& ch : n) {
        // The cast matters because isalnum is undefined for a negative char.
        if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
      }
      return n;
    });

TEST(Num2str, Numbers) {
  struct Case {
    double value;
    const char* want;
  };
  // Fractions are rounded without padding zeros: 3.14159265 becomes 3.1416, while 0.5 and 123.456
  // stay as short as they are.
  const Case cases[] = {{3, "3"},
                        {-12, "-12"},
                        {3.14159265, "3.1416"},
                        {0.5, "0.5"},
                        {123.456, "123.456"},
                        {kInf, "Inf"},
                        {kNaN, "NaN"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.want);
    EXPECT_EQ(num2str(c.value), c.want);
  }
  EXPECT_EQ(num2str(Array::row({1, 2.5})), "1  2.5");
  EXPECT_EQ(num2str(Array("text")), "text");
}

TEST(Str2double, OneNumberOrNaN) {
  struct Case {
    const char* text;
    double want;
  };
  // The whole text must be one decimal number, with blanks allowed around it. An unfinished
  // exponent, a second number, hexadecimal digits or empty text give NaN.
  const Case cases[] = {{"3", 3},
                        {" -2.5e1 ", -25},
                        {".5", 0.5},
                        {"Inf", kInf},
                        {"-inf", -kInf},
                        {"1e", kNaN},
                        {"abc", kNaN},
                        {"1 2", kNaN},
                        {"", kNaN},
                        {"0x10", kNaN}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const double got = str2double(c.text);
    // NaN compares unequal to itself, so it needs its own check.
    if (std::isnan(c.want)) {
      EXPECT_TRUE(std::isnan(got));
    } else {
      EXPECT_EQ(got, c.want);
    }
  }
}

TEST(Strcmp, TextComparisons) {
  EXPECT_TRUE(strcmp(Array("on"), Array("on")));
  EXPECT_FALSE(strcmp(Array("on"), Array("On")));
  // 49 is the character code of "1"; equal codes do not make a number equal to text.
  EXPECT_FALSE(strcmp(Array("1"), Array(49)));
  EXPECT_TRUE(strcmpi(Array("on"), Array("ON")));
  // Only the first seven characters, "numkit/", are compared. In the next check the count 3
  // exceeds the length of "ab", which makes the result false.
  EXPECT_TRUE(strncmp(Array("numkit/private/x"), Array("numkit/y"), 7));
  EXPECT_FALSE(strncmp(Array("ab"), Array("abc"), 3));
  EXPECT_EQ(lower("MiXeD"), "mixed");
}

TEST(CharRows, PadsAndKeepsBlankRows) {
  // Row count is 1 + 1 + 1 + 2 = 5, since the 2-by-1 character array supplies two rows; the
  // longest row sets the width to 4.
  const Array m = char_rows({Array("ab"), Array(""), Array("abcd"), Array::chars(2, 1, "xy")});
  ASSERT_EQ(m.rows(), 5);
  ASSERT_EQ(m.cols(), 4);
  const char* want[] = {"ab  ", "    ", "abcd", "x   ", "y   "};
  for (Index r = 1; r <= 5; ++r) EXPECT_EQ(m.row_text(r), want[r - 1]);
}

TEST(DisplayText, Layouts) {
  struct Case {
    const char* name;
    const char* shown;
    Array value;
    const char* want;
  };
  // Numeric columns are as wide as their longest number plus four blanks: 20 gives width 6,
  // -2.0000 gives 11. Text is shown without indentation.
  const Case cases[] = {
      {"decimals", "x", Array::row({1.5, -2}), "x =\n\n     1.5000    -2.0000\n\n"},
      {"integers", "n", Array::column({1, 20}), "n =\n\n     1\n    20\n\n"},
      {"wide range", "w", Array::row({1e6, 2.5}), "w =\n\n    1.0000e+06    2.5000e+00\n\n"},
      {"empty name", "", Array(3), "ans =\n\n    3\n\n"},
      {"empty value", "e", Array(), "e =\n\n     []\n\n"},
      {"text", "t", Array("hi"), "t =\n\nhi\n\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(display_text(c.shown, c.value), c.want);
  }
}

}  // namespace
}  // namespace host
