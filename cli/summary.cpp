// The verdict on a run and the notes on its bounds.
#include "summary.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "frame/options.hpp"
#include "interrupt.hpp"
#include "tool_defaults.hpp"

namespace cli {
namespace {

using host::Array;

// A parameter this close to a bound, relative to the bound's size (or absolutely, near 0), is
// on it.
constexpr double kOnBound = 1e-6;
// At most this many parameters are listed as on a bound.
constexpr std::size_t kShownOnBound = 10;

std::string short_number(double value) {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.3g", value);
  return buffer.data();
}

bool is_large_scale(const Results& r) {
  return r.output.is_struct() && r.output.has_field("algorithm") &&
         r.output.field("algorithm").text().starts_with("large-scale");
}

double field_number(const Array& record, std::string_view name) {
  return record.field(name).is_empty() ? std::nan("") : record.field(name).scalar();
}

// An option as the method read it, for this problem's n.
double option_number(const Results& r, std::string_view key) {
  return frame::number_option(r.options_read, key, r.x.numel());
}

double first_order_optimality(const Results& r) { return field_number(r.output, "firstorderopt"); }

bool has_finite_bound(const Array& bounds) {
  for (const double b : bounds.values()) {
    if (std::isfinite(b)) return true;
  }
  return false;
}

bool bounded(const Results& r) { return has_finite_bound(r.lb) || has_finite_bound(r.ub); }

bool has_pattern(const Results& r) {
  return !frame::option(r.options_read, "JacobPattern").is_empty();
}

// One -o entry, KEY as the record spells it.
std::string entry(std::string_view key, double value) {
  std::array<char, 32> text{};
  std::snprintf(text.data(), text.size(), value == std::floor(value) ? "%.0f" : "%g", value);
  return "-o " + std::string(key) + "=" + text.data();
}

// The options a run that may not have reached a minimum should change, as -o entries: those
// the tool's defaults hold tighter than this run (a full inner solve of a small dense
// problem, TolFun and TolX, limits a converging fit does not reach), and a limit the run
// reached, raised. Empty when the run had them all.
std::vector<std::string> tighter_options(const Results& r) {
  const auto n = static_cast<double>(r.x.numel());
  std::vector<std::string> words;
  if (is_large_scale(r) && !has_pattern(r) && n <= kTightInnerSolveLimit &&
      (option_number(r, "MaxPCGIter") < kToolInnerIterations * n ||
       option_number(r, "TolPCG") > kToolTolPcg)) {
    words.push_back(entry("MaxPCGIter", kToolInnerIterations * n));
    words.push_back(entry("TolPCG", kToolTolPcg));
  }
  for (const char* key : {"TolFun", "TolX"}) {
    if (option_number(r, key) > kToolTolerance) words.push_back(entry(key, kToolTolerance));
  }
  const double max_iter = option_number(r, "MaxIter");
  const double max_evaluations = option_number(r, "MaxFunEvals");
  const bool limit_reached = r.exitflag.scalar() == 0;
  const double iterations = max_iter < kToolMaxIter ? kToolMaxIter
                            : limit_reached         ? 10 * max_iter
                                                    : max_iter;
  if (iterations > max_iter) words.push_back(entry("MaxIter", iterations));
  if (max_evaluations < (n + 1) * iterations) {
    words.push_back(entry("MaxFunEvals", (n + 1) * iterations));
  }
  return words;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const std::string& word : words) text += (text.empty() ? "" : " ") + word;
  return text;
}

// What to try when the check finds the run short: the tighter options; with all of them in
// force already, the other method where it applies (the line-search method takes no bounds).
std::string remedy(const Results& r) {
  const std::vector<std::string> words = tighter_options(r);
  if (!words.empty()) {
    return "try " + joined(words) + (r.plugin_defaults ? " (the tool's own defaults)" : "");
  }
  if (!is_large_scale(r)) return "try the large-scale method: -o LargeScale=on";
  if (!bounded(r)) return "try the line-search method: -o LargeScale=off";
  return "try starting again from the x above";
}

// The figures of the final point that the verdict quotes: the predicted decrease and, for
// the large-scale method, how far the first-order optimality fell.
struct Evidence {
  bool minimum;
  std::string figures;
};

// The first-order optimality, the method's own stationarity measure, is small when it is
// below TolFun or this fraction of its value at the start.
constexpr double kOptimalityFall = 1e-4;
std::optional<Evidence> optimality_evidence(const Results& r) {
  if (!is_large_scale(r) || !r.start_optimality) return std::nullopt;
  const double opt = first_order_optimality(r);
  const double start = *r.start_optimality;
  const bool small = opt < option_number(r, "TolFun") || opt <= kOptimalityFall * start;
  return Evidence{small,
                  "first-order optimality " + std::string(small ? "fell" : "only fell") + " from " +
                      short_number(start) + " at the start to " + short_number(opt)};
}

// The limit that ended a run with exit flag 0.
std::string limit_text(const Results& r) {
  if (field_number(r.output, "funcCount") >= option_number(r, "MaxFunEvals")) {
    return "the function-evaluation limit";
  }
  return "the iteration limit";
}

std::string check_figures(const GaussNewtonCheck& check) {
  if (check.predicted_decrease <= check.rounding &&
      check.predicted_decrease > kNegligibleDecrease * check.sum_of_squares) {
    return "the Gauss-Newton step at x predicts a decrease of " +
           short_number(check.predicted_decrease) +
           " in the sum of squares, below its rounding level";
  }
  const std::string predicted = "the Gauss-Newton step at x predicts a relative decrease of " +
                                short_number(std::max(0.0, check.relative_decrease())) +
                                " in the sum of squares";
  if (std::isnan(check.actual_decrease)) return predicted;
  const double found = check.actual_decrease / check.sum_of_squares;
  if (check.negligible()) {
    return predicted + ", but no point along it or along the damped steps lowers it";
  }
  return "the sum of squares falls by " + short_number(found) +
         (check.found_along_step ? " (relative) along the Gauss-Newton step at x"
                                 : " (relative) at a damped Gauss-Newton step from x");
}

std::string verdict_of(const Results& r) {
  std::vector<std::string> figures;
  bool minimum = true;
  if (r.check) {
    minimum = r.check->negligible();
    figures.push_back(check_figures(*r.check));
  } else if (!r.check_skipped.empty() && !is_large_scale(r)) {
    return "unknown: " + r.check_skipped;
  }
  // Without the check, how far the first-order optimality fell is the evidence; with it, a
  // figure beside it (a run that starts near a minimum ends with an optimality not far below
  // the start's).
  if (const auto opt = optimality_evidence(r)) {
    if (!r.check) minimum = opt->minimum;
    figures.push_back(opt->figures);
  }
  if (figures.empty()) return "unknown: nothing at the final point was checked";
  std::string text = joined(figures);
  if (figures.size() == 2) text = figures[0] + ", and " + figures[1];
  if (!r.check && !r.check_skipped.empty()) text += " (" + r.check_skipped + ")";
  const double flag = r.exitflag.scalar();
  std::string how_it_ended;
  if (flag == 0) how_it_ended = " although " + limit_text(r) + " was reached";
  if (stop_was_requested() || (flag < 0 && is_large_scale(r))) {
    how_it_ended = " although the run was stopped before it converged";
  }
  if (minimum) return "looks like a minimum" + how_it_ended + ": " + text;
  return "may NOT be a minimum: " + text + "; " + remedy(r);
}

std::string verdict(const Results& r) {
  if (r.interrupted) return "unknown: the run was interrupted before a convergence test was met";
  return verdict_of(r);
}

// The bound of variable i on one side, or nothing when that side has none. `bounds` holds
// the values of that side once (read from the result before the loop: copying them for every
// variable made the summary of a million variables take minutes).
std::optional<double> bound_at(const std::vector<double>& bounds, std::size_t i) {
  if (i >= bounds.size()) return {};
  const double b = bounds[i];
  if (std::isinf(b) || std::isnan(b)) return {};
  return b;
}

void print_on_bounds(std::ostream& out, const Results& r) {
  const std::vector<double> x = r.x.values();
  const std::vector<double> lb = r.lb.is_empty() ? std::vector<double>{} : r.lb.values();
  const std::vector<double> ub = r.ub.is_empty() ? std::vector<double>{} : r.ub.values();
  std::vector<std::string> marked;
  for (std::size_t i = 0; i < x.size(); ++i) {
    const std::string name = "x(" + std::to_string(i + 1) + ")";
    if (const auto l = bound_at(lb, i); l && on_bound(x[i], *l)) {
      marked.push_back(name + " at lower bound " + short_number(*l));
    } else if (const auto u = bound_at(ub, i); u && on_bound(x[i], *u)) {
      marked.push_back(name + " at upper bound " + short_number(*u));
    }
  }
  if (marked.empty()) return;
  out << "on a bound:";
  const std::size_t shown = std::min(marked.size(), kShownOnBound);
  for (std::size_t k = 0; k < shown; ++k) out << (k ? ", " : " ") << marked[k];
  if (shown < marked.size()) out << " ... (" << marked.size() << " in all)";
  out << '\n';
}

// The medium-scale method with finite bounds ran only because there were fewer residuals than
// variables (with LargeScale=off and bounds the large-scale method runs instead), and it
// ignores bounds.
void print_ignored_bounds(std::ostream& out, const Results& r) {
  if (is_large_scale(r) || !r.output.is_struct()) return;
  if (!has_finite_bound(r.lb) && !has_finite_bound(r.ub)) return;
  out << "bounds NOT applied: with fewer residuals (" << r.residual.numel() << ") than variables ("
      << r.x.numel() << ") the medium-scale method ran, and it ignores bounds\n";
}

void print_appended_zeros(std::ostream& out, const Results& r) {
  const AppendedZeros& zeros = r.appended;
  if (zeros.count == 0) return;
  const host::Index m = zeros.rows * zeros.cols;
  out << "zero residuals appended: FUN gives " << m << (m == 1 ? " residual" : " residuals")
      << " for " << r.x.numel() << " variables, so " << zeros.count
      << (zeros.count == 1 ? " zero was" : " zeros were")
      << " appended for the bounded large-scale method (the sum of squares is unchanged)\n";
}

}  // namespace

bool on_bound(double x, double b) {
  return std::abs(x - b) <= kOnBound * std::max(1.0, std::abs(b));
}

bool verdict_needs_start_optimality(const Results& results) { return is_large_scale(results); }

std::string verdict_line(const Results& results) { return verdict(results); }

void print_assessment(std::ostream& out, const Results& results) {
  if (!results.output.is_struct()) return;  // inconsistent bounds: nothing was solved
  out << "verdict: " << verdict(results) << '\n';
  print_on_bounds(out, results);
  print_ignored_bounds(out, results);
  print_appended_zeros(out, results);
}

}  // namespace cli
