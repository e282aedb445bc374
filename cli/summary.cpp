// The verdict on a run and the notes on its bounds.
#include "summary.hpp"

#include <array>
#include <cmath>
#include <cstdio>
#include <ostream>
#include <string>
#include <vector>

#include "host/options.hpp"
#include "interrupt.hpp"

namespace cli {
namespace {

using host::Array;

// A parameter this close to a bound, relative to the bound's size (or absolutely, near 0), is
// on it.
constexpr double kOnBound = 1e-6;
// Problems this small afford a conjugate-gradient solve of full length in every iteration.
constexpr double kSmallProblem = 100;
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

// An option as the solver used it: the user's value, or the default, for this problem's n.
double option_number(const Results& r, std::string_view key) {
  return host::number_option(r.options, key, r.x.numel(), r.defaults.field(key));
}

double first_order_optimality(const Results& r) { return field_number(r.output, "firstorderopt"); }

// The remedy for a run that met a convergence test with a large first-order optimality: a
// conjugate-gradient solve of full length, or the line-search method.
std::string optimality_remedy(const Results& r) {
  const double n = static_cast<double>(r.x.numel());
  if (n <= kSmallProblem) {
    return "try -o MaxPCGIter=" + short_number(n) + " or -o LargeScale=off";
  }
  return "try a larger -o MaxPCGIter (it was " + short_number(option_number(r, "MaxPCGIter")) +
         "), -o PrecondBandWidth=1 or a smaller -o TolFun";
}

// The limit that ended a run with exit flag 0, and the option that raises it.
std::string limit_remedy(const Results& r) {
  const double evaluations = field_number(r.output, "funcCount");
  const double max_evaluations = option_number(r, "MaxFunEvals");
  if (evaluations >= max_evaluations) {
    return "the function-evaluation limit was reached; raise it, e.g. -o MaxFunEvals=" +
           short_number(2 * max_evaluations);
  }
  return "the iteration limit was reached; raise it, e.g. -o MaxIter=" +
         short_number(2 * option_number(r, "MaxIter"));
}

std::string converged_verdict(const Results& r) {
  if (!is_large_scale(r)) {
    return "looks like a minimum: a convergence test was met (the medium-scale method reports "
           "no first-order optimality)";
  }
  const double opt = first_order_optimality(r);
  const double tolfun = option_number(r, "TolFun");
  if (opt < tolfun) {
    return "looks like a minimum: first-order optimality " + short_number(opt) + " is below TolFun";
  }
  const double start = r.start_optimality.value_or(std::nan(""));
  if (opt <= tolfun * start) {
    return "looks like a minimum: first-order optimality fell from " + short_number(start) +
           " at the start to " + short_number(opt);
  }
  return "may NOT be a minimum: first-order optimality " + short_number(opt) +
         " is large compared with " + short_number(start) + " at the start; " +
         optimality_remedy(r);
}

std::string verdict(const Results& r) {
  const double flag = r.exitflag.scalar();
  if (r.interrupted) return "unknown: the run was interrupted before a convergence test was met";
  if (stop_was_requested()) return "NOT a minimum: the run was stopped before it converged";
  if (flag > 0) return converged_verdict(r);
  if (flag == 0) return "NOT a minimum: " + limit_remedy(r);
  if (is_large_scale(r)) return "NOT a minimum: the run was stopped at the user's request";
  return "NOT a minimum: the line search found no improvement; try another start point or "
         "the large-scale method (-o LargeScale=on)";
}

// The bound of variable i on one side, or nothing when that side has none.
std::optional<double> bound_at(const Array& bounds, host::Index i) {
  if (bounds.is_empty()) return {};
  const double b = bounds.values()[i];
  if (std::isinf(b) || std::isnan(b)) return {};
  return b;
}

void print_on_bounds(std::ostream& out, const Results& r) {
  const std::vector<double> x = r.x.values();
  std::vector<std::string> marked;
  for (host::Index i = 0; i < static_cast<host::Index>(x.size()); ++i) {
    const std::string name = "x(" + std::to_string(i + 1) + ")";
    if (const auto l = bound_at(r.lb, i); l && on_bound(x[i], *l)) {
      marked.push_back(name + " at lower bound " + short_number(*l));
    } else if (const auto u = bound_at(r.ub, i); u && on_bound(x[i], *u)) {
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

bool has_finite_bound(const Array& bounds) {
  for (const double b : bounds.values()) {
    if (std::isfinite(b)) return true;
  }
  return false;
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

}  // namespace

bool on_bound(double x, double b) {
  return std::abs(x - b) <= kOnBound * std::max(1.0, std::abs(b));
}

bool verdict_needs_start_optimality(const Results& results) {
  if (!is_large_scale(results) || results.exitflag.scalar() <= 0 || stop_was_requested()) {
    return false;
  }
  return !(first_order_optimality(results) < option_number(results, "TolFun"));
}

void print_assessment(std::ostream& out, const Results& results) {
  if (!results.output.is_struct()) return;  // inconsistent bounds: nothing was solved
  out << "verdict: " << verdict(results) << '\n';
  print_on_bounds(out, results);
  print_ignored_bounds(out, results);
}

}  // namespace cli
