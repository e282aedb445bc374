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
// The host globals OPT_STEP (which kind of evaluation is running: 0 differences, 2 line
// search, 1 new point) and OPT_STOP (a non-zero value asks the run to stop after the current
// pass) are the method's only link to the user's workspace.
#include "mediumscale/nlsq.hpp"

#include <array>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "frame/residual.hpp"
#include "frame/residual_checks.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"
#include "mediumscale/common.hpp"
#include "mediumscale/cubici1.hpp"
#include "mediumscale/cubici3.hpp"
#include "mediumscale/graderr.hpp"
#include "mediumscale/searchq.hpp"

namespace mediumscale {
namespace {

// The name the method's messages give the solver.
constexpr std::string_view kSolverName = "RESMIN";
constexpr std::string_view kStepGlobal = "OPT_STEP";
constexpr std::string_view kStopGlobal = "OPT_STOP";
enum StepFlag { kDifferencing = 0, kNewPoint = 1, kSearching = 2 };

enum class Phase { kFirst, kLater, kFinished };

// A Jacobian beyond this 2-norm condition number is treated as singular.
constexpr double kConditionLimit = 1e8;
// First finite-difference steps: kInitialDiffStep * (|x| + 1).
constexpr double kInitialDiffStep = 9.999999999999998e-08;
// Later steps: m * kDiffScale / (column sum of |J|).
constexpr double kDiffScale = 1e-8;
// Steps below this are too short for the Gauss-Newton direction, and a reduced step below it
// turns to the other side of the accepted point.
constexpr double kShortStep = 1e-8;
// Outer step rules: back-off after an uphill step, cap on the model's best value, the step
// beyond which an interpolated step is taken, the reduction factor and the minimum increase.
constexpr double kUphillBackoff = 0.9;
constexpr double kBestValueCap = 0.9;
constexpr double kLongStep = 0.9;
constexpr double kReduction = 8;
constexpr double kMinIncrease = 1e-4;
// Stopping test on the gradient: max |g| < kGradientFactor * (TolFun + TolX).
constexpr double kGradientFactor = 10;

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
struct IterationRecord {
  int iteration;
  int func_count;
  double sum_squares;
  double step_size;
  double slope;
};

std::string format_row(const IterationRecord& r) {
  return host::format(kRowFormat, r.iteration, r.func_count, r.sum_squares, r.step_size, r.slope);
}

// Why a run ends: its exit flag and the lines printed when the display level is above 0.
enum class Stop { kSmallStep, kSmallGradient, kFunEvals, kIterations, kFunEvalsInSearch, kNoGain };
struct Termination {
  double exit_flag;
  std::array<const char*, 3> lines;  // unused lines are null
};
constexpr Termination kTerminations[] = {
    {1, {"Optimization terminated successfully:", " Search direction less than tolX"}},
    {1,
     {"Optimization terminated successfully:",
      " Gradient in the search direction less than tolFun",
      " Gradient less than 10*(tolFun+tolX)"}},
    {0,
     {"maximum number of function evaluations has been exceeded", "Increase OPTIONS.maxFunEvals"}},
    {0, {"maximum number of iterations has been exceeded", "Increase OPTIONS.iterations"}},
    {0, {"Maximum number of function evaluations exceeded;", "   increase maxFunEvals."}},
    {-1, {"No improvement in search direction: Terminating"}},
};

void set_step_flag(StepFlag flag) { host::session().set_global(kStepGlobal, Array(flag)); }
bool stop_requested() { return host::is_true(host::session().global(kStopGlobal)); }

std::string text_of(const Array& a) { return a.is_char() ? a.text() : std::string(); }

// Inputs xcur, r, displayLevel, lmMode; gives xcur and r back (they become the accepted point
// and the saved residual) and prints the table header at display levels above 1. The mode
// in the header is that of the start of the run.
Array lsinit_body(frame::Args& args) {
  const double display_level = args[2].scalar();
  if (display_level > 1) {
    const bool lm_mode = host::is_true(args[3]);
    const bool testing = std::isinf(display_level);
    const std::string_view title =
        lm_mode ? (testing ? kTitleLevenbergMarquardtTesting : kTitleLevenbergMarquardt)
                : (testing ? kTitleGaussNewtonTesting : kTitleGaussNewton);
    host::show(
        host::format(std::string(kHeaderLead) + std::string(title), std::span<const Array>()));
  }
  args.set_out(2, args[1]);
  return args[0];
}

class Nlsq {
 public:
  explicit Nlsq(frame::Args& args);
  void run();
  Array finish(frame::Args& args);

