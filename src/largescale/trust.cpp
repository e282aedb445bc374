// trust: the small dense trust-region subproblem min g's + ½s'Hs subject to ‖s‖ ≤ Δ. It works
// in the eigenvector basis of H: the Newton step when H is positive definite and short enough,
// otherwise the shift λ ≥ max(0, -eigMin) that gives ‖(H + λI)⁻¹g‖ = Δ, found as the zero of
// the secular function 1/Δ - 1/‖p(λ)‖ by a Dekker–Brent zero finder. In the hard case (g has
// no component along the eigenvector of the smallest eigenvalue) a multiple of that
// eigenvector makes up the length.
#include "largescale/trust.hpp"

#include <Eigen/Eigenvalues>
#include <cmath>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "largescale/common.hpp"

namespace largescale {
namespace {

const double kRootTol = std::pow(10.0, -12);  // tolerance of the zero finder
const double kResTol = std::pow(10.0, -8);    // a shift is a root when |seceqn| ≤ this
constexpr int kEvalLimit = 50;
constexpr double kLongFactor = 1.2;   // a step longer than 1.2Δ is too long
constexpr double kShortFactor = 0.8;  // a step shorter than 0.8Δ is too short

enum class Case { kOpen, kNewton, kRoot, kNoRoot, kNoSearch, kRootOffBand };

// --- seceqn ------------------------------------------------------------------------------

// 1/Δ - 1/‖p(λ)‖ with p(λ)_i = alpha_i/(ev_i + λ); a shift on an eigenvalue gives 1/Δ.
template <typename V>
double secular(double lam, const V& ev, const V& alpha, double delta) {
  double sum_sq = 0;
  for (Index i = 0; i < ev.size(); ++i) {
    const double m = ev(i) + lam;
    const double t = m != 0 ? alpha(i) / m : kInf;
    sum_sq += t * t;
  }
  double r = std::sqrt(1 / sum_sq);
  if (std::isnan(r)) r = 0;
  return 1 / delta - r;
}

// seceqn(lam, ev, alpha, delta) -> value, one entry per element of lam.
Array seceqn_body(frame::Args& args) {
  const Vec lam = vec(args[0]), ev = vec(args[1]), alpha = vec(args[2]);
  const double delta = args[3].scalar();
  Vec value(lam.size());
  for (Index j = 0; j < lam.size(); ++j) value(j) = secular(lam(j), ev, alpha, delta);
  return column(value);
}

// --- rfzero ------------------------------------------------------------------------------

// The zero finder counts the evaluations of f and, when tracing, shows each point and value.
template <typename F>
class CountedFunction {
 public:
  CountedFunction(const F& f, bool trace) : f_(f), trace_(trace) {}

  double operator()(double point, const char* phase) {
    ++evals_;
    const double value = f_(point);
    if (trace_) host::display(phase, Array::row({point, value}));
    return value;
  }
  int evals() const { return evals_; }

