// Prints, for every NIST fit, both methods and a few option sets, what a solve returns, with
// every number in hexadecimal floating point: the point, the sum of squares, the exit flag, the
// counts, the optimality, and the sum of squares of every iteration. Two builds that print the
// same text gave the same runs bit for bit; diff the outputs of two revisions to check a change
// that must not alter any result.
//   nist_fingerprint > before.txt   (one revision)   nist_fingerprint > after.txt   (another)
#include <cstdio>
#include <string>
#include <vector>

#include "nist_fits.hpp"
#include "resmin/resmin.hpp"

namespace {

std::string hex(double v) {
  char text[40];
  std::snprintf(text, sizeof text, "%a", v);
  return text;
}

std::string hex(const std::optional<double>& v) { return v ? hex(*v) : std::string("-"); }

struct Variant {
  const char* name;
  resmin::Options options;
  bool bounded;  // bounds around the start, active at some fits
};

std::vector<Variant> variants() {
  return {
      {"defaults", {{"display", "off"}}, false},
      {"tight",
       {{"display", "off"}, {"TolFun", 1e-12}, {"TolX", 1e-12}, {"MaxFunEvals", 4000}},
       false},
      {"bounded", {{"display", "off"}, {"TolFun", 1e-10}, {"TolX", 1e-10}}, true},
  };
}

void print_run(const bench::Fit& fit, const Variant& variant, bool large_scale) {
  const resmin::Residual fun = [&fit](const resmin::Vector& x, resmin::Vector& f) {
    f.resize(fit.m);
    fit.residuals(x.data(), f.data());
  };
  const resmin::Vector x0 = Eigen::Map<const resmin::Vector>(fit.x0.data(), fit.n);
  resmin::Vector lb, ub;
  if (variant.bounded) {
    // A box of half the start's size on each side; the fits that leave it end on its faces.
    lb = x0 - 0.5 * x0.cwiseAbs() - resmin::Vector::Constant(fit.n, 1e-3);
    ub = x0 + 0.5 * x0.cwiseAbs() + resmin::Vector::Constant(fit.n, 1e-3);
  }
  resmin::Options options = variant.options;
  options.insert_or_assign("LargeScale", large_scale ? "on" : "off");
  std::string line = fit.name() + " | " + variant.name + " | " + (large_scale ? "large" : "medium");
  std::string trajectory;
  const auto record = [&trajectory](const resmin::IterationRecord& r) {
    trajectory += " " + hex(r.sum_squares);
    return true;
  };
  try {
    // Once without a callback (the plain path) and once with one (the trajectory).
    const resmin::Result plain = resmin::solve(fun, x0, lb, ub, options);
    const resmin::Result traced = resmin::solve(fun, x0, lb, ub, options, record);
    for (const resmin::Result* r : {&plain, &traced}) {
      line += " | x";
      for (double v : r->x) line += " " + hex(v);
      line += " | f " + hex(r->resnorm) + " | flag " + std::to_string(r->exitflag) + " | it " +
              hex(r->output.iterations) + " | fc " + hex(r->output.funcCount) + " | cg " +
              hex(r->output.cgiterations) + " | opt " + hex(r->output.firstorderopt);
    }
    line += " | trajectory" + trajectory;
  } catch (const resmin::Error& e) {
    line += std::string(" | error ") + e.what();
  }
  std::printf("%s\n", line.c_str());
}

}  // namespace

int main() {
  const std::vector<support::NistProblem> problems = support::load_nist();
  const std::vector<bench::Fit> fits = bench::all_fits(problems);
  for (const Variant& variant : variants())
    for (const bench::Fit& fit : fits)
      for (bool large_scale : {true, false}) print_run(fit, variant, large_scale);
}
