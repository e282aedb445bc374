/*
 * Loads the regression problems from a JSON file and text tables, fits them through the plug-in
 * entry point and scores the parameters in correct digits. load_nist builds the problems,
 * nist_runs pairs each with its two starts, solve_nist turns one fit into a NistOutcome, and
 * expect_nist_outcome holds that against the recorded misses. What the solver prints goes into a
 * string local to solve_nist, where termination_reason looks for the ending test, so the options
 * must let the final message be displayed.
 */
#include "support/nist.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

#include "entry/exact_jacobian.hpp"
#include "entry/plugin_entry.hpp"
#include "host/language.hpp"
#include "host/session.hpp"

namespace support {

std::string nist_dir() { return std::string(RESMIN_SOURCE_DIR) + "/data/nist"; }

namespace {

// The table is stored by column, not by row. Values beyond `ncols` on a line are ignored, and a
// shorter line extends only its leading columns, so data rows need `ncols` numbers to keep the
// columns equally long.
std::vector<std::vector<double>> read_table(const std::string& path, std::size_t ncols) {
  std::ifstream in(path);
  if (!in) throw std::runtime_error("cannot open " + path);
  std::vector<std::vector<double>> cols(ncols);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream row(line);
    double v;
    for (std::size_t j = 0; j < ncols && row >> v; ++j) cols[j].push_back(v);
  }
  return cols;
}

}  // namespace

std::vector<NistProblem> load_nist() {
  const std::string dir = nist_dir();
  std::ifstream in(dir + "/problems.json");
  if (!in) throw std::runtime_error("cannot open " + dir + "/problems.json");
  const auto records = nlohmann::json::parse(in);
  std::vector<NistProblem> problems;
  for (const auto& r : records) {
    NistProblem p;
    // The records are const, so [] cannot add a missing key: each key read here must be present in
    // the record.
    p.name = r["name"];
    p.difficulty = r["difficulty"];
    p.n = r["n"];
    p.m = r["m"];
    p.fun = r["fun"];
    p.start1 = r["start1"].get<std::vector<double>>();
    p.start2 = r["start2"].get<std::vector<double>>();
    p.certified = r["certified"].get<std::vector<double>>();
    p.certified_stddev = r["certified_stddev"].get<std::vector<double>>();
    p.certified_rss = r["certified_rss"];
    // Just the length of the "columns" entry is used. With two entries the table gives columns[0]
    // and columns[1], which the expression sees as P1 and P2.
    p.columns = read_table(dir + "/" + r["table"].get<std::string>(), r["columns"].size());
    problems.push_back(std::move(p));
  }
  return problems;
}

std::vector<NistRun> nist_runs() {
  std::vector<NistRun> runs;
  for (const NistProblem& p : load_nist())
    for (int start = 1; start <= 2; ++start) runs.push_back({p, start});
  return runs;
}

// The first matching entry wins. The returned pointer refers into `misses`, so the table must
// outlive it, and `*what` is left untouched when nothing matches.
const KnownMiss* known_miss(const std::vector<KnownMisses>& misses,
                            const NistRun& run,
                            std::string* what) {
  const std::string name = run.name();
  for (const KnownMisses& group : misses) {
    for (const KnownMiss& miss : group.runs) {
      if (miss.run != name) continue;
      if (what != nullptr) *what = group.what;
      return &miss;
    }
  }
  return nullptr;
}

std::string termination_reason(const std::string& output) {
  // The distinguishing phrase of each termination message of the two methods.
  static const char* const kPhrases[] = {
      "Relative function value changing by less than",
      "Norm of the current step is less than",
      "First-order optimality less than",
      "First-order optimality is zero",
      "Maximum number of iterations exceeded",
      "Maximum number of function evaluations exceeded",
      "Exiting per request",
      "Search direction less than tolX",
      "Gradient in the search direction less than tolFun",
      "maximum number of function evaluations has been exceeded",
      "maximum number of iterations has been exceeded",
      "No improvement in search direction",
  };
  // The order of the table decides, not the position in the output: if a run printed two of these
  // phrases, the one listed first is returned. The match is case-sensitive and verbatim, so
  // rewording a solver message means changing its phrase here and in the known misses.
  for (const char* phrase : kPhrases)
    if (output.find(phrase) != std::string::npos) return phrase;
  return {};
}

