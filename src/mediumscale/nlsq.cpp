// nlsq: minimises f(x) = r(x)'r(x) without bounds by a Gauss-Newton or Levenberg-Marquardt
// method with a line search.
//
// Each pass forms the Jacobian J (the user's, or forward differences), the gradient
// g = 2 J'r, and a search direction from the regularised normal equations
//   d = -(J'J + mu I) \ (J'r).
// The step length comes from two layers: an outer rule that looks back at the last step and
// fits a cubic through the values and slopes at its ends (cubici1, cubici3), and, unless the
// "cubicpoly" line search is chosen, an inner search along the new direction driven by
// searchq. The Levenberg-Marquardt parameter mu is adapted from how well the linear model
// J d + r predicted the achieved sum of squares. In Gauss-Newton mode a badly conditioned
// Jacobian switches the run to Levenberg-Marquardt for good.
//
// The iteration works on Eigen matrices held by the method for the whole run, so that a pass
// allocates nothing of its own; vectors are n-by-1 matrices, so that every product and
// solve takes the path (and the rounding) of the host's matrix operations. Only the user's
// function is called with host values, through the counted residual function.
//
// The host globals OPT_STEP (which kind of evaluation is running: 0 differences, 2 line
// search, 1 new point) and OPT_STOP (a non-zero value asks the run to stop after the current
// pass) are the method's only link to the user's workspace. The method sets both when it
// starts; OPT_STOP is read by the session's stop channel, which the method asks before every
// pass and before every line-search evaluation.
#include "mediumscale/nlsq.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "frame/observer.hpp"
#include "frame/options.hpp"
#include "frame/residual.hpp"
#include "frame/residual_checks.hpp"
#include "frame/residual_workers.hpp"
#include "frame/stop_sources.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"
#include "mediumscale/common.hpp"
#include "mediumscale/graderr.hpp"
#include "mediumscale/nlsq_rules.hpp"
#include "mediumscale/searchq.hpp"

