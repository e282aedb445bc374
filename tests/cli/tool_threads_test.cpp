// The tool's --threads N: the difference Jacobian's evaluations on N threads give the run of
// one thread (every field of the JSON record but the options, which say DiffThreads), with
// the same messages, also when the tool appends zero residuals for the bounded method. Run
// under ThreadSanitizer by make sanitize-thread.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tool.hpp"

namespace {

using nlohmann::json;
using support::run_tool;

struct Case {
  const char* name;
  std::vector<std::string> problem;  // after the options
};

TEST(ToolThreads, EveryThreadCountGivesTheRunOfOne) {
  const Case cases[] = {
      {"grouped by a pattern",
       {"-o",
        "JacobPattern=spdiags(ones(40,3),-1:1,40,40)",
        "--",
        "(3-2*x).*x - [0; x(1:end-1)] - 2*[x(2:end); 0] + 1",
        "-ones(40,1)",
        "-0.5*ones(40,1)",
        "[]"}},
      {"fewer residuals than variables, zeros appended",
       {"--", "[sum(x.^2) - 1; x(1)*x(2) - 0.1]", "[0.9 0.8 0.7 0.6 0.5 0.4]", "0", "1"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto run = [&](const std::string& threads) {
      std::vector<std::string> args = {"--json", "--jacobian", "fd", "--threads", threads};
      args.insert(args.end(), c.problem.begin(), c.problem.end());
      return run_tool(args);
    };
    const support::Outcome one = run("1");
    ASSERT_EQ(one.status, 0) << one.err;
    json expected = json::parse(one.out);
    ASSERT_GT(expected["output"]["iterations"].get<int>(), 2);
    expected.erase("options");
    for (const std::string threads : {"2", "3", "8"}) {
      SCOPED_TRACE(threads + " threads");
      const support::Outcome many = run(threads);
      ASSERT_EQ(many.status, 0) << many.err;
      json record = json::parse(many.out);
      EXPECT_EQ(record["options"]["DiffThreads"], std::stoi(threads));
      record.erase("options");
      EXPECT_EQ(record.dump(), expected.dump());  // bit for bit: the numbers in shortest form
      EXPECT_EQ(many.err, one.err);
    }
  }
}

}  // namespace
