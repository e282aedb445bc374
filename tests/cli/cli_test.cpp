// The resmin tool as a user meets it: the binary (path in RESMIN_BIN) run with arguments,
// its exit status, standard output and standard error. Successful runs are compared with the
// C++ API on the same problems; bad input must give one clear error line and no output.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "resmin/resmin.hpp"
#include "support/nist.hpp"
#include "support/registry.hpp"
#include "support/tool.hpp"

namespace {

namespace fs = std::filesystem;
// Parsed keeping the order of the keys.
using json = nlohmann::ordered_json;

// Agreement of the tool with the C++ API (the same road, so agreement to rounding).
constexpr double kAgreement = 1e-10;
// Digits the bundled NIST example must get right.
constexpr double kNistDigits = 6;

using support::Outcome;
using support::run_tool;
using support::Scratch;

// Adds --json in front and returns the parsed result. The status is checked with EXPECT because
// gtest's fatal assertions cannot be used in a function that returns a value. If the output is not
// valid JSON, the parse throws and the calling test fails.
json run_json(std::vector<std::string> args) {
  args.insert(args.begin(), "--json");
  const Outcome outcome = run_tool(args);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  return json::parse(outcome.out);
}

// A list of numbers; null (a value the method left empty) as no numbers.
std::vector<double> numbers(const json& list) {
  // Null becomes an empty vector so that it compares equal in size to an empty resmin::Vector,
  // which is how the API side shows a value the method did not fill.
  return list.is_null() ? std::vector<double>{} : list.get<std::vector<double>>();
}

void expect_near_all(const std::vector<double>& a, const resmin::Vector& b) {
  // A fatal assertion in a helper leaves just the helper. That is enough to keep the loop from
  // indexing beyond the shorter vector, and the caller continues with its other checks.
  ASSERT_EQ(a.size(), static_cast<std::size_t>(b.size()));
  for (std::size_t i = 0; i < a.size(); ++i) {
    // The factor 1 + |b| makes the tolerance absolute near zero and relative for large values:
    // 1e-10 at b = 0 and about 1e-7 at b = 1000.
    EXPECT_NEAR(a[i], b(i), kAgreement * (1 + std::abs(b(i)))) << "component " << i + 1;
  }
}

// The tool's JSON results against the C++ API's results of the same problem.
void expect_same_results(const json& tool, const resmin::Result& api) {
  expect_near_all(numbers(tool["x"]), api.x);
  // The API's resnorm is dereferenced without a test, as are the iteration and evaluation counts
  // below, so this helper is for problems that were actually solved, not for inconsistent bounds.
  EXPECT_NEAR(tool["resnorm"].get<double>(), *api.resnorm, kAgreement * (1 + *api.resnorm));
  expect_near_all(numbers(tool["residual"]), api.residual);
  EXPECT_EQ(tool["exitflag"].get<int>(), api.exitflag);
  // The counts are compared exactly. Equal solutions with different counts would mean that the
  // tool passed other options or another function to the solver than the API call did.
  EXPECT_EQ(tool["output"]["iterations"].get<double>(), *api.output.iterations);
  EXPECT_EQ(tool["output"]["funcCount"].get<double>(), *api.output.funcCount);
  EXPECT_EQ(tool["output"]["algorithm"].get<std::string>(), api.output.algorithm);
  expect_near_all(numbers(tool["lambda"]["lower"]), api.lambda_lower);
  expect_near_all(numbers(tool["lambda"]["upper"]), api.lambda_upper);
}

// These three objects are initialised in the order written, before main runs: the residual and the
// expression text are borrowed from the problem, so the reference to it must come first. They give
// the same function as a C++ callable for the API and as text for the tool.
const support::TestProblem& kRosenbrockProblem = support::test_problem("rosenbrock");
const auto& rosenbrock = kRosenbrockProblem.residual;
const char* const kRosenbrock = kRosenbrockProblem.expression.c_str();

// Each input is held twice, as text for the command line and as a value for the API, and the two
// must say the same thing. An empty vector corresponds to "[]", and each -o pair in options has
// its entry in api_options.
struct BoundsCase {
  const char* name;
  const char* lb;
  const char* ub;
  resmin::Vector lb_value, ub_value;
  std::vector<std::string> options;
  resmin::Options api_options;
};

TEST(ResminTool, AgreesWithTheCppApi) {
  const resmin::Vector x0{{-1.2, 1}};
  const BoundsCase cases[] = {
      {"unbounded", "[]", "[]", {}, {}, {}, {}},
      {"bounded", "[-2 -2]", "[0.5 2]", resmin::Vector{{-2, -2}}, resmin::Vector{{0.5, 2}}, {}, {}},
      {"iteration limit", "[]", "[]", {}, {}, {"-o", "MaxIter=3"}, {{"MaxIter", 3}}},
      {"line search",
       "[]",
       "[]",
       {},
       {},
       {"-o", "LargeScale=off", "-o", "MaxIter=50"},
       {{"LargeScale", "off"}, {"MaxIter", 50}}},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The C++ API runs with the plug-in's defaults.
    std::vector<std::string> args = {"--plugin-defaults"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // LB and UB are passed even when they are "[]", so the unbounded cases also check that an
    // empty bound means no bound.
    args.insert(args.end(), {kRosenbrock, "[-1.2 1]", c.lb, c.ub});
    expect_same_results(run_json(args),
                        resmin::solve(rosenbrock, x0, c.lb_value, c.ub_value, c.api_options));
  }
}

TEST(ResminTool, DataFitAgreesWithTheCppApi) {
  Scratch scratch;
  // The table mixes a comment line, comma, blank and tab as separators, so reading it correctly is
  // part of the test. The first column arrives in the expression as P1, the second as P2.
  const fs::path table = scratch.file("table.txt", "# y, t\n1.0, 0\n2.7 1\n7.4\t2\n20.1 3\n");
  const std::vector<double> y = {1.0, 2.7, 7.4, 20.1}, t = {0, 1, 2, 3};
  const auto residual = [&](const resmin::Vector& x) {
    resmin::Vector r(4);
    // The same model as the tool's expression, with C++ indices from 0: x(0) here is x(1) there, y
    // is P1 and t is P2. The data are close to exp(t), since exp(3) is about 20.09, so the fit
    // lies near (1, 1), well inside the bounds.
    for (int i = 0; i < 4; ++i) r(i) = y[i] - x(0) * std::exp(x(1) * t[i]);
    return r;
  };
  const json tool = run_json({"--plugin-defaults",
                              "--data",
                              table.string(),
                              "P1 - x(1)*exp(x(2)*P2)",
                              "[1 0.5]",
                              "[0 0]",
                              "[5 5]"});
  expect_same_results(
      tool,
      resmin::solve(
          residual, resmin::Vector{{1, 0.5}}, resmin::Vector{{0, 0}}, resmin::Vector{{5, 5}}));
}

TEST(ResminTool, JsonHoldsTheSevenOutputs) {
  // FUN is the bare name f, which has a meaning only through --define. The sparse JacobPattern is
  // what makes the tool report a sparse Jacobian instead of a dense one.
  const Outcome outcome = run_tool({"--json",
                                    "-o",
                                    "display=iter",
                                    "--define",
                                    "f=@(x) [10*(x(2)-x(1)^2); 1-x(1)]",
                                    "-o",
                                    "JacobPattern=sparse([1 1; 1 0])",
                                    "f",
                                    "[-1.2; 1]"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The iteration table goes to stderr, so stdout is one JSON object.
  EXPECT_NE(outcome.err.find(" Iteration  Func-count"), std::string::npos);
  const json tool = json::parse(outcome.out);
  std::vector<std::string> keys;
  // The ordered JSON type keeps the keys as the tool wrote them; the library's default type would
  // sort them, and the comparison below could not see their order.
  for (const auto& [key, value] : tool.items()) keys.push_back(key);
  // The list is complete: the seven outputs of the solver, then four entries the tool adds. A new
  // key in the result of a normal run has to be added here, in its place.
  EXPECT_EQ(keys,
            (std::vector<std::string>{"x",
                                      "resnorm",
                                      "residual",
                                      "exitflag",
                                      "output",
                                      "lambda",
                                      "jacobian",
                                      "options",
                                      "derivatives",
                                      "verdict",
                                      "statistics"}));
  const json& jacobian = tool["jacobian"];
  EXPECT_EQ(jacobian["storage"], "sparse");
  EXPECT_EQ(jacobian["rows"], 2);
  EXPECT_EQ(jacobian["cols"], 2);
  // The pattern's three nonzeros, in column order, with 1-based indices.
  EXPECT_EQ(jacobian["i"], json::parse("[1, 2, 1]"));
  // The pattern [1 1; 1 0] has its nonzeros at (1,1), (2,1) and (1,2) when read column by column,
  // which gives rows 1, 2, 1 and columns 1, 1, 2. The second residual, 1 - x(1), does not depend
  // on x(2), hence the gap.
  EXPECT_EQ(jacobian["j"], json::parse("[1, 1, 2]"));
  EXPECT_EQ(jacobian["v"].size(), 3u);
}

TEST(ResminTool, InconsistentBoundsGiveNullOutputs) {
  // The lower bounds of 1 exceed the upper bounds of 0, so there is nothing to solve. The tool
  // still ends with status 0, as run_json expects: the problem shows in the exit flag -1, and x is
  // the start point.
  json tool = run_json({"x - 1", "[0 0]", "[1 1]", "[0 0]"});
  EXPECT_EQ(tool["options"]["TolFun"], 1e-12);
  // The options are dropped after one sample value has been checked, so that the exact text below
  // does not depend on the full option list.
  tool.erase("options");
  // The parsed result is written out again, so blanks and line breaks in the tool's output do not
  // count, while the keys, their order and the nulls do.
  EXPECT_EQ(
      tool.dump(),
      R"({"x":[0,0],"resnorm":null,"residual":null,"exitflag":-1,"output":null,)"
      R"("lambda":{"lower":null,"upper":null},"jacobian":null,)"
      R"("derivatives":"exact","verdict":null,"statistics":{"dof":0,"sigma2":null,"stderr":null,"relative":null,)"
      R"("covariance":null,"correlation":null,"rank":0,"free":[1,2],"confidence":null,)"
      R"("note":"no statistics: the result has no Jacobian"}})");
}

TEST(ResminTool, BundledNistExampleMatchesTheCertifiedValues) {
  const json tool = run_json({"--example", "nist-bounded"});
  for (const support::NistProblem& p : support::load_nist()) {
    if (p.name != "Misra1a") continue;
    EXPECT_GE(support::min_lre(numbers(tool["x"]), p.certified), kNistDigits);
    // Returning from inside the loop means that its end is reached just when the problem was not
    // found, and the failure there keeps missing data from passing as success.
    return;
  }
  FAIL() << "Misra1a is missing from the NIST data";
}

TEST(ResminTool, EveryBundledExampleConverges) {
  const Outcome list = run_tool({"--list-examples"});
  ASSERT_EQ(list.status, 0);
  std::istringstream lines(list.out);
  int count = 0;
  for (std::string line; std::getline(lines, line);) {
    // Names of examples start in the first column of the listing; indented and empty lines are not
    // names and are skipped.
    if (line.empty() || line[0] == ' ') continue;
    SCOPED_TRACE(line);
    EXPECT_EQ(run_json({"--example", line})["exitflag"], 1);
    ++count;
  }
  // The count guards the loop: if the layout of the listing changed so that each line was skipped,
  // no example would run and the test would otherwise pass. A new example changes this number and
  // also the message for an unknown example in the bad input table.
  EXPECT_EQ(count, 4);
}

// The tool's defaults or the plug-in's, for a problem of the command line and for an example.
TEST(ResminTool, PluginDefaultsAreThePluginsRecord) {
  // This local list hides the residual function of the same name declared above; here the problem
  // is needed as command-line words.
  const std::vector<std::string> rosenbrock = {kRosenbrock, "[-1.2 1]"};
  const std::vector<std::string> example = {"--example", "rosenbrock"};
  for (const auto& problem : {rosenbrock, example}) {
    SCOPED_TRACE(problem.front());
    const json tool = run_json(problem);
    std::vector<std::string> args = {"--plugin-defaults"};
    args.insert(args.end(), problem.begin(), problem.end());
    const json plugin = run_json(args);
    // The two sets of values must differ in the expected places, which shows that the flag
    // replaces the whole set: tolerance, limits and the choice of derivatives. MaxPCGIter is 4 for
    // these two variables with the tool's defaults and 1 with the plug-in's.
    EXPECT_EQ(tool["options"]["TolFun"], 1e-12);
    EXPECT_EQ(tool["options"]["MaxPCGIter"], 4);
    EXPECT_EQ(tool["derivatives"], "exact");
    EXPECT_EQ(plugin["options"]["TolFun"], 1e-6);
    EXPECT_EQ(plugin["options"]["MaxPCGIter"], 1);
    EXPECT_EQ(plugin["options"]["MaxFunEvals"], 200);
    EXPECT_EQ(plugin["derivatives"], "finite differences");
  }
}

TEST(ResminTool, DefaultsMatchTheCppApi) {
  const Outcome outcome = run_tool({"--defaults", "--json"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  const json both = json::parse(outcome.out);
  // The plug-in's record, and what each takes for derivatives beside it.
  json record = both["plugin"];
  EXPECT_EQ(record["derivatives"], "finite differences");
  // The derivatives entry is the tool's addition and has no counterpart in the C++ options, so it
  // must go before the sizes are compared.
  record.erase("derivatives");
  const resmin::Options defaults = resmin::defaults();
  EXPECT_EQ(record.size(), defaults.size());
  // The tool's record still holds its derivatives entry while the plug-in's has lost it, hence the
  // 1. Otherwise both must have the same number of options.
  EXPECT_EQ(both["tool"].size(), record.size() + 1);
  for (const auto& [key, value] : defaults) {
    SCOPED_TRACE(key);
    ASSERT_TRUE(record.contains(key));
    // An option value is text, a number or neither. In the last case the JSON must hold null, so
    // an option without a default is still listed rather than left out.
    if (const auto* text = std::get_if<std::string>(&value.value())) {
      EXPECT_EQ(record[key], *text);
    } else if (const auto* number = std::get_if<double>(&value.value())) {
      EXPECT_EQ(record[key].get<double>(), *number);
    } else {
      EXPECT_EQ(record[key], nullptr);
    }
  }
}

TEST(ResminTool, EvalCallsResminByName) {
  // Display is off and every statement suppresses its echo, so standard output holds just the
  // fprintf line. The doubled backslash leaves \n for the script's own fprintf. FUN is placed
  // between single quotes, so the expression must not contain any.
  const Outcome outcome = run_tool(
      {"--eval",
       std::string("[x, resnorm, r, flag, out, lam, J] = resmin('") + kRosenbrock +
           "', [-1.2 1], [], [], struct('display', 'off')); "
           "fprintf('%d|%s|%d %d|%d %d\\n', flag, out.algorithm, size(J), size(lam.lower))"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  // The fields are the exit flag, the algorithm, the 2-by-2 Jacobian and the 2-by-1 lower
  // multipliers. The multipliers have their full length although both bounds were empty.
  EXPECT_EQ(outcome.out, "1|large-scale: trust-region reflective Newton|2 2|2 1\n");
}

TEST(ResminTool, EvalReportsArgumentCountsAsTheHostDoes) {
  // Eight outputs are requested where resmin declares seven. The whole message is compared,
  // including the line and column, because scripts are meant to see the host's wording.
  const Outcome outcome = run_tool({"--eval", "[a, b, c, d, e, f, g, h] = resmin('x', 1)"});
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err,
            "resmin: error: Run-time Error: File: resmin Line: 1 Column: 0 The function \"resmin\" "
            "was called with more than the declared number of outputs (7)\n");
}

TEST(ResminTool, SummaryFollowsTheSolverOutput) {
  const Outcome outcome = run_tool({"--example", "rosenbrock-bounded"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // Starting at the exit flag line shows that the searched lines belong to the summary and not to
  // the text the solver prints while it runs.
  const std::string summary = outcome.out.substr(outcome.out.find("\nexit flag"));
  for (const char* line : {"\nexit flag 1: a convergence test was met\n",
                           "\nalgorithm = large-scale: trust-region reflective Newton\n",
                           "\nactive bounds (multipliers): x(1) upper "}) {
    EXPECT_NE(summary.find(line), std::string::npos) << line;
  }
}

TEST(ResminTool, PlotsSavesTheOpenFigures) {
  Scratch scratch;
  // showstatus=iter opens two windows, and each is saved in two formats, which makes the four
  // files. Their names are words here, unlike the figure-1 of a plain numbered figure.
  const Outcome outcome = run_tool({"--example",
                                    "rosenbrock-bounded",
                                    "-o",
                                    "showstatus=iter",
                                    "--plots",
                                    scratch.path().string()});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  for (const char* file : {"progress-information.svg",
                           "progress-information.png",
                           "algorithm-performance-statistics.svg",
                           "algorithm-performance-statistics.png"}) {
    SCOPED_TRACE(file);
    EXPECT_GT(fs::file_size(scratch.path() / file), 0u);
  }
}

// The width and height a PNG file's header gives.
std::pair<unsigned, unsigned> png_size(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  // The array starts as zeros, so a missing or short file yields a size of 0 by 0 and fails the
  // comparison instead of giving random numbers.
  unsigned char header[24] = {};
  in.read(reinterpret_cast<char*>(header), sizeof header);
  const auto word = [&](int at) {
    // PNG stores its integers with the highest byte first. The bytes are widened to unsigned
    // before the shift so that a high first byte cannot overflow a signed int. A width of 950 is
    // stored as 0, 0, 3, 182, since 3 * 256 + 182 = 950.
    return unsigned(header[at]) << 24 | unsigned(header[at + 1]) << 16 |
           unsigned(header[at + 2]) << 8 | unsigned(header[at + 3]);
  };
  // A PNG starts with 8 signature bytes, followed by the length and type of the first chunk, 4
  // bytes each. Width and height are therefore at offsets 16 and 20, and 24 bytes are enough to
  // read.
  return {word(16), word(20)};
}

// The tool's own display level ("final") with the bounds status: the large progress window,
// whose tracking plots are drawn above the report box and the button.
TEST(ResminTool, BoundedProgressWindowHasTheLargeLayout) {
  Scratch scratch;
  const Outcome outcome = run_tool({"-o",
                                    "showstatus=iterplusbounds",
                                    "--plots",
                                    scratch.path().string(),
                                    kRosenbrock,
                                    "[-1.2; 1]",
                                    "[-2; -2]",
                                    "[0.5; 2]"});
  ASSERT_EQ(outcome.status, 0) << outcome.err;
  // The expected pair is built from unsigned literals to match the return type of png_size.
  EXPECT_EQ(png_size(scratch.path() / "progress-information.png"), std::make_pair(950u, 520u));
}

// The status tells two kinds of failure apart. With 2 the command line itself is wrong, and those
// messages end by pointing to --help. With 1 the words were accepted but an expression, a file or
// the solver failed, and the message has no such ending.
struct BadInput {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string message;  // stderr after "resmin: error: "
};

TEST(ResminTool, BadInputGivesOneErrorLineAndNoOutput) {
  Scratch scratch;
  const std::string ragged = scratch.file("ragged.txt", "# y x\n1 2\n3\n").string();
  const std::string words = scratch.file("words.txt", "1, 2\n3, abc\n").string();
  // The path is built but no file is written there, so the system's own reason must appear in the
  // message.
  const std::string missing = (scratch.path() / "missing.txt").string();
  const std::string not_finite = scratch.file("nan.txt", "1 2\n3 4\n5 NaN\n").string();
  // Two cases need tracing. (-6*x:1)' has 14 values at x = 2, from -12 to 1, and 8 at a trial
  // point near 1, from -6 to 1. x(1):1 has one value at x(1) = 1 and none once a difference step
  // raises x(1) slightly above 1. The pattern cases show that, unlike a bound, a single number is
  // not spread over the whole pattern.
  const BadInput cases[] = {
      {"malformed FUN", {"[1 2", "1"}, 1, "Parse error at column 4 of '[1 2': missing ']'"},
      {"unknown name in FUN", {"x - y", "1"}, 1, "Unknown variable 'y' in expression 'x - y'"},
      {"malformed X0",
       {"x - 1", "[1 2"},
       1,
       "X0 '[1 2': Parse error at column 4 of '[1 2': missing ']'"},
      {"X0 not numeric", {"x - 1", "'abc'"}, 1, "X0 ''abc'' must be numeric, not a char value"},
      {"empty X0",
       {"x - 1", "[]"},
       1,
       "X0 '[]' is empty; the start point needs at least one value"},
      {"missing data file",
       {"--data", missing, "x - P1", "1"},
       1,
       "cannot read data file '" + missing + "': No such file or directory"},
      {"ragged table",
       {"--data", ragged, "x - P1", "1"},
       1,
       "data file '" + ragged + "', line 3: 1 fields where the first row has 2"},
      {"non-numeric table",
       {"--data", words, "x - P1", "1"},
       1,
       "data file '" + words + "', line 2, column 4: 'abc' is not a number"},
      {"option without value",
       {"-o", "display", "x - 1", "1"},
       2,
       "option 'display' is not of the form NAME=VALUE (see resmin --help)"},
      {"option key not a name",
       {"-o", "=3", "x - 1", "1"},
       2,
       "option '=3': '' is not a name (a letter, then letters, digits or '_') (see resmin --help)"},
      {"definition not a function",
       {"--define", "f=3", "f", "1"},
       1,
       "definition of f '3' is not a function; write it as @(x, ...) expression"},
      {"no X0",
       {"x - 1"},
       2,
       "FUN and X0 are required (or --example, --eval, --script) (see resmin --help)"},
      {"unknown flag",
       {"--bogus", "x - 1", "1"},
       2,
       "The following argument was not expected: --bogus (see resmin --help)"},
      {"unknown example",
       {"--example", "nope"},
       2,
       "no example 'nope'; the examples are nist-bounded, rosenbrock, rosenbrock-bounded, "
       "sparse-bounded (see resmin --help)"},
      {"error raised by the solver",
       {"x - 1", "[1 2]", "[]", "[]", "-o", "Jacobian=on"},
       1,
       "Function 'x - 1' returned 1 output; 2 were requested"},
      {"pattern of one element",
       {"--jacobian", "fd", "-o", "JacobPattern=1", "x-1", "[0 0]"},
       1,
       "JacobPattern must be 2-by-2 (a row for each residual, a column for each variable), not "
       "1-by-1"},
      {"pattern of one row",
       {"--jacobian", "fd", "-o", "JacobPattern=ones(1,2)", "x-1", "[0 0]"},
       1,
       "JacobPattern must be 2-by-2 (a row for each residual, a column for each variable), not "
       "1-by-2"},
      {"pattern smaller than the bounded problem",
       {"--jacobian",
        "fd",
        "-o",
        "JacobPattern=speye(2)",
        "--",
        "sin(x)-0.5",
        "zeros(5,1)",
        "-ones(5,1)",
        "ones(5,1)"},
       1,
       "JacobPattern must be 5-by-5 (a row for each residual, a column for each variable), not "
       "2-by-2"},
      {"residual that shrinks at a trial point",
       {"(-6*x:1)'", "2"},
       1,
       "the residual function returned 8 values at this point and 14 at the start point"},
      {"residual that empties in the differences",
       {"-o", "LargeScale=off", "x(1):1", "[1 2]"},
       1,
       "the residual function returned no values (a 1-by-0 double) at this point"},
      {"text as residual",
       {"'abc'", "[0 0]"},
       1,
       "the residual function must return numbers; at the start point it returned a 1-by-3 char"},
      {"NaN lower bound",
       {"x", "1", "NaN"},
       1,
       "NaN detected in lower bound: bounds must be numbers or infinite."},
      {"LargeScale a number",
       {"-o", "LargeScale=0", "x - 1", "[0 0]"},
       2,
       "option 'LargeScale=0': the value must be one of on, off (see resmin --help)"},
      {"LargeScale false",
       {"-o", "LargeScale=false", "x - 1", "[0 0]"},
       2,
       "option 'LargeScale=false': the value must be one of on, off (see resmin --help)"},
      {"display misspelt",
       {"-o", "display=iterr", "x - 1", "[0 0]"},
       2,
       "option 'display=iterr': the value must be one of off, none, final, iter, testing "
       "(see resmin --help)"},
      {"showstatus a number",
       {"-o", "showstatus=2", "x - 1", "[0 0]"},
       2,
       "option 'showstatus=2': the value must be one of off, none, final, iter, iterplusbounds "
       "(see resmin --help)"},
      {"LineSearchType misspelt",
       {"-o", "LineSearchType=cubic", "x - 1", "[0 0]"},
       2,
       "option 'LineSearchType=cubic': the value must be one of quadcubic, cubicpoly "
       "(see resmin --help)"},
      {"short lower bound",
       {"x - 1", "[0.2 0.2 0.2]", "[0 0]", "[]"},
       1,
       "LB '[0 0]' has 2 values but X0 has 3; give one value per variable, a single value for "
       "all, or [] for none"},
      {"NaN in the data",
       {"--data", not_finite, "P1 - x*P2", "0"},
       1,
       "resmin cannot continue: user function is returning Inf or NaN values. The data file '" +
           not_finite + "' holds NaN in row 3, column 2 (P2)."},
      {"long upper bound",
       {"x - 1", "[0.2 0.2]", "[]", "[1 1 1]"},
       1,
       "UB '[1 1 1]' has 3 values but X0 has 2; give one value per variable, a single value for "
       "all, or [] for none"},
  };
  for (const BadInput& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag goes in front because one case contains "--", after which words are no longer
    // options. It also makes the check of the output stricter: a failure must not leave partial
    // JSON.
    std::vector<std::string> args = {"--json"};
    args.insert(args.end(), c.args.begin(), c.args.end());
    const Outcome outcome = run_tool(args);
    EXPECT_EQ(outcome.status, c.status);
    EXPECT_EQ(outcome.out, "");
    // Comparing the whole of standard error shows that there is exactly one line, with no extra
    // warning or usage text around it.
    EXPECT_EQ(outcome.err, "resmin: error: " + c.message + "\n");
  }
}

}  // namespace

namespace {

// Ctrl-C during a run: the first one asks the medium-scale method to stop after the current
// pass (the run then ends normally, status 0, with the stop in its summary). The signal is
// sent as soon as the first iteration row appears, so the test waits on the run's own output,
// not on a clock; a run of 1200 variables takes several passes of a fraction of a second each.
TEST(ResminTool, CtrlCStopsTheRunAfterItsPass) {
  // The first row of the iteration table: the pass number 1 in its column.
  const support::Interrupted run = support::run_tool_interrupted({"-o",
                                                                  "LargeScale=off",
                                                                  "-o",
                                                                  "display=iter",
                                                                  "-o",
                                                                  "TolFun=0",
                                                                  "-o",
                                                                  "TolX=0",
                                                                  "x - 1 + 0.01*sum(x.^2)",
                                                                  "zeros(1200,1)"},
                                                                 "\n     1 ");
  const std::string& out = run.outcome.out;
  // Without a signal the checks below would describe an ordinary run, so the test ends here if the
  // trigger row did not appear.
  ASSERT_TRUE(run.signalled) << out;
  EXPECT_EQ(run.outcome.status, 0) << out;
  EXPECT_NE(out.find("stopped at the user's request (Ctrl-C)"), std::string::npos) << out;
  // It stopped early: the natural end of this run is the no-improvement test after 8 passes.
  EXPECT_EQ(out.find("No improvement in search direction"), std::string::npos) << out;
}

// The same stop with --json says so: the stop's exit flag and "interrupted", never the flag 1
// of a converged run. The iteration table goes to stderr, where the trigger is watched.
TEST(ResminTool, CtrlCStopsTheRunAfterItsPassAndTheJsonSaysSo) {
  const support::Interrupted run = support::run_tool_interrupted({"--json",
                                                                  "-o",
                                                                  "LargeScale=off",
                                                                  "-o",
                                                                  "display=iter",
                                                                  "-o",
                                                                  "TolFun=0",
                                                                  "-o",
                                                                  "TolX=0",
                                                                  "x - 1 + 0.01*sum(x.^2)",
                                                                  "zeros(1200,1)"},
                                                                 "\n     1 ",
                                                                 2);
  // The output is cut to 500 characters because the iteration text of such a run would bury the
  // reason for the failure.
  ASSERT_TRUE(run.signalled) << run.outcome.err.substr(0, 500);
  EXPECT_EQ(run.outcome.status, 0) << run.outcome.err.substr(0, 500);
  const json result = json::parse(run.outcome.out);
  EXPECT_EQ(result["exitflag"], -1);
  EXPECT_EQ(result["interrupted"], true);
  // This message belongs to the natural end of the run, and with --json it would be on standard
  // error, so it is looked for there.
  EXPECT_EQ(run.outcome.err.find("No improvement in search direction"), std::string::npos);
}

// A second Ctrl-C once the stopped run has ended, while the tool checks the final point (each
// evaluation of FUN takes a fifth of a second), cuts the check short, not the summary: the
// stopped run's summary or JSON is written and says so, and the status is 130.
TEST(ResminTool, CtrlCAfterTheRunHasEndedStillWritesItsSummary) {
  struct Case {
    const char* name;
    bool json;
  };
  for (const Case c : {Case{"summary", false}, Case{"JSON", true}}) {
    SCOPED_TRACE(c.name);
    // The pause adds no residual; it just stretches every evaluation to at least 0.2 seconds,
    // which leaves time for the second signal to arrive while the final point is being checked.
    std::vector<std::string> args = {
        "-o", "display=iter", "[10*(x(2)-x(1)^2); 1-x(1); pause(0.2)]", "[-1.2;1]"};
    if (c.json) args.insert(args.begin(), "--json");
    // The large-scale method shows its stop in the pass that takes it, after its last
    // evaluation; with --json the method's text goes to stderr.
    const int watched = c.json ? 2 : 1;
    // The last argument is the text to wait for before the second press. Tying that press to the
    // solver's own stop message, not to a delay, places it after the run and inside the final
    // check; an earlier one would interrupt the run itself.
    const support::Interrupted run =
        support::run_tool_interrupted(args, "\n     1 ", watched, 2, "Exiting per request.");
    const std::string& out = run.outcome.out;
    const std::string& err = run.outcome.err;
    ASSERT_TRUE(run.signalled) << out << err;
    // The second press decides the status, although the run had already stopped in good order;
    // with one press the same stop gives 0.
    EXPECT_EQ(run.outcome.status, 130) << out << err;
    EXPECT_NE(err.find("resmin: interrupted\n"), std::string::npos) << err;
    if (c.json) {
      const json result = json::parse(out);
      EXPECT_EQ(result["exitflag"], -1);
      EXPECT_EQ(result["interrupted"], true);
      // Both components of x must be present: cutting the check short must not cost the user the
      // point the run had reached.
      EXPECT_EQ(result["x"].size(), 2u);
    } else {
      // The wording is that of a stop on request, not of an interrupted run, because the first
      // press had already ended the solver. The x line must follow directly, which shows that the
      // summary continues past the exit flag.
      EXPECT_NE(out.find("\nexit flag -1: stopped at the user's request (Ctrl-C)\nx = "),
                std::string::npos)
          << out;
      EXPECT_NE(out.find("\nsum of squares = "), std::string::npos) << out;
      // Just the presence of a verdict line is required. Its wording is left open, since the check
      // it rests on was cut short.
      EXPECT_NE(out.find("\nverdict: "), std::string::npos) << out;
    }
  }
}

}  // namespace
