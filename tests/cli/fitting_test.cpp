// Fitting a model to a table with the tool's conveniences: a header of column names, parameter
// names, weights, fixed parameters and confidence intervals. Each is checked against the same
// fit written without the convenience (the layer must change nothing else), or against values
// known by construction.
#include <gtest/gtest.h>

#include <cmath>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/tool.hpp"

namespace {

using json = nlohmann::ordered_json;
using support::Outcome;
using support::run_tool;
using support::Scratch;

// Two runs of one problem written two ways agree to rounding.
constexpr double kSame = 1e-9;

// y = 2 exp(-0.5 t) + 0.1, with a small deterministic wobble, and errors dy growing along t.
std::string decay_table(bool header) {
  // The header is what gives the columns names. Without it the same numbers can be reached only as
  // P1, P2 and P3, which is why the tests keep a named and a plain file side by side.
  std::string text = header ? "t, y, dy\n" : "";
  for (int i = 0; i < 12; ++i) {
    const double t = 0.4 * i;
    const double y = 2 * std::exp(-0.5 * t) + 0.1 + 0.01 * std::sin(7.0 * i);
    // std::to_string rounds to six decimals, so both tables hold identical digits and a fit to one
    // can be compared with a fit to the other. The first row is 0.000000, 2.100000, 0.010000; dy
    // grows to 0.032 in the twelfth. The bad --sigma case below depends on dy being 0.01 in row 1.
    text += std::to_string(t) + ", " + std::to_string(y) + ", " + std::to_string(0.01 + 0.002 * i) +
            "\n";
  }
  return text;
}

// Takes the arguments by value so that --json can be put in front without changing the caller's
// list. A failed run is recorded with the tool's stderr and yields a null value instead of a parse
// error, so callers must check for null before they index the result.
json run_json(std::vector<std::string> args) {
  args.insert(args.begin(), "--json");
  const Outcome outcome = run_tool(args);
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  return outcome.status == 0 ? json::parse(outcome.out) : json();
}

// Compares two lists of numbers element by element. The tolerance is relative for large values and
// absolute near zero: 3e-9 around an expected 2, 1e-9 around an expected 0. The size check must
// come first, as the loop indexes b by a's length; when it fails it ends this helper only, and the
// calling test goes on.
void expect_same(const json& a, const json& b) {
  ASSERT_EQ(a.size(), b.size());
  for (std::size_t i = 0; i < a.size(); ++i) {
    EXPECT_NEAR(a[i].get<double>(), b[i].get<double>(), kSame * (1 + std::abs(b[i].get<double>())))
        << "element " << i;
  }
}

// Both lists hold the arguments without --json, which run_json adds. The plain form may use only
// Pj and x(i), since its file has no header and it names no parameters.
struct SameFit {
  const char* name;
  std::vector<std::string> convenient;  // with the convenience
  std::vector<std::string> plain;       // the same fit written out by hand
};

// Runs each pair of command lines and compares the residual norm, the standard errors and the free
// parameters. A convenience that altered the residuals, their weights or the count of free
// parameters would show up in one of the three.
TEST(ResminToolFitting, ConveniencesGiveTheFitWrittenOut) {
  Scratch scratch;
  const std::string named = scratch.file("named.csv", decay_table(true)).string();
  const std::string plain = scratch.file("plain.csv", decay_table(false)).string();
  // Where a parameter is fixed, the plain form writes its value into the model and drops its entry
  // from X0 and from both bounds, so later parameters move down by one. In the last case --fix 2
  // holds x(2) at its start value 0.5: the plain model has exp(-0.5*P1), and its x(2) is the x(3)
  // of the convenient form.
  const SameFit cases[] = {
      {"column and parameter names",
       {"--data", named, "--params", "a,b,c", "y - a*exp(-b*t) - c", "[1 1 0]"},
       {"--data", plain, "P2 - x(1)*exp(-x(2)*P1) - x(3)", "[1 1 0]"}},
      {"names beside Pj, with exact derivatives",
       {"--data",
        named,
        "--params",
        "a,b,c",
        "--jacobian",
        "auto",
        "P2 - a*exp(-b*t) - c",
        "[1 1 0]"},
       {"--data", plain, "--jacobian", "auto", "P2 - x(1)*exp(-x(2)*P1) - x(3)", "[1 1 0]"}},
      {"weights from a column",
       {"--data", named, "--sigma", "dy", "y - x(1)*exp(-x(2)*t) - x(3)", "[1 1 0]"},
       {"--data", plain, "(P2 - x(1)*exp(-x(2)*P1) - x(3)) ./ P3", "[1 1 0]"}},
      {"weights from an expression, exact derivatives",
       {"--data",
        named,
        "--sigma",
        "0.5*dy",
        "--jacobian",
        "auto",
        "y - x(1)*exp(-x(2)*t) - x(3)",
        "[1 1 0]"},
       {"--data",
        plain,
        "--jacobian",
        "auto",
        "(P2 - x(1)*exp(-x(2)*P1) - x(3)) ./ (0.5*P3)",
        "[1 1 0]"}},
      {"a fixed parameter at a given value",
       {"--data", named, "--params", "a,b,c", "--fix", "c=0.1", "y - a*exp(-b*t) - c", "[1 1 0]"},
       {"--data", plain, "P2 - x(1)*exp(-x(2)*P1) - 0.1", "[1 1]"}},
      {"a fixed parameter by index at its start value, with bounds",
       {"--data",
        named,
        "--fix",
        "2",
        "y - x(1)*exp(-x(2)*t) - x(3)",
        "[1 0.5 0]",
        "[0 0 -1]",
        "[10 10 1]"},
       {"--data", plain, "P2 - x(1)*exp(-0.5*P1) - x(2)", "[1 0]", "[0 -1]", "[10 1]"}},
  };
  for (const SameFit& c : cases) {
    SCOPED_TRACE(c.name);
    const json a = run_json(c.convenient);
    const json b = run_json(c.plain);
    // run_json has already recorded the failure; skipping only this pair lets the remaining cases
    // still run.
    if (a.is_null() || b.is_null()) continue;
    EXPECT_NEAR(a["resnorm"].get<double>(), b["resnorm"].get<double>(), kSame);
    // The lengths must agree too, so a fit with a fixed parameter has to report as many standard
    // errors as the plain fit, which has one parameter fewer.
    expect_same(a["statistics"]["stderr"], b["statistics"]["stderr"]);
    // The free parameters are the plain fit's parameters.
    std::vector<double> free_x;
    // The indices in free are 1-based and x still contains the fixed parameters. With the second
    // of three parameters fixed, free is [1, 3] and picks x[0] and x[2], which line up with the
    // plain fit's two values.
    for (const int i : a["statistics"]["free"]) free_x.push_back(a["x"][i - 1].get<double>());
    expect_same(json(free_x), b["x"]);
  }
}

// Fits the same data twice, with absolute and with relative errors, so that the two covariances
// can be checked against each other through the reported sigma2.
TEST(ResminToolFitting, JsonNamesTheParametersAndTheFixedOnes) {
  Scratch scratch;
  const std::string named = scratch.file("named.csv", decay_table(true)).string();
  const json r = run_json({"--data",
                           named,
                           "--params",
                           "a,b,c",
                           "--fix",
                           "c=0.1",
                           "--sigma",
                           "dy",
                           "--absolute-sigma",
                           "--confidence",
                           "0.9",
                           "y - a*exp(-b*t) - c",
                           "[1 1 0]"});
  // The members are read by key from here on, which needs an object; a null result has to end the
  // test here.
  ASSERT_FALSE(r.is_null());
  EXPECT_EQ(r["names"], json::parse(R"(["a", "b", "c"])"));
  EXPECT_EQ(r["fixed"], json::parse(R"({"index": [3], "value": [0.1]})"));
  // Compared exactly: a held parameter must come back as the value given to --fix, not merely
  // close to it.
  EXPECT_EQ(r["x"][2], 0.1);
  const json& s = r["statistics"];
  EXPECT_EQ(s["free"], json::parse("[1, 2]"));
  EXPECT_EQ(s["sigma"], "absolute");
  // 12 rows less the two free parameters a and b; the fixed c uses up no degree of freedom.
  EXPECT_EQ(s["dof"], 10);
  EXPECT_EQ(s["confidence"]["level"], 0.9);
  // Absolute errors: the covariance is (J'J)^-1, s² times smaller than the relative one.
  const json relative = run_json({"--data",
                                  named,
                                  "--params",
                                  "a,b,c",
                                  "--fix",
                                  "c=0.1",
                                  "--sigma",
                                  "dy",
                                  "y - a*exp(-b*t) - c",
                                  "[1 1 0]"});
  ASSERT_FALSE(relative.is_null());
  EXPECT_EQ(relative["statistics"]["sigma"], "relative");
  const double s2 = relative["statistics"]["sigma2"].get<double>();
  // The loop covers a and b. One index serves both the covariance, which is over the free
  // parameters, and x, which holds all three, only because the fixed parameter is the last one.
  // Fixing an earlier one would require going through free.
  for (int i = 0; i < 2; ++i) {
    EXPECT_NEAR(s["covariance"][i][i].get<double>() * s2,
                relative["statistics"]["covariance"][i][i].get<double>(),
                1e-9 * relative["statistics"]["covariance"][i][i].get<double>());
    // The interval is symmetric about x.
    const double x = r["x"][i].get<double>();
    EXPECT_NEAR(x - s["confidence"]["lower"][i].get<double>(),
                s["confidence"]["upper"][i].get<double>() - x,
                1e-12 * (1 + std::abs(x)));
  }
}

// The term 0*d leaves the residuals unchanged for any finite d, so its Jacobian column is zero and
// the rank is 3 with four parameters.
TEST(ResminToolFitting, AParameterTheDataDoNotMoveIsNamedBeforeTheRunAndCountsNoFreedom) {
  Scratch scratch;
  const std::string named = scratch.file("named.csv", decay_table(true)).string();
  // Uses run_tool directly because the checks are on the readable report and on stderr. The fit
  // must still succeed: an undetermined parameter gives a warning, not an error.
  const Outcome outcome =
      run_tool({"--data", named, "--params", "a,b,c,d", "y - a*exp(-b*t) - c + 0*d", "[1 1 0 1]"});
  EXPECT_EQ(outcome.status, 0) << outcome.err;
  const std::string warning =
      "d does not change the residuals at the start (a zero column of the Jacobian): the data "
      "may not determine it";
  // The two messages go to different streams: the warning about the start point to stderr, the
  // finding about the rank to stdout with the results.
  EXPECT_NE(outcome.err.find("Warning: " + warning), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.out.find("d is not determined by the data: the Jacobian has rank 3 of 4"),
            std::string::npos)
      << outcome.out;
  // 12 residuals, rank 3: nine degrees of freedom, not eight.
  EXPECT_NE(outcome.out.find("with 9 degrees of freedom"), std::string::npos) << outcome.out;
}

// In the cases below, status 2 goes with mistakes in the options, whose messages end by pointing
// to --help, and status 1 with errors that come from the model, the data or the sigma values.
struct BadFit {
  const char* name;
  std::vector<std::string> args;
  int status;
  std::string message;  // stderr after "resmin: error: "
};

TEST(ResminToolFitting, MistakesAreNamed) {
  Scratch scratch;
  const std::string named = scratch.file("named.csv", decay_table(true)).string();
  const std::string plain = scratch.file("plain.csv", decay_table(false)).string();
  // The messages quote the data file's path, which is known only once the scratch files exist, so
  // the table is built inside the test. For the --sigma case that is not positive, row 1 has dy =
  // 0.01, and 0.01 - 0.02 gives the -0.01 in the message.
  const BadFit cases[] = {
      {"an unknown column, with the columns the file has",
       {"--data", named, "y - x(1)*P4", "1"},
       1,
       "Unknown variable 'P4' in expression 'y - x(1)*P4'. The data file '" + named +
           "' has 3 columns: P1 (t), P2 (y) and P3 (dy)."},
      {"an unknown name with parameters",
       {"--data", plain, "--params", "a", "P2 - a*q", "1"},
       1,
       "Unknown variable 'q' in expression 'P2 - a*q'. The data file '" + plain +
           "' has 3 columns: P1, P2 and P3; the parameters are a = x(1)."},
      {"an index past the end of x",
       {"--data", plain, "P2 - x(1)*exp(-x(3)*P1)", "[1 1]"},
       1,
       "Indexing: index 3 is past the end (2 elements). x has the 2 parameters X0 '[1 1]' "
       "gives."},
      {"a parameter name that is a column's",
       {"--data", named, "--params", "a,t", "y - a*exp(-t)", "[1 1]"},
       2,
       "--params: the parameter name 't' is also the name of column 1 of the data file (see "
       "resmin --help)"},
      {"a parameter name of a built-in",
       {"--params", "a,sin", "x - 1", "[1 1]"},
       2,
       "--params: the parameter name 'sin' is the name of a built-in function (see resmin "
       "--help)"},
      {"a parameter name twice",
       {"--params", "a,a", "x - 1", "[1 1]"},
       2,
       "--params: the parameter name 'a' is also the name of x(1) (see resmin --help)"},
      {"--fix of an unknown name",
       {"--params", "a,b", "--fix", "c", "x - 1", "[1 1]"},
       2,
       "--fix 'c': not a parameter name of --params nor an index (1, 2, ... or x(2)) (see "
       "resmin --help)"},
      {"--fix past the parameters",
       {"--fix", "x(3)", "x - 1", "[1 1]"},
       2,
       "--fix 'x(3)': X0 gives 2 parameters (see resmin --help)"},
      {"--fix of every parameter",
       {"--fix", "1", "x - 1", "2"},
       2,
       "--fix holds every parameter; at least one must be free (see resmin --help)"},
      {"--sigma not positive",
       {"--data", named, "--sigma", "dy - 0.02", "y - x(1)", "1"},
       1,
       "--sigma 'dy - 0.02' is -0.01 in row 1; a measurement error must be positive and finite"},
      {"--sigma of another length",
       {"--data", named, "--sigma", "[1 2]", "y - x(1)", "1"},
       1,
       "--sigma gives 2 errors but FUN returns 12 residuals"},
  };
  for (const BadFit& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome outcome = run_tool(c.args);
    EXPECT_EQ(outcome.status, c.status);
    // A refused run must leave stdout empty, so that a program reading the results never gets part
    // of a report.
    EXPECT_EQ(outcome.out, "");
    // The whole of stderr is compared, so an additional warning or a second error line fails the
    // case as well.
    EXPECT_EQ(outcome.err, "resmin: error: " + c.message + "\n");
  }
}

}  // namespace