 private:
  const F& f_;
  bool trace_;
  int evals_ = 0;
};

void clear_command_window() {
  if (const host::Callable* clc = host::session().find_builtin("clc")) clc->call({}, 0);
}

// The zero b of f near x, the other end c of the last bracket, and the evaluations made.
struct Zero {
  double b, c;
  int evals;
};

// Dekker–Brent: bracket the sign change from x, then bisection, secant and inverse quadratic
// interpolation on the bracket [b, c], until it is within tol of b or eval_limit is passed.
template <typename F>
Zero rfzero(const F& fn, double x, int eval_limit, double tol, bool trace) {
  if (trace) clear_command_window();
  CountedFunction<F> f(fn, trace);
  const auto positive = [](double v) { return v > 0; };

  // Bracket: from x and x + 1, step out by doubling until the sign changes.
  double dx = x != 0 ? std::abs(x) / 2 : 0.5;
  double a = x, c = a, fa = f(a, "init");
  double b = x + 1, fb = f(b, "init");
  while (positive(fa) == positive(fb)) {
    dx = 2 * dx;
    b = x + dx;
    fb = f(b, "sign");
    if (f.evals() > eval_limit) break;
  }

  // Bisection, secant and inverse quadratic interpolation on the bracket [b, c].
  double fc = fb, d = 0, e = 0;
  while (fb != 0) {
    if (positive(fb) == positive(fc)) {
      c = a;
      fc = fa;
      d = b - a;
      e = d;
    }
    if (std::abs(fc) < std::abs(fb)) {
      a = b, b = c, c = a;
      fa = fb, fb = fc, fc = fa;
    }
    if (f.evals() > eval_limit) break;
    const double m = 0.5 * (c - b);
    const double tol_act = 2 * tol * std::max(std::abs(b), 1.0);
    if (std::abs(m) <= tol_act || fb == 0) break;
    if (std::abs(e) < tol_act || std::abs(fa) <= std::abs(fb)) {
      d = m, e = m;
    } else {
      const double s = fb / fa;
      double p, q;
      if (a == c) {
        p = 2 * m * s;
        q = 1 - s;
      } else {
        const double qa = fa / fc, r = fb / fc;
        p = s * (2 * m * qa * (qa - r) - (b - a) * (r - 1));
        q = (qa - 1) * (r - 1) * (s - 1);
      }
      if (p > 0) {
        q = -q;
      } else {
        p = -p;
      }
      if (2 * p < 3 * m * q - std::abs(tol_act * q) && p < std::abs(0.5 * e * q)) {
        e = d;
        d = p / q;
      } else {
        d = m, e = m;
      }
    }
    a = b;
    fa = fb;
    if (std::abs(d) > tol_act) {
      b = b + d;
    } else if (b > c) {
      b = b - tol_act;
    } else {
      b = b + tol_act;
    }
    fb = f(b, "step");
  }
  return {b, c, f.evals()};
}

// rfzero(F, x, evalLimit, ev, alpha, delta, tol, trace) -> b, c, evals. F is called by name
// (the file's own subfunctions first) with the pass-through arguments ev, alpha, delta.
Array rfzero_body(frame::Args& args) {
  const double x = args[1].scalar();
  const int eval_limit = int(args[2].scalar());
  const double tol = args.nin < 7 ? kEps : args[6].scalar();
  const bool trace = args.nin >= 8 && host::is_true(args[7]);
  Array in[] = {Array(), args[3], args[4], args[5]};
  const auto by_name = [&](double point) {
    in[0] = Array(point);
    return call_by_name(args[0], in, 1, trust_subfunctions())[0].scalar();
  };
  const Zero z = rfzero(by_name, x, eval_limit, tol, trace);
  args.set_out(2, Array(z.c));
  args.set_out(3, Array(double(z.evals)));
  return Array(z.b);
}

// --- trust -------------------------------------------------------------------------------

template <typename M, typename V>
struct Eigen2 {
  M vectors;
  V values;
  double min_value = 0;
  Index min_index = 0;  // first index of the smallest eigenvalue
};

template <typename M, typename V>
Eigen2<M, V> decompose(const M& h) {
  const Eigen::SelfAdjointEigenSolver<M> solver(h);
  Eigen2<M, V> e{solver.eigenvectors(), solver.eigenvalues()};
  e.min_value = e.values.size() ? e.values(0) : 0;
  for (Index i = 0; i < e.values.size(); ++i) {
    if (e.values(i) < e.min_value) e.min_value = e.values(i), e.min_index = i;
  }
  for (Index i = 0; i < e.values.size(); ++i) {
    if (e.values(i) == e.min_value) {
      e.min_index = i;
      break;
    }
  }
  return e;
}

// The step in eigenvector coordinates for a shift: alpha_i/(ev_i + shift), +Inf on a zero
// shifted eigenvalue with non-zero alpha_i, and 0 for every NaN.
template <typename V>
V shifted_coefficients(const V& ev, const V& alpha, double shift) {
  V coef(ev.size());
  for (Index i = 0; i < ev.size(); ++i) {
    const double w = ev(i) + shift;
    coef(i) = w != 0 ? alpha(i) / w : (alpha(i) == 0 ? 0 : kInf);
    if (std::isnan(coef(i))) coef(i) = 0;
  }
  return coef;
}

struct Root {
  double b = 0;
  int count = 0;
};

// The shift at which the secular equation holds, searched from lam_start.
template <typename V>
Root find_root(double lam_start, const V& ev, const V& alpha, double delta) {
  const auto seceqn = [&](double lam) { return secular(lam, ev, alpha, delta); };
  const Zero z = rfzero(seceqn, lam_start, kEvalLimit, kRootTol, false);
  return {z.b, z.evals};
}

template <typename V, typename M>
BasicTrustResult<V> trust_in(const V& g, const M& h, double delta) {
  const Eigen2<M, V> e = decompose<M, V>(h);
  const M& v = e.vectors;
  V alpha = -(v.transpose() * g);
  const double sgn =
      (alpha(e.min_index) > 0) - (alpha(e.min_index) < 0) + (alpha(e.min_index) == 0 ? 1 : 0);

  Case code = Case::kOpen;
  double shift = 0, lam_start = 0, pos_curv = 0;
  int count = 0;
  V s;
  if (e.min_value > 0) {
    s = v * alpha.cwiseQuotient(e.values);  // the Newton step
    pos_curv = 1;
    if (s.norm() <= kLongFactor * delta) code = Case::kNewton;
  } else {
    lam_start = -e.min_value;
  }
  const auto outside_band = [&](double len) {
    return len > kLongFactor * delta || len < kShortFactor * delta;
  };
  if (code == Case::kOpen) {
    if (secular(lam_start, e.values, alpha, delta) > 0) {
      const Root root = find_root(lam_start, e.values, alpha, delta);
      count = root.count;
      if (std::abs(secular(root.b, e.values, alpha, delta)) <= kResTol) {
        shift = root.b;
        code = Case::kRoot;
        const V trial = v * shifted_coefficients(e.values, alpha, shift);
        if (outside_band(trial.norm())) code = Case::kRootOffBand, shift = -e.min_value;
      } else {
        shift = -e.min_value, code = Case::kNoRoot;
      }
    } else {
      shift = -e.min_value, code = Case::kNoSearch;
    }
  }
  if (code != Case::kNewton) {
    const bool fallback = code != Case::kRoot;  // the shift is -eigMin
    if (fallback) {
      // Components on a (numerically) zero shifted eigenvalue drop out of the step.
      for (Index i = 0; i < alpha.size(); ++i) {
        if (std::abs(e.values(i) + shift) < 10 * kEps * std::max(std::abs(e.values(i)), 1.0)) {
          alpha(i) = 0;
        }
      }
    }
    s = v * shifted_coefficients(e.values, alpha, shift);
    const double step_len = s.norm();
    if (fallback && step_len < kShortFactor * delta) {
      // Hard case: make up the length along the eigenvector of the smallest eigenvalue.
      s += std::sqrt(delta * delta - step_len * step_len) * sgn * v.col(e.min_index);
    } else if (fallback && step_len > kLongFactor * delta) {
      // The step for -eigMin is too long after all: search for the shift again.
      const Root root = find_root(lam_start, e.values, alpha, delta);
      count = root.count;
      shift = root.b;
      s = v * shifted_coefficients(e.values, alpha, shift);
    }
  }
  const double q_step = g.dot(s) + (0.5 * s).dot(h * s);
  return {std::move(s), q_step, pos_curv, count, shift};
}

}  // namespace

TrustResult trust(const Vec& g, const Dense& h, double delta) { return trust_in(g, h, delta); }

namespace {

// A subspace of the size known when compiled: Eigen's fixed-size forms of the same operations,
// whose reductions have at most two terms, so the order of their operations is the same.
template <int N>
BasicTrustResult<SubspaceVec> fixed_trust(const SubspaceVec& g,
                                          const SubspaceMat& h,
                                          double delta) {
  using V = Eigen::Matrix<double, N, 1>;
  using M = Eigen::Matrix<double, N, N>;
  BasicTrustResult<V> r = trust_in(V(g), M(h), delta);
  return {SubspaceVec(r.s), r.q_step, r.pos_curv, r.count, r.shift};
}

}  // namespace

BasicTrustResult<SubspaceVec> trust(const SubspaceVec& g, const SubspaceMat& h, double delta) {
  if (g.size() == 2 && h.rows() == 2 && h.cols() == 2) return fixed_trust<2>(g, h, delta);
  if (g.size() == 1 && h.rows() == 1 && h.cols() == 1) return fixed_trust<1>(g, h, delta);
  return trust_in(g, h, delta);
}

namespace {

// trust(g, H, delta) -> s, qStep, posCurv, count, shift.
Array trust_body(frame::Args& args) {
  const TrustResult r = trust(vec(args[0]), args[1].to_dense(), args[2].scalar());
  args.set_out(2, Array(r.q_step));
  args.set_out(3, Array(r.pos_curv));
  args.set_out(4, Array(r.count));
  args.set_out(5, Array(r.shift));
  return column(r.s);
}

}  // namespace

const frame::Row trust_row{"numkit/private/trust", 3, 5, 1, &trust_body};
const frame::Row seceqn_row{"trust/seceqn", 4, 1, 114, &seceqn_body};
const frame::Row rfzero_row{"trust/rfzero", 8, 3, 138, &rfzero_body};

namespace {
const host::Registered* const kTrustSubfunctions[] = {&seceqn_row, &rfzero_row};
}

host::Table trust_subfunctions() { return kTrustSubfunctions; }

}  // namespace largescale
