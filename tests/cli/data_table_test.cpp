// Reading the numeric tables of --data.
#include "data_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/problems.hpp"

namespace {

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
  };
  for (const BadTable& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::error_of([&] { cli::parse_table(c.text, "t"); }), c.message);
  }
}

}  // namespace
