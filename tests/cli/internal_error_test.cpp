// The tool under an address space too small for the problem: the failure is "resmin: error: "
// with a message in the tool's words, never the standard library's text. The shared list of
// inputs (support/internal_error_cases.json) is judged as the C++ library and the Python
// module judge it; a data line too wide for memory names the file, the line and the size.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tool.hpp"

namespace {

using json = nlohmann::json;

// What the tool holds before it makes anything of its own: its code, its libraries, its
// threads' stacks (it runs within 100 MB).
constexpr double kToolBytes = 200.0 * 1024 * 1024;

// The tool with `args` and its address space limited to `bytes`: the exit status and standard
// error (standard output is dropped).
support::Outcome run_limited(const std::vector<std::string>& args, double bytes) {
  const support::Scratch scratch;
  const std::string err = scratch.file("err").string();
  std::vector<std::string> words = {std::getenv("RESMIN_BIN")};
  words.insert(words.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (std::string& w : words) argv.push_back(w.data());
  argv.push_back(nullptr);
  const rlimit limit{static_cast<rlim_t>(bytes), RLIM_INFINITY};
  const pid_t pid = fork();
  if (pid == 0) {
    const int out = open("/dev/null", O_WRONLY);
    const int to = open(err.c_str(), O_WRONLY | O_TRUNC);
    if (out < 0 || to < 0 || dup2(out, 1) < 0 || dup2(to, 2) < 0) _exit(126);
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(126);
    execv(argv[0], argv.data());
    _exit(127);
  }
  support::Outcome outcome;
  int status = 0;
  if (pid > 0 && waitpid(pid, &status, 0) == pid && WIFEXITED(status)) {
    outcome.status = WEXITSTATUS(status);
  }
  outcome.err = support::read_file(err);
  return outcome;
}

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr bool kSanitized = true;  // the sanitizers reserve more address space than any limit
#else
constexpr bool kSanitized = false;
#endif

void expect_own_words(const support::Outcome& outcome, const std::string& message) {
  const json never = json::parse(std::ifstream(
      std::string(RESMIN_SOURCE_DIR) + "/tests/support/internal_error_cases.json"))["never"];
  EXPECT_EQ(outcome.status, 1) << outcome.err;
  EXPECT_TRUE(outcome.err.starts_with("resmin: error: ")) << outcome.err;
  EXPECT_NE(outcome.err.find(message), std::string::npos) << outcome.err;
  for (const auto& text : never) {
    EXPECT_EQ(outcome.err.find(text.get<std::string>()), std::string::npos) << outcome.err;
  }
}

TEST(ToolMemory, FailsInItsOwnWordsWhenTheMemoryRunsOut) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs an unlimited address space";
  const json all = json::parse(
      std::ifstream(std::string(RESMIN_SOURCE_DIR) + "/tests/support/internal_error_cases.json"));
  for (const json& c : all["cases"]) {
    SCOPED_TRACE(c["name"].get<std::string>());
    const double n = c["n"].get<double>();
    const support::Outcome outcome =
        run_limited({"-o",
                     "display=off",
                     c["fun"].get<std::string>(),
                     "zeros(" + std::to_string(c["n"].get<long>()) + ",1)"},
                    kToolBytes + 8 * n + c["room_mb"].get<double>() * 1024 * 1024);
    if (c["verdict"] == "accepted") {
      EXPECT_EQ(outcome.status, 0) << outcome.err;
    } else {
      expect_own_words(outcome, c["message"].get<std::string>());
    }
  }
}

// A line of two million fields is two million columns, each a value of its own: more than
// 300 MB once stored. Within the budget the reader says which line and how large; under a
// budget that cannot hold them the first row is refused before its columns are made.
TEST(ToolMemory, AWideDataLineNamesTheLineAndTheSize) {
  if (kSanitized) GTEST_SKIP() << "a sanitizer's shadow memory needs an unlimited address space";
  const support::Scratch scratch;
  std::string line;
  for (int k = 0; k < 2000000; ++k) line += "1 ";
  const std::string data = scratch.file("wide.txt", line + "\n").string();
  const std::vector<std::string> fit = {"--data", data, "-o", "display=off", "P1 - x", "1"};
  expect_own_words(run_limited(fit, kToolBytes + 100.0 * 1024 * 1024),
                   "data file '" + data +
                       "': out of memory storing its 1 row of 2000000 columns (each column is a "
                       "value of its own; write a long column one number a line)");
  std::vector<std::string> budget = {"--memory-limit", "100M"};
  budget.insert(budget.end(), fit.begin(), fit.end());
  expect_own_words(support::run_tool(budget),
                   "out of memory: reading data file '" + data +
                       "', line 1: a row of 2000000 fields (each column is a value of its own; "
                       "write a long column one number a line) needs ");
}

}  // namespace
