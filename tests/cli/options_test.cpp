// The tool judges the shared list of option and bound inputs (support/option_cases.json) as the
// C++ library and the Python module do: a run, a warning on stderr, or an error.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/option_cases.hpp"
#include "support/tool.hpp"

namespace {

using json = nlohmann::json;

std::vector<std::string> tool_args(const support::OptionCase& c) {
  std::vector<std::string> args = {"--json", "-o", "display=off"};
  for (const auto& [key, value] : c.options) args.insert(args.end(), {"-o", key + "=" + value});
  args.insert(args.end(), {"--", "x - 1", support::vector_text(c.x0)});
  if (!c.lb.empty() || !c.ub.empty()) {
    args.push_back(c.lb.empty() ? "[]" : support::vector_text(c.lb));
    args.push_back(c.ub.empty() ? "[]" : support::vector_text(c.ub));
  }
  return args;
}

TEST(ToolOptions, JudgesTheSharedCasesAsEveryFront) {
  for (const support::OptionCase& c : support::option_cases("tool")) {
    SCOPED_TRACE(c.name);
    const support::Outcome outcome = support::run_tool(tool_args(c));
    if (c.verdict == "refused") {
      // A refused option is a mistake in the call (status 2); a bound of the wrong length an
      // error of the run (status 1).
      EXPECT_EQ(outcome.err,
                "resmin: error: " + c.message +
                    (outcome.status == 2 ? " (see resmin --help)" : "") + "\n");
      EXPECT_EQ(outcome.status, c.options.empty() ? 1 : 2);
      EXPECT_EQ(outcome.out, "");
      continue;
    }
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, c.verdict == "warned" ? "Warning: " + c.message + "\n" : "");
    const json result = json::parse(outcome.out);
    EXPECT_TRUE(result["output"]["algorithm"].get<std::string>().starts_with(c.algorithm));
    if (!c.x.empty()) {
      const std::vector<double> x = result["x"].get<std::vector<double>>();
      ASSERT_EQ(x.size(), c.x.size());
      for (std::size_t i = 0; i < x.size(); ++i) EXPECT_NEAR(x[i], c.x[i], 1e-6);
    }
  }
}

}  // namespace
