// The NIST StRD nonlinear regression problems with their certified values, read from the
// data folder of the project.
#pragma once

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "host/array.hpp"

namespace support {

struct NistProblem {
  std::string name;
  std::string difficulty;
  int n = 0;        // parameters
  int m = 0;        // observations
  std::string fun;  // residual expression in x and P1, P2, ...
  std::vector<double> start1, start2, certified;
  std::vector<double> certified_stddev;  // certified standard deviations of the parameters
  double certified_rss = 0;
  std::vector<std::vector<double>> columns;  // columns[j] is the data passed as P(j+1)
};

// Directory of the NIST data in the project (data/nist).
std::string nist_dir();
std::vector<NistProblem> load_nist();

// One of the 54 fits: a problem from one of its two certified starts.
struct NistRun {
  NistProblem problem;
  int start = 1;
  const std::vector<double>& x0() const { return start == 1 ? problem.start1 : problem.start2; }
  std::string name() const { return problem.name + "/" + std::to_string(start); }  // "Misra1a/1"
  // The run as a test name: "Misra1a_start1".
  std::string case_name() const { return problem.name + "_start" + std::to_string(start); }
};
std::vector<NistRun> nist_runs();
// Test output names the fit rather than dumping its data.
inline void PrintTo(const NistRun& run, std::ostream* os) { *os << run.name(); }

// A suite that runs every fit under each configuration of a table: the configurations'
// addresses, to combine with nist_runs(), and each case's name, "<configuration>_<run>".
template <class Config>
std::vector<const Config*> addresses(const std::vector<Config>& table) {
  std::vector<const Config*> all;
  for (const Config& c : table) all.push_back(&c);
  return all;
}
template <class Config>
std::string config_case_name(
    const testing::TestParamInfo<std::tuple<const Config*, NistRun>>& info) {
  return std::string(std::get<0>(info.param)->name) + "_" + std::get<1>(info.param).case_name();
}

// A fit counts as solved with this many correct digits (LRE) in every parameter.
inline constexpr double kSolvedDigits = 4;

// A fit a method leaves unsolved in a configuration, named as NistRun::name(): the correct
// digits it reaches today and the test that ends it (a phrase of the termination message, see
// termination_reason). A change that moves the digits by more than kMissBand, or ends the run
// by another test, shows as a failure, so a known miss that gets worse does not go unnoticed.
struct KnownMiss {
  std::string run;
  double digits = 0;
  std::string reason;
};
inline constexpr double kMissBand = 0.5;
// Known misses grouped by what happens to them.
struct KnownMisses {
  const char* what;
  std::vector<KnownMiss> runs;
};
// The known miss of `run` and its group's description; null when it is expected solved.
const KnownMiss* known_miss(const std::vector<KnownMisses>& misses,
                            const NistRun& run,
                            std::string* what = nullptr);

// Log relative error of b against c, capped at 11 (the usual scoring of the suite).
double lre(double b, double c);
// The smallest LRE over the parameters.
double min_lre(const std::vector<double>& estimate, const std::vector<double>& certified);

// One fit through the plug-in entry point in a session of its own, output silenced: the
// problem's residual expression from `start`, with the data columns as the extra arguments
// and the given options record. With `time_user_function` the expression is prepared here and
// wrapped in a timer (for the benchmarks); otherwise the solver prepares the text itself. With
// `exact_derivatives` the residual returns its exact Jacobian too (option Jacobian "on").
struct NistOutcome {
  double lre = 0;  // smallest LRE of the parameters
  double func_count = 0;
  double iterations = 0;
  double seconds = 0;       // wall time of the entry-point call
  double user_seconds = 0;  // time inside the residual function (with time_user_function)
  double exitflag = 0;
  std::string algorithm;  // as the output record names the method
  std::string reason;     // the test that ended the run (termination_reason of its output)
  std::string error;      // the message when the run raised an error
};
// The phrase of either method's termination messages found in `output` (what a run printed
// with display "final" or above); empty when it holds none.
std::string termination_reason(const std::string& output);
// Checks one fit of a suite: a fit that is not a known miss reaches kSolvedDigits; a known miss
// reaches its recorded digits within kMissBand and ends by its recorded test. With the
// environment variable RESMIN_NIST_RECORD set, each fit's digits and ending test are printed as
// a RECORD line on standard error, from which a table of known misses is rewritten when a change
// moves them for a reason.
void expect_nist_outcome(const std::vector<KnownMisses>& misses,
                         const NistRun& run,
                         const NistOutcome& outcome);
NistOutcome solve_nist(const NistProblem& problem,
                       const std::vector<double>& start,
                       const host::Array& options,
                       bool time_user_function = false,
                       bool exact_derivatives = false);

}  // namespace support
