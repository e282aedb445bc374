// Fit statistics in the tool (see statistics_summary.hpp).
#include "statistics_summary.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <optional>
#include <string>
#include <vector>

namespace cli {
namespace {

using host::Array;

// The summary lists at most this many parameters and correlations.
constexpr std::size_t kShownParameters = 20;
constexpr std::size_t kShownCorrelations = 10;

// At most ten significant digits take 17 characters (-1.234567891e-308), so the text fits the
// buffer whole.
std::string number_text(double value) {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.10g", value);
  return buffer.data();
}

// `format` must take exactly one double; text beyond 31 characters would be cut off by snprintf.
std::string short_number(double value, const char* format = "%.4g") {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), format, value);
  return buffer.data();
}

// Anything not numeric, or empty, becomes a vector of length zero, so callers can pass fields that
// were not set. A matrix is flattened into one column.
resmin::Vector vector_of(const Array& a) {
  if (!a.is_numeric() || a.is_empty()) return resmin::Vector();
  return a.to_dense().reshaped();
}

// Sparse is asked first so that a sparse Jacobian is never made dense. With neither a sparse nor a
// filled double array the result is the monostate, which stands for no Jacobian.
resmin::Jacobian jacobian_of(const Array& a) {
  if (a.is_sparse()) return resmin::SparseMatrix(a.sparse());
  if (a.is_double() && !a.is_empty()) return resmin::Matrix(a.dense());
  return std::monostate{};
}

// Position of parameter `index` (1-based) among the estimated ones, or -1.
int position(const std::vector<int>& estimated, int index) {
  // The result counts from 0 because it indexes what is stored per estimated parameter (standard
  // errors, interval ends, matrix rows), while `index` counts from 1. With estimated {1, 3, 4},
  // index 3 gives 1.
  const auto it = std::find(estimated.begin(), estimated.end(), index);
  return it == estimated.end() ? -1 : int(it - estimated.begin());
}

// Where parameter `index` (1-based) is among the fixed ones, or -1.
int fixed_position(const Results& results, int index) {
  for (std::size_t k = 0; k < results.fixed.size(); ++k) {
    if (results.fixed[k].first == index) return int(k);
  }
  return -1;
}

// The order of the tests matters: a fixed parameter that is missing from `s.free` would otherwise
// be reported as held at a bound. Only a parameter that passes all three tests has a position `k`
// in the arrays of errors.
std::string parameter_line(const Results& results, const resmin::Statistics& s, int index) {
  const double x = results.x.at(index);
  std::string line = "  " + results.parameter_name(index) + " = " + number_text(x);
  if (fixed_position(results, index) >= 0) return line + " (fixed)";
  if (std::find(s.free.begin(), s.free.end(), index) == s.free.end()) {
    return line + " (held at a bound)";
  }
  const int k = position(s.estimated, index);
  if (k < 0) return line + (s.sigma2 ? " (not determined)" : "");
  line += " ± " + number_text(s.standard_errors(k));
  // The relative error is a fraction and may be absent; 0.0123 is printed as (1.23%).
  if (const auto& relative = s.relative_errors[std::size_t(k)]) {
    line += " (" + short_number(100 * *relative, "%.3g") + "%)";
  }
  // The interval ends may be missing although the standard errors are there; the line then stops
  // after the errors.
  if (k < s.lower.size()) {
    line += ", " + short_number(100 * s.confidence_level, "%.4g") + "% interval [" +
            short_number(s.lower(k), "%.6g") + ", " + short_number(s.upper(k), "%.6g") + "]";
  }
  return line;
}

// How the residuals were weighted, for the line of s².
std::string weighting_text(const Results& results) {
  if (!results.weighted) return "";
  return results.absolute_sigma
             ? "; residuals divided by σ taken as absolute (covariance not scaled by s²)"
             : "; residuals divided by σ taken as relative (covariance scaled by s²)";
}

// `a` and `b` are parameter indices counted from 1, ready for parameter_name, not rows of the
// correlation matrix.
struct Pair {
  int a, b;
  double r;
};

std::vector<Pair> strong_correlations(const resmin::Statistics& s) {
  std::vector<Pair> pairs;
  // Only the part above the diagonal is visited, so each pair comes once and a parameter is not
  // paired with itself. A NaN correlation fails the comparison below and stays out, which also
  // keeps the sort's ordering valid.
  for (Eigen::Index i = 0; i < s.correlation.rows(); ++i) {
    for (Eigen::Index j = i + 1; j < s.correlation.cols(); ++j) {
      const double r = s.correlation(i, j);
      if (std::abs(r) > kStrongCorrelation) pairs.push_back({s.estimated[i], s.estimated[j], r});
    }
  }
  // Strongest first with the sign ignored (-0.99 before 0.97), because print_correlations cuts the
  // list after its first entries.
  std::sort(pairs.begin(), pairs.end(), [](const Pair& p, const Pair& q) {
    return std::abs(p.r) > std::abs(q.r);
  });
  return pairs;
}

