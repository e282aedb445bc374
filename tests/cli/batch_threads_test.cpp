// The tool's batches as a user runs them: every fit's row is what a single run of it gives,
// whatever the number of jobs; failures stay in their rows; Ctrl-C keeps what has finished;
// the progress line appears on a terminal only.
#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "batch.hpp"
#include "interrupt.hpp"
#include "support/tool.hpp"

namespace {

using cli::Json;
using support::Outcome;
using support::run_tool;
using support::Scratch;

// P1 and P2 are the first and second column of the data, so a table must hold y before t. x(1) is
// the amplitude and x(2) the decay rate.
constexpr const char* kDecay = "P1 - x(1)*exp(-x(2)*P2)";
// With a spacing of 0.2, t runs from 0 to 3.8.
constexpr int kPoints = 20;

// y = a exp(-b t) with a small deterministic wobble, as rows "y t".
std::string decay_table(double a, double b) {
  std::ostringstream rows;
  // Seventeen significant digits bring a double back exactly when the text is read, so two files
  // with the same rows give bit-identical problems. The tests that compare whole results rely on
  // this.
  rows.precision(17);
  for (int i = 0; i < kPoints; ++i) {
    const double t = 0.2 * i;
    // The wobble keeps the best sum of squares above zero. It depends on `a` and the row alone, so
    // repeated calls give the same table.
    rows << a * std::exp(-b * t) + 0.01 * std::sin(7.0 * i + a) << ' ' << t << '\n';
  }
  return rows.str();
}

std::vector<Json> json_lines(const std::string& text) {
  std::vector<Json> lines;
  std::istringstream in(text);
  // A line that isn't a complete JSON document makes the parse throw, which fails the calling
  // test.
  for (std::string line; std::getline(in, line);) lines.push_back(Json::parse(line));
  return lines;
}

// The single run of one file, as JSON, with the batch's "name" in front.
Json single_run(const std::string& file, const std::vector<std::string>& problem) {
  // The fits of a batch print nothing: the same as display=off.
  std::vector<std::string> args = {"--json", "-o", "display=off", "--data", file};
  args.insert(args.end(), problem.begin(), problem.end());
  const Outcome single = run_tool(args);
  EXPECT_EQ(single.status, 0) << single.err;
  const Json results = Json::parse(single.out);
  Json named = {{"name", file}};
  for (const auto& [key, value] : results.items()) named[key] = value;
  return named;
}

// The message a single run of one file ends with (status 1).
std::string single_error(const std::string& file, const std::vector<std::string>& problem) {
  // No --json here: the caller wants the text on standard error, not a result.
  std::vector<std::string> args = {"--data", file};
  args.insert(args.end(), problem.begin(), problem.end());
  const Outcome single = run_tool(args);
  EXPECT_EQ(single.status, 1);
  const std::string prefix = "resmin: error: ";
  // Searching backwards from position 0 can match only at the very start, so this is a test for a
  // prefix.
  EXPECT_EQ(single.err.rfind(prefix, 0), 0u) << single.err;
  // Cuts the prefix and the final newline, leaving the text a batch puts in its error column.
  return single.err.substr(prefix.size(), single.err.size() - prefix.size() - 1);
}

TEST(ToolBatch, EachRowIsWhatASingleRunGivesWhateverTheJobs) {
  const Scratch scratch;
  const std::string dir = scratch.path().string();
  scratch.file("s1.txt", decay_table(2, 0.5));
  scratch.file("s2.txt", decay_table(3, 0.8));
  scratch.file("s3.txt", decay_table(1.5, 0.3));
  // This name doesn't match the pattern s*.txt, so the test can pass it as a separate --data
  // argument in front of the pattern.
  const std::string other = scratch.file("other.txt", decay_table(4, 1.2)).string();
  const std::vector<std::string> problem = {kDecay, "[1 1]", "[0 0]", "[10 5]"};
  // The expected order is that of the arguments, with the pattern's sorted matches in its place.
  // It isn't the order in which fits happen to finish.
  const std::vector<std::string> files = {
      dir + "/other.txt", dir + "/s1.txt", dir + "/s2.txt", dir + "/s3.txt"};

  std::vector<std::string> outputs;
  // One job runs the four fits one after another. Eight jobs are more than there are fits, so all
  // of them may overlap and end in any order.
  for (const char* jobs : {"1", "8"}) {
    SCOPED_TRACE(std::string("--jobs ") + jobs);
    std::vector<std::string> args = {
        "--json", "--jobs", jobs, "--data", other, "--data", dir + "/s*.txt"};
    args.insert(args.end(), problem.begin(), problem.end());
    const Outcome batch = run_tool(args);
    EXPECT_EQ(batch.status, 0) << batch.err;
    EXPECT_EQ(batch.err, "");  // no progress line: stderr is not a terminal
    const std::vector<Json> rows = json_lines(batch.out);
    // Stops here on a wrong count, because the loop below indexes `rows` by file.
    ASSERT_EQ(rows.size(), files.size());
    for (std::size_t k = 0; k < files.size(); ++k) {
      // Compares the whole document, so a fit that picked up state from another one would show in
      // any field, not just in x.
      EXPECT_EQ(rows[k], single_run(files[k], problem)) << files[k];
    }
    outputs.push_back(batch.out);
  }
  // The raw text is compared, so the number formatting and the order of rows must match too.
  EXPECT_EQ(outputs[0], outputs[1]);
}

TEST(ToolBatch, ByColumnFitsEachGroupOfRowsInOrderOfFirstAppearance) {
  const Scratch scratch;
  // Rows "y id t" of two curves, interleaved: id 5 first, then id 2.
  std::istringstream first(decay_table(2, 0.5)), second(decay_table(3, 0.8));
  // `table` collects the interleaved rows for --by, while `five` and `two` collect each curve
  // alone as the reference.
  std::string table, five, two;
  for (std::string a, b; std::getline(first, a) && std::getline(second, b);) {
    const std::size_t space_a = a.find(' '), space_b = b.find(' ');
    // The id goes between y and t, so a row "y t" becomes "y 5 t". Once the key column is taken
    // out, y is again P1 and t is P2, and the same expression fits the group and the separate
    // file.
    table += a.substr(0, space_a) + " 5 " + a.substr(space_a + 1) + '\n';
    table += b.substr(0, space_b) + " 2 " + b.substr(space_b + 1) + '\n';
    five += a + '\n';
    two += b + '\n';
  }
  const std::string path = scratch.file("pixels.txt", table).string();
  const std::vector<std::string> problem = {kDecay, "[1 1]"};
  const Outcome batch = run_tool({"--json", "--by", "2", "--data", path, kDecay, "[1 1]"});
  ASSERT_EQ(batch.status, 0) << batch.err;
  const std::vector<Json> rows = json_lines(batch.out);
  ASSERT_EQ(rows.size(), 2u);
  // The separate files hold the same digits as the interleaved rows, so the results can be
  // compared for equality without a tolerance.
  Json expected_five = single_run(scratch.file("five.txt", five).string(), problem);
  Json expected_two = single_run(scratch.file("two.txt", two).string(), problem);
  // A group is named by its key, whereas the single run is named by its path. This is the one
  // field that must differ.
  expected_five["name"] = "5";
  expected_two["name"] = "2";
  // Id 5 stands in the first row of the table, so its group comes first although 2 is the smaller
  // number.
  EXPECT_EQ(rows[0], expected_five);
  EXPECT_EQ(rows[1], expected_two);
}

// The groups of a --by batch are fitted while the table is read, on every worker; the rows are
// those of one thread byte for byte in every format. Group 7's rows come in two runs (half of
// them at the end of the table): it is fitted with all its rows, as a single run of them.
TEST(ToolBatch, StreamedRowsAreThoseOfOneThreadInEveryFormat) {
  constexpr int kGroups = 60;
  constexpr int kScattered = 7;
  const Scratch scratch;
  std::string table, tail, scattered;
  for (int g = 1; g <= kGroups; ++g) {
    std::istringstream rows(decay_table(1 + 0.05 * g, 0.2 + 0.01 * g));
    int i = 0;
    for (std::string row; std::getline(rows, row); ++i) {
      (g == kScattered && i >= kPoints / 2 ? tail : table) += std::to_string(g) + " " + row + '\n';
      if (g == kScattered) scattered += row + '\n';
    }
  }
  const std::string path = scratch.file("groups.txt", table + tail).string();
  for (const char* format : {"--json", "--csv", "--table"}) {
    SCOPED_TRACE(format);
    std::vector<std::string> outputs;
    for (const char* jobs : {"1", "3", "8"}) {
      std::vector<std::string> args = {"--by", "1", "--data", path, "--jobs", jobs};
      if (std::string(format) != "--table") args.push_back(format);
      args.insert(args.end(), {kDecay, "[1 1]"});
      const Outcome batch = run_tool(args);
      EXPECT_EQ(batch.status, 0) << batch.err;
      outputs.push_back(batch.out);
    }
    EXPECT_EQ(std::count(outputs[0].begin(), outputs[0].end(), '\n'),
              kGroups + (std::string(format) == "--json" ? 0 : 1));
    EXPECT_EQ(outputs[1], outputs[0]);
    EXPECT_EQ(outputs[2], outputs[0]);
    if (std::string(format) == "--json") {
      const std::vector<Json> rows = json_lines(outputs[0]);
      ASSERT_EQ(rows.size(), std::size_t(kGroups));
      Json expected = single_run(scratch.file("seven.txt", scattered).string(), {kDecay, "[1 1]"});
      expected["name"] = std::to_string(kScattered);
      EXPECT_EQ(rows[kScattered - 1], expected);
    }
  }
}

// A header line names the columns in a batch too: --by takes a name, FUN uses the others'
// names, and --params names the parameters in the output's header. The rows are those of the
// same batch written with column numbers.
TEST(ToolBatch, HeaderNamesWorkInBatches) {
  const Scratch scratch;
  std::string table = "id t y\n";
  for (const int id : {4, 9}) {
    std::istringstream rows(decay_table(1 + id / 4.0, 0.1 * id));
    for (std::string y, t; rows >> y >> t;) table += std::to_string(id) + " " + t + " " + y + "\n";
  }
  const std::string path = scratch.file("named.txt", table).string();
  const Outcome named = run_tool(
      {"--by", "id", "--data", path, "--params", "a,b", "--csv", "y - a*exp(-b*t)", "[1 1]"});
  const Outcome numbered =
      run_tool({"--by", "1", "--data", path, "--csv", "P2 - x(1)*exp(-x(2)*P1)", "[1 1]"});
  ASSERT_EQ(named.status, 0) << named.err;
  ASSERT_EQ(numbered.status, 0) << numbered.err;
  const std::string header = "id,exitflag,resnorm,iterations,evaluations,a,b,error\n";
  EXPECT_EQ(named.out.substr(0, header.size()), header);
  EXPECT_EQ(named.out.substr(header.size()), numbered.out.substr(numbered.out.find('\n') + 1));

  const Outcome text =
      run_tool({"--by", "id", "--data", path, "--params", "a,b", "y - a*exp(-b*t)", "[1 1]"});
  EXPECT_EQ(text.out.substr(0, text.out.find('\n') + 1),
            "id    exitflag  resnorm           iterations  evaluations  a b\n");
  const Outcome json = run_tool(
      {"--by", "id", "--data", path, "--params", "a,b", "--json", "y - a*exp(-b*t)", "[1 1]"});
  ASSERT_EQ(json.status, 0) << json.err;
  EXPECT_EQ(json_lines(json.out).at(1)["names"], Json({"a", "b"}));

  const Outcome unknown = run_tool({"--by", "sample", "--data", path, "y - a*exp(-b*t)", "[1 1]"});
  EXPECT_EQ(unknown.status, 2);
  EXPECT_EQ(unknown.err,
            "resmin: error: --by 'sample' is neither a column number (1, 2, ...) nor a name in the "
            "header of data file '" +
                path + "' (id, t, y) (see resmin --help)\n");
  const Outcome key_in_fun = run_tool({"--by", "id", "--data", path, "y - x(1)*id", "[1]"});
  EXPECT_EQ(key_in_fun.status, cli::kSomeFitsFailed);
  EXPECT_NE(key_in_fun.out.find("Unknown variable 'id'"), std::string::npos) << key_in_fun.out;
  EXPECT_NE(key_in_fun.out.find("P1 (t) and P2 (y)"), std::string::npos) << key_in_fun.out;
}

TEST(ToolBatch, FailuresStayInTheirOwnRows) {
  const Scratch scratch;
  // The prefixes a- to d- fix the order in which the pattern lists these files, which is the order
  // of the expected rows below.
  const std::string good = scratch.file("a-good.txt", decay_table(2, 0.5)).string();
  const std::string word = scratch.file("b-word.txt", "1 0\nx 1\n").string();
  const std::string nan = scratch.file("c-nan.txt", "1 0\nnan 1\n3 2\n").string();
  // The expression needs P2, which a table of one column can't supply.
  const std::string one_column = scratch.file("d-one.txt", "1\n2\n3\n").string();
  // Never created, so the pattern can't find it. It is given by name, since a plain name is kept
  // even when the file is absent.
  const std::string missing = (scratch.path() / "e-missing.txt").string();
  const std::vector<std::string> problem = {kDecay, "[1 1]"};

  const Outcome batch =
      run_tool({"--data", scratch.path().string() + "/*.txt", "--data", missing, kDecay, "[1 1]"});
  // Failed fits change the exit status but don't stop the batch: the good fit still gets its row,
  // and standard error stays empty.
  EXPECT_EQ(batch.status, cli::kSomeFitsFailed) << batch.err;
  EXPECT_EQ(batch.err, "");
  // All the files share a directory and e-missing.txt is the longest name, so its length is the
  // width of the name column.
  const std::size_t width = missing.size();
  // The expected table is built with the tool's own formatting functions. This test therefore
  // checks which rows appear and what they say, not the layout of the columns.
  std::string expected = cli::table_header(width);
  cli::FitRow row;
  row.name = good;
  row.results = single_run(good, problem);
  expected += cli::table_row(row, width);
  // From here on the row stands for failures, so the good fit's results must go before an error is
  // set.
  row.results.reset();
  for (const std::string& failing : {word, nan, one_column, missing}) {
    row.name = failing;
    row.error = single_error(failing, problem);
    expected += cli::table_row(row, width);
  }
  EXPECT_EQ(batch.out, expected);
  // The messages themselves, as a single run gives them.
  EXPECT_NE(expected.find("error     resmin cannot continue: user function is returning Inf or "
                          "NaN values. The data file '" +
                          nan + "' holds NaN in row 2, column 1 (P1).\n"),
            std::string::npos);
  EXPECT_NE(expected.find("error     cannot read data file '" + missing +
                          "': No such file or directory\n"),
            std::string::npos);
}

TEST(ToolBatch, CrossedBoundsFailEveryFitWithTheirCount) {
  const Scratch scratch;
  scratch.file("a.txt", decay_table(2, 0.5));
  scratch.file("b.txt", decay_table(3, 0.8));
  // The lower bounds are 0 and 3, the upper bounds 5 and 2. Only the second pair is crossed, hence
  // the count of 1 in each message.
  const Outcome batch = run_tool(
      {"--csv", "--data", scratch.path().string() + "/*.txt", kDecay, "[1 1]", "[0 3]", "[5 2]"});
  // The same status as for a partial failure, although here no fit succeeded.
  EXPECT_EQ(batch.status, cli::kSomeFitsFailed);
  const std::string dir = scratch.path().string();
  // The header still has x1 and x2 and the rows keep their empty fields, so a reader of the CSV
  // sees the same columns as after a success.
  EXPECT_EQ(batch.out,
            "name,exitflag,resnorm,iterations,evaluations,x1,x2,error\n" + dir +
                "/a.txt,error,,,,,,the bounds are inconsistent: 1 lower bound exceeds the "
                "corresponding upper bound\n" +
                dir +
                "/b.txt,error,,,,,,the bounds are inconsistent: 1 lower bound exceeds the "
                "corresponding upper bound\n");
}

// Status 2, with the pointer to --help, marks a command line that is wrong in itself. Status 1
// marks one that turns out wrong against the files or the size of X0, such as column 3 of a
// two-column table.
TEST(ToolBatch, MistakesSharedByEveryFitAreOneErrorBeforeAnyFit) {
  const Scratch scratch;
  const std::string a = scratch.file("a.txt", decay_table(2, 0.5)).string();
  const std::string b = scratch.file("b.txt", decay_table(3, 0.8)).string();
  // The directory holds only .txt files, so this pattern matches nothing.
  const std::string pattern = scratch.path().string() + "/*.dat";
  struct Case {
    std::vector<std::string> args;
    int status;
    std::string err;
  };
  const Case cases[] = {
      {{"--by", "1", "--data", a, "--data", b, kDecay, "[1 1]"},
       2,
       "resmin: error: --by splits one table into groups; give it one --data file, not 2 (see "
       "resmin --help)\n"},
      {{"--jobs", "4", kDecay, "[1 1]"},
       2,
       "resmin: error: a batch fits data: give --data FILE several times or as a pattern, or "
       "--by COLUMN with one --data file (see resmin --help)\n"},
      {{"--by", "first", "--data", a, kDecay, "[1 1]"},
       2,
       "resmin: error: --by 'first' is not a column number (1, 2, ...) (see resmin --help)\n"},
      {{"--by", "3", "--data", a, kDecay, "[1 1]"},
       1,
       "resmin: error: --by 3: data file '" + a + "' has 2 columns\n"},
      {{"--data", pattern, kDecay, "[1 1]"},
       1,
       "resmin: error: --data '" + pattern + "' matches no file\n"},
      {{"--json", "--csv", "--data", a, "--data", b, kDecay, "[1 1]"},
       2,
       "resmin: error: --json and --csv exclude each other (see resmin --help)\n"},
      {{"--jobs", "0", "--data", a, kDecay, "[1 1]"},
       2,
       "resmin: error: --jobs: Value 0 not in range 1 to 4096 (see resmin --help)\n"},
      {{"--data", a, "--data", b, kDecay, "[1 1]", "[0 0 0]"},
       1,
       "resmin: error: LB '[0 0 0]' has 3 values but X0 has 2; give one value per variable, a "
       "single value for all, or [] for none\n"},
      {{"--data", a, "--data", b, "-o", "display=loud", kDecay, "[1 1]"},
       2,
       "resmin: error: option 'display=loud': the value must be one of off, none, final, "
       "iter, testing (see resmin --help)\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.err);
    const Outcome outcome = run_tool(c.args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.err, c.err);
    // Nothing on standard output means that no header or row was written before the mistake was
    // found.
    EXPECT_EQ(outcome.out, "");
  }
}

// Fits slow enough (a pause in every evaluation) that a Ctrl-C lands in the middle of the
// batch; it is sent when the first row appears, so the test waits on the output, not a clock.
TEST(ToolBatch, CtrlCWritesTheFinishedRowsAndStartsNoOtherFit) {
  constexpr int kFiles = 40;
  const Scratch scratch;
  for (int k = 0; k < kFiles; ++k) {
    // Numbering from 100 gives every name three digits, so the sorted order of the names is also
    // the order of k.
    scratch.file("curve" + std::to_string(100 + k) + ".txt", decay_table(1 + 0.1 * k, 0.5));
  }
  const std::string err_path = (scratch.path() / "err").string();
  // Standard error goes to a file so that its complete text can be read after the tool has ended.
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  support::ToolProcess tool({"--json",
                             "--jobs",
                             "2",
                             "--data",
                             scratch.path().string() + "/curve*.txt",
                             "[P1 - x(1)*exp(-x(2)*P2); pause(0.003)]",
                             "[1 1]"},
                            err_fd);
  close(err_fd);
  // One signal only: a second Ctrl-C would abort the running fits instead of letting them finish.
  // The callback sees the output again as it grows, so it needs this flag.
  bool signalled = false;
  const std::string out = tool.read_all([&](const std::string& so_far) {
    // A newline means that a complete row is out, so at least one fit has finished and many of the
    // 40 are still waiting.
    if (!signalled && so_far.find('\n') != std::string::npos) {
      kill(tool.pid(), SIGINT);
      signalled = true;
    }
  });
  EXPECT_EQ(tool.wait(), cli::kInterruptedStatus);
  ASSERT_TRUE(signalled);

  const std::vector<Json> rows = json_lines(out);
  ASSERT_GE(rows.size(), 1u);
  // A full set of rows would mean that the signal had no effect or came too late to test anything.
  ASSERT_LT(rows.size(), static_cast<std::size_t>(kFiles));
  // The rows must be curve100, curve101 and so on without a gap: the interrupted output is the
  // beginning of the full one, even though two fits run at a time.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k]["name"],
              scratch.path().string() + "/curve" + std::to_string(100 + k) + ".txt");
    // The fits that were running when the signal came went on to their normal end and weren't cut
    // short.
    EXPECT_EQ(rows[k]["exitflag"], 1);
  }
  // The count in the last message must equal the number of rows written, so a row lost on the way
  // out would be noticed.
  EXPECT_EQ(support::read_file(err_path),
            "resmin: interrupted: the running fits finish, no other starts (Ctrl-C again to "
            "abort)\nresmin: interrupted: " +
                std::to_string(rows.size()) + " of " + std::to_string(kFiles) +
                " fits finished; the others were not started\n");
}

