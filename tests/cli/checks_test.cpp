// The tool's own checks of what the user wrote, made before anything runs: options and bounds.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "arguments.hpp"
#include "summary.hpp"
#include "support/nist.hpp"
#include "support/registry.hpp"
#include "support/tool.hpp"

namespace {

using json = nlohmann::ordered_json;
using support::Outcome;
using support::run_tool;

// The expression is elementwise, so it takes its length from X0 and each test can choose its own
// number of variables. Without bounds the residual vanishes where every component is 1.
constexpr const char* kLine = "x - 1";

// One command line and what it must leave behind. Each entry of options is passed behind its own
// -o. The warning is compared with the whole of standard error, so an empty string demands
// silence.
struct OptionCase {
  const char* name;
  std::vector<std::string> options;
  std::string algorithm;  // of the run's output record
  std::string warning;    // stderr
};

// Whether an option took effect is read from the algorithm the run reports. LargeScale off by
// itself gives Levenberg-Marquardt, and LevenbergMarq off as well gives Gauss-Newton, so the
// second and third cases pass only if both oddly written keys and values were understood. The
// ignored keys must leave the large-scale method in place.
TEST(ToolOptions, OtherCaseIsNormalisedAndUnknownKeysWarned) {
  const std::string large = "large-scale: trust-region reflective Newton";
  const std::string gauss = "medium-scale: Gauss-Newton, line-search";
  const OptionCase cases[] = {
      {"LargeScale in capitals",
       {"LargeScale=Off"},
       "medium-scale: Levenberg-Marquardt, line-search",
       ""},
      {"key and value in another case", {"largescale=OFF", "LEVENBERGMARQ=Off"}, gauss, ""},
      {"quoted text", {"LargeScale='OFF'", "levenbergmarq='off'"}, gauss, ""},
      {"misspelt key",
       {"TolFunn=1e-3"},
       large,
       "Warning: unknown option 'TolFunn' (did you mean 'TolFun'?); it is ignored\n"},
      {"unknown key far from every name",
       {"Colour=blue"},
       large,
       "Warning: unknown option 'Colour'; it is ignored\n"},
      {"key read beyond the defaults", {"ActiveConstrTol=1e-4"}, large, ""},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    // With --json the iteration output goes to standard error, so display is turned off to leave
    // nothing there but the warning under test.
    std::vector<std::string> args = {"--json", "-o", "display=off"};
    for (const std::string& option : c.options) args.insert(args.end(), {"-o", option});
    args.insert(args.end(), {kLine, "[0 0 0]"});
    const Outcome outcome = run_tool(args);
    // A failed assertion leaves the whole test, not just this case, so the parse below does not
    // meet the output of a failed run.
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(json::parse(outcome.out)["output"]["algorithm"], c.algorithm);
    EXPECT_EQ(outcome.err, c.warning);
  }
}

// The key is in lower case and the value capitalised. Without --json the table is on standard
// output, and its heading is enough to show that the iter level was recognised.
TEST(ToolOptions, DisplayInAnotherCasePrintsTheTable) {
  const Outcome outcome = run_tool({"-o", "display=Iter", kLine, "[0 0]"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find(" Iteration  Func-count"), std::string::npos) << outcome.out;
}

// A single number bounds every variable: x - 1 from 0.2 with upper bound 0.5 stops at 0.5 in
// each component, as the same run with the bound written out in full.
TEST(ToolBounds, SingleNumberAppliesToEveryVariable) {
  const Outcome single = run_tool({"--json", kLine, "[0.2 0.2 0.2]", "0", "0.5"});
  const Outcome full = run_tool({"--json", kLine, "[0.2 0.2 0.2]", "[0 0 0]", "[0.5 0.5 0.5]"});
  ASSERT_EQ(single.status, 0) << single.err;
  ASSERT_EQ(full.status, 0) << full.err;
  const json x = json::parse(single.out)["x"];
  // The two solutions are compared without a tolerance: a bound written once must give the same
  // numbers as the bound written out, not merely a point close to it.
  EXPECT_EQ(x, json::parse(full.out)["x"]);
  // The size is fixed first because the loop below would pass on an empty x without checking
  // anything.
  ASSERT_EQ(x.size(), 3u);
  for (const json& component : x) EXPECT_NEAR(component.get<double>(), 0.5, 1e-6);
}

}  // namespace

namespace {

// The medium-scale method leaves the multipliers, cgiterations and firstorderopt empty and
// returns a dense Jacobian.
TEST(ToolJson, EmptyFieldsAreNullAndTheJacobianNamesItsStorage) {
  const Outcome outcome = run_tool({"--json",
                                    "-o",
                                    "LargeScale=off",
                                    "-o",
                                    "display=off",
                                    support::test_problem("rosenbrock").expression,
                                    "[-1.2 1]"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const json tool = json::parse(outcome.out);
  // The multipliers stay an object with two null members. A reader can therefore look up lower and
  // upper without first testing lambda itself for null.
  EXPECT_EQ(tool["lambda"], json::parse(R"({"lower": null, "upper": null})"));
  EXPECT_EQ(tool["output"]["cgiterations"], nullptr);
  EXPECT_EQ(tool["output"]["firstorderopt"], nullptr);
  const json& jacobian = tool["jacobian"];
  EXPECT_EQ(jacobian["storage"], "dense");
  EXPECT_EQ(jacobian["rows"], 2);
  EXPECT_EQ(jacobian["cols"], 2);
  // The dense values are nested, one inner list for each row. The outer size is asserted before
  // element 0 is read, because indexing a const JSON array past its end is undefined.
  ASSERT_EQ(jacobian["values"].size(), 2u);
  EXPECT_EQ(jacobian["values"][0].size(), 2u);
}

TEST(ToolJson, HelpListsTheLayout) {
  const Outcome outcome = run_tool({"--help"});
  ASSERT_EQ(outcome.status, 0);
  // Raw strings keep the quotes of the JSON layout readable. The fragments stop early, so the help
  // text may go on after them, but the quoted part must match to the character.
  for (const char* line : {R"("jacobian": {"storage": "sparse")",
                           R"(or {"storage": "dense")",
                           "leaves empty is null"}) {
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line;
  }
}

// Option lines name the argument only; the parser's type, range and set annotations stay out.
TEST(ToolHelp, OptionLinesShowTheArgumentNameOnly) {
  const Outcome outcome = run_tool({"--help"});
  ASSERT_EQ(outcome.status, 0);
  // The four blanks after each argument name do the work: if an annotation followed the name, as
  // in "--jobs N INT", the blanks would not be there and the search would fail.
  for (const char* line : {"  --jobs N    ",
                           "  --confidence LEVEL    ",
                           "  --show-port PORT    ",
                           "  --jacobian fd|auto    ",
                           "  --f-scale C    "}) {
    EXPECT_NE(outcome.out.find(line), std::string::npos) << line;
  }
  // These are searched for in the entire help text, not just in the option lines. A description
  // that happens to contain one of them, such as "Needs:", fails the test as well.
  for (const char* artefact : {"INT in", ":{", "Needs:", ":POSITIVE", ":FLOAT"}) {
    EXPECT_EQ(outcome.out.find(artefact), std::string::npos) << artefact;
  }
}

}  // namespace

namespace {

namespace fs = std::filesystem;
using support::Scratch;

TEST(ToolStatements, PlotsSavesTheFiguresOpenAtTheEnd) {
  Scratch scratch;
  // The test does not create this subdirectory, so the run succeeds only if the tool makes it.
  const fs::path plots = scratch.path() / "plots";
  const Outcome outcome = run_tool({"--plots", plots.string(), "--eval", "figure(1);"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  for (const char* file : {"figure-1.svg", "figure-1.png"}) {
    SCOPED_TRACE(file);
    // This overload of file_size throws when the file does not exist, so a missing figure fails
    // the test just as an empty one does.
    EXPECT_GT(fs::file_size(plots / file), 0u);
    EXPECT_NE(outcome.out.find("saved " + (plots / file).string() + "\n"), std::string::npos);
  }
}

TEST(ToolStatements, PlotsSaysWhenNoFigureWasOpen) {
  Scratch scratch;
  const fs::path script = scratch.file("quiet.m", "a = 1;\n");
  const Outcome outcome =
      run_tool({"--plots", (scratch.path() / "plots").string(), "--script", script.string()});
  // Having nothing to save is a notice, not a failure: the status stays 0 and the message goes to
  // standard error, leaving standard output to the script.
  EXPECT_EQ(outcome.status, 0);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "resmin: no figures were open to save (figure, or resmin with showstatus, opens "
            "them)\n");
}

TEST(ToolStatements, ScriptThatIsADirectoryIsAnError) {
  Scratch scratch;
  const Outcome outcome = run_tool({"--script", scratch.path().string()});
  // Status 1 is the one given to input that cannot be used; a command line that is itself
  // malformed gives 2.
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(
      outcome.err,
      "resmin: error: cannot read script '" + scratch.path().string() + "': it is a directory\n");
}

}  // namespace

namespace {

// The function is called directly, without starting the tool. A word counts when it starts with a
// minus where a value is due. Numbers such as -2e-3, known options such as -h or -oTolX=1e-3, the
// word after -o, and whatever follows "--" do not.
TEST(value_read_as_option, FindsValuesStartingWithMinusBeforeTheEndOfOptions) {
  using Args = std::vector<std::string>;
  const std::pair<Args, const char*> cases[] = {
      {{"x - 1", "-ones(5,1)"}, "-ones(5,1)"},
      {{"x - 1", "[1 1]", "-[1 2]"}, "-[1 2]"},
      {{"-o", "display=iter", "x - 1", "-Inf"}, "-Inf"},
      {{"x - 1", "-1", "-2e-3"}, ""},
      {{"-o", "display=iter", "-oTolX=1e-3", "-h"}, ""},
      {{"-o", "-strange", "x"}, ""},
      {{"--json", "--", "x - 1", "-ones(5,1)"}, ""},
  };
  for (const auto& [args, expected] : cases) {
    SCOPED_TRACE(args.back());
    // An empty optional is turned into an empty string, which is how the table writes "nothing
    // found".
    EXPECT_EQ(cli::value_read_as_option(args).value_or(""), expected);
  }
}

TEST(ToolChecks, NegativeStartWithoutEndOfOptionsSaysWhereItGoes) {
  // The same two words appear in both runs of this test. Here they lack the "--" and the tool must
  // refuse them with status 2 before it solves anything; behind "--" they are FUN and X0.
  const Outcome outcome = run_tool({"x - 1", "-ones(5,1)"});
  EXPECT_EQ(outcome.status, 2);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            "resmin: error: '-ones(5,1)' would be read as an option; a value starting with '-' "
            "goes after '--', as in resmin [options] -- FUN X0 [LB [UB]] (see resmin --help)\n");
  const Outcome after = run_tool({"--json", "-o", "display=off", "--", "x - 1", "-ones(5,1)"});
  EXPECT_EQ(after.status, 0) << after.err;
}

}  // namespace

namespace {

// A three-parameter decay fit on 200 points, within bounds.
const std::vector<std::string> kDecayFit = {
    "--extra",
    "linspace(0,10,200)'",
    "5*exp(-0.7*P1)+1+0.05*sin(37*P1) - (x(1)*exp(-x(2)*P1)+x(3))",
    "[10 3 2]",
    "[0 0 0]",
    "[10 5 5]"};

// Both lists are taken by value, so shared constants such as kDecayFit stay as they are. The
// options come first: with({"--plugin-defaults"}, kDecayFit) gives seven words, the flag and then
// the six of the fit.
std::vector<std::string> with(std::vector<std::string> options, std::vector<std::string> rest) {
  options.insert(options.end(), rest.begin(), rest.end());
  return options;
}

// A NIST fit as the tool runs it: --data, FUN and the first certified start.
std::vector<std::string> nist_fit(const std::string& name, int start = 1) {
  for (const support::NistProblem& p : support::load_nist()) {
    if (p.name != name) continue;
    std::string x0 = "[";
    // A start other than 1 selects the second set. std::to_string writes six decimals, so 0.25
    // becomes "0.250000 ", and the blank after each number separates the elements of the bracketed
    // vector.
    for (const double v : start == 1 ? p.start1 : p.start2) x0 += std::to_string(v) + " ";
    return {"--data", support::nist_dir() + "/" + name + ".txt", p.fun, x0 + "]"};
  }
  // This records a failure without leaving the calling test, which then goes on with an empty
  // argument list. The message names the problem, so the cause is visible next to the later
  // failures.
  ADD_FAILURE() << "no NIST problem " << name;
  return {};
}

// Lines holds fragments rather than whole lines: they are cut wherever the tool prints a computed
// number, so small numerical differences between platforms do not matter. Their order in the
// summary is not checked.
struct SummaryCase {
  const char* name;
  std::vector<std::string> args;
  std::vector<std::string> lines;  // text that must appear in the summary, each on its own
};

TEST(ToolSummary, SaysWhetherTheResultLooksLikeAMinimum) {
  const char* rosenbrock = support::test_problem("rosenbrock").expression.c_str();
  // This is the advice expected for two variables. The expected texts fit 2n for MaxPCGIter and
  // 10000(n+1) for MaxFunEvals: n = 2 gives 4 and 30000 here, and the Thurber fit with its seven
  // parameters gives 14 and 80000.
  const std::string plugin_remedy =
      "; try -o MaxPCGIter=4 -o TolPCG=1e-08 -o TolFun=1e-12 -o TolX=1e-12 -o MaxIter=10000 -o "
      "MaxFunEvals=30000 (the tool's own defaults)\n";
  // Some expectations follow from the arithmetic of the case. In the fit of 100000 variables, odd
  // components have residual x - 1.5 and are held at the upper bound 1, while even ones have x +
  // 0.5 and are held at 0, so all of them are on a bound and the list breaks off after x(10). With
  // one residual for three variables, 3 - 1 = 2 zeros are appended. The evaluation limit case
  // expects ten times the counts of the iteration limit case.
  const SummaryCase cases[] = {
      {"a fit the plug-in's defaults leave short",
       with({"--plugin-defaults"}, nist_fit("Thurber")),
       {"\nverdict: may NOT be a minimum: the sum of squares falls by ",
        " (relative) along the Gauss-Newton step at x, and first-order optimality only fell from ",
        "; try -o MaxPCGIter=14 -o TolPCG=1e-08 -o TolFun=1e-12 -o TolX=1e-12 -o MaxIter=10000 "
        "-o MaxFunEvals=80000 (the tool's own defaults)\n",
        "\nderivatives = finite differences\nactive bounds (multipliers): none\n"}},
      {"the same fit with the tool's defaults",
       nist_fit("Thurber"),
       {"\nverdict: looks like a minimum: the Gauss-Newton step at x predicts a relative "
        "decrease of ",
        " in the sum of squares, and first-order optimality fell from ",
        "\nderivatives = exact\ndefaults = the tool's (resmin --defaults lists them)\n"}},
      {"a fit the plug-in's defaults leave in a curved valley",
       with({"--plugin-defaults"}, nist_fit("MGH10")),
       {"\nverdict: may NOT be a minimum: the sum of squares falls by ",
        " (relative) at a damped Gauss-Newton step from x, and first-order optimality fell from "}},
      {"a local minimum the Gauss-Newton step misjudges",
       nist_fit("MGH17"),
       {"\nverdict: looks like a minimum: the Gauss-Newton step at x predicts a relative "
        "decrease of ",
        " in the sum of squares, but no point along it or along the damped steps lowers it, and "
        "first-order optimality fell from "}},
      {"a bounded fit the plug-in's defaults leave short",
       with({"--plugin-defaults"}, kDecayFit),
       {"\nverdict: may NOT be a minimum: the sum of squares falls by ",
        "; try -o MaxPCGIter=6 -o TolPCG=1e-08 -o TolFun=1e-12"}},
      {"a residual without exact derivatives",
       {"--extra", "(1:10)'", "x(1)*P1 - 5 + 0*floor(x(1))", "1"},
       {"\nderivatives = finite differences (exact derivatives are not available for 'floor'"}},
      {"converged to zero",
       {rosenbrock, "[-1.2 1]"},
       {"\nverdict: looks like a minimum: the Gauss-Newton step at x predicts a decrease of ",
        " in the sum of squares, below its rounding level, and first-order optimality fell from "
        "108 at the start to "}},
      {"iteration limit with the plug-in's defaults",
       {"--plugin-defaults", "-o", "MaxIter=3", rosenbrock, "[-1.2 1]"},
       {"\nverdict: may NOT be a minimum: the sum of squares falls by ", plugin_remedy}},
      {"iteration limit",
       {"-o", "MaxIter=3", rosenbrock, "[-1.2 1]"},
       {"\nverdict: may NOT be a minimum: ", "; try -o MaxIter=10000 -o MaxFunEvals=30000\n"}},
      {"evaluation limit",
       {"-o", "MaxFunEvals=5", rosenbrock, "[-1.2 1]"},
       {"\nverdict: may NOT be a minimum: ", "; try -o MaxIter=100000 -o MaxFunEvals=300000\n"}},
      {"line search",
       {"-o", "LargeScale=off", rosenbrock, "[-1.2 1]"},
       {"\nverdict: looks like a minimum: the Gauss-Newton step at x predicts a decrease of "}},
      {"upper bounds reached although no multiplier says so",
       {"--plugin-defaults", "x - 1", "[0.2 0.2 0.2]", "0", "0.5"},
       {"\nactive bounds (multipliers): none\n",
        "\nverdict: looks like a minimum: ",
        "\non a bound: x(1) at upper bound 0.5, x(2) at upper bound 0.5, x(3) at upper bound "
        "0.5\n"}},
      {"lower bounds reached",
       {"x + 1", "[0.5 0.5]", "0"},
       {"\non a bound: x(1) at lower bound 0, x(2) at lower bound 0\n"}},
      {"a hundred thousand variables on alternate bounds",
       {"-o",
        "JacobPattern=speye(100000)",
        "x - 2*mod((1:100000)',2) + 0.5",
        "0.5*ones(100000,1)",
        "0",
        "1"},
       {"\non a bound: x(1) at upper bound 1, x(2) at lower bound 0, x(3) at upper bound 1, ",
        ", x(10) at lower bound 0 ... (100000 in all)\n"}},
      {"bounds with fewer residuals than variables",
       {"sum(x) - 1", "[0.3 0.3 0.3]", "0", "1"},
       {"\nalgorithm = large-scale: trust-region reflective Newton\n",
        "\nzero residuals appended: FUN gives 1 residual for 3 variables, so 2 zeros were "
        "appended for the bounded large-scale method (the sum of squares is unchanged)\n"}},
      {"bounds with fewer residuals than variables, plug-in's defaults",
       {"--plugin-defaults", "sum(x) - 1", "[0.3 0.3 0.3]", "0", "1"},
       {"\nbounds NOT applied: with fewer residuals (1) than variables (3) the medium-scale "
        "method ran, and it ignores bounds\n"}},
  };
  for (const SummaryCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_tool(c.args);
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // Text the solver prints before the summary must not satisfy a search. The cut keeps the
    // newline, so a fragment that starts with one still matches. If the exit flag line is absent,
    // find gives npos and substr throws, which fails the test.
    const std::string summary = outcome.out.substr(outcome.out.find("\nexit flag"));
    for (const std::string& line : c.lines) {
      EXPECT_NE(summary.find(line), std::string::npos) << line << "\nin\n" << summary;
    }
  }
}

// The -o words of the first remedy on the verdict line: from "try " up to the end of the line
// or a parenthesis.
std::vector<std::string> first_remedy(const std::string& out) {
  const std::size_t line = out.find("\nverdict: ");
  // If the verdict line was not found, line is npos and this search finds nothing either, so both
  // results can be tested together afterwards.
  const std::size_t at = out.find("; try ", line);
  if (line == std::string::npos || at == std::string::npos) return {};
  // The 6 is the length of "; try ". From "; try -o MaxIter=10000 -o MaxFunEvals=30000\n" this
  // takes "-o MaxIter=10000 -o MaxFunEvals=30000", which the stream below splits at blanks into
  // four words ready for a command line.
  const std::string text = out.substr(at + 6, out.find_first_of("(\n", at) - at - 6);
  std::istringstream words(text);
  std::vector<std::string> remedy;
  for (std::string word; words >> word;) remedy.push_back(word);
  return remedy;
}

// Fits the plug-in's defaults leave short: the first remedy the verdict prints, pasted onto
// the same command line, lowers the sum of squares, and names no method the bounds refuse.
TEST(ToolSummary, TheFirstRemedyWorks) {
  const std::pair<const char*, std::vector<std::string>> cases[] = {
      {"Thurber", nist_fit("Thurber")},
      {"Kirby2", nist_fit("Kirby2")},
      {"MGH09", nist_fit("MGH09", 2)},
      {"bounded exponential", kDecayFit},
  };
  for (const auto& [name, fit] : cases) {
    SCOPED_TRACE(name);
    const std::vector<std::string> short_run = with({"--json", "--plugin-defaults"}, fit);
    const Outcome first = run_tool(short_run);
    ASSERT_EQ(first.status, 0) << first.err;
    const json before = json::parse(first.out);
    const std::string verdict = before["verdict"];
    // This is the premise of the test. If the plug-in's defaults come to solve one of these fits,
    // there is no remedy to try and another fit is needed in its place.
    ASSERT_TRUE(verdict.starts_with("may NOT be a minimum")) << verdict;
    // The JSON verdict lacks the label that the printed summary has, so the label and newlines are
    // put back to suit first_remedy.
    const std::vector<std::string> remedy = first_remedy("\nverdict: " + verdict + "\n");
    ASSERT_FALSE(remedy.empty()) << verdict;
    // The medium-scale method ignores bounds, so advice to switch to it would change a bounded
    // problem. The check covers the unbounded fits too.
    EXPECT_EQ(std::find(remedy.begin(), remedy.end(), "LargeScale=off"), remedy.end());
    // The plug-in's defaults stay on, so the printed options alone must bring about the
    // improvement. They go between that flag and the fit, as a user would add them.
    std::vector<std::string> again = {"--json", "--plugin-defaults"};
    again.insert(again.end(), remedy.begin(), remedy.end());
    again.insert(again.end(), fit.begin(), fit.end());
    const Outcome second = run_tool(again);
    ASSERT_EQ(second.status, 0) << second.err;
    // The comparison is strict: a remedy that ends at the same sum of squares counts as no help.
    EXPECT_LT(json::parse(second.out)["resnorm"].get<double>(), before["resnorm"].get<double>())
        << verdict;
  }
}

// The start value the verdict quotes is the first-order optimality of the run's first pass,
// as a run of no iteration reports it.
TEST(ToolSummary, VerdictQuotesTheStartOptimalityOfTheSameProblem) {
  const Outcome outcome = run_tool(kDecayFit);
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const json first_pass = json::parse(
      run_tool(with({"--json", "-o", "display=off", "-o", "MaxIter=0"}, kDecayFit)).out);
  char start[32];
  // The verdict is expected to show three significant digits, so 1234.5 would read 1.23e+03. A
  // double in this format needs far fewer than the 32 characters of the buffer.
  std::snprintf(start, sizeof start, "%.3g", first_pass["output"]["firstorderopt"].get<double>());
  EXPECT_NE(outcome.out.find(std::string("first-order optimality fell from ") + start +
                             " at the start to "),
            std::string::npos)
      << outcome.out;
}

TEST(on_bound, IsRelativeToTheBoundsSize) {
  struct Case {
    double x, b;
    bool on;
  };
  // The pairs lie just inside and just outside a tolerance of about 1e-6 times the size of the
  // bound. At 1000 that is 0.001, so a distance of 0.0009 counts and 0.0011 does not. At bound 0 a
  // purely relative tolerance would vanish, and the last two rows show that an absolute one of
  // about 1e-6 applies there.
  const Case cases[] = {
      {0.5, 0.5, true},
      {1000.0009, 1000, true},
      {1000.0011, 1000, false},
      {-1000.0009, -1000, true},
      {9e-7, 0, true},
      {1.1e-6, 0, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.x) + " and " + std::to_string(c.b));
    EXPECT_EQ(cli::on_bound(c.x, c.b), c.on);
  }
}

}  // namespace

namespace {

// A large-scale run without a progress window: the first Ctrl-C stops it at the end of its
// iteration, a second one ends it at its next evaluation with the best iterate it reached. The
// run is cut to 30 iterations so that a missed signal fails the test instead of hanging it; the
// signal goes as soon as the table's row of iteration 3 appears. The runs that take two presses
// pause in every evaluation, so that an iteration lasts long enough for the second to land in
// it.
const std::vector<std::string> kLongRun = {"--plugin-defaults",
                                           "-o",
                                           "display=iter",
                                           "-o",
                                           "TolFun=0",
                                           "-o",
                                           "TolX=0",
                                           "-o",
                                           "MaxIter=30",
                                           "x - 1 + 0.01*sum(x.^2)",
                                           "zeros(500,1)"};
// This has to agree with the zeros(500,1) in kLongRun, since the JSON test checks vector lengths
// and the evaluation count against it.
constexpr std::size_t kLongRunSize = 500;

// The long run with a pause in every evaluation.
std::vector<std::string> slowed(std::vector<std::string> args) {
  // FUN is the last word but one, which holds as long as X0 ends the list and no bounds follow.
  // The pause adds no residual. With one evaluation per variable for the differences, a pass lasts
  // at least 500 * 0.0005 = 0.25 seconds.
  args[args.size() - 2] = "[x - 1 + 0.01*sum(x.^2); pause(0.0005)]";
  return args;
}
// The newline and the blanks tie the 3 to the iteration column, so a 3 elsewhere in the output
// does not set off the signal early.
constexpr const char* kThirdRow = "\n     3 ";

// The residual of the long run at x.
std::vector<double> long_run_residual(const std::vector<double>& x) {
  // The sum over all components is needed first because it enters every residual. For 500 ones it
  // is 500, and each residual is 1 - 1 + 0.01 * 500 = 5.
  double squares = 0;
  for (const double v : x) squares += v * v;
  std::vector<double> r;
  for (const double v : x) r.push_back(v - 1 + 0.01 * squares);
  return r;
}

double number_after(const std::string& text, const std::string& label) {
  const std::size_t at = text.find(label);
  // A missing label gives NaN, which fails every comparison made with it, so the callers need no
  // check of their own.
  return at == std::string::npos ? std::nan("") : std::stod(text.substr(at + label.size()));
}

// f(x) of the last row of the iteration table in `text` (rows start with the iteration).
double last_row_sum_of_squares(const std::string& text) {
  std::istringstream lines(text);
  double last = std::nan("");
  for (std::string line; std::getline(lines, line);) {
    std::istringstream row(line);
    double iteration = 0, evaluations = 0, f = 0;
    // Five blanks are the margin of a one-digit iteration number, as in kThirdRow. Headings and
    // messages drop out because they lack the margin or do not start with three numbers, of which
    // the third is f(x). Without a matching line the result stays NaN.
    if (line.starts_with("     ") && row >> iteration >> evaluations >> f) last = f;
  }
  return last;
}

TEST(ToolInterrupt, CtrlCStopsALargeScaleRunAtTheEndOfItsIteration) {
  const support::Interrupted run = support::run_tool_interrupted(kLongRun, kThirdRow);
  ASSERT_TRUE(run.signalled) << run.outcome.out;
  const Outcome& outcome = run.outcome;
  // One press is a request the solver honours, so the run ends normally with 0. The tests with two
  // presses expect 130.
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  EXPECT_NE(outcome.out.find("\nexit flag -1: stopped at the user's request (Ctrl-C)\n"),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.err.find("resmin: stopping at the end of this iteration"), std::string::npos)
      << outcome.err;
  // It ended at the point of the table's last row, long before its limit.
  const std::string table = outcome.out.substr(0, outcome.out.find("\nexit flag"));
  // Both values are read back from printed text, so they are compared to a relative 1e-5 rather
  // than to full precision.
  EXPECT_NEAR(number_after(outcome.out, "\nsum of squares = "),
              last_row_sum_of_squares(table),
              1e-5 * last_row_sum_of_squares(table));
  EXPECT_EQ(table.find("\n    29 "), std::string::npos) << table;
}

TEST(ToolInterrupt, ASecondCtrlCKeepsTheBestIterateInTheSummary) {
  // The trailing numbers choose the stream watched for the row, 1 for standard output, and how
  // many presses to send.
  const support::Interrupted run = support::run_tool_interrupted(slowed(kLongRun), kThirdRow, 1, 2);
  ASSERT_TRUE(run.signalled) << run.outcome.out;
  const Outcome& outcome = run.outcome;
  // 130 is the shell convention for a program ended by Ctrl-C: 128 plus the number 2 of SIGINT.
  EXPECT_EQ(outcome.status, 130) << outcome.out;
  EXPECT_NE(outcome.out.find("\nexit flag -1: interrupted (Ctrl-C); x is the best iterate of the "),
            std::string::npos)
      << outcome.out;
  EXPECT_NE(outcome.out.find("\nverdict: unknown: the run was interrupted before a convergence "
                             "test was met\n"),
            std::string::npos);
  EXPECT_TRUE(outcome.err.ends_with("resmin: interrupted\n")) << outcome.err;
  const std::string table = outcome.out.substr(0, outcome.out.find("\nexit flag"));
  // One-sided, because the second press may land after a better point than the last printed row
  // was found. The factor allows for the rounding of the table.
  EXPECT_LE(number_after(outcome.out, "\nsum of squares = "),
            last_row_sum_of_squares(table) * (1 + 1e-5));
}

TEST(ToolInterrupt, ASecondCtrlCKeepsTheBestIterateInTheJson) {
  std::vector<std::string> args = {"--json"};
  const std::vector<std::string> long_run = slowed(kLongRun);
  args.insert(args.end(), long_run.begin(), long_run.end());
  // With --json the iteration table goes to standard error.
  const support::Interrupted run = support::run_tool_interrupted(args, kThirdRow, 2, 2);
  ASSERT_TRUE(run.signalled) << run.outcome.err;
  EXPECT_EQ(run.outcome.status, 130) << run.outcome.err;
  ASSERT_FALSE(run.outcome.out.empty()) << run.outcome.err.substr(run.outcome.err.size() / 2);
  const json tool = json::parse(run.outcome.out);
  EXPECT_EQ(tool["interrupted"], true);
  EXPECT_EQ(tool["exitflag"], -1);
  const std::vector<double> x = tool["x"].get<std::vector<double>>();
  // The sizes are asserted because the loop below indexes both vectors up to kLongRunSize.
  ASSERT_EQ(x.size(), kLongRunSize);
  // The point's own residual and sum of squares, and no worse than the table's last row.
  const std::vector<double> expected = long_run_residual(x);
  const std::vector<double> residual = tool["residual"].get<std::vector<double>>();
  ASSERT_EQ(residual.size(), kLongRunSize);
  double sum = 0;
  for (std::size_t i = 0; i < kLongRunSize; ++i) {
    // The tolerance is tight enough to show that x and the residual belong to the same point. Had
    // the tool kept a residual from a difference step, a shift of 1e-8 in one variable would
    // already exceed 1e-12.
    EXPECT_NEAR(residual[i], expected[i], 1e-12) << "component " << i + 1;
    sum += expected[i] * expected[i];
  }
  const double resnorm = tool["resnorm"].get<double>();
  EXPECT_NEAR(resnorm, sum, 1e-10 * sum);
  EXPECT_LE(resnorm, last_row_sum_of_squares(run.outcome.err) * (1 + 1e-5));
  // One pass of finite differences takes an evaluation for each of the 500 variables, so a larger
  // count shows that the work done before the interruption was reported.
  EXPECT_GT(tool["output"]["funcCount"].get<double>(), kLongRunSize);
  EXPECT_EQ(tool["lambda"], json::parse(R"({"lower": null, "upper": null})"));
  // An interrupted run has neither a Jacobian nor multipliers to offer, and writes null for them
  // while x, residual and resnorm hold real values.
  EXPECT_EQ(tool["jacobian"], nullptr);
}

}  // namespace
