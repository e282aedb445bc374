// The NIST StRD nonlinear regression problems with their certified values, read from the
// data folder of the project.
#pragma once

#include <ostream>
#include <string>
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
};
std::vector<NistRun> nist_runs();
// Test output names the fit rather than dumping its data.
inline void PrintTo(const NistRun& run, std::ostream* os) { *os << run.name(); }

// A fit counts as solved with this many correct digits (LRE) in every parameter.
inline constexpr double kSolvedDigits = 4;

// Fits a method leaves unsolved with its defaults, named as NistRun::name(), and what happens
// to them.
struct KnownMisses {
  const char* what;
  std::vector<std::string> runs;
};
// What happens to `run` when it is a known miss; empty when it is expected solved.
std::string known_miss(const std::vector<KnownMisses>& misses, const NistRun& run);

// Log relative error of b against c, capped at 11 (the usual scoring of the suite).
double lre(double b, double c);
// The smallest LRE over the parameters.
double min_lre(const std::vector<double>& estimate, const std::vector<double>& certified);

// One fit through the plug-in entry point in a session of its own, output silenced: the
// problem's residual expression from `start`, with the data columns as the extra arguments
// and the given options record. With `time_user_function` the expression is prepared here and
// wrapped in a timer (for the benchmarks); otherwise the solver prepares the text itself.
struct NistOutcome {
  double lre = 0;  // smallest LRE of the parameters
  double func_count = 0;
  double iterations = 0;
  double seconds = 0;       // wall time of the entry-point call
  double user_seconds = 0;  // time inside the residual function (with time_user_function)
  std::string algorithm;    // as the output record names the method
  std::string error;        // the message when the run raised an error
};
NistOutcome solve_nist(const NistProblem& problem,
                       const std::vector<double>& start,
                       const host::Array& options,
                       bool time_user_function = false);

}  // namespace support
