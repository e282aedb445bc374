// resmin: finds x within lb <= x <= ub that minimises the sum of squares of the residual
// vector FUN(x, extra...), by the large-scale trust-region reflective method (snls) or the
// medium-scale line-search method (nlsq).
//
// The body prepares what both methods need: the merged options, the display level, bound
// columns and a start point inside them, the function descriptor, and the residual (and the
// user's Jacobian) at the start. It then picks the method from option LargeScale, the numbers
// of residuals m and variables n, and the presence of finite bounds, and shapes the method's
// results: x in the shape of x0, the residual in the shape FUN gave it at the start.
//
// fprefcnchk, a subfunction of this file, turns the forms of FUN (a name, a text expression,
// a function object, or a cell of a residual and a Jacobian function) into the descriptor.
#include "driver/resmin.hpp"

#include <limits>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include "driver/checkbounds.hpp"
#include "driver/diagnose.hpp"
#include "driver/options.hpp"
#include "driver/startx.hpp"
#include "frame/observer.hpp"
#include "frame/residual.hpp"
#include "host/maths.hpp"
#include "host/memory.hpp"
#include "host/session.hpp"
#include "host/text.hpp"
#include "largescale/snls.hpp"
#include "mediumscale/nlsq.hpp"

namespace driver {
namespace {

using frame::Array;
using host::Index;

constexpr std::string_view kSolverName = "resmin";
constexpr std::string_view kLargeScale = "large-scale";
constexpr std::string_view kMediumScale = "medium-scale";
// The most entries a default (full) Jacobian pattern may store, and what one costs: a value
// and a row index.
constexpr double kMaxPatternEntries = 1e8;
constexpr double kBytesPerSparseEntry = sizeof(double) + sizeof(int);
// More outputs than this ask for the multipliers of the bounds.
constexpr int kOutputsWithoutMultipliers = 5;

constexpr std::string_view kWrongFunLine1 =
    "FUN must be a function name, valid string expression, or inline object;";
constexpr std::string_view kWrongFunLine2 =
    " or, FUN may be a cell array that contains these type of objects.";

[[noreturn]] void raise_wrong_fun() {
  host::raise_format("%s\\n%s", Array(kWrongFunLine1), Array(kWrongFunLine2));
}

// ---- fprefcnchk -------------------------------------------------------------------------

// One object made callable by the host; its message, when there is one, is the error.
Array prepare(const Array& object, int extra_count) {
  return host::session().prepare_function(object, extra_count);
}

void warn_jacobian_ignored() {
  host::warning(
      host::format("%s\\n%s\\n%s\\n",
                   Array("Jacobian function provided but OPTIONS.Jacobian='off';"),
                   Array("  ignoring Jacobian function and using finite-differencing."),
                   Array("  Rerun with OPTIONS.Jacobian='on' to use Jacobian function.")));
}

Array descriptor_of(const Array& fun,
                    const Array& solver_name,
                    int extra_count,
                    bool user_jacobian) {
  std::string_view calltype = user_jacobian ? "fungrad" : "fun";
  Array residual_fn;
  Array jacobian_fn;
  if (!fun.is_cell()) {
    residual_fn = prepare(fun, extra_count);
    if (user_jacobian) jacobian_fn = residual_fn;
  } else if (fun.numel() == 1 || (fun.numel() == 2 && fun.cell_at(2).is_empty())) {
    residual_fn = prepare(fun.cell_at(1), extra_count);
  } else if (fun.numel() == 2) {
    residual_fn = prepare(fun.cell_at(1), extra_count);
    jacobian_fn = prepare(fun.cell_at(2), extra_count);
    calltype = "fun_then_grad";
    if (!user_jacobian) {
      // The Jacobian function stays in the descriptor but is never called.
      warn_jacobian_ignored();
      calltype = "fun";
    }
  } else {
    raise_wrong_fun();
  }
  return Array::cell_row({Array(calltype), solver_name, residual_fn, jacobian_fn, Array()});
}

Array fprefcnchk_body(frame::Args& args) {
  const Array descriptor =
      descriptor_of(args[0], args[1], static_cast<int>(args[2].scalar()), host::is_true(args[3]));
  args.set_out(2, Array(""));
  return descriptor;
}

// ---- resmin ---------------------------------------------------------------------------------

double display_level(const frame::RunOptions& options) {
  const frame::OptionKey display("display");
  if (options.is(display, "off") || options.is(display, "none")) return 0;
  if (options.is(display, "iter")) return 2;
  if (options.is(display, "testing")) return std::numeric_limits<double>::infinity();
  return 1;
}

// True when the option holds exactly `text`, or nothing (the text stands for its default).
bool is_or_unset(const frame::RunOptions& options, frame::OptionKey key, std::string_view text) {
  return options.held(key) == nullptr || options.is(key, text);
}

// x0's shape with the values of a column.
Array shaped_like(const Array& column, const Array& shape) {
  return column.reshaped(shape.rows(), shape.cols());
}

bool some_finite(const largescale::Bound& b) {
  return b.given() && !b.values().array().isInf().all();
}

// True when x lies outside the bounds in some component; a side not given bounds nothing.
bool outside(const Eigen::Map<const host::Dense>& x,
             const largescale::Bound& lb,
             const largescale::Bound& ub) {
  return (ub.given() && (ub.values().array() < x.array()).any()) ||
         (lb.given() && (x.array() < lb.values().array()).any());
}

// A start inside the bounds, from both sides as n values.
Array start_inside(const largescale::Bound& lb, const largescale::Bound& ub) {
  return Array(startx(ub.column(), lb.column()));
}

// A side of the box as the diagnostic report reads it: its values, or empty when not given.
Array bound_array(const largescale::Bound& b) {
  return b.given() ? Array(host::Dense(b.values())) : Array();
}

// The user function at the start point: its value as given, the residual column and the
// Jacobian (zero when it comes from differences: an empty sparse matrix of the right size).
struct FirstEvaluation {
  Array value;
  Array res0;
  Array J0;
};

FirstEvaluation evaluate_at_start(frame::ResidualFunction& fun, const Array& x) {
  frame::ResidualFunction::ValueAndJacobian e = fun.value_and_jacobian(x, "RESMIN");
  FirstEvaluation first;
  first.value = std::move(e.value);
  first.res0 = std::move(e.residual);
  first.J0 = fun.calltype() == frame::CallType::kFun
                 ? Array(host::Sparse(first.res0.numel(), x.numel()))
                 : std::move(e.jacobian);

  const Index m = first.res0.numel();
  const Index n = x.numel();
  if (first.J0.rows() != m || first.J0.cols() != n) {
    host::raise_format("%s\\n%s%d%s%d\\n",
                       Array("User-defined Jacobian is not the correct size:"),
                       Array("    the Jacobian matrix should be "),
                       Array(static_cast<double>(m)),
                       Array("-by-"),
                       Array(static_cast<double>(n)));
  }
  return first;
}

// The method for m residuals and n variables; none when neither takes the problem.
std::optional<std::string_view> method_for(bool prefer_line_search,
                                           bool bounded,
                                           Index m,
                                           Index n) {
  if (!prefer_line_search) return m >= n ? kLargeScale : kMediumScale;
  if (!bounded) return kMediumScale;
  if (m >= n) return kLargeScale;
  return std::nullopt;
}

// The method for m residuals and n variables, with the warnings of a forced switch.
std::string_view choose_method(bool prefer_line_search, bool bounded, Index m, Index n) {
  const std::optional<std::string_view> method = method_for(prefer_line_search, bounded, m, n);
  if (method == kMediumScale && !prefer_line_search) {
    host::warning(host::format(
        "%s\\n%s\\n",
        Array("Large-scale method requires at least as many equations as variables; "),
        Array("   switching to line-search method instead.  Upper and lower bounds will be "
              "ignored.")));
  }
  if (method == kLargeScale && prefer_line_search) {
    host::warning(host::format("%s\\n%s\\n",
                               Array("Line-search method does not handle bound constraints; "),
                               Array("   switching to large-scale method instead.")));
  }
  if (method) return *method;
  host::raise_format(
      "%s\\n%s\\n%s\\n",
      Array("Line-search method does not handle bound constraints "),
      Array("   and large-scale method requires at least as many equations as variables; "),
      Array("   aborting."));
}

// Everything resmin has prepared for a method.
struct Prepared {
  Array fun_desc;
  std::optional<frame::ResidualFunction> fun;  // the run's residual function
  Array x;
  largescale::Bound lb = largescale::Bound::none(-largescale::kInf, 0);
  largescale::Bound ub = largescale::Bound::none(largescale::kInf, 0);
  double display_level;
  const frame::RunOptions* options = nullptr;
  FirstEvaluation first;
  bool user_jacobian;
  bool want_multipliers;
  Array given_pattern;  // option JacobPattern
  largescale::TrustRegionSettings trust_region;
  // The method's work storage for the run: reserved during the first evaluation when FUN
  // tells its residual count before it makes a dense Jacobian, else as the method starts.
  std::optional<host::MemoryReservation> work;
};

// The default pattern says that every residual depends on every variable: m·n stored ones,
// written straight into compressed storage. Beyond kMaxPatternEntries (the host's limit on the
// elements of one value) it is refused with what it would take and the remedy.
Array full_pattern(Index m, Index n) {
  const double entries = double(m) * double(n);
  if (entries > kMaxPatternEntries) {
    const double gigabytes = entries * kBytesPerSparseEntry / 1e9;
    // A pattern helps only a Jacobian with zeros; a dense one is stored as it is by the
    // medium-scale method.
    host::raise(
        host::format("the default Jacobian pattern of %d residuals by %d variables would store %g "
                     "entries (%.3g GB); when residual i depends on only some variables j, give "
                     "option JacobPattern, a sparse %d-by-%d matrix with a nonzero where it does; "
                     "when every residual depends on every variable, the Jacobian is dense: ",
                     Array(double(m)),
                     Array(double(n)),
                     Array(entries),
                     Array(gigabytes),
                     Array(double(m)),
                     Array(double(n))) +
        "option LargeScale=off stores it as it is (" + host::bytes_text(entries * sizeof(double)) +
        ")");
  }
  host::Sparse pattern(m, n);
  pattern.resizeNonZeros(m * n);
  for (Index j = 0; j <= n; ++j) pattern.outerIndexPtr()[j] = int(j * m);
  for (Index j = 0; j < n; ++j) {
    for (Index i = 0; i < m; ++i) {
      pattern.innerIndexPtr()[j * m + i] = int(i);
      pattern.valuePtr()[j * m + i] = 1;
    }
  }
  return Array(std::move(pattern));
}

// The sparsity pattern of the large-scale method's finite differences: none with the user's
// Jacobian, else option JacobPattern, else a full pattern of the Jacobian's size.
Array jacobian_pattern(const Prepared& p) {
  if (p.user_jacobian) return Array();
  if (!p.given_pattern.is_empty()) return p.given_pattern;
  return full_pattern(p.first.J0.rows(), p.first.J0.cols());
}

// ---- the work storage a method holds beside the session's values ----------------------------
//
// The session charges the values it makes; a method also holds typed storage of its own for
// the whole run: vectors of m and of n, copies of the Jacobian, the preconditioner's factor or
// the line search's QR. That storage is reserved for the run before the method starts, so that
// the budget covers what a run really holds and a run that cannot fit is refused at once rather
// than after its first iterations. The factors are the resident memory of whole runs less the
// session's charged peak, fitted over sizes and shapes (m = n and m = 2n, 4n):
// - large-scale, sparse Jacobian with z stored entries: about 10 vectors of each length and
//   64 bytes an entry (the Jacobian, its transpose in the products, the factor and the
//   ordering's work); tridiagonal to nine-band patterns at n = 1e6 and 4e6;
// - large-scale, dense Jacobian: 4 m-by-n matrices and 2 n-by-n ones;
// - medium-scale: 10 m-by-n matrices (the Jacobian, its QR, the trial Jacobians of the line
//   search).
constexpr double kLargeScaleVectors = 10;
constexpr double kLargeScaleBytesPerEntry = 64;
constexpr double kLargeScaleDenseJacobians = 4;
constexpr double kLargeScaleDenseSquares = 2;
constexpr double kMediumScaleJacobians = 10;
// The exact trust-region subproblem, whatever the Jacobian's kind: the augmented matrix
// [J·D; diag(sqrt(Cdiag))], its copy in the QR factorisation and a dense copy of a sparse J,
// (m + n)-by-n each, and three n-by-n ones (the triangular factor, its rotations, V).
constexpr double kExactSubproblemTall = 3;
constexpr double kExactSubproblemSquares = 3;

double large_scale_dense_work_bytes(Index m, Index n) {
  return (kLargeScaleVectors * double(m + n) + kLargeScaleDenseJacobians * double(m) * double(n) +
          kLargeScaleDenseSquares * double(n) * double(n)) *
         sizeof(double);
}

double large_scale_work_bytes(Index m, Index n, const Array& jacobian) {
  if (!jacobian.is_sparse()) return large_scale_dense_work_bytes(m, n);
  return kLargeScaleVectors * double(m + n) * sizeof(double) +
         kLargeScaleBytesPerEntry * double(jacobian.sparse().nonZeros());
}

double exact_subproblem_bytes(const largescale::TrustRegionSettings& trust_region,
                              Index m,
                              Index n) {
  if (trust_region.subproblem != largescale::TrustSubproblem::kExact) return 0;
  return (kExactSubproblemTall * double(m + n) * double(n) +
          kExactSubproblemSquares * double(n) * double(n)) *
         sizeof(double);
}

double medium_scale_work_bytes(Index m, Index n) {
  return kMediumScaleJacobians * double(m) * double(n) * sizeof(double);
}

std::string work_storage_text(std::string_view method, Index m, Index n) {
  return "the " + std::string(method) + " method's work storage for " + std::to_string(m) +
         " residuals and " + std::to_string(n) + " variables";
}

largescale::SnlsResult run_large_scale(Prepared& p) {
  const Array pattern = jacobian_pattern(p);
  const Index n = p.x.numel();
  const Index m = p.first.res0.numel();
  if (!p.work) {
    p.work.emplace(large_scale_work_bytes(m, n, p.user_jacobian ? p.first.J0 : pattern) +
                       exact_subproblem_bytes(p.trust_region, m, n),
                   work_storage_text(kLargeScale, m, n));
  }
  const largescale::SnlsBox box = largescale::snls_box(p.lb, p.ub);
  largescale::SnlsSettings settings = largescale::snls_settings(*p.options, p.display_level, n);
  settings.trust_region = p.trust_region;
  const largescale::SnlsProducts products = largescale::snls_products(*p.options);
  return largescale::snls({.fun = *p.fun,
                           .x0 = p.x,
                           .box = box,
                           .res0 = p.first.res0,
                           .jacobian0 = p.first.J0,
                           .pattern = pattern,
                           .products = products,
                           .solver_name = kSolverName,
                           .want_multipliers = p.want_multipliers},
                          settings);
}

// The line-search method's start comes before its settings are read.
mediumscale::NlsqResult run_medium_scale(Prepared& p) {
  const Index m = p.first.res0.numel();
  const Index n = p.x.numel();
  if (!p.work) p.work.emplace(medium_scale_work_bytes(m, n), work_storage_text(kMediumScale, m, n));
  const mediumscale::NlsqProblem problem{.fun = *p.fun,
                                         .x0 = p.x,
                                         .res0 = p.first.res0,
                                         .jacobian0 = p.first.J0,
                                         .solver_name = kSolverName};
  mediumscale::nlsq_start(problem);
  return mediumscale::nlsq(problem,
                           mediumscale::nlsq_settings(*p.options, p.display_level, p.x.numel()));
}

// The first evaluation. A FUN that learns its residual count m before it makes a dense m-by-n
// Jacobian (exact derivatives) has the chosen method's work storage reserved then, so that a run
// that cannot fit is refused before the Jacobian is made; the method's storage covers the
// evaluation's own.
FirstEvaluation evaluate_reserving(Prepared& p, bool prefer_line_search, bool bounded) {
  const Index n = p.x.numel();
  const host::StorageAhead ahead([&](std::int64_t m) -> double {
    const std::optional<std::string_view> method = method_for(prefer_line_search, bounded, m, n);
    if (!method) return 0;
    const double bytes = *method == kLargeScale ? large_scale_dense_work_bytes(m, n) +
                                                      exact_subproblem_bytes(p.trust_region, m, n)
                                                : medium_scale_work_bytes(m, n);
    p.work.emplace(bytes, work_storage_text(*method, m, n));
    return bytes;
  });
  return evaluate_at_start(*p.fun, p.x);
}

// Inconsistent bounds end the call with exit flag -1, x at the start values and nothing else.
ResminResult infeasible_result(const Array& x, std::string_view msg, double level) {
  if (level > 0) host::show(msg);
  ResminResult r;
  r.x = x;
  r.exit_flag = -1;
  r.termination = frame::Termination::kInconsistentBounds;
  r.message = std::string(msg);
  frame::RunWatch& watch = frame::run_watch();
  if (watch.has_observers()) {
    const Array start = x.is_double() ? x : Array(x.to_dense());
    watch.end({.x = std::span<const double>(start.dense().data(), std::size_t(start.numel())),
               .termination = r.termination,
               .message = msg,
               .exit_flag = -1});
  }
  return r;
}

void report_diagnostics(const Prepared& p, std::string_view method) {
  Array preliminary = Array::structure();
  preliminary.set_field("algorithm", Array(method));
  diagnose({.fun_desc = p.fun_desc,
            .variables = p.x.numel(),
            .lb = bound_array(p.lb),
            .ub = bound_array(p.ub),
            .gradient = p.user_jacobian,
            .hessian = false,
            .output_record = preliminary});
}

// The method's result shaped for the caller: the sum of squares (by the host's product, as
// the caller's own code would form it) and the residual in the shape FUN gave it at the start.
template <typename MethodResult>
ResminResult solution(MethodResult&& m, const Array& value_at_start) {
  ResminResult r;
  r.x = m.x;
  r.sum_squares = host::mtimes(host::transpose(m.residual), m.residual).scalar();
  r.residual = shaped_like(m.residual, value_at_start);
  r.jacobian = m.jacobian;
  r.exit_flag = m.exit_flag;
  r.termination = m.termination;
  r.message = m.message;
  r.method = std::forward<MethodResult>(m);
  return r;
}

// A side of the box as the run reads it: none, or the n values given. Raises for any other
// count.
largescale::Bound side_of(const largescale::Bound& b, double infinity, Index n, const char* name) {
  if (!b.given()) return largescale::Bound::none(infinity, n);
  if (b.size() != n) {
    host::raise(std::string(name) + " has " + std::to_string(b.size()) +
                " values, not one per variable (" + std::to_string(n) + ")");
  }
  return b;
}

ResminResult solve(const ResminInput& in) {
  const Array& fun = in.fun;
  const Index n = static_cast<Index>(in.x0.size());
  if (n == 0) host::raise("n must be positive");
  const Eigen::Map<const host::Dense> x_values(in.x0.data(), n, 1);
  const Index rows = in.rows == 0 && in.cols == 0 ? n : in.rows;
  const Index cols = in.rows == 0 && in.cols == 0 ? 1 : in.cols;

  Prepared p;
  p.want_multipliers = in.want_multipliers;
  p.trust_region = in.trust_region;
  p.options = &in.options;
  const frame::RunOptions& options = in.options;
  p.display_level = display_level(options);

  p.lb = side_of(in.lb, -largescale::kInf, n, "lb");
  p.ub = side_of(in.ub, largescale::kInf, n, "ub");
  const CheckedBounds bounds = checkbounds(p.lb, p.ub);
  const Array x_given = in.x0_as_given ? in.x0_as_given->as_column() : Array(host::Dense(x_values));
  if (bounds.crossed > 0) {
    return infeasible_result(
        x_given.reshaped(rows, cols), infeasibility_message(bounds.crossed), p.display_level);
  }
  const Array x_col = outside(x_values, p.lb, p.ub) ? start_inside(p.lb, p.ub) : x_given;
  const bool bounded = some_finite(p.lb) || some_finite(p.ub);

  using Key = frame::OptionKey;
  const bool diagnostics = options.is(Key("diagnostics"), "on");
  p.user_jacobian = options.is(Key("Jacobian"), "on");
  p.given_pattern = options.get(Key("JacobPattern"));
  const bool prefer_line_search = is_or_unset(options, Key("largescale"), "off");

  if (fun.is_empty()) raise_wrong_fun();
  p.fun_desc =
      fprefcnchk(fun, Array(kSolverName), static_cast<int>(in.extra.size()), p.user_jacobian);
  p.x = x_col.reshaped(rows, cols);

  p.fun.emplace(frame::ResidualFunction::from_descriptor(p.fun_desc, Array(), in.extra));
  p.first = evaluate_reserving(p, prefer_line_search, bounded);
  const Index m = p.first.res0.numel();
  const std::string_view method = choose_method(prefer_line_search, bounded, m, n);
  if (diagnostics) report_diagnostics(p, method);

  if (method == kLargeScale) return solution(run_large_scale(p), p.first.value);
  return solution(run_medium_scale(p), p.first.value);
}

Array resmin_body(frame::Args& args) {
  const Array& fun = args[0];
  if (args.nin == 1 && args.nout <= 1 && fun.is_text("defaults")) return default_options();
  if (args.nin < 2) host::raise("RESMIN requires two input arguments");

  // The positional inputs become the typed input here, and nowhere else. The row's own
  // activity note covers the run: it is not noted twice.
  const HostInput given(fun,
                        args[1],
                        args.get(2, Array()),
                        args.get(3, Array()),
                        args.get(4, Array()),
                        args.extra_list(),
                        args.nout > kOutputsWithoutMultipliers);
  std::vector<Array> outs = host_outputs(solve(given.input()));
  for (int k = 2; k <= static_cast<int>(outs.size()); ++k) {
    args.set_out(k, std::move(outs[std::size_t(k) - 1]));
  }
  return outs[0];
}

}  // namespace

Array fprefcnchk(const Array& fun, const Array& solver_name, int extra_count, bool user_jacobian) {
  // A direct call is noted as the row's body is when an exception leaves it.
  const frame::LeftByException activity(fprefcnchk_row);
  return descriptor_of(fun, solver_name, extra_count, user_jacobian);
}

const frame::Row resmin_row{"resmin", -6, 7, 1, &resmin_body};
const frame::Row fprefcnchk_row{"resmin/fprefcnchk", 4, 2, 254, &fprefcnchk_body};

HostInput::HostInput(const Array& fun,
                     const Array& x0,
                     const Array& lb,
                     const Array& ub,
                     const Array& options,
                     std::span<const Array> extra,
                     bool want_multipliers)
    : fun_(fun), extra_(extra), want_multipliers_(want_multipliers) {
  const Index n = x0.numel();
  if (n == 0) host::raise("n must be positive");
  options_ = merged_run_options(options);
  lb_ = fitted_bound(lb, n, -largescale::kInf);
  ub_ = fitted_bound(ub, n, largescale::kInf);
  // Numbers of another kind (logical, character, sparse) are read as doubles; FUN's first call
  // still sees them as given.
  given_ = x0;
  x0_ = x0.is_double() ? x0 : Array(x0.to_dense());
  rows_ = x0.rows();
  cols_ = x0.cols();
}

ResminInput HostInput::input() const {
  const auto side = [](const host::Dense& b, double infinity) {
    if (b.size() == 0) return largescale::Bound::none(infinity, 0);
    return largescale::Bound(Eigen::Map<const largescale::Vec>(b.data(), b.size()));
  };
  const host::Dense& x = x0_.dense();
  return {.fun = fun_,
          .x0 = std::span<const double>(x.data(), std::size_t(x.size())),
          .rows = rows_,
          .cols = cols_,
          .lb = side(lb_, -largescale::kInf),
          .ub = side(ub_, largescale::kInf),
          .options = options_,
          .extra = extra_,
          .want_multipliers = want_multipliers_,
          .x0_as_given = given_.is_double() ? nullptr : &given_};
}

ResminResult resmin(const ResminInput& input) {
  // A direct call is noted as the row's body is when an exception leaves it.
  const frame::LeftByException activity(resmin_row);
  return solve(input);
}

Array output_record(const ResminResult& r) {
  return std::visit(
      [](const auto& m) {
        if constexpr (std::is_same_v<std::decay_t<decltype(m)>, std::monostate>) {
          return Array();
        } else {
          return output_record(m);
        }
      },
      r.method);
}

Array multipliers_record(const ResminResult& r) {
  if (const auto* large = std::get_if<largescale::SnlsResult>(&r.method)) {
    return largescale::multipliers_record(*large);
  }
  if (std::holds_alternative<mediumscale::NlsqResult>(r.method)) {
    // The line-search method ignores the bounds: no multipliers.
    Array record = Array::structure();
    record.set_field("lower", Array());
    record.set_field("upper", Array());
    return record;
  }
  return Array();
}

host::Table resmin_subfunctions() {
  static constexpr const host::Registered* kTable[] = {&fprefcnchk_row};
  return kTable;
}

std::vector<Array> host_outputs(const ResminResult& r) {
  return {r.x,
          r.sum_squares ? Array(*r.sum_squares) : Array(),
          r.residual,
          Array(r.exit_flag),
          output_record(r),
          multipliers_record(r),
          r.jacobian};
}

}  // namespace driver
