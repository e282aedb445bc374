// snls: the iteration driver of the large-scale trust-region reflective Newton method for
// min ‖F(x)‖² subject to l ≤ x ≤ u. Every iterate stays strictly inside the box. Each pass
// measures first-order optimality in the affine scaling of definev, runs the stopping tests,
// takes a step from trdog in a two-dimensional subspace of the scaled problem, moves the
// trial point inside with perturb, evaluates residual and Jacobian there, accepts it when the
// sum of squares falls and adapts the radius from the ratio of actual to predicted reduction.
// The Jacobian is touched only through the Jacobian-product and preconditioner functions.
#include "largescale/snls.hpp"

#include <cmath>

#include "display/display1.hpp"
#include "display/xplot.hpp"
#include "host/maths.hpp"
#include "largescale/color.hpp"
#include "largescale/common.hpp"
#include "largescale/definev.hpp"
#include "largescale/perturb.hpp"
#include "largescale/trdog.hpp"

namespace largescale {
namespace {

constexpr double kInitialRadius = 10;
constexpr double kBoundAbsent = 1e10;  // bounds at least this large count as absent
constexpr double kGoodRatio = 0.75, kPoorRatio = 0.25;
constexpr double kFullStep = 0.9;  // a step of 0.9·delta counts as reaching the boundary
constexpr double kMinTheta = 0.95;

const char* const kHeader =
    "\n                                         Norm of      First-order \n";
const char* const kColumns =
    " Iteration  Func-count     f(x)          step          optimality   CG-iterations";
const char* const kRowFormat = " %5.0f      %5.0f   %13.6g  %13.6g   %12.3g      %7.0f";
const char* const kAlgorithm = "large-scale: trust-region reflective Newton";

enum Exit {
  kRunning = 0,
  kFunctionChange = 1,
  kStepSize = 2,
  kOptimality = 3,
  kLimit = 4,
  kStopRequest = 10
};

// The settings of a run, read once from the options record.
struct Settings {
  double active_tol, tolx, tolfun, maxiter, maxfunevals, tol_pcg, cg_max_iter;
  bool user_jacobian, derivative_check;
  Array jacob_mult, preconditioner, band;
  int status_level;
};

int status_level_of(const Array& showstatus) {
  const std::string s = showstatus.is_char() ? showstatus.text() : std::string();
  if (s == "iter") return 2;
  if (s == "none" || s == "off") return 0;
  if (s == "iterplusbounds") return 3;
  return 1;
}

Settings read_settings(const Array& options, Index n) {
  const auto is_on = [&](std::string_view key) { return option(options, key).is_text("on"); };
  const auto number = [&](std::string_view key, double fallback) {
    return number_option(options, key, n, Array(fallback));
  };
  const double dn = double(n);
  return {
      .active_tol = number("ActiveConstrTol", std::sqrt(kEps)),
      .tolx = number("tolx", 1e-6),
      .tolfun = number("tolfun", 1e-6),
      .maxiter = number("maxiter", 400),
      .maxfunevals = number("maxFunEvals", 100 * dn),
      .tol_pcg = number("TolPCG", 0.1),
      .cg_max_iter = number("MaxPCGIter", std::max(1.0, std::floor(dn / 2))),
      .user_jacobian = is_on("Jacobian"),
      .derivative_check = is_on("DerivativeCheck"),
      .jacob_mult = option(options, "JacobMult", Array("atamult")),
      .preconditioner = option(options, "Preconditioner", Array("aprecon")),
      .band = option(options, "PrecondBandWidth"),
      .status_level = status_level_of(option(options, "showstatus", Array("off"))),
  };
}

// Per-iteration statistics for the statistics plot; entries are numbered by iteration.
class History {
 public:
  void set(Index it, double value) {
    if (Index(values_.size()) < it) values_.resize(it, 0.0);
    values_[it - 1] = value;
  }
  Array array() const { return Array::column(values_); }

