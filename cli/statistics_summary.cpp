// Fit statistics in the tool (see statistics_summary.hpp).
#include "statistics_summary.hpp"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

namespace cli {
namespace {

using host::Array;

// The summary lists at most this many parameters and correlations.
constexpr std::size_t kShownParameters = 20;
constexpr std::size_t kShownCorrelations = 10;

std::string number_text(double value) {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.10g", value);
  return buffer.data();
}

std::string short_number(double value, const char* format = "%.4g") {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), format, value);
  return buffer.data();
}

resmin::Vector vector_of(const Array& a) {
  if (!a.is_numeric() || a.is_empty()) return resmin::Vector();
  return a.to_dense().reshaped();
}

resmin::Jacobian jacobian_of(const Array& a) {
  if (a.is_sparse()) return resmin::SparseMatrix(a.sparse());
  if (a.is_double() && !a.is_empty()) return resmin::Matrix(a.dense());
  return std::monostate{};
}

// Position of parameter `index` (1-based) among the estimated ones, or -1.
int position(const std::vector<int>& estimated, int index) {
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
  if (const auto& relative = s.relative_errors[std::size_t(k)]) {
    line += " (" + short_number(100 * *relative, "%.3g") + "%)";
  }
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

struct Pair {
  int a, b;
  double r;
};

std::vector<Pair> strong_correlations(const resmin::Statistics& s) {
  std::vector<Pair> pairs;
  for (Eigen::Index i = 0; i < s.correlation.rows(); ++i) {
    for (Eigen::Index j = i + 1; j < s.correlation.cols(); ++j) {
      const double r = s.correlation(i, j);
      if (std::abs(r) > kStrongCorrelation) pairs.push_back({s.estimated[i], s.estimated[j], r});
    }
  }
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
  if (shown < pairs.size()) out << " ... (" << pairs.size() << " pairs)";
  out << '\n';
}

// A list over the free parameters: f(k) for an estimated one at position k, null otherwise.
template <typename F>
Json over_free(const resmin::Statistics& s, F f) {
  Json list = Json::array();
  for (int index : s.free) {
    const int k = position(s.estimated, index);
    list.push_back(k < 0 ? Json(nullptr) : f(k));
  }
  return list;
}

Json matrix_over_free(const resmin::Statistics& s, const resmin::Matrix& m) {
  Json rows = Json::array();
  for (int index : s.free) {
    const int i = position(s.estimated, index);
    rows.push_back(
        over_free(s, [&](int j) { return i < 0 ? Json(nullptr) : number_json(m(i, j)); }));
  }
  return rows;
}

}  // namespace

resmin::Statistics statistics_of(const Results& results, bool large) {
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
  r.jacobian = jacobian_of(results.jacobian);
  resmin::StatisticsSettings settings;
  settings.large = large;
  settings.confidence_level = results.confidence;
  settings.absolute_errors = results.weighted && results.absolute_sigma;
  for (Eigen::Index k = 0; k < r.x.size(); ++k) {
    const int index = method_index.empty() ? int(k) + 1 : method_index[std::size_t(k)];
    settings.names.push_back(results.parameter_name(index));
  }
  resmin::Statistics s = resmin::statistics(r, settings);
  if (!method_index.empty()) {
    for (std::vector<int>* list : {&s.free, &s.undetermined, &s.estimated}) {
      for (int& index : *list) index = method_index[std::size_t(index) - 1];
    }
  }
  return s;
}

void print_statistics(std::ostream& out, const Results& results, const resmin::Statistics& s) {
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

Json confidence_json(const resmin::Statistics& s) {
  if (s.lower.size() == 0) return nullptr;
  return {{"level", number_json(s.confidence_level)},
          {"lower", over_free(s, [&](int k) { return number_json(s.lower(k)); })},
          {"upper", over_free(s, [&](int k) { return number_json(s.upper(k)); })}};
}

Json statistics_json(const resmin::Statistics& s) {
  Json free = Json::array();
  for (int index : s.free) free.push_back(index);
  if (s.estimated.empty()) {
    return {{"dof", s.dof},
            {"sigma2", s.sigma2 ? number_json(*s.sigma2) : Json(nullptr)},
            {"stderr", nullptr},
            {"relative", nullptr},
            {"covariance", nullptr},
            {"correlation", nullptr},
            {"rank", s.rank},
            {"free", free},
            {"confidence", nullptr},
            {"note", s.note.empty() ? Json(nullptr) : Json(s.note)}};
  }
  return {{"dof", s.dof},
          {"sigma2", s.sigma2 ? number_json(*s.sigma2) : Json(nullptr)},
          {"stderr", over_free(s, [&](int k) { return number_json(s.standard_errors(k)); })},
          {"relative",
           over_free(s,
                     [&](int k) {
                       const auto& r = s.relative_errors[std::size_t(k)];
                       return r ? number_json(*r) : Json(nullptr);
                     })},
          {"covariance", matrix_over_free(s, s.covariance)},
          {"correlation", matrix_over_free(s, s.correlation)},
          {"rank", s.rank},
          {"free", free},
          {"confidence", confidence_json(s)},
          {"note", s.note.empty() ? Json(nullptr) : Json(s.note)}};
}

Json results_with_statistics_json(const Results& results, bool large, StreamedLists* lists) {
  Json json = results_json(results, lists);
  if (!results.names.empty()) json["names"] = results.names;
  if (!results.fixed.empty()) {
    Json index = Json::array(), value = Json::array();
    for (const auto& [i, v] : results.fixed) {
      index.push_back(i);
      value.push_back(number_json(v));
    }
    json["fixed"] = {{"index", index}, {"value", value}};
  }
  Json statistics = statistics_json(statistics_of(results, large));
  if (results.weighted) statistics["sigma"] = results.absolute_sigma ? "absolute" : "relative";
  json["statistics"] = statistics;
  return json;
}

}  // namespace cli