// The threads of a process, from /proc.
std::size_t thread_count(pid_t pid) {
  // Linux keeps one directory entry here for each thread of the process.
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  // With an error code the iterator doesn't throw. A process that has just gone gives a count of 0
  // or a partial one, and the caller decides what that means.
  std::error_code error;
  std::size_t count = 0;
  for (auto it = std::filesystem::directory_iterator(tasks, error);
       !error && it != std::filesystem::directory_iterator();
       it.increment(error)) {
    ++count;
  }
  return count;
}

// Line-search fits stop at the end of their iteration, as a single run does: slowed down by a
// pause in every evaluation, they take fewer iterations than the same fits left alone. The
// Ctrl-C is sent once the workers are there (the main thread, two watchers and two workers), so
// the test waits on the process, not on a clock.
TEST(ToolBatch, CtrlCStopsRunningLineSearchFitsAfterTheirIteration) {
  const Scratch scratch;
  scratch.file("a.txt", decay_table(2, 0.5));
  scratch.file("b.txt", decay_table(3, 0.8));
  // LargeScale=off selects the line-search method. Both runs share these options, so they differ
  // only in the pause.
  const std::vector<std::string> options = {"--json",
                                            "--jobs",
                                            "2",
                                            "-o",
                                            "LargeScale=off",
                                            "--data",
                                            scratch.path().string() + "/*.txt"};
  std::vector<std::string> left_alone = options;
  left_alone.insert(left_alone.end(), {kDecay, "[1 1]"});
  // This uninterrupted run supplies the iteration counts that the stopped fits must stay below.
  const Outcome natural = run_tool(left_alone);
  ASSERT_EQ(natural.status, 0) << natural.err;
  const std::vector<Json> natural_rows = json_lines(natural.out);

  std::vector<std::string> slowed = options;
  slowed.insert(slowed.end(), {"[P1 - x(1)*exp(-x(2)*P2); pause(0.01)]", "[1 1]"});
  const int quiet = open("/dev/null", O_WRONLY);
  support::ToolProcess tool(slowed, quiet);
  close(quiet);
  // Needed before the wait below, which would never end if there were no process whose threads
  // could be counted.
  ASSERT_TRUE(tool.started());
  // This number goes with "--jobs 2" above: another number of jobs changes the thread count to
  // wait for.
  constexpr std::size_t kThreadsWhenFitting = 5;
  while (thread_count(tool.pid()) < kThreadsWhenFitting) std::this_thread::yield();
  kill(tool.pid(), SIGINT);
  const std::string out = tool.read_all();
  EXPECT_EQ(tool.wait(), cli::kInterruptedStatus);
  const std::vector<Json> rows = json_lines(out);
  // Two jobs for two files means that both fits have a worker, so each gives a row even though it
  // was stopped.
  ASSERT_EQ(rows.size(), natural_rows.size()) << out;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    SCOPED_TRACE(rows[k]["name"].get<std::string>());
    // Rules out that a lower iteration count comes from another method having run.
    EXPECT_EQ(rows[k]["output"]["algorithm"], natural_rows[k]["output"]["algorithm"]);
    EXPECT_LT(rows[k]["output"]["iterations"].get<int>(),
              natural_rows[k]["output"]["iterations"].get<int>());
  }
}

