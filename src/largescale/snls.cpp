// snls: the iteration driver of the large-scale trust-region reflective Newton method for
// min ‖F(x)‖² subject to l ≤ x ≤ u. Every iterate stays strictly inside the box. Each pass
// measures first-order optimality in the affine scaling of definev, runs the stopping tests,
// takes a step from trdog in a two-dimensional subspace of the scaled problem, moves the
// trial point inside with perturb, evaluates residual and Jacobian there, accepts it when the
// sum of squares falls and adapts the radius from the ratio of actual to predicted reduction.
// The Jacobian is touched only through the Jacobian-product and preconditioner functions.
#include "largescale/snls.hpp"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string>
#include <utility>

#include "frame/display_names.hpp"
#include "frame/observer.hpp"
#include "frame/residual.hpp"
#include "frame/residual_checks.hpp"
#include "frame/residual_workers.hpp"
#include "host/maths.hpp"
#include "largescale/color.hpp"
#include "largescale/common.hpp"
#include "largescale/definev.hpp"
#include "largescale/perturb.hpp"
#include "largescale/products.hpp"
#include "largescale/sfdnls.hpp"
#include "largescale/snls_rules.hpp"
#include "largescale/trdog.hpp"
#include "largescale/workspace.hpp"

namespace largescale {
namespace {

constexpr double kInitialRadius = 10;
constexpr double kBoundAbsent = 1e10;  // bounds at least this large count as absent
constexpr double kMinTheta = 0.95;

const char* const kHeader =
    "\n                                         Norm of      First-order \n";
const char* const kColumns =
    " Iteration  Func-count     f(x)          step          optimality   CG-iterations";
const char* const kRowFormat = " %5.0f      %5.0f   %13.6g  %13.6g   %12.3g      %7.0f";
const char* const kAlgorithm = "large-scale: trust-region reflective Newton";

// One row of the iteration table: the pass, the evaluations so far, the sum of squares, the
// scaled length of the last step, the first-order optimality and the CG iterations of the
// last step.
std::string format_row(const frame::IterationRecord& r) {
  return host::format(kRowFormat,
                      r.iteration,
                      r.func_count,
                      r.sum_squares,
                      r.step_norm,
                      r.optimality,
                      r.cg_iterations);
}

frame::Termination termination_kind(SnlsStop reason) {
  switch (reason) {
    case SnlsStop::kFunctionChange:
      return frame::Termination::kFunctionChange;
    case SnlsStop::kStepSize:
      return frame::Termination::kStepSize;
    case SnlsStop::kOptimality:
    case SnlsStop::kZeroOptimality:
      return frame::Termination::kOptimality;
    case SnlsStop::kIterations:
      return frame::Termination::kIterationLimit;
    case SnlsStop::kFunctionEvals:
      return frame::Termination::kEvaluationLimit;
    case SnlsStop::kStopRequest:
      return frame::Termination::kStopRequest;
  }
  return frame::Termination::kNone;
}

int status_level_of(const Array& showstatus) {
  const std::string s = showstatus.is_char() ? showstatus.text() : std::string();
  if (s == "iter") return 2;
  if (s == "none" || s == "off") return 0;
  if (s == "iterplusbounds") return 3;
  return 1;
}

// Per-iteration statistics for the statistics plot; entries are numbered by iteration.
class History {
 public:
  void set(Index it, double value) {
    if (Index(values_.size()) < it) values_.resize(it, 0.0);
    values_[it - 1] = value;
  }
  Array array() const { return Array::column(values_); }
  void reserve(Index entries) { values_.reserve(entries); }