namespace mediumscale {
namespace {

// The name the method's messages give the solver.
constexpr std::string_view kSolverName = "RESMIN";
constexpr std::string_view kStepGlobal = "OPT_STEP";
enum StepFlag { kDifferencing = 0, kNewPoint = 1, kSearching = 2 };

enum class Phase { kFirst, kLater, kFinished };

// A Jacobian beyond this 2-norm condition number is treated as singular.
constexpr double kConditionLimit = 1e8;
// First finite-difference steps: kInitialDiffStep * (|x| + 1).
constexpr double kInitialDiffStep = 9.999999999999998e-08;
// Later steps: m * kDiffScale / (column sum of |J|).
constexpr double kDiffScale = 1e-8;
// A step must be longer than this for the Gauss-Newton direction.
constexpr double kShortStep = 1e-8;
// Room for the step codes of the table, so that they grow without allocating.
constexpr std::size_t kStepKindRoom = 256;

// The iteration table.
constexpr std::string_view kHeaderLead =
    "\\n                                                     Directional \\n";
constexpr std::string_view kTitleGaussNewton =
    " Iteration  Func-count    Residual     Step-size      derivative ";
constexpr std::string_view kTitleGaussNewtonTesting =
    " Iteration  Func-count    Residual     Step-size      derivative   Line-search";
constexpr std::string_view kTitleLevenbergMarquardt =
    " Iteration  Func-count    Residual     Step-size      derivative    Lambda";
constexpr std::string_view kTitleLevenbergMarquardtTesting =
    " Iteration  Func-count    Residual     Step-size      derivative   Lambda       Line-search";
constexpr std::string_view kRowFormat = " %5.0f       %5.0f   %13.6g %12.3g %12.3g  ";
constexpr std::string_view kLambdaFormat = "%12.6g ";
constexpr std::string_view kStepKindGap = "       ";

// The numbers of one table row: the pass, the evaluations so far, the sum of squares, the step
// length and the directional derivative along the search direction. The Levenberg-Marquardt
// parameter and, when testing, the step kind follow on the same line.
std::string format_row(const frame::IterationRecord& r) {
  return host::format(
      kRowFormat, r.iteration, r.func_count, r.sum_squares, r.step_norm, r.optimality);
}

frame::Termination termination_kind(NlsqStop reason) {
  switch (reason) {
    case NlsqStop::kSmallStep:
      return frame::Termination::kStepSize;
    case NlsqStop::kSmallGradient:
      return frame::Termination::kGradient;
    case NlsqStop::kFunEvals:
    case NlsqStop::kFunEvalsInSearch:
      return frame::Termination::kEvaluationLimit;
    case NlsqStop::kIterations:
      return frame::Termination::kIterationLimit;
    case NlsqStop::kNoGain:
      return frame::Termination::kNoProgress;
  }
  return frame::Termination::kNone;
}

// Prints the table header at display levels above 1, with the mode of the start of the run.
void lsinit(double display_level, bool lm_mode) {
  if (display_level <= 1) return;
  const bool testing = std::isinf(display_level);
  const std::string_view title =
      lm_mode ? (testing ? kTitleLevenbergMarquardtTesting : kTitleLevenbergMarquardt)
              : (testing ? kTitleGaussNewtonTesting : kTitleGaussNewton);
  host::show(host::format(std::string(kHeaderLead) + std::string(title), std::span<const Array>()));
}

// Inputs xcur, r, displayLevel, lmMode; gives xcur and r back (they become the accepted point
// and the saved residual) and prints the table header.
Array lsinit_body(frame::Args& args) {
  lsinit(args[2].scalar(), host::is_true(args[3]));
  args.set_out(2, args[1]);
  return args[0];
}

// The elements of a numeric host value copied into `out`, whose size the caller has checked
// against the value's.
void assign(const Array& a, Dense& out) {
  if (a.is_double()) {
    out = Eigen::Map<const Dense>(a.dense().data(), out.rows(), out.cols());
  } else {
    out = Eigen::Map<const Dense>(a.to_dense().data(), out.rows(), out.cols());
  }
}

// The global that says which kind of evaluation runs, found once for the run.
struct Globals {
  Array& step = host::session().global_slot(kStepGlobal);
};

// The values of OPT_STEP, made once: setting one shares its storage.
struct StepFlags {
  std::array<Array, 3> values = {Array(0.0), Array(1.0), Array(2.0)};
  void set(Array& global, StepFlag flag) const { global = values[flag]; }
};

class Nlsq {
 public:
  Nlsq(const NlsqProblem& problem, const NlsqSettings& settings);
  void run();
  NlsqResult finish();

 private:
  // --- evaluations ----------------------------------------------------------------------
  void set_step_flag(StepFlag flag) const;
  bool stop_requested() const { return watch_.stop_requested(); }
  // The method's evaluation count: the calls it made itself.
  int func_count() const { return fun_.evaluations() - start_evaluations_; }
  const Array& x_current();
  void check_start_jacobian(const Array& J0) const;
  void size_workspace();
  void evaluate(bool with_jacobian);
  void evaluate_new_point();
  void finite_difference_jacobian();
  void threaded_difference_columns();
  // --- one pass -------------------------------------------------------------------------
  void pass();
  void form_jacobian();
  void next_difference_steps();
  void form_gradient();
  void first_pass();
  void later_pass();
  void accept_decrease(double f_best, std::string& row);
  void gauss_newton_direction();
  void reset_line_search();
  void stopping_tests();
  void line_search();
  void terminate(NlsqStop reason);
  // --- the model ------------------------------------------------------------------------
  void lm_direction(double lambda);
  double predicted_sum_squares();
  void note_row(double slope);
  std::string row_text() const { return format_row(row_); }
  void publish_row();
  void publish_end();
  Array x_at(const Dense& column) const;
  Array jacobian_value(const Dense& J, const Array& user_value) const;