void print_correlations(std::ostream& out, const Results& results, const resmin::Statistics& s) {
  const std::vector<Pair> pairs = strong_correlations(s);
  if (pairs.empty()) return;
  out << "warning: strongly correlated parameters (|r| > " << short_number(kStrongCorrelation)
      << "):";
  const std::size_t shown = std::min(pairs.size(), kShownCorrelations);
  for (std::size_t k = 0; k < shown; ++k) {
    out << (k ? ", " : " ") << results.parameter_name(pairs[k].a) << " and "
        << results.parameter_name(pairs[k].b) << " r = " << short_number(pairs[k].r);
  }
  // The count is of all the strong pairs, not of those left out: 14 pairs print ten and then "(14
  // pairs)".
  if (shown < pairs.size()) out << " ... (" << pairs.size() << " pairs)";
  out << '\n';
}

// A list over the free parameters: f(k) for an estimated one at position k, null otherwise.
template <typename F>
void write_over_free(JsonSink& sink, const resmin::Statistics& s, F f) {
  sink.open_list();
  // The list has one entry per free parameter, in the order of the "free" key, so `f` must write
  // exactly one value. With free {1, 3, 4} and estimated {1, 4} it gets f(0), null, f(1).
  for (int index : s.free) {
    const int k = position(s.estimated, index);
    if (k < 0) {
      sink.value(nullptr);
    } else {
      f(k);
    }
  }
  sink.close();
}

// Gives a square matrix over the free parameters. The row of a parameter that was not estimated is
// still written at full length, as nulls, and the test of `i` keeps m from being read at row -1.
void write_matrix_over_free(JsonSink& sink, const resmin::Statistics& s, const resmin::Matrix& m) {
  sink.open_list();
  for (int index : s.free) {
    const int i = position(s.estimated, index);
    write_over_free(sink, s, [&](int j) {
      if (i < 0) {
        sink.value(nullptr);
      } else {
        sink.number(m(i, j));
      }
    });
  }
  sink.close();
}

void write_optional(JsonSink& sink, const std::optional<double>& value) {
  if (value) {
    sink.number(*value);
  } else {
    sink.value(nullptr);
  }
}

void write_confidence(JsonSink& sink, const resmin::Statistics& s) {
  // An empty `lower` means that no intervals were computed; `upper` is taken to have the same
  // length.
  if (s.lower.size() == 0) {
    sink.value(nullptr);
    return;
  }
  sink.open_object();
  sink.key("level");
  sink.number(s.confidence_level);
  sink.key("lower");
  write_over_free(sink, s, [&](int k) { sink.number(s.lower(k)); });
  sink.key("upper");
  write_over_free(sink, s, [&](int k) { sink.number(s.upper(k)); });
  sink.close();
}

// The statistics object, and "sigma" at its end when the residuals were weighted (`sigma`).
void write_statistics(JsonSink& sink, const resmin::Statistics& s, const char* sigma) {
  // When nothing was estimated, the keys that depend on it hold a single null instead of lists of
  // nulls. The keys themselves are written either way; only "sigma" can be absent.
  const bool estimated = !s.estimated.empty();
  sink.open_object();
  sink.key("dof");
  sink.value(s.dof);
  sink.key("sigma2");
  write_optional(sink, s.sigma2);
  sink.key("stderr");
  if (estimated) {
    write_over_free(sink, s, [&](int k) { sink.number(s.standard_errors(k)); });
  } else {
    sink.value(nullptr);
  }
  sink.key("relative");
  if (estimated) {
    write_over_free(
        sink, s, [&](int k) { write_optional(sink, s.relative_errors[std::size_t(k)]); });
  } else {
    sink.value(nullptr);
  }
  // The pairs hold pointers, so neither matrix is copied.
  for (const auto& [name, matrix] :
       {std::pair{"covariance", &s.covariance}, std::pair{"correlation", &s.correlation}}) {
    sink.key(name);
    if (estimated) {
      write_matrix_over_free(sink, s, *matrix);
    } else {
      sink.value(nullptr);
    }
  }
  sink.key("rank");
  sink.value(s.rank);
  sink.key("free");
  sink.open_list();
  for (int index : s.free) sink.value(index);
  sink.close();
  sink.key("confidence");
  if (estimated) {
    write_confidence(sink, s);
  } else {
    sink.value(nullptr);
  }
  sink.key("note");
  if (s.note.empty()) {
    sink.value(nullptr);
  } else {
    sink.value(s.note);
  }
  if (sigma != nullptr) {
    sink.key("sigma");
    sink.value(sigma);
  }
  sink.close();
}

}  // namespace