 private:
  std::vector<double> values_;
};

// Storage for this many entries is taken at the start, so that recording a pass allocates
// nothing: 1 KB a history, small enough for the allocator's fast path (longer runs grow as
// they go).
constexpr double kReservedEntries = 128;

struct Histories {
  History objective, first_order, flops, curvature, degeneracy, cg;
  void reserve(double maxiter) {
    // A limit below zero (or NaN) runs no iteration: nothing to keep room for.
    const double wanted = maxiter + 2;
    const Index entries = wanted > 0 ? Index(std::min(wanted, kReservedEntries)) : 0;
    for (History* h : {&objective, &first_order, &flops, &curvature, &degeneracy, &cg}) {
      h->reserve(entries);
    }
  }
};

// True when a Jacobian given as a matrix holds a NaN (Jacobian information for a
// JacobMult of the user's is not looked into).
bool holds_nan(const Array& jac) {
  if (jac.is_sparse()) {
    const Sparse& j = jac.sparse();
    return Eigen::Map<const Vec>(j.valuePtr(), j.nonZeros()).hasNaN();
  }
  return jac.is_double() && jac.dense().hasNaN();
}

// True when a pattern has rows and every entry of it is non-zero (the all-ones pattern of a
// dense problem).
bool every_entry_set(const Array& pattern) {
  if (pattern.rows() == 0) return false;
  if (pattern.is_sparse()) {
    const Sparse& p = pattern.sparse();
    if (!p.isCompressed() || p.nonZeros() != p.rows() * p.cols()) return false;
    const double* v = p.valuePtr();
    return std::all_of(v, v + p.nonZeros(), [](double x) { return x != 0; });
  }
  return pattern.is_double() && (pattern.dense().array() != 0).all();
}

// The progress displays are reached by name through the function table, so that the method
// does not link them: a program built without them solves without windows.
Array call_display(const char* name,
                   std::initializer_list<Array> ins,
                   std::span<const Array> further = {}) {
  const frame::Row* row = frame::find_row(name);
  return row == nullptr ? Array() : frame::call(*row, {}, ins, further);
}

// The problem's user functions and how a point is evaluated.
class UserFunctions {
 public:
  UserFunctions(const SnlsProblem& problem, const SnlsSettings& settings)
      : fun_(problem.fun),
        solver_(problem.solver_name),
        pattern_(problem.pattern),
        user_jacobian_(settings.user_jacobian),
        diff_threads_(settings.diff_threads),
        rows_(problem.x0.rows()),
        cols_(problem.x0.cols()),
        m_(problem.res0.numel()),
        start_jacobian_(problem.jacobian0) {
    fun_.expect_count(m_);
    if (!user_jacobian_) check_pattern_size();
  }

  const std::string& solver() const { return solver_; }
  Array point(const Vec& x) const { return shaped(x, rows_, cols_); }
  // The same, written into storage reused from one trial point to the next: the storage of
  // the perturbed points of the differences, which are made only once the residual at the
  // trial point is known.
  const Array& trial_point(const Vec& x) {
    Array& point = sfdnls_work_.point;
    Dense& p = writable_dense(point, rows_, cols_);
    Eigen::Map<Vec>(p.data(), p.size()) = x;
    return point;
  }

  // Column groups for the finite differences: the reflected minimum-degree order. When every
  // entry of the pattern is set, every column is a group of its own whatever the order (the
  // differences are then dense and do not read the groups), so no order is needed.
  void prepare_groups() {
    if (every_entry_set(pattern_)) {
      std::vector<double> own(pattern_.cols());
      for (std::size_t c = 0; c < own.size(); ++c) own[c] = double(c + 1);
      groups_.emplace(own);
      return;
    }
    const Vec q = vec(host::colamd(pattern_));
    const Index n = q.size();
    std::vector<Index> order(n);
    for (Index i = 0; i < n; ++i) order[i] = n - Index(q(i));  // column n + 1 - q_i, 0-based
    const std::vector<int> group = color({.pattern = pattern_, .order = order});
    groups_.emplace(std::vector<double>(group.begin(), group.end()));
  }

  struct Evaluation {
    Vec res;
    Array jac;
  };

  // The finite-difference Jacobian at x (its residual known), written into e.jac.
  void differences(const Vec& x, Evaluation& e) {
    const frame::LeftByException activity(sfdnls_row);
    sfdnls({.x = x,
            .rows = rows_,
            .cols = cols_,
            .res = e.res,
            .pattern = pattern_,
            .groups = *groups_,
            .alpha = Vec(),
            .fun = fun_,
            .threads = diff_threads_,
            .workers = &workers_},
           e.jac,
           sfdnls_work_);
    StepWorkspace(x.size()).end(StepPhase::kDifferences, sfdnls_work_);
  }

  // Residual and Jacobian information at a trial point: the user's Jacobian, or differences
  // when the calltype gives none.
  void evaluate(const Vec& x, Evaluation& e) {
    const bool gives_jacobian = fun_.calltype() != frame::CallType::kFun;
    if (user_jacobian_ != gives_jacobian) frame::raise_undefined_calltype(solver_);
    if (!user_jacobian_) {
      e.res = ColumnView(fun_.residual(trial_point(x)));
      differences(x, e);
      return;
    }
    frame::ResidualFunction::ValueAndJacobian v = fun_.value_and_jacobian(trial_point(x), solver_);
    frame::check_later_jacobian(v.jacobian, start_jacobian_);
    e.res = ColumnView(v.residual);
    e.jac = std::move(v.jacobian);
  }

 private:
  // The pattern is read by every finite-difference step: one row per residual, one column per
  // variable.
  void check_pattern_size() const {
    const Index n = rows_ * cols_;
    if (pattern_.rows() == m_ && pattern_.cols() == n) return;
    host::raise("JacobPattern must be " + std::to_string(m_) + "-by-" + std::to_string(n) +
                " (a row for each residual, a column for each variable), not " +
                host::size_text(pattern_));
  }