 private:
  // --- evaluations ----------------------------------------------------------------------
  void evaluate(bool with_jacobian);
  void evaluate_new_point();
  void check_start_finite(const Array& solver_name) const;
  Array finite_difference_jacobian();
  // --- one pass -------------------------------------------------------------------------
  void pass();
  void form_jacobian();
  void next_difference_steps();
  void first_pass();
  void later_pass();
  void accept_decrease(std::string& row);
  void reduce_step();
  void reset_line_search();
  void stopping_tests();
  void line_search();
  void terminate(Stop reason);
  // --- the model ------------------------------------------------------------------------
  Array lm_direction(double lambda) const;
  double predicted_sum_squares() const;
  std::string row_text(double slope) const;
  Array x_at(const Array& column) const { return column.reshaped(x0_.rows(), x0_.cols()); }

  // The problem.
  Array x0_;
  Array options_;
  frame::ResidualFunction fun_;  // counts the evaluations of the run
  double display_level_;
  host::Index n_;
  host::Index m_;
  // Settings read once at the start.
  double tol_x_, tol_fun_, diff_min_, diff_max_, max_fun_evals_, max_iter_;
  bool lm_mode_, cubic_poly_, deriv_check_, user_jacobian_;
  // State of the run.
  Array xcur_, xacc_;
  Array r_, J_, r_saved_;
  Array r_acc_, J_acc_;  // residual and Jacobian at the accepted point
  Array d_, g_;
  double f_new_ = 0, f_old_, slope_old_ = 0, slope_new_ = 0;
  double alpha_ = 0, mu_, f_pred_ = 0.5;
  Array h_step_;
  std::string step_kind_;
  Phase phase_ = Phase::kFirst;
  double ls_state_ = 0;
  Array ls_values_, ls_steps_;
  int iter_ = 0;
  double exit_flag_ = 1;
};

Nlsq::Nlsq(frame::Args& args)
    : x0_(args[1]),
      options_(args[3]),
      fun_(frame::ResidualFunction::from_descriptor(args[0], args[6], args.extra_list())),
      display_level_(args[2].scalar()),
      n_(args[1].numel()) {
  xcur_ = x0_.as_column();
  set_step_flag(kNewPoint);
  host::session().set_global(kStopGlobal, Array(0.0));
  set_step_flag(kDifferencing);

  r_ = args[4].as_column();
  J_ = args[5];
  m_ = r_.numel();
  fun_.expect_count(m_);
  check_start_finite(args[7]);
  const host::OptionRecord options(options_);
  tol_x_ = options.number("tolx", n_);
  tol_fun_ = options.number("tolfun", n_);
  diff_min_ = options.number("diffminchange", n_);
  diff_max_ = options.number("diffmaxchange", n_);
  max_fun_evals_ = options.number("maxfunevals", n_);
  max_iter_ = options.number("maxiter", n_);
  lm_mode_ = options.is("levenbergMarq", "on");
  cubic_poly_ = options.is("linesearchtype", "cubicpoly");
  deriv_check_ = options.is("Derivativecheck", "on");
  user_jacobian_ = options.is("Jacobian", "on");

  ls_steps_ = Array::zeros(3, 1);
  f_old_ = sum_squares(r_);
  ls_values_ = Array::column({f_old_, 0, 0});

  Array r_out;
  xacc_ = frame::call(lsinit_row, {&r_out}, {xcur_, r_, display_level_, Array::logical(lm_mode_)});
  r_saved_ = r_out;
  r_acc_ = r_;
  J_acc_ = J_;

  mu_ = m_ >= n_ ? 0 : 1;
  h_step_ = kInitialDiffStep * host::abs(xcur_) + kInitialDiffStep;
}

void Nlsq::run() {
  while (phase_ != Phase::kFinished && !stop_requested()) pass();
}

void Nlsq::pass() {
  iter_ += 1;
  form_jacobian();
  next_difference_steps();
  set_step_flag(kSearching);
  g_ = 2 * (host::transpose(J_) * r_);
  f_new_ = sum_squares(r_);
  if (phase_ == Phase::kFirst) {
    first_pass();
  } else {
    later_pass();
  }
  if (!cubic_poly_) reset_line_search();
  stopping_tests();
  evaluate_new_point();
}

// --- evaluations -------------------------------------------------------------------------

// One counted evaluation at xcur (x in the shape of x0): the residual alone (differences,
// line search), or the residual with the Jacobian the calltype provides (new point; zeros for
// differences to fill).
void Nlsq::evaluate(bool with_jacobian) {
  const Array x = x_at(xcur_);
  if (!with_jacobian) {
    r_ = fun_.residual(x);
    return;
  }
  frame::ResidualFunction::ValueAndJacobian e = fun_.value_and_jacobian(x, kSolverName);
  r_ = std::move(e.residual);
  m_ = r_.numel();
  if (fun_.calltype() == frame::CallType::kFun) {
    J_ = host::zeros(m_, n_);
  } else {
    J_ = std::move(e.jacobian);
    frame::check_later_jacobian(J_, J_acc_);  // J_acc_ keeps the size of the start's
  }
}

// Without a finite residual at the start there is no sum of squares to decrease.
void Nlsq::check_start_finite(const Array& solver_name) const {
  if (host::nnz(host::logical_not(host::isfinite(r_))) == 0) return;
  host::raise(text_of(solver_name) +
              " cannot continue: user function is returning Inf or NaN values.");
}

void Nlsq::evaluate_new_point() {
  set_step_flag(kNewPoint);
  evaluate(true);
}

// Forward differences, one variable at a time, with the steps clamped to
// [DiffMinChange, DiffMaxChange] in magnitude.
Array Nlsq::finite_difference_jacobian() {
  r_saved_ = r_;
  h_step_ = host::times(host::sign(h_step_ + kEps),
                        host::min(host::max(host::abs(h_step_), diff_min_), diff_max_));
  host::Dense jfd(r_saved_.numel(), n_);
  for (host::Index j = 1; j <= n_; ++j) {
    const double xj = xcur_.at(j);
    const double h = h_step_.at(j);
    xcur_.set(j, xj + h);
    evaluate(false);
    set_step_flag(kDifferencing);
    jfd.col(j - 1) = ((r_ - r_saved_) / h).to_dense();
    xcur_.set(j, xj);
  }
  r_ = r_saved_;
  return Array(jfd);
}

// --- one pass ----------------------------------------------------------------------------

void Nlsq::form_jacobian() {
  if (user_jacobian_ && !deriv_check_) return;
  const Array jfd = finite_difference_jacobian();
  if (deriv_check_ && user_jacobian_) {
    // Compare once; the run goes on with the user's Jacobian. Inline objects are skipped.
    const Array& fname = fun_.residual_fn();
    if (!(fname.is_function() && fname.callable()->is_inline())) {
      const Array inputs[] = {jfd, J_, fname};
      Array unused;
      graderr_row.host_call(0, &unused, 3, inputs);
    }
    deriv_check_ = false;
  } else {
    J_ = jfd;
  }
}

// Steps for the next differences scale inversely with the column sums of |J|; an all-zero
// column gets the largest step.
void Nlsq::next_difference_steps() {
  const std::vector<double> column_sums = host::sum(host::abs(J_), 1).values();
  std::vector<double> h(n_);
  for (host::Index j = 0; j < n_; ++j) {
    h[j] = column_sums[j] == 0 ? std::numeric_limits<double>::infinity()
                               : static_cast<double>(m_) * kDiffScale / column_sums[j];
  }
  h_step_ = Array::column(h);
}

void Nlsq::first_pass() {
  // The start point is the accepted one until a decrease is found; its Jacobian is known now.
  r_acc_ = r_;
  J_acc_ = J_;
  if (host::cond(J_) > kConditionLimit) {
    const double lambda = host::norm(J_) + 1;
    d_ = lm_direction(lambda);
    if (lm_mode_) mu_ = lambda;
    step_kind_ = "COND";
  } else {
    d_ = lm_direction(mu_);
  }
  f_old_ = f_new_;
  slope_old_ = host::dot(g_, d_);
  if (alpha_ == 0) alpha_ = 1;
  if (display_level_ > 1) host::show(row_text(slope_old_));
  xcur_ = xcur_ + alpha_ * d_;
  if (lm_mode_) {
    mu_ = predicted_sum_squares();
    d_ = lm_direction(mu_);
  }
  f_pred_ = predicted_sum_squares();
  xcur_ = xcur_ + alpha_ * d_;
  phase_ = Phase::kLater;
}

void Nlsq::later_pass() {
  slope_new_ = host::dot(g_, d_);
  std::string row = display_level_ > 1 ? row_text(slope_new_) : std::string();
  if (slope_new_ > 0 && f_new_ > f_old_) {
    // Case 1: uphill and worse; back off to the cubic's minimiser.
    step_kind_ = "inter";
    alpha_ =
        kUphillBackoff *
        frame::call(cubici1_row, {}, {f_new_, f_old_, slope_new_, slope_old_, alpha_}).scalar();
  } else if (f_new_ < f_old_) {
    // Case 2: a decrease; accept the point and choose the next direction.
    accept_decrease(row);
  } else {
    // Case 3: no decrease; shorten the step.
    reduce_step();
  }
  xcur_ = xacc_ + alpha_ * d_;
  if (std::isinf(display_level_)) {
    host::show(row + std::string(kStepKindGap) + step_kind_);
  } else if (display_level_ > 1) {
    host::show(row);
  }
}

void Nlsq::accept_decrease(std::string& row) {
  Array f_best_out;
  double alpha_new =
      frame::call(cubici3_row, {&f_best_out}, {f_new_, f_old_, slope_new_, slope_old_, alpha_})
          .scalar();
  double f_best = f_best_out.scalar();
  if (f_best > f_new_) f_best = kBestValueCap * f_new_;

  if (slope_new_ < 0) {
    step_kind_ = "incstep";
    if (alpha_new < alpha_) {
      alpha_new = 2 * alpha_ + kMinIncrease;
      step_kind_ += "IF";
    }
    alpha_ = std::abs(alpha_new);
  } else if (alpha_ > kLongStep) {
    step_kind_ = "int_step";
    alpha_ = std::fmin(1, std::abs(alpha_new));
  }

  bool update_due = true;
  if (!lm_mode_) {
    if (alpha_ > kShortStep && host::cond(J_) < kConditionLimit) {
      d_ = host::mldivide(J_, J_ * xcur_ - r_) - xcur_;
      if (host::dot(d_, g_) > kEps) step_kind_ = "ERROR- GN not descent direction";
      update_due = false;
    } else {
      if (display_level_ > 0) host::show("Conditioning of Gradient Poor - Switching To LM method");
      step_kind_ = "CHG2LM";
      lm_mode_ = true;
      alpha_ = std::abs(alpha_);
    }
  }

  if (update_due) {
    // The linear model predicted f_pred; the cubic says f_best is reachable.
    mu_ = f_pred_ > f_best ? mu_ / (1 + alpha_) : mu_ + (f_best - f_pred_) / (alpha_ + kEps);
    d_ = lm_direction(mu_);
    alpha_ = 1;
    f_pred_ = predicted_sum_squares();
    if (display_level_ > 1) row += host::format(kLambdaFormat, mu_);
  }

  slope_old_ = host::dot(g_, d_);
  xacc_ = xcur_;
  f_old_ = f_new_;
  r_acc_ = r_;
  J_acc_ = J_;
}

void Nlsq::reduce_step() {
  step_kind_ = "Red_Step";
  if (f_new_ == f_old_) {
    terminate(Stop::kNoGain);
    return;
  }
  alpha_ /= kReduction;
  // A step this short tries the other side of the accepted point.
  if (alpha_ < kShortStep) alpha_ = -alpha_;
}

// The search starts from the last value, or from the accepted point's when the last value is
// not finite (a rejected point where the function is undefined).
void Nlsq::reset_line_search() {
  ls_state_ = 1;
  ls_steps_ = Array::zeros(3, 1);
  ls_values_.set(1, std::isfinite(f_new_) ? f_new_ : f_old_);
}

void Nlsq::stopping_tests() {
  const double largest_step = host::max(host::abs(d_)).value.scalar();
  const double largest_gradient = host::max(host::abs(g_)).value.scalar();
  if (largest_step < tol_x_) {
    terminate(Stop::kSmallStep);
  } else if (host::dot(g_, d_) < tol_fun_ &&
             largest_gradient < kGradientFactor * (tol_fun_ + tol_x_)) {
    terminate(Stop::kSmallGradient);
  } else if (fun_.evaluations() > max_fun_evals_) {
    terminate(Stop::kFunEvals);
  } else if (iter_ > max_iter_) {
    terminate(Stop::kIterations);
  } else if (ls_state_ != 0) {
    line_search();
  }
}

// Along d from xacc, with searchq choosing each trial step; the best point seen is kept.
void Nlsq::line_search() {
  Array x_best = xcur_;
  Array r_best = r_;
  while (ls_state_ > 0 && !stop_requested() && fun_.evaluations() <= max_fun_evals_) {
    evaluate(false);
    f_new_ = sum_squares(r_);
    const double f_best = sum_squares(r_best);
    if (f_new_ <= f_best || std::isnan(f_best)) {
      x_best = xcur_;
      r_best = r_;
    }
    Array values, steps, next, f_out, kind;
    ls_state_ = frame::call(searchq_row,
                            {&values, &steps, &next, &f_out, &kind},
                            {ls_state_,
                             f_new_,
                             xacc_,
                             ls_values_,
                             ls_steps_,
                             d_,
                             slope_old_,
                             alpha_,
                             Array(step_kind_)})
                    .scalar();
    ls_values_ = values;
    ls_steps_ = steps;
    f_new_ = f_out.scalar();
    step_kind_ = text_of(kind);
    alpha_ = next.scalar();
    xcur_ = xacc_ + alpha_ * d_;
    if (f_new_ == f_old_) ls_state_ = 0;
  }
  xcur_ = x_best;
  r_ = r_best;
  if (fun_.evaluations() > max_fun_evals_) terminate(Stop::kFunEvalsInSearch);
}

void Nlsq::terminate(Stop reason) {
  const Termination& t = kTerminations[static_cast<int>(reason)];
  if (display_level_ > 0) {
    for (const char* line : t.lines) {
      if (line != nullptr) host::show(line);
    }
  }
  phase_ = Phase::kFinished;
  exit_flag_ = t.exit_flag;
}

// --- the model ---------------------------------------------------------------------------

// d = -(J'J + lambda I) \ (J'r)
Array Nlsq::lm_direction(double lambda) const {
  const Array Jt = host::transpose(J_);
  return -host::mldivide(Jt * J_ + lambda * host::eye(n_), Jt * r_);
}

// The sum of squares the linear model predicts along d: p = J d + r, p'p.
double Nlsq::predicted_sum_squares() const { return sum_squares(J_ * d_ + r_); }

std::string Nlsq::row_text(double slope) const {
  return format_row({.iteration = iter_,
                     .func_count = fun_.evaluations(),
                     .sum_squares = f_new_,
                     .step_size = alpha_,
                     .slope = slope});
}

// The accepted point with the residual and Jacobian evaluated there.
Array Nlsq::finish(frame::Args& args) {
  xcur_ = xacc_;
  Array output = Array::structure();
  output.set_field("iterations", iter_);
  output.set_field("funcCount", fun_.evaluations());
  output.set_field("stepsize", alpha_);
  output.set_field("cgiterations", Array());
  output.set_field("firstorderopt", Array());
  output.set_field("algorithm",
                   lm_mode_ ? "medium-scale: Levenberg-Marquardt, line-search"
                            : "medium-scale: Gauss-Newton, line-search");
  args.set_out(2, r_acc_);
  args.set_out(3, J_acc_);
  args.set_out(4, exit_flag_);
  args.set_out(5, output);
  return x_at(xcur_);
}

// Inputs funDesc, x, displayLevel, options, res0, J0, targetData, solverName, then the extra
// arguments of the user's functions; outputs x (shape of x0), the residual and Jacobian at x,
// the exit flag and the output record. Errors of the user's functions propagate unchanged.
Array nlsq_body(frame::Args& args) {
  Nlsq method(args);
  method.run();
  return method.finish(args);
}

}  // namespace

const frame::Row nlsq_row{"numkit/private/nlsq", -9, 5, 1, &nlsq_body};
const frame::Row lsinit_row{"nlsq/lsinit", 4, 3, 413, &lsinit_body};

host::Table nlsq_subfunctions() {
  static constexpr const host::Registered* kTable[] = {&lsinit_row};
  return kTable;
}

}  // namespace mediumscale