 private:
  std::vector<double> values_;
};

struct Histories {
  History objective, first_order, flops, curvature, degeneracy, cg;
};

void show_lines(double display_level, std::initializer_list<const char*> lines) {
  if (display_level <= 0) return;
  for (const char* line : lines) host::show(line);
}

// The problem's user functions and how a point is evaluated.
class Problem {
 public:
  Problem(const frame::Args& args, const Settings& settings, const Array& x0)
      : calltype_(args[0].cell_at(1).is_char() ? args[0].cell_at(1).text() : std::string()),
        residual_fcn_(args[0].cell_at(3)),
        jacobian_fcn_(args[0].numel() >= 4 ? args[0].cell_at(4) : Array()),
        target_(args.given(8) ? args[8] : Array()),
        solver_(args[9].is_char() ? args[9].text() : std::string("resmin")),
        pattern_(args.given(10) ? args[10] : Array()),
        extra_(args.extra_list()),
        user_jacobian_(settings.user_jacobian),
        rows_(x0.rows()),
        cols_(x0.cols()) {}

  const std::string& solver() const { return solver_; }
  Array point(const Vec& x) const { return shaped(x, rows_, cols_); }

  // Column groups for the finite differences: the reflected minimum-degree order.
  void prepare_groups() {
    const Vec q = vec(host::colamd(pattern_));
    const Index n = q.size();
    Vec p(n);
    for (Index i = 0; i < n; ++i) p(i) = double(n) + 1 - q(i);
    group_ = frame::call(color_row, {}, {pattern_, column(p)});
  }

  struct Evaluation {
    Vec res;
    Array jac;
    double evals = 0;  // residual evaluations made
  };

  // The finite-difference Jacobian at x (its residual known).
  Evaluation differences(const Vec& x, const Vec& res) const {
    const Array in_fixed[] = {
        point(x), column(res), pattern_, group_, Array(), residual_fcn_, target_};
    std::vector<Array> in(std::begin(in_fixed), std::end(in_fixed));
    in.insert(in.end(), extra_.begin(), extra_.end());
    const auto out = call_by_name(Array("sfdnls"), in, 2);
    return {res, out[0], out[1].scalar()};
  }

  // Residual and Jacobian information at a trial point.
  Evaluation evaluate(const Vec& x) const {
    if (!user_jacobian_) {
      if (calltype_ != "fun") undefined_calltype();
      const Vec res = residual(call_user(residual_fcn_, point(x), extra_, 1)[0]);
      Evaluation e = differences(x, res);
      e.evals += 1;
      return e;
    }
    if (calltype_ == "fungrad") {
      const auto out = call_user(residual_fcn_, point(x), extra_, 2);
      return {residual(out[0]), out[1], 1};
    }
    if (calltype_ == "fun_then_grad") {
      const Vec res = residual(call_user(residual_fcn_, point(x), extra_, 1)[0]);
      return {res, call_user(jacobian_fcn_, point(x), extra_, 1)[0], 1};
    }
    undefined_calltype();
  }

 private:
  [[noreturn]] void undefined_calltype() const { host::raise("Undefined calltype in " + solver_); }

  Vec residual(const Array& value) const {
    Vec r = vec(value);
    if (!target_.is_empty()) r -= vec(target_);
    return r;
  }

