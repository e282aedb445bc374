// Reading the numeric tables of --data.
#include "data_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "host/session.hpp"
#include "support/problems.hpp"

namespace {

// The expected values are indexed by column first: {{1, 3}, {2, 4}} stands for the rows 1 2 and 3
// 4.
struct TableCase {
  const char* name;
  const char* text;
  std::vector<std::vector<double>> columns;
};

TEST(parse_table, ReadsColumns) {
  support::CapturedSession session;
  const TableCase cases[] = {
      {"white space", "1 2\n3\t4\n", {{1, 3}, {2, 4}}},
      {"commas", "1,2\n3, 4\n", {{1, 3}, {2, 4}}},
      {"comments and blank lines", "# y x\n\n1 2 # first\n  \n3 4\n", {{1, 3}, {2, 4}}},
      {"CRLF line ends", "1 2\r\n3 4\r\n", {{1, 3}, {2, 4}}},
      {"one column", "5\n-1e-3\n", {{5, -1e-3}}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<host::Array> columns = cli::parse_table(c.text, "t");
    // Asserted before the loop, which indexes the expected columns with the same j.
    ASSERT_EQ(columns.size(), c.columns.size());
    for (std::size_t j = 0; j < columns.size(); ++j) {
      EXPECT_EQ(columns[j].cols(), 1);
      EXPECT_EQ(columns[j].values(), c.columns[j]);
    }
  }
}

struct BadTable {
  const char* name;
  const char* text;
  const char* message;
};

TEST(parse_table, NamesTheLineAtFault) {
  support::CapturedSession session;
  const BadTable cases[] = {
      {"ragged", "1 2\n# c\n3\n", "t, line 3: 1 fields where the first row has 2"},
      {"not a number", "1 2\n3 x4\n", "t, line 2: 'x4' is not a number"},
      {"trailing garbage", "1 2e\n", "t, line 1: '2e' is not a number"},
      {"no numbers", "# only a comment\n\n", "t: the table holds no numbers"},
      {"an empty field on line 1", "0.1,,0.33\n1,2,3\n", "t, line 1: field 2 is empty"},
      {"a leading comma", ",1\n", "t, line 1: field 1 is empty"},
      {"a trailing comma", "1,2,\n", "t, line 1: field 3 is empty"},
      {"too many fields", "1 2\n3 4 5\n", "t, line 2: 3 fields where the first row has 2"},
      {"hexadecimal", "0x10 1\n", "t, line 1: '0x10' is not a number"},
      {"hexadecimal float", "1 0x1p3\n", "t, line 1: '0x1p3' is not a number"},
      {"infinity spelt out", "infinity 1\n", "t, line 1: 'infinity' is not a number"},
      {"Fortran exponent", "1d3\n", "t, line 1: '1d3' is not a number"},
      {"two points", "1.2.3\n", "t, line 1: '1.2.3' is not a number"},
      {"out of range", "1e400\n", "t, line 1: '1e400' is out of the range of a double"},
  };
  for (const BadTable& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::error_of([&] { cli::parse_table(c.text, "t"); }), c.message);
  }
}

TEST(parse_table, ReadsDecimalNumbersAndNonFiniteNames) {
  support::CapturedSession session;
  const std::vector<host::Array> columns =
      cli::parse_table("+1.5 .5 -2e-1 5.\ninf -Inf NaN 0\n", "t");
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0].values(), (std::vector<double>{1.5, INFINITY}));
  EXPECT_EQ(columns[1].values(), (std::vector<double>{0.5, -INFINITY}));
  // NaN equals nothing, itself included, so this column cannot be compared as a whole like the
  // others. at counts from 1: at(2) is the second row.
  EXPECT_TRUE(std::isnan(columns[2].at(2)));
  EXPECT_EQ(columns[3].values(), (std::vector<double>{5, 0}));
}

TEST(parse_table, QuotesAtMost80CharactersOfABadField) {
  support::CapturedSession session;
  // The quote is 77 characters of the field and three dots, 80 in all; the length reported is that
  // of the whole field, 1 + 1000000.
  const std::string field = "1" + std::string(1000000, 'x');
  EXPECT_EQ(support::error_of([&] { cli::parse_table("1\n" + field + "\n", "t"); }),
            "t, line 2: '" + field.substr(0, 77) + "...' (1000001 characters) is not a number");
}

TEST(parse_table, ALineLongerThan64MBIsRefused) {
  support::CapturedSession session;
  // One character above 64 * 2^20 = 67108864. The line holds only blanks, so its length is what is
  // refused, not a field in it.
  const std::string line((std::size_t{64} << 20) + 1, ' ');
  EXPECT_EQ(support::error_of([&] { cli::parse_table("1\n" + line, "t"); }),
            "t, line 2: the line is longer than 64 MB");
}

TEST(parse_table, AWideRowIsCheckedAgainstTheMemoryBudget) {
  support::CapturedSession session;
  // 200000 doubles need 1600000 bytes, above this limit of 1048576, while the row's text is only
  // 400000 characters, far below the line limit. It is therefore the budget that stops this row.
  host::session().memory().set_limit(std::int64_t{1} << 20);
  std::string row;
  for (int k = 0; k < 200000; ++k) row += "1 ";
  EXPECT_EQ(support::error_of([&] { cli::parse_table(row, "t"); }),
            "out of memory: reading t needs 2 MB, more than the session's memory budget of 1 MB "
            "allows (0 bytes in use)");
}

TEST(read_table, ADeviceWithoutLineEndsEndsInAnError) {
  support::CapturedSession session;
  // The device gives zero bytes without end, so a reader that waited for a line break would never
  // return; the line limit is what ends the read.
  EXPECT_EQ(support::error_of([] { cli::read_table("/dev/zero"); }),
            "data file '/dev/zero', line 1: the line is longer than 64 MB");
}

}  // namespace