  frame::ResidualFunction& fun_;
  std::string solver_;
  Array pattern_;
  std::optional<ColumnGroups> groups_;
  SfdnlsWork sfdnls_work_;
  frame::ResidualWorkers workers_;  // for the run: made once, when the differences first run
  bool user_jacobian_;
  int diff_threads_;
  Index rows_, cols_;
  Index m_;               // residuals at the start point
  Array start_jacobian_;  // the user's Jacobian information at the start point
};

// A bound of at least kBoundAbsent in size on the side of `infinite` (-Inf for the lower side,
// Inf for the upper) counts as absent.
auto absent_on(double infinite) {
  return [infinite](double b) {
    return b != infinite && (infinite > 0 ? b >= kBoundAbsent : b <= -kBoundAbsent);
  };
}

// One side of the box: the values as given, used in place, or a copy with the absent bounds
// made infinite (`infinite`: -Inf for the lower side, Inf for the upper).
void set_side(Bound given, double infinite, Bound& side, Vec& changed) {
  side = given;
  if (!given.given()) return;
  const auto values = given.values();
  if (std::none_of(values.data(), values.data() + values.size(), absent_on(infinite))) return;
  changed = values;
  std::replace_if(changed.data(), changed.data() + changed.size(), absent_on(infinite), infinite);
}

// The same from a host value: a dense value in place, any other kind as a copy.
void set_side(const Array& given, double infinite, Index n, Bound& side, Vec& changed) {
  if (given.is_empty()) {
    side = Bound::none(infinite, n);
  } else if (given.is_double()) {
    set_side(Eigen::Map<const Vec>(given.dense().data(), given.numel()), infinite, side, changed);
  } else {
    changed = vec(given);
    std::replace_if(changed.data(), changed.data() + changed.size(), absent_on(infinite), infinite);
  }
}

// The multipliers: the gradient on the bounds that x is within tol of.
void multipliers(const Vec& x, const Vec& g, const SnlsBox& box, double tol, SnlsResult& r) {
  const Bound l = box.l(), u = box.u();
  r.lambda_lower = Vec::Zero(l.size());
  r.lambda_upper = Vec::Zero(u.size());
  for (Index i = 0; i < x.size(); ++i) {
    if (std::abs(x(i) - l(i)) < tol) r.lambda_lower(i) = g(i);
    if (std::abs(x(i) - u(i)) < tol) r.lambda_upper(i) = -g(i);
  }
  r.has_multipliers = true;
}

Array as_sparse(const Array& info) { return info.is_numeric() ? Array(info.to_sparse()) : info; }

// The starting point, strictly inside its box: a start with any component outside its bounds
// is replaced as a whole by startx; a component exactly on a bound stays.
// The method checks no derivatives: option DerivativeCheck "on" is answered with a warning,
// once the start is known.
Vec start_inside(const SnlsProblem& problem, const SnlsSettings& settings) {
  const SnlsBox& box = problem.box;
  Vec x = vec(problem.x0);
  const Bound l = box.l(), u = box.u();
  const bool below = l.given() && (x - l.values()).minCoeff() < 0;
  const bool above = u.given() && (u.values() - x).minCoeff() < 0;
  if (below || above) {
    const Array in[] = {column(u.column()), column(l.column())};
    x = vec(call_by_name(Array("numkit/private/startx"), in, 1)[0]);
  }
  if (settings.derivative_check) {
    host::warning(host::format("%s\\n%s\\n",
                               "Trust region algorithm does not currently check user-supplied "
                               "derivatives,",
                               "  ignoring OPTIONS.DerivativeCheck"));
  }
  return x;
}

// One run of the method: the working state and the steps of a pass.
class Driver {
 public:
  Driver(const SnlsProblem& problem, const SnlsSettings& settings);
  void run() {
    while (!stop_) pass();
    release_step_storage();
  }
  SnlsResult finish();

 private:
  // The affine scaling at x and the distance to the box, measured at the top of a pass. Once
  // the optimality is measured, v is only needed as the scaling D = |v|^(1/2) of the step,
  // which takes its storage.
  struct Measure {
    Vec v, dv;
    double bound_feasibility;
  };
  // The trial point and what was evaluated there; kept across passes, so that its storage
  // is reused.
  struct Trial {
    Vec x;
    UserFunctions::Evaluation at;
    Vec g;
    double sum_sq = 0;
  };

