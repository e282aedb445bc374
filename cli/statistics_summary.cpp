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

std::string parameter_line(const Results& results, const resmin::Statistics& s, int index) {
  const double x = results.x.at(index);
  std::string line = "  x(" + std::to_string(index) + ") = " + number_text(x);
  if (std::find(s.free.begin(), s.free.end(), index) == s.free.end()) {
    return line + " (held at a bound)";
  }
  const int k = position(s.estimated, index);
  if (k < 0) return line + (s.sigma2 ? " (not determined)" : "");
  line += " ± " + number_text(s.standard_errors(k));
  if (const auto& relative = s.relative_errors[std::size_t(k)]) {
    line += " (" + short_number(100 * *relative, "%.3g") + "%)";
  }
  return line;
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

void print_correlations(std::ostream& out, const resmin::Statistics& s) {
  const std::vector<Pair> pairs = strong_correlations(s);
  if (pairs.empty()) return;
  out << "warning: strongly correlated parameters (|r| > " << short_number(kStrongCorrelation)
      << "):";
  const std::size_t shown = std::min(pairs.size(), kShownCorrelations);
  for (std::size_t k = 0; k < shown; ++k) {
    out << (k ? ", " : " ") << "x(" << pairs[k].a << ") and x(" << pairs[k].b
        << ") r = " << short_number(pairs[k].r);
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
  resmin::Result r;
  r.x = vector_of(results.x);
  r.residual = vector_of(results.residual);
  if (results.resnorm.is_numeric() && !results.resnorm.is_empty()) {
    r.resnorm = results.resnorm.scalar();
  }
  if (results.lambda.is_struct()) {
    r.lambda_lower = vector_of(results.lambda.field("lower"));
    r.lambda_upper = vector_of(results.lambda.field("upper"));
  }
  r.jacobian = jacobian_of(results.jacobian);
  return resmin::statistics(r, large);
}

void print_statistics(std::ostream& out, const Results& results, const resmin::Statistics& s) {
  if (s.sigma2) {
    out << "parameters (value ± standard error, relative error):\n";
    const int n = int(std::min<std::size_t>(results.x.numel(), kShownParameters));
    for (int i = 1; i <= n; ++i) out << parameter_line(results, s, i) << '\n';
    if (std::size_t(results.x.numel()) > kShownParameters) {
      out << "  ... (" << results.x.numel() << " parameters)\n";
    }
    out << "s² = " << number_text(*s.sigma2) << " with " << s.dof
        << (s.dof == 1 ? " degree" : " degrees") << " of freedom\n";
  }
  if (!s.note.empty()) out << s.note << '\n';
  print_correlations(out, s);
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
          {"note", s.note.empty() ? Json(nullptr) : Json(s.note)}};
}

Json results_with_statistics_json(const Results& results, bool large) {
  Json json = results_json(results);
  json["statistics"] = statistics_json(statistics_of(results, large));
  return json;
}

}  // namespace cli