// A second Ctrl-C aborts the batch, and every row is written in input order first: the rows of
// the fits that finished, held back behind a fit that has not, and rows saying which fits did
// not finish or start; fits that failed keep their own errors. The first fit pauses for half a
// minute in each evaluation; the Ctrl-Cs are sent once the other worker has left (every other
// fit finished), so the test waits on the process, not on a clock.
TEST(ToolBatch, ASecondCtrlCWritesEveryRowInInputOrderBeforeTheProcessEnds) {
  constexpr int kFiles = 12;
  const Scratch scratch;
  std::ostringstream short_table;
  for (int i = 0; i < kPoints / 2; ++i) short_table << std::exp(-0.1 * i) << ' ' << 0.1 * i << '\n';
  scratch.file("curve100.txt", short_table.str());
  for (int k = 1; k < kFiles - 2; ++k) {
    scratch.file("curve" + std::to_string(100 + k) + ".txt", decay_table(1 + 0.1 * k, 0.5));
  }
  // Two fits that fail, beside the hanging one and the good ones: a NaN in the second row of a
  // full table (so that it does not pause), and a word.
  std::string with_nan = decay_table(2, 0.5);
  const std::size_t second_row = with_nan.find('\n') + 1;
  with_nan.replace(second_row, with_nan.find(' ', second_row) - second_row, "nan");
  scratch.file("curve" + std::to_string(100 + kFiles - 2) + ".txt", with_nan);
  scratch.file("curve" + std::to_string(100 + kFiles - 1) + ".txt", "1 0\nx 1\n");
  const std::string err_path = (scratch.path() / "err").string();
  const int err_fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  support::ToolProcess tool(
      {"--json",
       "--jobs",
       "2",
       "--data",
       scratch.path().string() + "/curve*.txt",
       "[P1 - x(1)*exp(-x(2)*P2); pause(30*(numel(P1) < " + std::to_string(kPoints) + ") + 0.002)]",
       "[1 1]"},
      err_fd);
  close(err_fd);
  ASSERT_TRUE(tool.started());
  // The main thread, two watchers and two workers; then one worker fewer. ThreadSanitizer's
  // runtime keeps a thread of its own in the tool's process.
#if defined(__SANITIZE_THREAD__)
  constexpr std::size_t kThreadsWhenFitting = 6;
#else
  constexpr std::size_t kThreadsWhenFitting = 5;
#endif
  while (thread_count(tool.pid()) < kThreadsWhenFitting) std::this_thread::yield();
  while (thread_count(tool.pid()) >= kThreadsWhenFitting) std::this_thread::yield();
  // Signals sent together may arrive as one: the second goes once the first has been answered.
  kill(tool.pid(), SIGINT);
  while (support::read_file(err_path).find("Ctrl-C again to abort") == std::string::npos) {
    std::this_thread::yield();
  }
  kill(tool.pid(), SIGINT);
  const std::string out = tool.read_all();
  EXPECT_EQ(tool.wait(), cli::kInterruptedStatus);

  const std::vector<Json> rows = json_lines(out);
  ASSERT_EQ(rows.size(), static_cast<std::size_t>(kFiles)) << out;
  for (std::size_t k = 0; k < rows.size(); ++k) {
    EXPECT_EQ(rows[k]["name"],
              scratch.path().string() + "/curve" + std::to_string(100 + k) + ".txt");
  }
  EXPECT_EQ(rows[0]["error"], "interrupted: the batch was aborted before this fit finished");
  for (std::size_t k = 1; k < rows.size() - 2; ++k) EXPECT_EQ(rows[k]["exitflag"], 1);
  EXPECT_THAT(rows[kFiles - 2]["error"].get<std::string>(),
              ::testing::HasSubstr("holds NaN in row 2, column 1 (P1)"));
  EXPECT_THAT(rows[kFiles - 1]["error"].get<std::string>(), ::testing::HasSubstr("line 2"));
  const std::string err = support::read_file(err_path);
  EXPECT_NE(err.find("resmin: interrupted: " + std::to_string(kFiles - 1) + " of " +
                     std::to_string(kFiles) + " fits finished; the rows of the others say so\n"),
            std::string::npos)
      << err;
}

