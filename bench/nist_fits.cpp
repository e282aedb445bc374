/*
 * Turns the loaded NIST problems into Fit records that a solver can run. all_fits calls make_fit
 * for both starts of each problem; make_fit copies the data into rows, picks the start point and
 * asks model_of for the residual function. A residual takes the parameters b and one row d, with y
 * first, and returns y (or its logarithm) minus the model. Each Fit keeps a pointer to its
 * problem, so the problems must outlive the fits.
 */
#include "nist_fits.hpp"

#include <cmath>
#include <map>
#include <numbers>

namespace bench {
namespace {

constexpr double kPi = std::numbers::pi;

// clang-format off
// The problems of one model each; the families (Gauss, Lanczos, Hahn1 and Thurber) follow.
const std::map<std::string, ModelResidual> kModels = {
    {"Bennett5", [](const double* b, Row d) { return d[0] - b[0] * std::pow(b[1] + d[1], -1 / b[2]); }},
    {"BoxBOD", [](const double* b, Row d) { return d[0] - b[0] * (1 - std::exp(-b[1] * d[1])); }},
    {"Chwirut1", [](const double* b, Row d) { return d[0] - std::exp(-b[0] * d[1]) / (b[1] + b[2] * d[1]); }},
    {"Chwirut2", [](const double* b, Row d) { return d[0] - std::exp(-b[0] * d[1]) / (b[1] + b[2] * d[1]); }},
    {"DanWood", [](const double* b, Row d) { return d[0] - b[0] * std::pow(d[1], b[1]); }},
    {"ENSO", [](const double* b, Row d) {
       const double x = d[1];
       // The first cosine and sine pair has a fixed period of 12 in x; the other two have fitted
       // periods b[3] and b[6], which must not be zero.
       return d[0] - (b[0] + b[1] * std::cos(2 * kPi * x / 12) + b[2] * std::sin(2 * kPi * x / 12) +
                      b[4] * std::cos(2 * kPi * x / b[3]) + b[5] * std::sin(2 * kPi * x / b[3]) +
                      b[7] * std::cos(2 * kPi * x / b[6]) + b[8] * std::sin(2 * kPi * x / b[6])); }},
    {"Eckerle4", [](const double* b, Row d) {
       const double z = (d[1] - b[2]) / b[1];
       // At d[1] = b[2], z is 0 and the exponential is 1, so the model peaks at b[0] / b[1] when
       // both are positive.
       return d[0] - (b[0] / b[1]) * std::exp(-0.5 * z * z); }},
    {"Kirby2", [](const double* b, Row d) {
       const double x = d[1];
       return d[0] - (b[0] + b[1] * x + b[2] * x * x) / (1 + b[3] * x + b[4] * x * x); }},
    {"MGH09", [](const double* b, Row d) {
       const double x = d[1];
       return d[0] - b[0] * (x * x + x * b[1]) / (x * x + x * b[2] + b[3]); }},
    {"MGH10", [](const double* b, Row d) { return d[0] - b[0] * std::exp(b[1] / (d[1] + b[2])); }},
    {"MGH17", [](const double* b, Row d) {
       return d[0] - (b[0] + b[1] * std::exp(-d[1] * b[3]) + b[2] * std::exp(-d[1] * b[4])); }},
    {"Misra1a", [](const double* b, Row d) { return d[0] - b[0] * (1 - std::exp(-b[1] * d[1])); }},
    {"Misra1b", [](const double* b, Row d) {
       const double t = 1 + b[1] * d[1] / 2;
       // With b[1] * d[1] = 2, t is 2 and the model is b[0] * (1 - 1/4), or 0.75 * b[0].
       return d[0] - b[0] * (1 - 1 / (t * t)); }},
    {"Misra1c", [](const double* b, Row d) { return d[0] - b[0] * (1 - 1 / std::sqrt(1 + 2 * b[1] * d[1])); }},
    {"Misra1d", [](const double* b, Row d) { return d[0] - b[0] * b[1] * d[1] / (1 + b[1] * d[1]); }},
    {"Nelson", [](const double* b, Row d) { return std::log(d[0]) - (b[0] - b[1] * d[1] * std::exp(-b[2] * d[2])); }},
    {"Rat42", [](const double* b, Row d) { return d[0] - b[0] / (1 + std::exp(b[1] - b[2] * d[1])); }},
    {"Rat43", [](const double* b, Row d) { return d[0] - b[0] / std::pow(1 + std::exp(b[1] - b[2] * d[1]), 1 / b[3]); }},
    {"Roszman1", [](const double* b, Row d) { return d[0] - (b[0] - b[1] * d[1] - std::atan(b[2] / (d[1] - b[3])) / kPi); }},
};
// clang-format on

double gauss(const double* b, Row d) {
  const double x = d[1];
  const double u = (x - b[3]) / b[4];
  const double v = (x - b[6]) / b[7];
  // A decaying exponential plus two bumps centred at b[3] and b[6]. The widths b[4] and b[7] enter
  // squared, so their sign has no effect, but zero would divide by zero.
  return d[0] - (b[0] * std::exp(-b[1] * x) + b[2] * std::exp(-u * u) + b[5] * std::exp(-v * v));
}

// (b1 + b2 x + b3 x^2 + b4 x^3) / (1 + b5 x + b6 x^2 + b7 x^3), as Hahn1 and Thurber.
double cubic_ratio(const double* b, Row d) {
  const double x = d[1];
  // Nested form saves computing powers: with x = 2 and b[0] to b[3] all 1, the numerator is 1 + 2
  // * (1 + 2 * (1 + 2)) = 15.
  return d[0] -
         (b[0] + x * (b[1] + x * (b[2] + x * b[3]))) / (1 + x * (b[4] + x * (b[5] + x * b[6])));
}

// Three pairs of amplitude and rate. Swapping two pairs leaves the model unchanged up to rounding,
// so a solver may return them in another order.
double exponentials(const double* b, Row d) {
  const double x = d[1];
  return d[0] -
         (b[0] * std::exp(-b[1] * x) + b[2] * std::exp(-b[3] * x) + b[4] * std::exp(-b[5] * x));
}

}  // namespace

// The family names have no entry in kModels, so they must be tested before the lookup, which
// throws std::out_of_range for an unknown name.
ModelResidual model_of(const std::string& name) {
  if (name.starts_with("Gauss")) return gauss;
  if (name == "Hahn1" || name == "Thurber") return cubic_ratio;
  if (name.starts_with("Lanczos")) return exponentials;
  return kModels.at(name);
}

Fit make_fit(const support::NistProblem& p, int start) {
  Fit f;
  f.problem = &p;
  f.start = start;
  f.m = p.m;
  f.n = p.n;
  f.width = int(p.columns.size());
  f.rows.resize(std::size_t(f.m) * f.width);
  // Transposes column storage into rows so that one observation is contiguous: with width 2, row 3
  // of column 1 lands at 3 * 2 + 1 = 7.
  for (int i = 0; i < f.m; ++i)
    for (int j = 0; j < f.width; ++j) f.rows[std::size_t(i) * f.width + j] = p.columns[j][i];
  // Any start other than 1 selects the second start point.
  f.x0 = start == 1 ? p.start1 : p.start2;
  f.model = model_of(p.name);
  return f;
}

// Problem k yields entries 2k (start 1) and 2k + 1 (start 2). Growing or destroying the problems
// vector afterwards can leave the stored pointers dangling.
std::vector<Fit> all_fits(const std::vector<support::NistProblem>& problems) {
  std::vector<Fit> fits;
  for (const auto& p : problems)
    for (int start = 1; start <= 2; ++start) fits.push_back(make_fit(p, start));
  return fits;
}

}  // namespace bench