  // Setup.
  void start_jacobian();
  int func_count() const;
  void open_progress();
  // A pass.
  void pass();
  void check_residual_finite();
  void poll_stop_request();
  Measure& measure_optimality();
  void measure_distances(Measure& measure);
  void report_pass(double bound_feasibility);
  double record_change();
  void test_convergence(double diff);
  void take_step(Measure& measure);
  const TrdogResult& subspace_step(Measure& measure);
  void evaluate_trial(const Vec& step_x);
  double reduction_ratio(const TrdogResult& step, double sum_sq_trial, const Vec& dv) const;
  void update_radius(double sum_sq_trial);
  void gradient(const Vec& res, const Array& jac, Vec& g);
  void accept();
  void release_between_steps();
  void keep_progress_values();
  // The storage of the steps is given back before the outputs are made: for a large problem
  // it is much of the run's memory.
  void release_step_storage() {
    trdog_work_ = TrdogWork();
    step_ = TrdogResult();
    trial_ = Trial();
  }
  void test_limits();
  void stop(SnlsStop reason);
  frame::IterationRecord record() const;
  Array has_bounds() const { return Array(box_.has_bounds ? 1.0 : 0.0); }

  // Declared in the order of setup: the start point before the problem.
  const SnlsProblem& problem_;
  const SnlsSettings& settings_;
  // The run takes the stop requests of the session's channel (among them the progress window's
  // stop flag), which it asks at the top of each pass.
  frame::RunScope run_scope_{frame::Method::kLargeScale};
  frame::RunWatch& watch_ = frame::run_watch();
  const double display_level_ = settings_.display_level;
  const SnlsBox& box_ = problem_.box;
  Vec x_;
  const Index n_;
  UserFunctions functions_;
  JacobianProducts products_{problem_.products.jacob_mult};
  Preconditioner precond_{problem_.products.preconditioner};

