// The parts of a batch of fits that need no solver: when the command line asks for one, the
// files of patterns, groups of rows, the row formats and the progress line.
#include "batch.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "progress.hpp"
#include "support/problems.hpp"
#include "support/tool.hpp"

namespace {

using cli::BatchRequest;
using cli::FitRow;
using cli::Json;
using host::Array;

// Each batch row sets just one of the triggers: a second file, a wildcard in a lone name (`*` or
// `[`), a group column, or a job count. A test that combined them could hide the loss of one.
TEST(IsBatch, SeveralFilesAPatternByOrJobs) {
  struct Case {
    const char* name;
    BatchRequest request;
    bool batch;
  };
  const Case cases[] = {
      {"no data", {}, false},
      {"one file", {{"a.txt"}, "", 0}, false},
      {"two files", {{"a.txt", "b.txt"}, "", 0}, true},
      {"a pattern", {{"dir/*.txt"}, "", 0}, true},
      {"a character class", {{"run[12].txt"}, "", 0}, true},
      {"groups of one table", {{"a.txt"}, "2", 0}, true},
      {"jobs", {{"a.txt"}, "", 4}, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(cli::is_batch(c.request), c.batch);
  }
}

// The files are created out of order, so the sorted result can't come from creation order. `a.txt`
// precedes `a10.txt` because '.' sorts before '1'. Sorting stays within one pattern's matches:
// `c.dat` remains after `missing.txt`, as given. A plain name is passed through even when no such
// file exists, while a pattern without matches is an error.
TEST(DataFiles, PatternsExpandInSortedOrderPlainNamesStay) {
  const support::Scratch scratch;
  for (const char* name : {"b.txt", "a.txt", "c.dat", "a10.txt"}) scratch.file(name, "1\n");
  const std::string dir = scratch.path().string() + "/";
  EXPECT_EQ(cli::data_files({dir + "*.txt", "missing.txt", dir + "c.dat"}),
            (std::vector<std::string>{
                dir + "a.txt", dir + "a10.txt", dir + "b.txt", "missing.txt", dir + "c.dat"}));
  const support::CapturedSession session;
  EXPECT_EQ(support::error_of([&] { cli::data_files({dir + "*.csv"}); }),
            "--data '" + dir + "*.csv' matches no file");
}

// Each inner vector is one column, not one row, so `{{1, 2}, {3, 4}}` has the rows 1 3 and 2 4.
std::vector<Array> table(const std::vector<std::vector<double>>& columns) {
  std::vector<Array> arrays;
  for (const std::vector<double>& c : columns) arrays.push_back(Array::column(c));
  return arrays;
}

// The key "2" counts columns from 1. Rows 4 and 6 both hold NaN and must share a group, although
// NaN compares unequal to itself, so grouping can't rest on plain `==` of doubles.
TEST(SplitBy, GroupsInOrderOfFirstAppearanceWithoutTheKeyColumn) {
  const support::CapturedSession session;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const std::vector<cli::FitInput> groups = cli::split_by(
      table({{1, 2, 3, 4, 5, 6}, {9, 3, 9, nan, -0.0, nan}, {10, 20, 30, 40, 50, 60}}),
      "2",
      "data file 't.txt'");
  // Fatal on purpose: the loop below indexes `expected` by group number, and a fifth group would
  // read past its end.
  ASSERT_EQ(groups.size(), 4u);
  // Each entry lists columns without the key. Key 9 stands in rows 1 and 3, which leaves {1, 3}
  // from the first column and {10, 30} from the third.
  const std::vector<std::pair<std::string, std::vector<std::vector<double>>>> expected = {
      {"9", {{1, 3}, {10, 30}}},
      {"3", {{2}, {20}}},
      {"nan", {{4, 6}, {40, 60}}},
      {"-0", {{5}, {50}}},
  };
  for (std::size_t g = 0; g < groups.size(); ++g) {
    SCOPED_TRACE(expected[g].first);
    EXPECT_EQ(groups[g].name, expected[g].first);
    ASSERT_NE(groups[g].columns, nullptr);
    EXPECT_EQ(*groups[g].columns, expected[g].second);
  }
}

// Two kinds of mistake are kept apart: "3" is a valid column number that this two-column table
// lacks, while the texts in the loop are no column numbers at all and must raise `UsageError`.
TEST(SplitBy, AColumnThatIsNotThereIsAnError) {
  const support::CapturedSession session;
  const std::vector<Array> columns = table({{1, 2}, {3, 4}});
  EXPECT_EQ(support::error_of([&] { cli::split_by(columns, "3", "data file 't.txt'"); }),
            "--by 3: data file 't.txt' has 2 columns");
  for (const char* by : {"0", "x", "-1", "1.5", ""}) {
    SCOPED_TRACE(by);
    try {
      cli::split_by(columns, by, "data file 't.txt'");
      // Without this, a call that returned normally would pass unnoticed. It is non-fatal, so the
      // remaining values are still tried.
      ADD_FAILURE() << "no error";
    } catch (const cli::UsageError& e) {
      EXPECT_EQ(std::string(e.what()),
                "--by '" + std::string(by) + "' is not a column number (1, 2, ...)");
    }
  }
}

// A solved row as a single run's JSON gives it (values chosen to show each format).
FitRow solved_row() {
  FitRow row;
  row.name = "a,b.txt";
  row.results = Json{{"x", {238.94212918, 0.00055015643181}},
                     {"resnorm", 0.12455138894},
                     {"exitflag", 1},
                     {"output", {{"iterations", 21}, {"funcCount", 64}}}};
  return row;
}

// `results` stays unset here; a failed fit carries its message in `error` instead.
FitRow failed_row() {
  FitRow row;
  row.name = "bad.txt";
  row.error = "data file 'bad.txt', line 2: 'x' is not a number";
  return row;
}

TEST(BatchRows, TableCsvAndJsonLines) {
  // The width 7 is the length of both names, so the columns line up. The table rounds to 10
  // significant digits (238.94212918 becomes 238.9421292); CSV and JSON below keep all the digits.
  EXPECT_EQ(cli::table_header(7),
            "name     exitflag  resnorm           iterations  evaluations  x\n");
  EXPECT_EQ(cli::table_row(solved_row(), 7),
            "a,b.txt  1         0.1245513889      21          64           238.9421292 "
            "0.0005501564318\n");
  EXPECT_EQ(cli::table_row(failed_row(), 7),
            "bad.txt  error     data file 'bad.txt', line 2: 'x' is not a number\n");

  // The error column comes last, so a solved row ends in a comma. A failed row puts "error" under
  // exitflag and leaves five fields empty: resnorm, iterations, evaluations, x1 and x2. Fields
  // that contain a comma are quoted.
  EXPECT_EQ(cli::csv_header(2), "name,exitflag,resnorm,iterations,evaluations,x1,x2,error\n");
  EXPECT_EQ(cli::csv_row(solved_row(), 2),
            "\"a,b.txt\",1,0.12455138894,21,64,238.94212918,0.00055015643181,\n");
  EXPECT_EQ(cli::csv_row(failed_row(), 2),
            "bad.txt,error,,,,,,\"data file 'bad.txt', line 2: 'x' is not a number\"\n");

  EXPECT_EQ(cli::json_line(solved_row()),
            "{\"name\":\"a,b.txt\",\"x\":[238.94212918,0.00055015643181],\"resnorm\":0."
            "12455138894,\"exitflag\":1,\"output\":{\"iterations\":21,\"funcCount\":64}}\n");
  EXPECT_EQ(cli::json_line(failed_row()),
            "{\"name\":\"bad.txt\",\"error\":\"data file 'bad.txt', line 2: 'x' is not a "
            "number\"}\n");
}

TEST(BatchRows, NonFiniteValuesAndLongVectors) {
  FitRow row;
  row.name = "n";
  Json x = Json::array();
  for (int i = 1; i <= 25; ++i) x.push_back(i);
  // JSON has no NaN number, so resnorm arrives as a string and is printed without quotes. A null
  // `output` leaves iterations and evaluations blank but padded, which keeps x in its column. Of
  // the 25 values the first 20 are shown, then the count.
  row.results = Json{{"x", x}, {"resnorm", "NaN"}, {"exitflag", 0}, {"output", nullptr}};
  EXPECT_EQ(cli::table_row(row, 1),
            "n  0         NaN                                        1 2 3 4 5 6 7 8 9 10 11 12 "
            "13 14 15 16 17 18 19 20 ... (25 values)\n");
}

TEST(ProgressLine, BarCountRateTimeLeftAndFailures) {
  struct Case {
    std::size_t done, total, failed;
    double seconds;
    const char* line;
  };
  // The 24-cell bar rounds down, so 999 of 1000 leaves one cell open. Time left rounds up: 250
  // fits in 0.5 s is 500 per second, and the other 750 need 1.5 s, shown as 0:02. From an hour on,
  // hours are added: 9999 s is 2:46:39. With nothing done there is no rate, hence the dashes.
  const Case cases[] = {
      {0, 1000, 0, 0, "[........................] 0/1000 fits  - fits/s  -:-- left  0 failed"},
      {250,
       1000,
       3,
       0.5,
       "[######..................] 250/1000 fits  500 fits/s  0:02 left  3 failed"},
      {999,
       1000,
       0,
       99.9,
       "[#######################.] 999/1000 fits  10 fits/s  0:01 left  0 failed"},
      {1, 10000, 0, 1, "[........................] 1/10000 fits  1 fits/s  2:46:39 left  0 failed"},
      {10, 10, 1, 2, "[########################] 10/10 fits  5 fits/s  0:00 left  1 failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(cli::progress_line(c.done, c.total, c.failed, c.seconds), c.line);
  }
}

}  // namespace
