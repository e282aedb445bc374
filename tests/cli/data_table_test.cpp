// Reading the numeric tables of --data.
#include "data_table.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "host/session.hpp"
#include "support/problems.hpp"

namespace {

// Pins down how the table text of --data becomes columns of doubles, and the exact message when a
// text is refused. Strings go to parse_table, or to parse_named_table where header names matter;
// temporary files go through read_named_table and for_each_table_row, whose results are held to
// those of parsing the same text. Tables of cases drive the plain good and bad inputs, while NUL
// bytes, size limits and block boundaries have tests of their own. Each test opens a
// CapturedSession before it parses anything.
struct TableCase {
  const char* name;
  const char* text;
  // Expected values go by column: the rows 1 2 and 3 4 are {{1, 3}, {2, 4}}.
  std::vector<std::vector<double>> columns;
};

TEST(parse_table, ReadsColumns) {
  support::CapturedSession session;
  // The literal with the byte-order mark is split because a hex escape takes in every hex digit
  // after it: \xBF directly followed by 2 would be one escape, out of range.
  const TableCase cases[] = {
      {"white space", "1 2\n3\t4\n", {{1, 3}, {2, 4}}},
      {"commas", "1,2\n3, 4\n", {{1, 3}, {2, 4}}},
      {"comments and blank lines", "# y x\n\n1 2 # first\n  \n3 4\n", {{1, 3}, {2, 4}}},
      {"CRLF line ends", "1 2\r\n3 4\r\n", {{1, 3}, {2, 4}}},
      {"CR line ends", "1 2\r3 4\r5 6", {{1, 3, 5}, {2, 4, 6}}},
      {"a UTF-8 byte-order mark",
       "\xEF\xBB\xBF"
       "2.0 1\n3 4\n",
       {{2, 3}, {1, 4}}},
      {"tabs and no final line end", "1\t2\n\t3\t 4", {{1, 3}, {2, 4}}},
      {"a header of names", "t y\n1 2\n3 4\n", {{1, 3}, {2, 4}}},
      {"a CSV header in quotes after a comment", "# run 4\n\"t\",\"y\"\r\n1,2\r\n", {{1}, {2}}},
      {"underflow to a subnormal and to zero", "1e-310 1e-400\n", {{1e-310}, {0}}},
      {"one column", "5\n-1e-3\n", {{5, -1e-3}}},
  };
  for (const TableCase& c : cases) {
    SCOPED_TRACE(c.name);
    const std::vector<host::Array> columns = cli::parse_table(c.text, "t");
    // ASSERT, not EXPECT, as the loop below indexes both lists by j and must not start when their
    // sizes differ.
    ASSERT_EQ(columns.size(), c.columns.size());
    for (std::size_t j = 0; j < columns.size(); ++j) {
      EXPECT_EQ(columns[j].cols(), 1);
      // Doubles are compared exactly, so the parser must round as the compiler does. 1e-310 stays
      // subnormal and 1e-400 becomes 0 without an error, while 1e400 is refused in the bad tables.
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
      {"not a number", "1 2\n3 x4\n", "t, line 2, column 3: 'x4' is not a number"},
      {"trailing garbage", "1 2e\n", "t, line 1, column 3: '2e' is not a number"},
      {"no numbers", "# only a comment\n\n", "t: the table holds no numbers"},
      {"an empty field on line 1", "0.1,,0.33\n1,2,3\n", "t, line 1: field 2 is empty"},
      {"a leading comma", ",1\n", "t, line 1: field 1 is empty"},
      {"a trailing comma", "1,2,\n", "t, line 1: field 3 is empty"},
      {"too many fields", "1 2\n3 4 5\n", "t, line 2: 3 fields where the first row has 2"},
      {"hexadecimal", "0x10 1\n", "t, line 1, column 1: '0x10' is not a number"},
      {"hexadecimal float", "1 0x1p3\n", "t, line 1, column 3: '0x1p3' is not a number"},
      {"infinity spelt out", "infinity 1\n", "t, line 1, column 1: 'infinity' is not a number"},
      {"Fortran exponent", "1d3\n", "t, line 1, column 1: '1d3' is not a number"},
      {"two points", "1.2.3\n", "t, line 1, column 1: '1.2.3' is not a number"},
      {"minus infinity spelt out",
       "-infinity 1\n",
       "t, line 1, column 1: '-infinity' is not a number"},
      {"two exponents", "1 1e5e5\n", "t, line 1, column 3: '1e5e5' is not a number"},
      {"a sign alone", "1 - 2\n", "t, line 1, column 3: '-' is not a number"},
      {"UTF-16 with a mark",
       "\xFF\xFE"
       "1\0\n\0",
       "t is UTF-16 text; save it as UTF-8 or ASCII"},
      {"terminal escapes are not echoed",
       "\x1b]0;pwned\x07 1\n",
       "t, line 1, column 1: '\\x1B]0;pwned\\x07' is not a number"},
      {"binary junk",
       "1 2\n\x01\xFE\x80 2\n",
       "t, line 2, column 1: '\\x01\\xFE\\x80' is not a number"},
      {"a header name that is no name",
       "t, y(mm)\n1, 2\n",
       "t, line 1, column 4: the column name 'y(mm)' is not a name (a letter, then letters, "
       "digits or '_')"},
      {"a header name of a built-in",
       "t exp\n1 2\n",
       "t, line 1, column 3: the column name 'exp' is the name of a built-in function"},
      {"a header name of x",
       "x y\n1 2\n",
       "t, line 1, column 1: the column name 'x' is the name of the parameter vector x"},
      {"a header name of an extra argument",
       "t P2\n1 2\n",
       "t, line 1, column 3: the column name 'P2' is the name of an extra argument (P1, P2, ...)"},
      {"a header name twice",
       "t y t\n1 2 3\n",
       "t, line 1, column 5: the column name 't' is also the name of column 1"},
      {"fewer numbers than names", "t y\n1\n", "t, line 2: 1 fields where the header has 2 names"},
      {"a header only", "t y\n", "t: the table holds no numbers"},
      {"out of range", "1e400\n", "t, line 1, column 1: '1e400' is out of the range of a double"},
  };
  for (const BadTable& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::error_of([&] { cli::parse_table(c.text, "t"); }), c.message);
  }
}

TEST(parse_table, RefusesNulBytes) {
  support::CapturedSession session;
  using namespace std::string_literals;
  // The s suffix keeps the full length; a plain literal would be cut at the NUL, leaving a last
  // row of 5 alone. The 5 is column 1, the NUL column 2.
  EXPECT_EQ(support::error_of([] { cli::parse_table("1 2\n3 4\n5\0 6\n"s, "t"); }),
            "t, line 3, column 2: a NUL byte; the file is not a text table (binary data, or "
            "UTF-16 text)");
  // UTF-16 without a byte-order mark.
  EXPECT_EQ(support::error_of([] {
              // The bytes are 00 31 00 0A, big-endian UTF-16 for 1 and a line end. The literal is
              // split because \0 directly followed by 1 would be the single octal escape \01.
              cli::parse_table(
                  "\0"
                  "1\0\n"s,
                  "t");
            }),
            "t, line 1, column 1: a NUL byte; the file is not a text table (binary data, or "
            "UTF-16 text)");
}

TEST(parse_named_table, GivesTheHeadersNames) {
  support::CapturedSession session;
  const cli::Table with = cli::parse_named_table("time, y_1\n1, 2\n", "t");
  // The comma and the space after it make one separator, not an empty name. The outer parentheses
  // keep the macro from splitting its arguments at the comma in the braces.
  EXPECT_EQ(with.names, (std::vector<std::string>{"time", "y_1"}));
  EXPECT_TRUE(cli::parse_named_table("1 2\n", "t").names.empty());
}

TEST(read_table, ReadsCrOnlyLineEndsAndAByteOrderMark) {
  support::CapturedSession session;
  const std::string path = ::testing::TempDir() + "/resmin_cr_table.txt";
  {
    // Binary mode keeps the bytes as written, and the inner scope closes the file, which flushes
    // it, before it is read.
    std::ofstream file(path, std::ios::binary);
    file << "\xEF\xBB\xBFt y\r1 2\r3 4\r";
  }
  const cli::Table table = cli::read_named_table(path);
  // Removed before the checks, since a failed ASSERT_EQ leaves the test at once.
  std::remove(path.c_str());
  EXPECT_EQ(table.names, (std::vector<std::string>{"t", "y"}));
  ASSERT_EQ(table.columns.size(), 2u);
  EXPECT_EQ(table.columns[0].values(), (std::vector<double>{1, 3}));
  EXPECT_EQ(table.columns[1].values(), (std::vector<double>{2, 4}));
}

TEST(parse_table, ReadsDecimalNumbersAndNonFiniteNames) {
  support::CapturedSession session;
  const std::vector<host::Array> columns =
      cli::parse_table("+1.5 .5 -2e-1 5.\ninf -Inf NaN 0\n", "t");
  ASSERT_EQ(columns.size(), 4u);
  EXPECT_EQ(columns[0].values(), (std::vector<double>{1.5, INFINITY}));
  EXPECT_EQ(columns[1].values(), (std::vector<double>{0.5, -INFINITY}));
  // NaN is unequal to itself, so comparing whole vectors would fail here. at counts from 1: at(2)
  // is the value from the second row.
  EXPECT_TRUE(std::isnan(columns[2].at(2)));
  EXPECT_EQ(columns[3].values(), (std::vector<double>{5, 0}));
}

TEST(parse_table, QuotesAtMost80CharactersOfABadField) {
  support::CapturedSession session;
  const std::string field = "1" + std::string(1000000, 'x');
  // The first 77 characters and the three dots make the 80 that are quoted; the count in brackets
  // is the full length, 1 + 1000000.
  EXPECT_EQ(
      support::error_of([&] { cli::parse_table("1\n" + field + "\n", "t"); }),
      "t, line 2, column 1: '" + field.substr(0, 77) + "...' (1000001 characters) is not a number");
}

TEST(parse_table, ALineLongerThan64MBIsRefused) {
  support::CapturedSession session;
  // 64 << 20 is 67108864 bytes, and one more space crosses the limit. The line is blank, so the
  // length is checked whatever a line holds.
  const std::string line((std::size_t{64} << 20) + 1, ' ');
  EXPECT_EQ(support::error_of([&] { cli::parse_table("1\n" + line, "t"); }),
            "t, line 2: the line is longer than 64 MB");
}

TEST(parse_table, AWideRowIsCheckedAgainstTheMemoryBudget) {
  support::CapturedSession session;
  // The budget is 1048576 bytes. The row's text takes just 400000, but its 200000 numbers need
  // 1600000 bytes as doubles, so checking the size of the text would not be enough.
  host::session().memory().set_limit(std::int64_t{1} << 20);
  std::string row;
  for (int k = 0; k < 200000; ++k) row += "1 ";
  EXPECT_EQ(support::error_of([&] { cli::parse_table(row, "t"); }),
            "out of memory: reading t needs 2 MB, more than the session's memory budget of 1 MB "
            "allows (0 bytes already in use); raise the budget with --memory-limit SIZE (the "
            "tool), memory_limit= (Python) or option MemoryLimit (C++)");
}

// Files are read in blocks of a megabyte: a line end split between two blocks (CR LF, or a CR
// alone) reads as one line end, the same as in the text read at once.
TEST(read_table, LineEndsAcrossTheFilesBlocksReadAsInOneText) {
  support::CapturedSession session;
  constexpr std::size_t kBlock = std::size_t{1} << 20;
  for (const char* end : {"\r\n", "\r"}) {
    // For the lone CR, end[1] is the string's terminating NUL, so the index is valid for both.
    SCOPED_TRACE(end[1] == '\n' ? "CR LF" : "CR");
    std::string text = "t y\n";
    for (int k = 0; text.size() < 3 * kBlock; ++k) {
      // A comment pads the line so that its end falls across the first and second blocks.
      if (text.size() < kBlock && text.size() + 40 > kBlock) {
        // With s bytes so far, 2 + (kBlock - s - 3) more make kBlock - 1, so the CR is the last
        // byte of the first block and an LF the first of the second. Rows here take at most 14
        // bytes, so the 40-byte window is entered with at least 26 left and the subtraction cannot
        // wrap.
        text += "# " + std::string(kBlock - text.size() - 3, '-') + end;
      }
      text += std::to_string(k) + " " + std::to_string(2 * k) + end;
    }
    const std::string path = ::testing::TempDir() + "/resmin_block_table.txt";
    {
      std::ofstream file(path, std::ios::binary);
      file << text;
    }
    const cli::Table read = cli::read_named_table(path);
    std::vector<std::vector<double>> rows;
    cli::for_each_table_row(
        path, [&](const std::vector<std::string>& names, const std::vector<double>& values) {
          EXPECT_EQ(names, read.names);
          rows.push_back(values);
        });
    std::remove(path.c_str());
    const cli::Table parsed = cli::parse_named_table(text, "t");
    EXPECT_EQ(read.names, parsed.names);
    ASSERT_EQ(read.columns.size(), 2u);
    EXPECT_EQ(read.columns[0].values(), parsed.columns[0].values());
    EXPECT_EQ(read.columns[1].values(), parsed.columns[1].values());
    ASSERT_EQ(rows.size(), parsed.columns[0].values().size());
    EXPECT_EQ(rows.back(),
              (std::vector<double>{parsed.columns[0].values().back(),
                                   parsed.columns[1].values().back()}));
  }
}

// Row by row, the rows before a line at fault are told, then the error is the table's.
TEST(for_each_table_row, GivesTheRowsBeforeTheLineAtFault) {
  support::CapturedSession session;
  const std::string path = ::testing::TempDir() + "/resmin_row_table.txt";
  {
    std::ofstream file(path, std::ios::binary);
    file << "# curves\n1 2\n\n3 4\n5 x\n";
  }
  std::vector<std::vector<double>> rows;
  const std::string error = support::error_of([&] {
    cli::for_each_table_row(
        path, [&](const std::vector<std::string>& names, const std::vector<double>& values) {
          EXPECT_TRUE(names.empty());
          rows.push_back(values);
        });
  });
  std::remove(path.c_str());
  // The 5 read before the x is not passed on: a row reaches the callback once its whole line is
  // valid. A caller may thus hold rows of a file that fails later.
  EXPECT_EQ(rows, (std::vector<std::vector<double>>{{1, 2}, {3, 4}}));
  EXPECT_EQ(error, "data file '" + path + "', line 5, column 3: 'x' is not a number");
}

TEST(read_table, ADeviceWithoutLineEndsEndsInAnError) {
  support::CapturedSession session;
  // The device gives NUL bytes without end, so the length limit is what stops the read, and its
  // error comes before the one for a NUL byte.
  EXPECT_EQ(support::error_of([] { cli::read_table("/dev/zero"); }),
            "data file '/dev/zero', line 1: the line is longer than 64 MB");
}

}  // namespace