void expect_nist_outcome(const std::vector<KnownMisses>& misses,
                         const NistRun& run,
                         const NistOutcome& o) {
  // This check does not end the test, so a run that raised an error still gets its RECORD line and
  // its digit check.
  EXPECT_EQ(o.error, "");
  if (std::getenv("RESMIN_NIST_RECORD") != nullptr) {
    const auto* info = testing::UnitTest::GetInstance()->current_test_info();
    std::fprintf(stderr,
                 "RECORD\t%s\t%s\t%.2f\t%s\n",
                 info->name(),
                 run.name().c_str(),
                 o.lre,
                 o.reason.c_str());
  }
  std::string what;
  const KnownMiss* miss = known_miss(misses, run, &what);
  if (miss == nullptr) {
    EXPECT_GE(o.lre, kSolvedDigits) << "ended by: " << o.reason;
    return;
  }
  // The band has two sides. An entry recorded at 2.0 digits passes from 1.5 to 2.5, so a fit that
  // improves to 4.2 also fails until its entry is removed or changed.
  EXPECT_NEAR(o.lre, miss->digits, kMissBand) << "known miss (" << what << ")";
  EXPECT_EQ(o.reason, miss->reason) << "known miss (" << what << ")";
}

double lre(double b, double c) {
  if (!std::isfinite(b)) return 0;
  if (b == c) return 11;
  // A certified value of zero has no relative error, so the absolute error is scored instead.
  const double rel = c == 0 ? std::abs(b) : std::abs(b - c) / std::abs(c);
  // For b = 1.001 and c = 1 the relative error is 0.001, giving 3 digits. For b = 3 it is 2, whose
  // negative logarithm is about -0.3 and is raised to 0.
  return std::clamp(-std::log10(rel), 0.0, 11.0);
}

// A parameter missing from `estimate` scores 0, so a result that is too short counts as unsolved.
// Extra estimates are ignored, and an empty `certified` gives 11.
double min_lre(const std::vector<double>& estimate, const std::vector<double>& certified) {
  double worst = 11;
  for (std::size_t i = 0; i < certified.size(); ++i)
    worst = std::min(worst, i < estimate.size() ? lre(estimate[i], certified[i]) : 0.0);
  return worst;
}

namespace {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t0) {
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

// The problem's expression as a function object that adds its running time to `*seconds`.
host::Array timed_residual(const NistProblem& problem, double* seconds) {
  using host::Array;
  const auto prepared =
      host::lang::prepare_function(Array(problem.fun), static_cast<int>(problem.columns.size()));
  if (!prepared.message.empty()) host::raise(prepared.message);
  const auto fn = prepared.function.callable();
  // `seconds` is captured as a plain pointer, so its target must outlive the returned function.
  // solve_nist points it at its own outcome, which is still there when the solver calls back.
  return host::lang::native_function("fun", [fn, seconds](std::span<const Array> args, int nout) {
    const auto t0 = Clock::now();
    auto out = fn->call(args, nout);
    *seconds += seconds_since(t0);
    // The time is added after the call returns, so a call that raises an error adds nothing.
    return out;
  });
}

// The residual expression as a function of x and the data columns.
host::Array prepared(const NistProblem& problem) {
  const auto p = host::lang::prepare_function(host::Array(problem.fun),
                                              static_cast<int>(problem.columns.size()));
  if (!p.message.empty()) host::raise(p.message);
  return p.function;
}

}  // namespace

NistOutcome solve_nist(const NistProblem& problem,
                       const std::vector<double>& start,
                       const host::Array& options,
                       bool time_user_function,
                       bool exact_derivatives) {
  using host::Array;
  host::Session session;
  // The scope is declared after the session, so it is destroyed first and does not outlast the
  // session it refers to.
  host::SessionScope scope(session);
  std::ostringstream sink;
  session.set_output(&sink);
  // Warnings share the sink with normal output, so termination_reason finds the phrase whichever
  // way it was printed.
  session.set_warning_output(&sink);
  NistOutcome o;
  try {
    Array record = options;
    const Array text =
        time_user_function ? timed_residual(problem, &o.user_seconds) : Array(problem.fun);
    // Exact derivatives take precedence over timing: with both flags set the timed function is not
    // passed to the solver, and user_seconds stays 0. `record` is handed over before `ins` copies
    // it, so an option set in it here reaches the solver.
    const Array fun =
        exact_derivatives ? entry::with_exact_jacobian(prepared(problem), record) : text;
    // The inputs go by position: function, start, two empty places, options, then the data. With
    // two data columns there are seven inputs, the data at indices 5 and 6.
    std::vector<Array> ins = {fun, Array::column(start), Array(), Array(), record};
    for (const auto& c : problem.columns) ins.push_back(Array::column(c));
    std::vector<Array> outs(7);
    const auto t0 = Clock::now();
    entry::pluginEntry(7, outs.data(), static_cast<int>(ins.size()), ins.data());
    o.seconds = seconds_since(t0);
    o.lre = min_lre(outs[0].values(), problem.certified);
    o.func_count = outs[4].field("funcCount").scalar();
    o.iterations = outs[4].field("iterations").scalar();
    o.exitflag = outs[3].scalar();
    o.algorithm = outs[4].field("algorithm").text();
    o.reason = termination_reason(sink.str());
  } catch (const host::Error& e) {
    o.error = e.message();
  }
  return o;
}

}  // namespace support