  Vec res_, g_;
  bool res_checked_ = false;  // res_ was found finite since it last changed
  Array jac_;
  Trial trial_;
  Measure measure_;
  TrdogWork trdog_work_;
  TrdogResult step_;
  Array x_col_, g_col_;  // x and g as host values for the progress window
  Array l_col_, u_col_;  // the bounds as host values, made once for the progress window
  double sum_sq_ = 0, sum_sq_prev_ = kInf;
  double delta_ = kInitialRadius, radius_cap_ = 0, step_norm_ = 1, ratio_ = 0;
  int it_ = 1, cg_iters_ = 0, cg_total_ = 0;
  double pos_curv_ = 1;
  double degeneracy_, opt_measure_ = 0;
  std::optional<SnlsStop> stop_;  // why the run ends; none while it goes on
  bool last_trial_finite_ = true;
  double exit_flag_ = 0;
  const Array no_aux_;          // the product function's extra input: none
  bool have_subspace_ = false;  // step_.z is the subspace of a rejected step, to be reused
  Histories hist_;
  Array figtr_;
};

Driver::Driver(const SnlsProblem& problem, const SnlsSettings& settings)
    : problem_(problem),
      settings_(settings),
      x_(start_inside(problem, settings)),
      n_(x_.size()),
      functions_(problem, settings),
      res_(vec(problem.res0)),
      degeneracy_(box_.has_bounds ? kInf : -1) {
  start_jacobian();
  radius_cap_ = std::max(100 * x_.norm(), 1.0);
  if (settings_.trust_region.initial_radius > 0) delta_ = settings_.trust_region.initial_radius;
  if (res_.size() < n_) host::raise("The number of equations must not be less than n");
  gradient(res_, jac_, g_);
  keep_progress_values();
  sum_sq_ = res_.squaredNorm();
  hist_.reserve(settings_.maxiter);
  hist_.objective.set(1, sum_sq_);
  hist_.curvature.set(1, 1);
  hist_.cg.set(1, 0);
  open_progress();
  if (display_level_ > 1) host::show(std::string(host::format(kHeader)) + kColumns);
}

// The user's Jacobian, or grouped finite differences.
void Driver::start_jacobian() {
  jac_ = problem_.jacobian0;
  if (!settings_.user_jacobian) {
    functions_.prepare_groups();
    UserFunctions::Evaluation& e = trial_.at;
    e.res = res_;
    functions_.differences(x_, e);
    std::swap(jac_, e.jac);
  }
}

// The method's count of evaluations: those of the run's residual function, with the start
// point's counted once more (once for the caller that evaluated it, once for the setup).
int Driver::func_count() const { return problem_.fun.evaluations() + 1; }

void Driver::open_progress() {
  if (settings_.status_level <= 1) return;
  l_col_ = column(box_.l().column());
  u_col_ = column(box_.u().column());
  const Array further[] = {Array(settings_.maxiter),
                           Array(settings_.tolfun),
                           Array(display_level_),
                           has_bounds(),
                           x_col_,
                           g_col_,
                           l_col_,
                           u_col_,
                           Array(double(settings_.status_level))};
  figtr_ = call_display(display::kDisplay1Name, {Array("init")}, further);
}

void Driver::pass() {
  check_residual_finite();
  poll_stop_request();
  Measure& measure = measure_optimality();
  report_pass(measure.bound_feasibility);
  test_convergence(record_change());
  if (!stop_) take_step(measure);
  test_limits();  // also after a pass that ended the run
}

void Driver::check_residual_finite() {
  if (res_checked_) return;  // a pass after a rejected step: the same residual
  if (!res_.allFinite()) {
    host::raise(functions_.solver() +
                " cannot continue: " + "user function is returning Inf or NaN values.");
  }
  res_checked_ = true;
}

// The stop channel is asked at the top of the pass: a stop ends the run after this pass's report
// and tests; no step is taken.
void Driver::poll_stop_request() {
  if (watch_.stop_requested()) stop(SnlsStop::kStopRequest);
}

// Scaling, first-order optimality and degeneracy at x.
Driver::Measure& Driver::measure_optimality() {
  Measure& measure = measure_;
  definev({.g = g_, .x = x_, .l = box_.l(), .u = box_.u()}, measure.v, measure.dv);
  const Vec& v = measure.v;
  opt_measure_ = v.cwiseProduct(g_).lpNorm<Eigen::Infinity>();
  hist_.first_order.set(Index(it_), opt_measure_);
  measure_distances(measure);
  hist_.degeneracy.set(Index(it_), std::min(degeneracy_, 1.0));
  if (!box_.has_bounds) degeneracy_ = -1;
  return measure;
}

// The degeneracy and the bound feasibility, from the distances r_i = min(u_i - x_i, x_i - l_i)
// to the box (not stored; a side not given is infinitely far).
void Driver::measure_distances(Measure& measure) {
  const auto from = [&](const auto& dist) {
    degeneracy_ = (dist.cwiseAbs() + g_.cwiseAbs()).minCoeff();
    measure.bound_feasibility = dist.minCoeff();
  };
  const Bound l = box_.l(), u = box_.u();
  if (l.given() && u.given()) {
    from((u.values() - x_).cwiseMin(x_ - l.values()));
  } else if (l.given()) {
    from(x_ - l.values());
  } else if (u.given()) {
    from(u.values() - x_);
  } else {
    from(Vec::Constant(n_, kInf));
  }
}

// The progress window and the iteration row.
void Driver::report_pass(double bound_feasibility) {
  if (settings_.status_level > 1) {
    const Array further[] = {Array(it_),
                             Array(opt_measure_),
                             Array(sum_sq_),
                             Array(cg_iters_),
                             Array(cg_total_),
                             Array(degeneracy_),
                             Array(bound_feasibility),
                             Array(double(settings_.status_level)),
                             has_bounds(),
                             x_col_,
                             g_col_,
                             l_col_,
                             u_col_,
                             figtr_};
    call_display(display::kDisplay1Name, {Array("progress")}, further);
  }
  const frame::IterationRecord row = record();
  if (display_level_ > 1) host::show(format_row(row));
  // An observer's stop is taken like the stop flag: the tests of the pass still run.
  if (watch_.has_observers() && !watch_.notify(row)) stop(SnlsStop::kStopRequest);
}

// The record of the pass: the iterate, its sum of squares and optimality, and the last step.
frame::IterationRecord Driver::record() const {
  return {.method = frame::Method::kLargeScale,
          .iteration = it_,
          .func_count = func_count(),
          .x = std::span<const double>(x_.data(), std::size_t(n_)),
          .residual = std::span<const double>(res_.data(), std::size_t(res_.size())),
          .sum_squares = sum_sq_,
          .step_norm = step_norm_,
          .optimality = opt_measure_,
          .cg_iterations = cg_iters_,
          .radius_or_lambda = delta_};
}

// The change of the sum of squares since the last pass; the operation count is recorded here.
double Driver::record_change() {
  const double diff = std::abs(sum_sq_prev_ - sum_sq_);
  sum_sq_prev_ = sum_sq_;
  hist_.flops.set(Index(it_), host::session().flops());
  return diff;
}

// Stopping tests on the previous step: the first that holds wins.
void Driver::test_convergence(double diff) {
  const std::optional<SnlsStop> reason = check_convergence({.iteration = it_,
                                                            .step_norm = step_norm_,
                                                            .delta = delta_,
                                                            .ratio = ratio_,
                                                            .positive_curvature = pos_curv_ == 1,
                                                            .trial_finite = last_trial_finite_,
                                                            .change = diff,
                                                            .sum_sq = sum_sq_,
                                                            .optimality = opt_measure_,
                                                            .tolx = settings_.tolx,
                                                            .tolfun = settings_.tolfun,
                                                            .maxiter = settings_.maxiter});
  if (reason) stop(*reason);
}

void Driver::take_step(Measure& measure) {
  const TrdogResult& step = subspace_step(measure);
  evaluate_trial(step.s);
  ratio_ = reduction_ratio(step, trial_.sum_sq, measure.dv);
  update_radius(trial_.sum_sq);
  if (trial_.sum_sq < sum_sq_) accept();
  release_between_steps();
  it_ += 1;
  hist_.objective.set(Index(it_), sum_sq_);
}

// Once a step is decided, the step and the trial's values (now the rejected point or the
// previous iterate, with its Jacobian) are read no more; a large problem gives them back
// before the next step's storage is made.
void Driver::release_between_steps() {
  StepWorkspace(n_).end(
      StepPhase::kTrial, step_.s, step_.scaled, trial_.x, trial_.g, trial_.at.res, trial_.at.jac);
}

// The trust-region step in a two-dimensional subspace of the scaled problem.
const TrdogResult& Driver::subspace_step(Measure& measure) {
  Vec& d = measure.v;
  d = d.cwiseAbs().cwiseSqrt();
  hist_.curvature.set(Index(it_), pos_curv_);
  const double theta = std::max(kMinTheta, 1 - opt_measure_);
  const Vec& dv = measure.dv;
  trdog({.x = x_,
         .g = g_,
         .info = jac_,
         .aux = no_aux_,
         .d = d,
         .d_matrix = nullptr,
         .delta = delta_,
         .dv = dv,
         .products = products_,
         .precond = precond_,
         .band = settings_.band,
         .cg_tol = settings_.tol_pcg,
         .cg_max_iter = iteration_limit(settings_.cg_max_iter),
         .theta = theta,
         .l = box_.l(),
         .u = box_.u(),
         .z = have_subspace_ ? &step_.z : nullptr,
         .precond_kind = PrecondKind::kJacobian,
         .subproblem = settings_.trust_region.subproblem},
        trdog_work_,
        step_);
  pos_curv_ = step_.pos_curv;
  cg_iters_ = step_.cg_iters;
  have_subspace_ = true;  // step_.z: the basis, kept for a retry with a smaller radius
  step_norm_ = step_.scaled.norm();
  StepWorkspace(n_).end(StepPhase::kStep, trdog_work_);
  cg_total_ += cg_iters_;
  hist_.cg.set(Index(it_) + 1, cg_iters_);
  hist_.curvature.set(Index(it_) + 1, pos_curv_);
  return step_;
}

// The trial point, moved strictly inside the box, and the residual, Jacobian and gradient
// there.
void Driver::evaluate_trial(const Vec& step_x) {
  Trial& t = trial_;
  t.x = x_ + step_x;
  perturb({.l = box_.l(), .u = box_.u()}, t.x);
  functions_.evaluate(t.x, t.at);
  if (t.at.res.size() < n_) host::raise("The number of eqns must be greater than n");
  gradient(t.at.res, t.at.jac, t.g);
  // A finite sum of squares at a point whose gradient overflowed can steer no step: the point
  // is rejected as one whose residual is undefined there (NaN). Every other trial keeps its
  // sum as it is: an infinite one is rejected and shrinks the radius by the factor for
  // infinite values; a lower finite one is taken even when its Jacobian is NaN somewhere, and
  // the next step then fails with the message that says so.
  t.sum_sq = t.at.res.squaredNorm();
  if (std::isfinite(t.sum_sq) && !t.g.allFinite() && !holds_nan(t.at.jac)) t.sum_sq = kNaN;
  last_trial_finite_ = std::isfinite(t.sum_sq);
}

// g = J'·F through the Jacobian-product function, which a user may replace: one entry for each
// variable before definev and trdog read it.
void Driver::gradient(const Vec& res, const Array& jac, Vec& g) {
  products_.transpose(jac, res, g);
  if (g.size() != n_) {
    host::raise("the Jacobian-product function returned " + std::to_string(g.size()) +
                " values for J'*F; it must return one for each of the " + std::to_string(n_) +
                " variables");
  }
}

// Actual over predicted reduction, with the curvature of the scaling.
double Driver::reduction_ratio(const TrdogResult& step, double sum_sq_trial, const Vec& dv) const {
  const Vec& step_scaled = step.scaled;
  const double curv_term =
      0.5 * step_scaled.dot(dv.cwiseProduct(g_.cwiseAbs()).cwiseProduct(step_scaled));
  return (0.5 * (sum_sq_trial - sum_sq_) + curv_term) / step.q;
}

void Driver::update_radius(double sum_sq_trial) {
  delta_ = updated_radius({.ratio = ratio_,
                           .step_norm = step_norm_,
                           .delta = delta_,
                           .radius_cap = radius_cap_,
                           .trial_sum_sq = sum_sq_trial});
}

// The trial point becomes the iterate; the next step builds a new subspace. The iterate's old
// storage goes to the next trial.
void Driver::accept() {
  std::swap(x_, trial_.x);
  sum_sq_ = trial_.sum_sq;
  std::swap(g_, trial_.g);
  std::swap(jac_, trial_.at.jac);
  std::swap(res_, trial_.at.res);
  res_checked_ = false;
  have_subspace_ = false;
  keep_progress_values();
}

// x and g as host values, for the progress window only.
void Driver::keep_progress_values() {
  if (settings_.status_level <= 1) return;
  x_col_ = column(x_);
  g_col_ = column(g_);
}

// Each limit exceeded takes one off the iteration count.
void Driver::test_limits() {
  const LimitsExceeded exceeded =
      check_limits(it_, settings_.maxiter, func_count(), settings_.maxfunevals);
  if (exceeded.iterations) stop(SnlsStop::kIterations), it_ -= 1;
  if (exceeded.evaluations) stop(SnlsStop::kFunctionEvals), it_ -= 1;
}

// A later stop in the same pass replaces an earlier one.
void Driver::stop(SnlsStop reason) {
  stop_ = reason;
  const Termination& t = termination(reason);
  exit_flag_ = t.exit_flag;
  if (display_level_ <= 0) return;
  for (const char* line : t.lines) {
    if (line != nullptr) host::show(line);
  }
}

// Close the progress window, plot the statistics and hand back the outputs.
SnlsResult Driver::finish() {
  if (settings_.status_level > 1) {
    const Array further[] = {figtr_};
    call_display(display::kDisplay1Name, {Array("final")}, further);
  }
  if (settings_.status_level != 0) {
    call_display(display::kXplotName,
                 {Array(it_),
                  hist_.objective.array(),
                  hist_.first_order.array(),
                  hist_.flops.array(),
                  hist_.curvature.array(),
                  hist_.degeneracy.array(),
                  hist_.cg.array()});
  }
  SnlsResult r;
  if (problem_.want_multipliers) multipliers(x_, g_, box_, settings_.active_tol, r);
  r.jacobian = as_sparse(jac_);
  r.exit_flag = exit_flag_;
  r.termination = stop_ ? termination_kind(*stop_) : frame::Termination::kNone;
  r.message = stop_ ? frame::joined_lines(termination(*stop_).lines) : "";
  r.first_order_opt = opt_measure_;
  r.iterations = it_;
  r.func_count = func_count();
  r.evaluations = problem_.fun.evaluations();
  r.cg_iterations = cg_total_;
  if (watch_.has_observers()) {
    frame::IterationRecord last = record();
    last.termination = r.termination;
    last.message = r.message;
    last.exit_flag = exit_flag_;
    watch_.end(last);
  }
  r.x = functions_.point(x_);
  r.residual = column(res_);
  return r;
}

SnlsResult run(const SnlsProblem& problem, const SnlsSettings& settings) {
  Driver driver(problem, settings);
  driver.run();
  return driver.finish();
}

// snls(funDesc, x0, l, u, displayLevel, options, res0, J0, targetData, solverName, jacPattern,
//      wantMultipliers, extraArgs...) -> x, resVec, multipliers, Jacobian, exitFlag, output.
// The start residual was evaluated by the caller: it counts as one evaluation of the run.
Array snls_body(frame::Args& args) {
  const double display_level = args[4].scalar();
  frame::ResidualFunction fun = frame::ResidualFunction::from_descriptor(
      args[0], args.given(8) ? args[8] : Array(), args.extra_list());
  fun.count_evaluations(1);
  const Array& x0 = args[1];
  // The box reads the bounds in place: they are held for the run.
  const Array lower = args.get(2, Array()), upper = args.get(3, Array());
  const SnlsBox box = snls_box(lower, upper, x0.numel());
  const frame::RunOptions options(args[5]);
  const SnlsSettings settings = snls_settings(options, display_level, x0.numel());
  const SnlsProducts products = snls_products(options);
  const Array pattern = args.given(10) ? args[10] : Array();
  const std::string solver = args[9].is_char() ? args[9].text() : std::string("resmin");
  // The row's own activity note covers the run: it is not noted twice.
  const SnlsResult r = run({.fun = fun,
                            .x0 = x0,
                            .box = box,
                            .res0 = args[6],
                            .jacobian0 = args[7],
                            .pattern = pattern,
                            .products = products,
                            .solver_name = solver,
                            .want_multipliers = host::is_true(args[11])},
                           settings);
  args.set_out(2, r.residual);
  args.set_out(3, multipliers_record(r));
  args.set_out(4, r.jacobian);
  args.set_out(5, Array(r.exit_flag));
  args.set_out(6, output_record(r));
  return r.x;
}

}  // namespace

namespace {

// The box's checks: bounds no point lies strictly inside, NaN bounds, and whether any bound is
// finite.
void check_box(SnlsBox& box) {
  const Bound l = box.l(), u = box.u();
  if (l.values().hasNaN() || u.values().hasNaN()) {
    host::raise("Bounds must be numbers or infinite, not NaN.");
  }
  // A side not given holds only its infinity: a bound of the other side equals it only when it
  // is that infinity, and lies below it otherwise.
  const bool equal = l.given() && u.given() ? (u.values().array() == l.values().array()).any()
                     : l.given()            ? (l.values().array() == kInf).any()
                     : u.given()            ? (u.values().array() == -kInf).any()
                                            : false;
  if (equal) host::raise("Equal upper and lower bounds not permitted.");
  if (l.given() && u.given() && (u.values() - l.values()).minCoeff() <= 0) {
    host::raise("Inconsistent bounds.");
  }
  const auto all_infinite = [](const Bound& b) {
    return !b.given() || b.values().array().isInf().all();
  };
  box.has_bounds = !(all_infinite(l) && all_infinite(u));
}

}  // namespace

SnlsBox snls_box(Bound lower, Bound upper) {
  const Index n = lower.size();
  if (n == 0) host::raise("n must be positive");
  SnlsBox box;
  box.n = n;
  set_side(lower, -kInf, box.given_l, box.changed_l);
  set_side(upper, kInf, box.given_u, box.changed_u);
  check_box(box);
  return box;
}

SnlsBox snls_box(const Array& lower, const Array& upper, Index n) {
  if (n == 0) host::raise("n must be positive");
  SnlsBox box;
  box.n = n;
  set_side(lower, -kInf, n, box.given_l, box.changed_l);
  set_side(upper, kInf, n, box.given_u, box.changed_u);
  check_box(box);
  return box;
}

SnlsSettings snls_settings(const frame::RunOptions& record, double display_level, Index n) {
  using Key = frame::OptionKey;
  const auto number = [&](Key key) { return record.number_or_default(key, n); };
  return {
      .display_level = display_level,
      .active_tol = number(Key("ActiveConstrTol")),
      .tolx = number(Key("tolx")),
      .tolfun = number(Key("tolfun")),
      .maxiter = number(Key("maxiter")),
      .maxfunevals = number(Key("maxFunEvals")),
      .tol_pcg = number(Key("TolPCG")),
      .cg_max_iter = number(Key("MaxPCGIter")),
      .diff_threads = frame::thread_count(number(Key("DiffThreads"))),
      .user_jacobian = record.is(Key("Jacobian"), "on"),
      .derivative_check = record.is(Key("DerivativeCheck"), "on"),
      .band = record.get(Key("PrecondBandWidth")),
      .status_level = status_level_of(record.get_or_default(Key("showstatus"))),
  };
}

SnlsProducts snls_products(const frame::RunOptions& record) {
  return {.jacob_mult = record.get_or_default(frame::OptionKey("JacobMult")),
          .preconditioner = record.get_or_default(frame::OptionKey("Preconditioner"))};
}

SnlsResult snls(const SnlsProblem& problem, const SnlsSettings& settings) {
  // A direct call is noted as the row's body is when an exception leaves it.
  const frame::LeftByException activity(snls_row);
  return run(problem, settings);
}

Array output_record(const SnlsResult& r) {
  Array record = Array::structure();
  record.set_field("firstorderopt", Array(r.first_order_opt));
  record.set_field("iterations", Array(r.iterations));
  record.set_field("funcCount", Array(r.func_count));
  record.set_field("cgiterations", Array(r.cg_iterations));
  record.set_field("algorithm", Array(algorithm(r)));
  return record;
}

std::string_view algorithm(const SnlsResult&) { return kAlgorithm; }

Array multipliers_record(const SnlsResult& r) {
  if (!r.has_multipliers) return Array();
  Array record = Array::structure();
  record.set_field("lower", column(r.lambda_lower));
  record.set_field("upper", column(r.lambda_upper));
  return record;
}

const frame::Row snls_row{"numkit/private/snls", -13, 6, 1, &snls_body};

}  // namespace largescale