resmin::Statistics statistics_of(const Results& results,
                                 bool large,
                                 resmin::IntervalQuantiles* quantiles) {
  // Only the note is filled in here, so print_statistics and the JSON still have the reason to
  // show.
  if (results.loss != "linear") {
    resmin::Statistics withheld;
    withheld.note = "statistics withheld: under the robust loss " + results.loss +
                    " the residuals are down-weighted, so the least-squares standard errors and "
                    "s² do not describe this fit";
    return withheld;
  }
  // The statistics of the problem the method saw (the free parameters), their indices then
  // spread over every parameter.
  const std::vector<int>& method_index = results.free_index;
  // Narrows a list over all parameters to those the method worked on. With free_index {1, 3} and
  // values (5, 6, 7) it gives (5, 7). An empty free_index means the list is used whole, and an
  // empty list stays empty because picking from it would read out of range.
  const auto method_part = [&](const Array& full) {
    if (method_index.empty() || full.is_empty()) return vector_of(full);
    const resmin::Vector all = vector_of(full);
    resmin::Vector part(Eigen::Index(method_index.size()));
    for (std::size_t k = 0; k < method_index.size(); ++k) part(k) = all(method_index[k] - 1);
    return part;
  };
  resmin::Result r;
  r.x = method_part(results.x);
  r.residual = vector_of(results.residual);
  if (results.resnorm.is_numeric() && !results.resnorm.is_empty()) {
    r.resnorm = results.resnorm.scalar();
  }
  if (results.lambda.is_struct()) {
    r.lambda_lower = method_part(results.lambda.field("lower"));
    r.lambda_upper = method_part(results.lambda.field("upper"));
  }
  // The Jacobian does not go through method_part, so its columns must already be those of the
  // method's parameters.
  r.jacobian = jacobian_of(results.jacobian);
  resmin::StatisticsSettings settings;
  settings.large = large;
  settings.confidence_level = results.confidence;
  // The absolute flag counts only for weighted residuals; without weights it is ignored.
  settings.absolute_errors = results.weighted && results.absolute_sigma;
  settings.quantiles = quantiles;
  // Position `k` is turned back into the caller's index before the name is looked up: with
  // free_index {1, 3} the second entry gets the name of parameter 3.
  for (Eigen::Index k = 0; k < r.x.size(); ++k) {
    const int index = method_index.empty() ? int(k) + 1 : method_index[std::size_t(k)];
    settings.names.push_back(results.parameter_name(index));
  }
  resmin::Statistics s = resmin::statistics(r, settings);
  // Only the index lists are renumbered, e.g. 2 becomes 3 with free_index {1, 3}. The errors,
  // intervals and matrices stay ordered by position in `estimated`, which position() finds from
  // the new numbers.
  if (!method_index.empty()) {
    for (std::vector<int>* list : {&s.free, &s.undetermined, &s.estimated}) {
      for (int& index : *list) index = method_index[std::size_t(index) - 1];
    }
  }
  return s;
}

void print_statistics(std::ostream& out, const Results& results, const resmin::Statistics& s) {
  // Without s² the parameter table is left out, but the note and any correlation warning are still
  // printed.
  if (s.sigma2) {
    out << "parameters (value ± standard error, relative error, confidence interval):\n";
    const int n = int(std::min<std::size_t>(results.x.numel(), kShownParameters));
    for (int i = 1; i <= n; ++i) out << parameter_line(results, s, i) << '\n';
    if (std::size_t(results.x.numel()) > kShownParameters) {
      out << "  ... (" << results.x.numel() << " parameters)\n";
    }
    out << "s² = " << number_text(*s.sigma2) << " with " << s.dof
        << (s.dof == 1 ? " degree" : " degrees") << " of freedom" << weighting_text(results)
        << '\n';
  }
  if (!s.note.empty()) out << s.note << '\n';
  print_correlations(out, results, s);
}

// The statistics do not record how the residuals were weighted, so the "sigma" key is left out
// here.
Json statistics_json(const resmin::Statistics& s) {
  JsonTree tree;
  write_statistics(tree, s, nullptr);
  return std::move(tree.tree());
}

// Writes keys only: the caller must have opened the object and must close it, as
// results_with_statistics_json does.
void write_results_with_statistics_keys(JsonSink& sink,
                                        const Results& results,
                                        bool large,
                                        resmin::IntervalQuantiles* quantiles) {
  write_results_keys(sink, results);
  if (!results.names.empty()) {
    sink.key("names");
    sink.open_list();
    for (const std::string& name : results.names) sink.value(name);
    sink.close();
  }
  // Two parallel lists: entry k of "value" belongs to the parameter at entry k of "index", counted
  // from 1.
  if (!results.fixed.empty()) {
    sink.key("fixed");
    sink.open_object();
    sink.key("index");
    sink.open_list();
    for (const auto& fixed : results.fixed) sink.value(fixed.first);
    sink.close();
    sink.key("value");
    sink.open_list();
    for (const auto& fixed : results.fixed) sink.number(fixed.second);
    sink.close();
    sink.close();
  }
  sink.key("statistics");
  // A null pointer makes write_statistics omit the key for an unweighted fit.
  const char* sigma = !results.weighted        ? nullptr
                      : results.absolute_sigma ? "absolute"
                                               : "relative";
  write_statistics(sink, statistics_of(results, large, quantiles), sigma);
}

Json results_with_statistics_json(const Results& results, bool large, StreamedLists* lists) {
  JsonTree tree(lists);
  tree.open_object();
  write_results_with_statistics_keys(tree, results, large);
  tree.close();
  // The tree is local and finished, so its content is moved out rather than copied.
  return std::move(tree.tree());
}

}  // namespace cli