  // The problem.
  Array x0_;
  Array x_;  // xcur in the shape of x0, as the user's function is handed it
  StepFlags step_flags_;
  Globals globals_;
  // The run takes the stop requests of the session's channel (among them OPT_STOP), which it
  // asks before every pass and every line-search evaluation.
  frame::RunScope run_scope_{frame::Method::kMediumScale};
  frame::RunWatch& watch_ = frame::run_watch();
  frame::ResidualFunction& fun_;  // counts the evaluations of the run
  const int start_evaluations_;   // those made before the method ran
  double display_level_;
  Index n_;
  Index m_;
  NlsqSettings settings_;
  bool lm_mode_, deriv_check_;
  Array jacobian_size_;  // an m-by-n value: later user Jacobians must have its size
  // State of the run (columns are n-by-1 or m-by-1).
  Dense xcur_, xacc_;
  Dense r_, J_, r_saved_;
  Dense r_acc_, J_acc_;        // residual and Jacobian at the accepted point
  Array J_user_, J_user_acc_;  // the user's Jacobian as given, at the current / accepted point
  Dense d_, g_;
  double f_new_ = 0, f_old_, slope_old_ = 0, slope_new_ = 0;
  double alpha_ = 0, mu_, f_pred_ = 0.5;
  Dense h_step_;
  Phase phase_ = Phase::kFirst;
  LineSearch ls_;
  Dense x_best_, r_best_;
  int iter_ = 0;
  double exit_flag_ = 1;
  std::optional<NlsqStop> stop_;  // the test that ended the run, if one did
  // The record of the pass's table row, and the point it shows.
  frame::IterationRecord row_;
  Dense x_row_, r_row_;
  // Workspace of a pass: J', J'J (formed when first needed in the pass), J'r, the normal
  // matrix J'J + mu I and the solution of its system, the model residual J d + r, the
  // finite-difference Jacobian, |J| and its column sums; the SVD for the condition number of
  // J and the solvers of the normal equations and of the Gauss-Newton step.
  Dense Jt_, JtJ_, Jtr_, normal_, solution_, model_, jfd_, abs_J_, column_sums_;
  // The differences on several threads: the pool, and each thread's point and residual.
  struct DifferenceSlot {
    Array point;
    Dense r;
  };
  frame::ResidualWorkers workers_;
  std::vector<DifferenceSlot> difference_slots_;
  bool JtJ_formed_ = false;
  Eigen::JacobiSVD<Dense> svd_;
  host::DenseSolver solver_;
};

Nlsq::Nlsq(const NlsqProblem& problem, const NlsqSettings& settings)
    : x0_(problem.x0),
      fun_(problem.fun),
      start_evaluations_(problem.fun.evaluations()),
      display_level_(settings.display_level),
      n_(problem.x0.numel()),
      m_(problem.res0.numel()),
      settings_(settings) {
  const Array& res0 = problem.res0;
  const Array& J0 = problem.jacobian0;
  fun_.expect_count(m_);
  lm_mode_ = settings_.levenberg_marquardt;
  deriv_check_ = settings_.derivative_check;
  if (settings_.user_jacobian) check_start_jacobian(J0);

  xcur_ = Eigen::Map<const Dense>(x0_.to_dense().data(), n_, 1);
  x_ = Array(Dense::Zero(x0_.rows(), x0_.cols()));
  r_.resize(m_, 1);
  assign(res0, r_);
  J_ = Dense::Zero(m_, n_);
  if (settings_.user_jacobian) assign(J0, J_);
  J_user_ = J0;
  jacobian_size_ = Array(host::Sparse(m_, n_));

  ls_.state = SearchState::kDone;
  ls_.steps = {0, 0, 0};
  f_old_ = sum_squares(r_);
  ls_.values = {f_old_, 0, 0};
  ls_.kind.reserve(kStepKindRoom);

  lsinit(display_level_, lm_mode_);
  xacc_ = xcur_;
  r_saved_ = r_;
  r_acc_ = r_;
  J_acc_ = J_;
  J_user_acc_ = J_user_;

  mu_ = m_ >= n_ ? 0 : 1;
  h_step_ = kInitialDiffStep * xcur_.cwiseAbs();
  h_step_.array() += kInitialDiffStep;

  size_workspace();
}

// Every matrix and factorisation of a pass, sized once for the run.
void Nlsq::size_workspace() {
  for (Dense* column : {&d_, &g_, &Jtr_, &solution_, &x_row_}) *column = Dense::Zero(n_, 1);
  for (Dense* column : {&model_, &x_best_, &r_best_}) *column = Dense::Zero(m_, 1);
  Jt_.resize(n_, m_);
  JtJ_.resize(n_, n_);
  normal_.resize(n_, n_);
  jfd_.resize(m_, n_);
  abs_J_.resize(m_, n_);
  column_sums_.resize(1, n_);
  svd_ = Eigen::JacobiSVD<Dense>(m_, n_);
  solver_.lu = Eigen::PartialPivLU<Dense>(n_);
  solver_.least_squares.qr = Eigen::ColPivHouseholderQR<Dense>(m_, n_);
}

// The user's Jacobian is read from the start on: it must be m-by-n numbers.
void Nlsq::check_start_jacobian(const Array& J0) const {
  if (J0.is_numeric() && J0.rows() == m_ && J0.cols() == n_) return;
  host::raise("nlsq: the Jacobian at the start point is a " + host::size_text(J0) + " " +
              J0.class_name() + "; expected " + std::to_string(m_) + "-by-" + std::to_string(n_) +
              " (residuals by variables)");
}

void Nlsq::run() {
  while (phase_ != Phase::kFinished && !stop_requested()) pass();
}

void Nlsq::pass() {
  iter_ += 1;
  form_jacobian();
  next_difference_steps();
  set_step_flag(kSearching);
  form_gradient();
  f_new_ = sum_squares(r_);
  if (phase_ == Phase::kFirst) {
    first_pass();
  } else {
    later_pass();
  }
  if (!settings_.cubic_poly) reset_line_search();
  stopping_tests();
  evaluate_new_point();
}

// --- evaluations -------------------------------------------------------------------------

void Nlsq::set_step_flag(StepFlag flag) const { step_flags_.set(globals_.step, flag); }

// x takes the values of xcur. Its storage is reused from call to call: the user's function
// holds x only while it runs (a copy it keeps is left as it was, copy on write).
const Array& Nlsq::x_current() {
  Eigen::Map<Dense>(x_.dense_mut().data(), n_, 1) = xcur_;
  return x_;
}

// One counted evaluation at xcur (x in the shape of x0): the residual alone (differences,
// line search), or the residual with the Jacobian the calltype provides (new point; zeros for
// differences to fill).
void Nlsq::evaluate(bool with_jacobian) {
  const Array& x = x_current();
  if (!with_jacobian) {
    assign(fun_.residual(x), r_);
    return;
  }
  frame::ResidualFunction::ValueAndJacobian e = fun_.value_and_jacobian(x, kSolverName);
  assign(e.residual, r_);
  if (fun_.calltype() == frame::CallType::kFun) {
    J_.setZero();
    J_user_ = Array();
  } else {
    if (!e.jacobian.is_numeric()) {
      host::raise("the Jacobian function must return numbers; " + std::string(frame::kAtThisPoint) +
                  " it returned a " + host::size_text(e.jacobian) + " " + e.jacobian.class_name());
    }
    frame::check_later_jacobian(e.jacobian, jacobian_size_);
    assign(e.jacobian, J_);
    J_user_ = std::move(e.jacobian);
  }
}

void Nlsq::evaluate_new_point() {
  set_step_flag(kNewPoint);
  evaluate(true);
}

// Forward differences into jfd, one variable at a time, with the steps clamped to
// [DiffMinChange, DiffMaxChange] in magnitude.
void Nlsq::finite_difference_jacobian() {
  r_saved_ = r_;
  for (Index j = 0; j < n_; ++j) {
    const double h = h_step_(j);
    h_step_(j) =
        host::sign_of(h + kEps) * host::nanmin(host::nanmax(std::abs(h), settings_.diff_min_change),
                                               settings_.diff_max_change);
  }
  if (settings_.diff_threads > 1 && n_ > 1) {
    threaded_difference_columns();
    r_ = r_saved_;
    return;
  }
  for (Index j = 0; j < n_; ++j) {
    const double xj = xcur_(j);
    const double h = h_step_(j);
    xcur_(j) = xj + h;
    evaluate(false);
    set_step_flag(kDifferencing);
    jfd_.col(j) = (r_ - r_saved_) / h;
    xcur_(j) = xj;
  }
  r_ = r_saved_;
}

// The same columns with the evaluations on the run's workers, each at a point of its own and
// into a residual of its own, so that every column is the one the loop above makes. A worker's
// session holds OPT_STEP as the loop leaves it for that evaluation: the value before the
// differences at the first, the differencing flag at the others (the worker sees the other
// globals as the solving session holds them). On one thread the loop's own order of flags is
// kept.
void Nlsq::threaded_difference_columns() {
  const Array step_before = globals_.step;
  const int slots = workers_.workers(settings_.diff_threads, static_cast<int>(n_));
  while (static_cast<int>(difference_slots_.size()) < slots) {
    difference_slots_.push_back(
        {.point = Array(Dense::Zero(x0_.rows(), x0_.cols())), .r = Dense::Zero(m_, 1)});
  }
  const auto column = [&](int k, int w, frame::ResidualFunction& fun) {
    DifferenceSlot& s = difference_slots_[static_cast<std::size_t>(w)];
    host::Session& session = host::session();
    if (session.is_worker()) {
      session.global_slot(kStepGlobal) = k == 0 ? step_before : step_flags_.values[kDifferencing];
    }
    const double h = h_step_(k);
    Dense& p = s.point.dense_mut();
    Eigen::Map<Dense>(p.data(), n_, 1) = xcur_;
    p.data()[k] = xcur_(k) + h;
    assign(fun.residual(s.point), s.r);
    if (!session.is_worker()) set_step_flag(kDifferencing);
    jfd_.col(k) = (s.r - r_saved_) / h;
  };
  workers_.run(fun_, settings_.diff_threads, static_cast<int>(n_), column);
  set_step_flag(kDifferencing);
}

// --- one pass ----------------------------------------------------------------------------

void Nlsq::form_jacobian() {
  JtJ_formed_ = false;
  if (settings_.user_jacobian && !deriv_check_) return;
  finite_difference_jacobian();
  if (deriv_check_ && settings_.user_jacobian) {
    // Compare once; the run goes on with the user's Jacobian. Inline objects are skipped.
    const Array& fname = fun_.residual_fn();
    if (!(fname.is_function() && fname.callable()->is_inline())) graderr(jfd_, J_, fname);
    deriv_check_ = false;
  } else {
    J_.swap(jfd_);
    J_user_ = Array();
  }
}

// Steps for the next differences scale inversely with the column sums of |J|; an all-zero
// column gets the largest step.
void Nlsq::next_difference_steps() {
  abs_J_ = J_.cwiseAbs();
  column_sums_.noalias() = abs_J_.colwise().sum();
  for (Index j = 0; j < n_; ++j) {
    const double s = column_sums_(j);
    h_step_(j) =
        s == 0 ? std::numeric_limits<double>::infinity() : static_cast<double>(m_) * kDiffScale / s;
  }
}

// g = 2 J'r.
void Nlsq::form_gradient() {
  Jt_ = J_.transpose();
  host::multiply(Jt_, r_, Jtr_);
  g_ = 2 * Jtr_;
}

void Nlsq::first_pass() {
  // The start point is the accepted one until a decrease is found; its Jacobian is known now.
  r_acc_ = r_;
  J_acc_ = J_;
  J_user_acc_ = J_user_;
  if (host::cond(J_, svd_) > kConditionLimit) {
    const double lambda = host::norm(J_) + 1;
    lm_direction(lambda);
    if (lm_mode_) mu_ = lambda;
    ls_.kind = "COND";
  } else {
    lm_direction(mu_);
  }
  f_old_ = f_new_;
  slope_old_ = host::dot(g_, d_);
  if (alpha_ == 0) alpha_ = 1;
  note_row(slope_old_);
  if (display_level_ > 1) host::show(row_text());
  publish_row();
  xcur_ += alpha_ * d_;
  if (lm_mode_) {
    mu_ = predicted_sum_squares();
    lm_direction(mu_);
  }
  f_pred_ = predicted_sum_squares();
  xcur_ += alpha_ * d_;
  phase_ = Phase::kLater;
}

void Nlsq::later_pass() {
  slope_new_ = host::dot(g_, d_);
  note_row(slope_new_);
  std::string row = display_level_ > 1 ? row_text() : std::string();
  const StepRule rule = outer_step({f_new_, f_old_, slope_new_, slope_old_, alpha_});
  if (!rule.label.empty()) ls_.kind = rule.label;
  alpha_ = rule.alpha;
  if (rule.kind == StepCase::kDecrease) accept_decrease(rule.f_best, row);
  if (rule.kind == StepCase::kNoGain) terminate(NlsqStop::kNoGain);
  xcur_ = xacc_ + alpha_ * d_;
  if (std::isinf(display_level_)) {
    host::show(row + std::string(kStepKindGap) + ls_.kind);
  } else if (display_level_ > 1) {
    host::show(row);
  }
  publish_row();
}

// The current point is accepted. The next direction is Gauss-Newton's while that mode holds
// and the Jacobian is well conditioned (a poorly conditioned one switches the run to
// Levenberg-Marquardt for good); otherwise the parameter is updated from how well the model
// predicted the decrease, and the step starts again at 1.
void Nlsq::accept_decrease(double f_best, std::string& row) {
  bool update_due = true;
  if (!lm_mode_) {
    if (alpha_ > kShortStep && host::cond(J_, svd_) < kConditionLimit) {
      gauss_newton_direction();
      if (host::dot(d_, g_) > kEps) ls_.kind = "ERROR- GN not descent direction";
      update_due = false;
    } else {
      if (display_level_ > 0) host::show("Conditioning of Gradient Poor - Switching To LM method");
      ls_.kind = "CHG2LM";
      lm_mode_ = true;
      alpha_ = std::abs(alpha_);
    }
  }

  if (update_due) {
    mu_ = updated_lm_parameter(mu_, f_pred_, f_best, alpha_);
    lm_direction(mu_);
    alpha_ = 1;
    f_pred_ = predicted_sum_squares();
    if (display_level_ > 1) row += host::format(kLambdaFormat, mu_);
  }

  slope_old_ = host::dot(g_, d_);
  xacc_ = xcur_;
  f_old_ = f_new_;
  r_acc_ = r_;
  J_acc_ = J_;
  J_user_acc_ = J_user_;
}

// d = J \ (J xcur - r) - xcur: the Gauss-Newton step, by least squares for a rectangular J.
void Nlsq::gauss_newton_direction() {
  host::multiply(J_, xcur_, model_);
  model_ -= r_;
  host::solve_dense(J_, model_, d_, solver_);
  d_ -= xcur_;
}

// The search starts from the last value, or from the accepted point's when the last value is
// not finite (a rejected point where the function is undefined).
void Nlsq::reset_line_search() {
  ls_.state = SearchState::kFirstTrial;
  ls_.steps = {0, 0, 0};
  ls_.values[0] = std::isfinite(f_new_) ? f_new_ : f_old_;
}

void Nlsq::stopping_tests() {
  const std::optional<NlsqStop> stop = check_stopping({.largest_step = largest_magnitude(d_),
                                                       .largest_gradient = largest_magnitude(g_),
                                                       .slope = host::dot(g_, d_),
                                                       .evaluations = func_count(),
                                                       .iterations = iter_,
                                                       .tol_x = settings_.tol_x,
                                                       .tol_fun = settings_.tol_fun,
                                                       .max_fun_evals = settings_.max_fun_evals,
                                                       .max_iter = settings_.max_iter});
  if (stop) {
    terminate(*stop);
  } else if (ls_.state != SearchState::kDone) {
    line_search();
  }
}

// Along d from xacc, with searchq choosing each trial step; the best point seen is kept.
void Nlsq::line_search() {
  x_best_ = xcur_;
  r_best_ = r_;
  auto searching = [&] {
    return ls_.state != SearchState::kDone && !stop_requested() &&
           func_count() <= settings_.max_fun_evals;
  };
  while (searching()) {
    evaluate(false);
    f_new_ = sum_squares(r_);
    const double f_best = sum_squares(r_best_);
    if (f_new_ <= f_best || std::isnan(f_best)) {
      x_best_ = xcur_;
      r_best_ = r_;
    }
    const SearchqStep step = searchq(ls_, f_new_, alpha_, slope_old_);
    f_new_ = step.f_new;
    alpha_ = step.next;
    xcur_ = xacc_ + alpha_ * d_;
    if (f_new_ == f_old_) ls_.state = SearchState::kDone;
  }
  xcur_ = x_best_;
  r_ = r_best_;
  if (func_count() > settings_.max_fun_evals) terminate(NlsqStop::kFunEvalsInSearch);
}

void Nlsq::terminate(NlsqStop reason) {
  const Termination& t = termination(reason);
  if (display_level_ > 0) {
    for (const char* line : t.lines) {
      if (line != nullptr) host::show(line);
    }
  }
  phase_ = Phase::kFinished;
  exit_flag_ = t.exit_flag;
  stop_ = reason;
}

// --- the model ---------------------------------------------------------------------------

// d = -(J'J + lambda I) \ (J'r)
void Nlsq::lm_direction(double lambda) {
  if (!JtJ_formed_) {
    host::multiply(Jt_, J_, JtJ_);
    JtJ_formed_ = true;
  }
  normal_ = JtJ_ + lambda * Dense::Identity(n_, n_);
  host::solve_square(normal_, Jtr_, solution_, solver_.lu);
  d_ = -solution_;
}

// The sum of squares the linear model predicts along d: p = J d + r, p'p.
double Nlsq::predicted_sum_squares() {
  host::multiply(J_, d_, model_);
  model_ += r_;
  return sum_squares(model_);
}

// The row's values, and its point and residual (copied: the pass moves xcur on before the row
// is shown).
void Nlsq::note_row(double slope) {
  x_row_ = xcur_;
  r_row_ = r_;
  row_ = {.method = frame::Method::kMediumScale,
          .iteration = iter_,
          .func_count = func_count(),
          .x = std::span<const double>(x_row_.data(), std::size_t(n_)),
          .residual = std::span<const double>(r_row_.data(), std::size_t(r_row_.size())),
          .sum_squares = f_new_,
          .step_norm = alpha_,
          .optimality = slope};
}

// The row to the observers once the pass has chosen its parameter. A stop they ask for ends the
// pass's line search at once and the run after the pass, as OPT_STOP does.
void Nlsq::publish_row() {
  if (!watch_.has_observers()) return;
  row_.radius_or_lambda = lm_mode_ ? mu_ : 0;
  watch_.notify(row_);
}

// The accepted point the run returns, with what ended the run.
void Nlsq::publish_end() {
  if (!watch_.has_observers()) return;
  frame::IterationRecord last = row_;
  last.iteration = iter_;
  last.func_count = func_count();
  last.x = std::span<const double>(xacc_.data(), std::size_t(n_));
  last.residual = std::span<const double>(r_acc_.data(), std::size_t(r_acc_.size()));
  last.sum_squares = sum_squares(r_acc_);
  last.step_norm = alpha_;
  last.radius_or_lambda = lm_mode_ ? mu_ : 0;
  const std::string message = stop_ ? frame::joined_lines(termination(*stop_).lines) : "";
  last.termination = stop_ ? termination_kind(*stop_) : frame::Termination::kStopRequest;
  last.message = message;
  last.exit_flag = exit_flag_;
  watch_.end(last);
}

// A column in the shape of x0, as the user's function takes x.
Array Nlsq::x_at(const Dense& column) const {
  return Array(Dense(Eigen::Map<const Dense>(column.data(), x0_.rows(), x0_.cols())));
}

// The Jacobian as the user gave it (dense or sparse), or as the method formed it.
Array Nlsq::jacobian_value(const Dense& J, const Array& user_value) const {
  return user_value.is_empty() ? Array(J) : user_value;
}

// The accepted point with the residual and Jacobian evaluated there: those of the last
// evaluation belong to a newer trial point, and would not match x.
NlsqResult Nlsq::finish() {
  NlsqResult r;
  r.exit_flag = exit_flag_;
  r.termination = stop_ ? termination_kind(*stop_) : frame::Termination::kStopRequest;
  r.message = stop_ ? frame::joined_lines(termination(*stop_).lines) : "";
  r.iterations = iter_;
  r.func_count = func_count();
  r.evaluations = fun_.evaluations();
  r.stepsize = alpha_;
  r.levenberg_marquardt = lm_mode_;
  r.jacobian = jacobian_value(J_acc_, J_user_acc_);
  publish_end();
  r.x = x_at(xacc_);
  r.residual = Array(std::move(r_acc_));
  return r;
}

NlsqResult run(const NlsqProblem& problem, const NlsqSettings& settings) {
  Nlsq method(problem, settings);
  method.run();
  return method.finish();
}

// Inputs funDesc, x, displayLevel, options, res0, J0, targetData, solverName, then the extra
// arguments of the user's functions; outputs x (shape of x0), the residual and Jacobian at x,
// the exit flag and the output record. Errors of the user's functions propagate unchanged.
// The start residual was evaluated by the caller: it counts as one evaluation of the run.
Array nlsq_body(frame::Args& args) {
  const double display_level = args[2].scalar();
  frame::ResidualFunction fun =
      frame::ResidualFunction::from_descriptor(args[0], args[6], args.extra_list());
  fun.count_evaluations(1);
  const std::string solver = text_of(args[7]);
  const NlsqProblem problem{
      .fun = fun, .x0 = args[1], .res0 = args[4], .jacobian0 = args[5], .solver_name = solver};
  nlsq_start(problem);
  // The row's own activity note covers the run: it is not noted twice.
  const NlsqResult r =
      run(problem, nlsq_settings(frame::RunOptions(args[3]), display_level, args[1].numel()));
  args.set_out(2, r.residual);
  args.set_out(3, r.jacobian);
  args.set_out(4, r.exit_flag);
  args.set_out(5, output_record(r));
  return r.x;
}

}  // namespace

NlsqSettings nlsq_settings(const frame::RunOptions& options, double display_level, Index n) {
  using Key = frame::OptionKey;
  return {.display_level = display_level,
          .tol_x = options.number(Key("tolx"), n),
          .tol_fun = options.number(Key("tolfun"), n),
          .diff_min_change = options.number(Key("diffminchange"), n),
          .diff_max_change = options.number(Key("diffmaxchange"), n),
          .max_fun_evals = options.number(Key("maxfunevals"), n),
          .max_iter = options.number(Key("maxiter"), n),
          .levenberg_marquardt = options.is(Key("levenbergMarq"), "on"),
          .cubic_poly = options.is(Key("linesearchtype"), "cubicpoly"),
          .derivative_check = options.is(Key("Derivativecheck"), "on"),
          .user_jacobian = options.is(Key("Jacobian"), "on"),
          .diff_threads = frame::thread_count(options.number_or_default(Key("DiffThreads"), n))};
}

// Without a finite residual at the start there is no sum of squares to decrease.
void nlsq_start(const NlsqProblem& problem) {
  const StepFlags flags;
  Globals globals;
  flags.set(globals.step, kNewPoint);
  host::session().global_slot(frame::kStopGlobal) = Array(0.0);
  flags.set(globals.step, kDifferencing);
  frame::check_residual_value(problem.res0, frame::kAtStart);
  if (host::nnz(host::logical_not(host::isfinite(problem.res0))) == 0) return;
  host::raise(std::string(problem.solver_name) +
              " cannot continue: user function is returning Inf or NaN values.");
}

NlsqResult nlsq(const NlsqProblem& problem, const NlsqSettings& settings) {
  // A direct call is noted as the row's body is when an exception leaves it.
  const frame::LeftByException activity(nlsq_row);
  return run(problem, settings);
}

Array output_record(const NlsqResult& r) {
  Array output = Array::structure();
  output.set_field("iterations", r.iterations);
  output.set_field("funcCount", r.func_count);
  output.set_field("stepsize", r.stepsize);
  output.set_field("cgiterations", Array());
  output.set_field("firstorderopt", Array());
  output.set_field("algorithm", Array(algorithm(r)));
  return output;
}

std::string_view algorithm(const NlsqResult& r) {
  return r.levenberg_marquardt ? "medium-scale: Levenberg-Marquardt, line-search"
                               : "medium-scale: Gauss-Newton, line-search";
}

const frame::Row nlsq_row{"numkit/private/nlsq", -9, 5, 1, &nlsq_body};
const frame::Row lsinit_row{"nlsq/lsinit", 4, 3, 413, &lsinit_body};

host::Table nlsq_subfunctions() {
  static constexpr const host::Registered* kTable[] = {&lsinit_row};
  return kTable;
}

}  // namespace mediumscale