  std::string calltype_;
  Array residual_fcn_, jacobian_fcn_, target_;
  std::string solver_;
  Array pattern_, group_;
  std::span<const Array> extra_;
  bool user_jacobian_;
  Index rows_, cols_;
};

struct Box {
  Vec l, u;
  bool has_bounds = true;
};

Box make_box(const Array& lower, const Array& upper, Index n) {
  Box box{lower.is_empty() ? Vec(Vec::Constant(n, -kInf)) : vec(lower),
          upper.is_empty() ? Vec(Vec::Constant(n, kInf)) : vec(upper)};
  for (Index i = 0; i < n; ++i) {
    if (box.u(i) >= kBoundAbsent) box.u(i) = kInf;
    if (box.l(i) <= -kBoundAbsent) box.l(i) = -kInf;
  }
  if ((box.u.array() == box.l.array()).any()) {
    host::raise("Equal upper and lower bounds not permitted.");
  }
  if ((box.u - box.l).minCoeff() <= 0) host::raise("Inconsistent bounds.");
  box.has_bounds = !(box.l.array().isInf().all() && box.u.array().isInf().all());
  return box;
}

// The multiplier record: the gradient on the bounds that x is within tol of.
Array multipliers(const Vec& x, const Vec& g, const Box& box, double tol) {
  Vec lower = Vec::Zero(box.l.size()), upper = Vec::Zero(box.u.size());
  for (Index i = 0; i < x.size(); ++i) {
    if (std::abs(x(i) - box.l(i)) < tol) lower(i) = g(i);
    if (std::abs(x(i) - box.u(i)) < tol) upper(i) = -g(i);
  }
  Array record = Array::structure();
  record.set_field("lower", column(lower));
  record.set_field("upper", column(upper));
  return record;
}

Array output_record(double opt, double it, double evals, double cg_total) {
  Array record = Array::structure();
  record.set_field("firstorderopt", Array(opt));
  record.set_field("iterations", Array(it));
  record.set_field("funcCount", Array(evals));
  record.set_field("cgiterations", Array(cg_total));
  record.set_field("algorithm", Array(kAlgorithm));
  return record;
}

Array as_sparse(const Array& info) { return info.is_numeric() ? Array(info.to_sparse()) : info; }

// snls(funDesc, x0, l, u, displayLevel, options, res0, J0, targetData, solverName, jacPattern,
//      wantMultipliers, extraArgs...) -> x, resVec, multipliers, Jacobian, exitFlag, output.
Array snls_body(frame::Args& args) {
  const Array x0 = args[1];
  const double display_level = args[4].scalar();
  Vec x = vec(x0);
  const Index n = x.size();
  if (n == 0) host::raise("n must be positive");
  const Box box = make_box(args.get(2, Array()), args.get(3, Array()), n);
  const Array l_col = column(box.l), u_col = column(box.u);  // made once, shared by every call
  if (std::min((x - box.l).minCoeff(), (box.u - x).minCoeff()) < 0) {
    const Array in[] = {u_col, l_col};
    x = vec(call_by_name(Array("numkit/private/startx"), in, 1)[0]);
  }
  const Settings set = read_settings(args[5], n);
  if (set.derivative_check) {
    host::warning(host::format("%s\n%s\n",
                               "Trust region algorithm does not currently check user-supplied "
                               "derivatives,",
                               "  ignoring OPTIONS.DerivativeCheck"));
  }

  // Working state.
  Problem problem(args, set, x0);
  Vec res = vec(args[6]);
  double delta = kInitialRadius, step_norm = 1, ratio = 0, sum_sq_prev = kInf;
  double it = 1, eval_count = 1, cg_iters = 0, cg_total = 0, pos_curv = 1, exit_flag = 0;
  double degeneracy = box.has_bounds ? kInf : -1, opt_measure = 0;
  int ex = kRunning;
  Array z;  // the subspace of a rejected step
  // Starting Jacobian: the user's, or grouped finite differences.
  Array jac = args[7];
  double fd_evals = 0;
  if (!set.user_jacobian) {
    problem.prepare_groups();
    const auto e = problem.differences(x, res);
    jac = e.jac;
    fd_evals = e.evals;
  }
  eval_count += 1 + fd_evals;
  const double radius_cap = std::max(100 * x.norm(), 1.0);
  if (res.size() < n) host::raise("The number of equations must not be less than n");
  Vec g = jacobian_transpose_product(set.jacob_mult, res, jac);
  Array x_col = column(x), g_col = column(g);  // x and g as host values, renewed on acceptance
  double sum_sq = res.squaredNorm();
  Histories hist;
  hist.objective.set(1, sum_sq);
  hist.curvature.set(1, 1);
  hist.cg.set(1, 0);
  Array figtr;
  if (set.status_level > 1) {
    const Array further[] = {Array(set.maxiter),
                             Array(set.tolfun),
                             Array(display_level),
                             Array(box.has_bounds ? 1.0 : 0.0),
                             x_col,
                             g_col,
                             l_col,
                             u_col};
    figtr = frame::call(display::display1_row, {}, {Array("init")}, further);
  }
  if (display_level > 1) host::show(std::string(host::format(kHeader)) + kColumns);

  const auto stop = [&](int code, double flag, std::initializer_list<const char*> lines) {
    ex = code;
    exit_flag = flag;
    show_lines(display_level, lines);
  };

  while (ex == kRunning) {
    if (!res.allFinite()) {
      host::raise(problem.solver() +
                  " cannot continue: " + "user function is returning Inf or NaN values.");
    }
    if (display::stop_requested()) stop(kStopRequest, -1, {"Exiting per request."});

    // Scaling, optimality and degeneracy at x.
    Array v_arr, dv_arr;
    v_arr = frame::call(definev_row, {&dv_arr}, {g_col, x_col, l_col, u_col});
    const ColumnView v(v_arr), dv(dv_arr);
    opt_measure = v.cwiseProduct(g).lpNorm<Eigen::Infinity>();
    hist.first_order.set(Index(it), opt_measure);
    const Vec dist = (box.u - x).cwiseMin(x - box.l);
    degeneracy = (dist.cwiseAbs() + g.cwiseAbs()).minCoeff();
    hist.degeneracy.set(Index(it), std::min(degeneracy, 1.0));
    if (!box.has_bounds) degeneracy = -1;
    const double bound_feasibility = dist.minCoeff();
    if (set.status_level > 1) {
      const Array further[] = {Array(it),
                               Array(opt_measure),
                               Array(sum_sq),
                               Array(cg_iters),
                               Array(cg_total),
                               Array(degeneracy),
                               Array(bound_feasibility),
                               Array(double(set.status_level)),
                               Array(box.has_bounds ? 1.0 : 0.0),
                               x_col,
                               g_col,
                               l_col,
                               u_col,
                               figtr};
      frame::call(display::display1_row, {}, {Array("progress")}, further);
    }
    if (display_level > 1) {
      host::show(
          host::format(kRowFormat, it, eval_count, sum_sq, step_norm, opt_measure, cg_iters));
    }
    const double diff = std::abs(sum_sq_prev - sum_sq);
    sum_sq_prev = sum_sq;
    hist.flops.set(Index(it), host::session().flops());

    // Stopping tests: the first that holds wins.
    const char* const kSuccess = "Optimization terminated successfully:";
    if (step_norm < kFullStep * delta && ratio > kPoorRatio &&
        diff < set.tolfun * (1 + std::abs(sum_sq))) {
      stop(kFunctionChange,
           1,
           {kSuccess, " Relative function value changing by less than OPTIONS.TolFun"});
    } else if (it > 1 && step_norm < set.tolx) {
      stop(kStepSize, 1, {kSuccess, " Norm of the current step is less than OPTIONS.TolX"});
    } else if (opt_measure < set.tolfun && pos_curv == 1) {
      stop(kOptimality,
           1,
           {kSuccess,
            " First-order optimality less than OPTIONS.TolFun, and no zero curvature detected"});
    } else if (it > set.maxiter) {
      stop(kLimit, 0, {"Maximum number of iterations exceeded;", "   increase options.MaxIter"});
    }

    if (ex == kRunning) {
      // Step in the scaled subspace.
      const Array d = sparse_diagonal_array(v.cwiseAbs().cwiseSqrt());
      hist.curvature.set(Index(it), pos_curv);
      const double theta = std::max(kMinTheta, 1 - opt_measure);
      Array step_scaled_arr, model_arr, pos_curv_arr, cg_arr, z_next;
      const Array step_x =
          frame::call(trdog_row,
                      {&step_scaled_arr, &model_arr, &pos_curv_arr, &cg_arr, &z_next},
                      {x_col,
                       g_col,
                       jac,
                       Array(),
                       d,
                       Array(delta),
                       dv_arr,
                       set.jacob_mult,
                       set.preconditioner,
                       set.band,
                       Array(set.tol_pcg),
                       Array(set.cg_max_iter),
                       Array(theta),
                       l_col,
                       u_col,
                       z,
                       Array(),
                       Array("jacobprecon")});
      const ColumnView step_scaled(step_scaled_arr);
      const double model_value = model_arr.scalar();
      pos_curv = pos_curv_arr.scalar();
      cg_iters = cg_arr.scalar();
      z = z_next;
      step_norm = step_scaled.norm();
      cg_total += cg_iters;
      hist.cg.set(Index(it) + 1, cg_iters);
      hist.curvature.set(Index(it) + 1, pos_curv);

      // Trial point, moved strictly inside.
      Array moved, inside;
      moved = frame::call(perturb_row, {&inside}, {column(x + ColumnView(step_x)), l_col, u_col});
      const Vec x_trial = vec(inside);
      const auto trial = problem.evaluate(x_trial);
      eval_count += trial.evals;
      if (trial.res.size() < n) host::raise("The number of eqns must be greater than n");
      const Vec g_trial = jacobian_transpose_product(set.jacob_mult, trial.res, trial.jac);
      const double sum_sq_trial = trial.res.squaredNorm();

      // Actual over predicted reduction, with the curvature of the scaling.
      const double curv_term =
          0.5 * step_scaled.dot(dv.cwiseProduct(g.cwiseAbs()).cwiseProduct(step_scaled));
      ratio = (0.5 * (sum_sq_trial - sum_sq) + curv_term) / model_value;
      if (ratio >= kGoodRatio && step_norm >= kFullStep * delta) {
        delta = std::min(radius_cap, 2 * delta);
      } else if (ratio <= kPoorRatio) {
        delta = std::min(step_norm / 4, delta / 4);
      }
      if (std::isinf(sum_sq_trial)) delta = std::min(step_norm / 20, delta / 20);

      if (sum_sq_trial < sum_sq) {
        x = x_trial;
        sum_sq = sum_sq_trial;
        g = g_trial;
        jac = trial.jac;
        res = trial.res;
        z = Array();
        x_col = column(x);
        g_col = column(g);
      }
      it += 1;
      hist.objective.set(Index(it), sum_sq);
    }

    // Limits, also after a pass that ended the run.
    if (it > set.maxiter) {
      stop(kLimit, 0, {"Maximum number of iterations exceeded;", "   increase options.MaxIter"});
      it -= 1;
    }
    if (eval_count > set.maxfunevals) {
      stop(kLimit,
           0,
           {"Maximum number of function evaluations exceeded;", "   increase options.MaxFunEvals"});
      it -= 1;
    }
  }

  if (set.status_level > 1) {
    const Array further[] = {figtr};
    frame::call(display::display1_row, {}, {Array("final")}, further);
  }
  if (set.status_level != 0) {
    frame::call(display::xplot_row,
                {},
                {Array(it),
                 hist.objective.array(),
                 hist.first_order.array(),
                 hist.flops.array(),
                 hist.curvature.array(),
                 hist.degeneracy.array(),
                 hist.cg.array()});
  }
  args.set_out(2, column(res));
  args.set_out(3, host::is_true(args[11]) ? multipliers(x, g, box, set.active_tol) : Array());
  args.set_out(4, as_sparse(jac));
  args.set_out(5, Array(exit_flag));
  args.set_out(6, output_record(opt_measure, it, eval_count, cg_total));
  return problem.point(x);
}

}  // namespace

const frame::Row snls_row{"numkit/private/snls", -13, 6, 1, &snls_body};

}  // namespace largescale