TEST(ToolBatch, AProgressLineOnATerminalOnly) {
  const Scratch scratch;
  scratch.file("a.txt", decay_table(2, 0.5));
  scratch.file("b.txt", decay_table(3, 0.8));
  // A pseudo-terminal makes the tool see a terminal on standard error. O_NOCTTY keeps it from
  // becoming the controlling terminal of the test process.
  const int terminal = posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(terminal, 0);
  // Access has to be granted and the pair unlocked before the other end can be opened.
  ASSERT_EQ(grantpt(terminal), 0);
  ASSERT_EQ(unlockpt(terminal), 0);
  // The tool writes to this end, and the test reads what was drawn from `terminal`.
  const int err_fd = open(ptsname(terminal), O_WRONLY | O_NOCTTY);
  ASSERT_GE(err_fd, 0);
  support::ToolProcess tool({"--data", scratch.path().string() + "/*.txt", kDecay, "[1 1]"},
                            err_fd);
  close(err_fd);
  const std::string out = tool.read_all();
  EXPECT_EQ(tool.wait(), 0);
  std::string err;
  char buffer[4096];
  // Without this a read could wait for more output after everything has been drained. Now it fails
  // instead and ends the loop.
  fcntl(terminal, F_SETFL, O_NONBLOCK);
  for (ssize_t got; (got = read(terminal, buffer, sizeof buffer)) > 0;) {
    err.append(buffer, static_cast<std::size_t>(got));
  }
  close(terminal);
  // The last drawing shows every fit done; the rows themselves stay on stdout.
  EXPECT_NE(err.find("\r[########################] 2/2 fits  "), std::string::npos) << err;
  // The escape sequence erases to the end of the line, which removes what a longer earlier drawing
  // left behind.
  EXPECT_NE(err.find(" left  0 failed\x1b[K"), std::string::npos) << err;
  // Three lines: the table header and one row for each of the two fits.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 3) << out;
}

}  // namespace
