// One solve from the command line: texts to host values, the entry point, the summary.
#include "run.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <new>
#include <ostream>
#include <span>
#include <stdexcept>
#include <string>

#include "data_table.hpp"
#include "derivatives.hpp"
#include "driver/options.hpp"
#include "entry/loss.hpp"
#include "entry/plugin_entry.hpp"
#include "fit_layer.hpp"
#include "frame/observer.hpp"
#include "frame/options.hpp"
#include "host/language.hpp"
#include "host/memory.hpp"
#include "host/session.hpp"
#include "host/text.hpp"
#include "interrupt.hpp"
#include "option_check.hpp"
#include "resmin/resmin.hpp"
#include "resmin/statistics.hpp"
#include "summary.hpp"
#include "tool_defaults.hpp"

namespace cli {
namespace {

using frame::field_matching;
using host::Array;
using host::Dense;

// The entry point's named inputs: FUN, x0, LB, UB, options.
constexpr std::size_t kNamedInputs = 5;
// The summary lists at most this many components of x, and this many active bounds.
constexpr host::Index kShownComponents = 20;
constexpr std::size_t kShownBounds = 10;

// The result is a view into the caller's characters, not a copy, so it must not outlive them. A
// text of blanks alone gives an empty view.
std::string_view trimmed(std::string_view text) {
  // The cast matters for bytes above 127: where char is signed they are negative, and std::isspace
  // is undefined for such values.
  const auto blank = [](char c) { return std::isspace(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

// The first character must be a letter, so "x_1" passes while "_x", "1x" and the empty text do
// not. The same test serves the left side of NAME=VALUE and the choice in option_value between a
// function's name and an expression.
bool is_name(std::string_view text) {
  if (text.empty() || !(std::isalpha(static_cast<unsigned char>(text[0])))) return false;
  return std::all_of(text.begin(), text.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  });
}

// The value of a host-language text, with the text that failed named in the error.
Array evaluate_named(std::string_view what, std::string_view text) {
  try {
    return host::lang::evaluate(text);
  } catch (const host::Error& e) {
    host::raise(std::string(what) + " '" + std::string(text) + "': " + e.message());
  }
}

// One call of the entry point with `nout` outputs: the host language's resmin(...).
std::vector<Array> call_entry(int nout, std::span<const Array> ins) {
  // A call with nout 0 still gets one slot, so outs[0] exists for the entry point and the caller,
  // while nout itself is passed on unchanged. Slots the entry point does not fill stay absent.
  std::vector<Array> outs(std::max(nout, 1), Array::absent());
  entry::pluginEntry(nout, outs.data(), static_cast<int>(ins.size()), ins.data());
  return outs;
}

// A run of the typed driver with the tool's inputs (FUN, x0, LB, UB, options, then the extra
// arguments), its results as the entry point's seven outputs.
std::vector<Array> solved(std::span<const Array> ins) {
  return driver::host_outputs(
      entry::solve(ins[0], ins[1], ins[2], ins[3], ins[4], ins.subspan(kNamedInputs)));
}

// Output and warnings of the current session discarded for the lifetime of the object.
class Silenced {
 public:
  // The initialisers save both current streams before the body redirects them. discard_ has no
  // stream buffer, so whatever is written to it is dropped.
  Silenced()
      : session_(host::session()),
        out_(&session_.output()),
        warn_(&session_.warning_output()),
        discard_(nullptr) {
    session_.set_output(&discard_);
    session_.set_warning_output(&discard_);
  }
  // Runs on an exception too, so a failing silent run cannot leave the session mute. The streams
  // are put back before discard_, a member, is destroyed, so the session never points at a dead
  // stream.
  ~Silenced() {
    session_.set_output(out_);
    session_.set_warning_output(warn_);
  }
  // A copy's destructor would put the streams back while the first object is still meant to keep
  // the session silent.
  Silenced(const Silenced&) = delete;
  Silenced& operator=(const Silenced&) = delete;

 private:
  host::Session& session_;
  std::ostream* out_;
  std::ostream* warn_;
  std::ostream discard_;
};

// The first-order optimality at the start, from the first record of a large-scale run (the
// medium-scale method measures none).
class StartOptimality final : public frame::Observer {
 public:
  bool on_iteration(const frame::IterationRecord& record) override {
    if (!value && record.method == frame::Method::kLargeScale) value = record.optimality;
    return true;
  }
  std::optional<double> value;
};

// The outputs of a run a Ctrl-C ended at once: the best iterate it reached (the start when it
// reached none), its sum of squares and residual, exit flag -1 and the evaluation count.
Results interrupted_results(const frame::BestIterate& best, double evaluations, const Array& x0) {
  Results r;
  r.x = x0;
  if (best.found()) {
    r.x = Array::column(best.x()).reshaped(x0.rows(), x0.cols());
    r.resnorm = Array(best.sum_squares());
    r.residual = Array::column(best.residual());
  }
  r.exitflag = Array(-1.0);
  r.output = Array::structure();
  r.output.set_field("funcCount", Array(evaluations));
  r.interrupted = true;
  return r;
}

// Ten significant digits without trailing zeros: 0.5 gives "0.5" and 1/3 gives "0.3333333333". The
// longest such text, with sign and exponent, fits well within the 32 characters.
std::string number_text(double value) {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%.10g", value);
  return buffer.data();
}

std::string exitflag_meaning(const Results& results) {
  if (results.interrupted) {
    return "interrupted (Ctrl-C); x is the best iterate of the " +
           number_text(results.output.field("funcCount").scalar()) + " evaluations so far";
  }
  const double flag = results.exitflag.scalar();
  const Array& output = results.output;
  // The medium-scale method ends a stopped run with flag 1, the large-scale one with -1.
  if (stop_was_requested()) return "stopped at the user's request (Ctrl-C)";
  if (flag > 0) return "a convergence test was met";
  if (flag == 0) return "the iteration limit or the function-evaluation limit was exceeded";
  if (!output.is_struct()) return "the bounds are inconsistent";
  const std::string algorithm = output.field("algorithm").text();
  if (algorithm.starts_with("medium-scale")) return "no improvement along the search direction";
  return "stopped at the user's request";
}

void print_vector(std::ostream& out, std::string_view name, const Array& x) {
  out << name << " =";
  const std::vector<double> values = x.values();
  // The explicit type converts the unsigned size, since std::min needs both arguments of one type.
  // With 25 values the first 20 are printed, followed by " ... (25 values)".
  const host::Index shown = std::min<host::Index>(values.size(), kShownComponents);
  for (host::Index i = 0; i < shown; ++i) out << ' ' << number_text(values[i]);
  if (shown < static_cast<host::Index>(values.size())) {
    out << " ... (" << values.size() << " values)";
  }
  out << '\n';
}

// The bounds whose multiplier is not zero, as "x(2) upper 0.5".
void print_active_bounds(std::ostream& out, const Array& lambda) {
  // Nothing at all is printed when there is no record of multipliers, whereas a record whose
  // multipliers are all zero prints "none".
  if (!lambda.is_struct()) return;
  std::vector<std::string> active;
  for (const std::string_view side : {"lower", "upper"}) {
    const std::vector<double> values = lambda.field(side).values();
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (values[i] != 0) {
        // The number shown is the multiplier, not the bound's value, and i + 1 gives the
        // variable's index counted from 1. Lower bounds are collected before upper ones, so with
        // 12 active bounds the two cut off come from the end of that order.
        active.push_back("x(" + std::to_string(i + 1) + ") " + std::string(side) + " " +
                         number_text(values[i]));
      }
    }
  }
  out << "active bounds (multipliers):";
  if (active.empty()) out << " none";
  const std::size_t shown = std::min(active.size(), kShownBounds);
  for (std::size_t k = 0; k < shown; ++k) out << (k ? ", " : " ") << active[k];
  if (shown < active.size()) out << " ... (" << active.size() << " in all)";
  out << '\n';
}

void print_field(std::ostream& out,
                 std::string_view label,
                 const Array& record,
                 std::string_view name) {
  // A missing or empty field is skipped without a word. An interrupted run, whose output holds
  // only funcCount, therefore shows just the line of function evaluations.
  if (!record.is_struct() || !record.has_field(name) || record.field(name).is_empty()) return;
  const Array& value = record.field(name);
  out << label << " = " << (value.is_char() ? value.text() : number_text(value.scalar())) << '\n';
}

}  // namespace

std::pair<std::string, std::string> split_assignment(std::string_view entry,
                                                     std::string_view what) {
  // Splitting at the first '=' leaves later ones to the value: "f=@(x) x==1" gives "f" and "@(x)
  // x==1".
  const std::size_t equals = entry.find('=');
  if (equals == std::string_view::npos) {
    throw UsageError(std::string(what) + " '" + std::string(entry) +
                     "' is not of the form NAME=VALUE");
  }
  const std::string_view name = trimmed(entry.substr(0, equals));
  if (!is_name(name)) {
    throw UsageError(std::string(what) + " '" + std::string(entry) + "': '" + std::string(name) +
                     "' is not a name (a letter, then letters, digits or '_')");
  }
  // Both parts are copied into strings, so they do not depend on the entry's lifetime. The value
  // may be empty, as in "key=".
  return {std::string(name), std::string(trimmed(entry.substr(equals + 1)))};
}

Array option_value(std::string_view text) {
  // This test must come first, since otherwise the function's name would be evaluated as an
  // expression instead of being kept as text.
  if (is_name(text) && host::session().find_function(text) != nullptr) return Array(text);
  try {
    const Array value = host::lang::evaluate(text);
    // A value of another kind, such as a cell, leaves the try block without returning and ends
    // like a failed evaluation: the option holds the text as written.
    if (value.is_numeric() || value.is_char() || value.is_function()) return value;
  } catch (const host::Error&) {
    // Not an expression of the language: the option holds the text as written.
  }
  return Array(text);
}

Array options_record(const std::vector<std::string>& entries, host::Index n) {
  return checked_options(entries, n, option_value);
}

void define_function(std::string_view entry) {
  const auto [name, definition] = split_assignment(entry, "definition");
  const Array function = evaluate_named("definition of " + name, definition);
  // A definition such as "f=3" evaluates without error but is refused here, as a host error rather
  // than a UsageError.
  if (!function.is_function()) {
    host::raise("definition of " + name + " '" + definition +
                "' is not a function; write it as @(x, ...) expression");
  }
  host::session().define_function(name, interruptible(function));
}

Array fun_object(std::string_view text,
                 int extra_count,
                 std::span<const host::lang::Alias> aliases) {
  text = trimmed(text);
  if (text.empty()) return Array();
  if (text.front() == '@' || text.front() == '{') return evaluate_named("FUN", text);
  host::lang::Prepared prepared = host::lang::prepare_function(Array(text), extra_count, aliases);
  if (!prepared.message.empty()) host::raise(prepared.message);
  return prepared.function;
}

Array fun_value(std::string_view text,
                int extra_count,
                std::span<const host::lang::Alias> aliases) {
  Array value = fun_object(text, extra_count, aliases);
  if (!value.is_cell()) return interruptible(value);
  for (host::Index i = 1; i <= value.numel(); ++i) {
    value.set_cell(i, interruptible(value.cell_at(i)));
  }
  return value;
}

std::vector<host::lang::Alias> fun_aliases(const Problem& problem,
                                           const std::vector<std::string>& column_names) {
  std::vector<host::lang::Alias> aliases;
  for (std::size_t j = 0; j < column_names.size(); ++j) {
    aliases.push_back({column_names[j], "P" + std::to_string(j + 1)});
  }
  for (std::size_t i = 0; i < problem.params.size(); ++i) {
    const std::string& name = problem.params[i];
    const std::string what = "--params: the parameter name '" + printable(name) + "' ";
    if (const std::string reason = unusable_name_reason(name); !reason.empty()) {
      throw UsageError(what + reason);
    }
    const auto column = std::find(column_names.begin(), column_names.end(), name);
    if (column != column_names.end()) {
      throw UsageError(what + "is also the name of column " +
                       std::to_string(column - column_names.begin() + 1) + " of the data file");
    }
    const auto same = std::find(problem.params.begin(), problem.params.begin() + i, name);
    if (same != problem.params.begin() + i) {
      throw UsageError(what + "is also the name of x(" +
                       std::to_string(same - problem.params.begin() + 1) + ")");
    }
    aliases.push_back({name, "x", host::Index(i + 1)});
  }
  return aliases;
}

Array numeric_argument(std::string_view name, std::string_view text) {
  const Array value = evaluate_named(name, text);
  if (!value.is_numeric()) {
    host::raise(std::string(name) + " '" + std::string(text) + "' must be numeric, not a " +
                value.class_name() + " value");
  }
  return value;
}

Array start_point(std::string_view text) {
  Array x0 = numeric_argument("X0", text);
  // An empty start would also leave no number of variables: solve takes the length of both bounds
  // from x0.
  if (x0.is_empty()) {
    host::raise("X0 '" + std::string(text) +
                "' is empty; the start point needs at least one value");
  }
  return x0;
}

Array bound_argument(std::string_view name, std::string_view text, host::Index n) {
  const Array bound = numeric_argument(name, text);
  // For n = 3, "[]" and "[0 0 0]" are returned unchanged here, "0" goes on to become a column of
  // three zeros, and "[0 0]" reaches the error.
  if (bound.is_empty() || bound.numel() == n) return bound;
  if (bound.numel() == 1) return Array(host::Dense::Constant(n, 1, bound.scalar()));
  host::raise(std::string(name) + " '" + std::string(text) + "' has " +
              std::to_string(bound.numel()) + " values but X0 has " + std::to_string(n) +
              "; give one value per variable, a single value for all, or [] for none");
}

std::vector<Array> extra_arguments(const Problem& problem, std::optional<std::vector<Array>> data) {
  std::vector<Array> extras;
  // Columns handed in take precedence, and even an empty vector counts as given, so the data file
  // is then not read.
  if (data) {
    extras = std::move(*data);
  } else if (!problem.data_file.empty()) {
    extras = read_table(problem.data_file);
  }
  // Expressions must follow the columns: with two columns and one expression, P1 and P2 are the
  // columns and P3 the expression. solve relies on this order when it cuts the columns off the
  // front.
  for (const std::string& expression : problem.extras) {
    extras.push_back(evaluate_named("extra argument", expression));
  }
  return extras;
}

namespace {

// Where a data file holds its first value that is not finite, as a note for an error of the
// run ("The data file 't.txt' holds NaN in row 2, column 1 (P1)."), or "" when every value is
// finite. Every residual computed from such a value is NaN or infinite too, which is what the
// solver then reports without knowing where it came from.
std::string non_finite_data_note(const std::string& file,
                                 std::span<const Array> columns,
                                 const std::vector<std::string>& names) {
  for (std::size_t j = 0; j < columns.size(); ++j) {
    const std::vector<double> values = columns[j].values();
    const auto bad =
        std::find_if(values.begin(), values.end(), [](double v) { return !std::isfinite(v); });
    if (bad == values.end()) continue;
    const std::string value = std::isnan(*bad) ? "NaN" : (*bad > 0 ? "Inf" : "-Inf");
    const std::string column = std::to_string(j + 1);
    return "The data file '" + file + "' holds " + value + " in row " +
           std::to_string(bad - values.begin() + 1) + ", column " + column + " (P" + column +
           (j < names.size() ? ", " + names[j] : "") + ").";
  }
  return "";
}

// The loss named on the command line; a name or scale it refuses is the user's mistake.
resmin::Loss loss_of(const Problem& problem) {
  try {
    return resmin::loss_named(problem.loss, problem.f_scale);
  } catch (const resmin::Error& e) {
    throw UsageError(e.what());
  }
}

// Under a robust loss the method saw the residual in square-root form: the results speak of
// the user's residual at x (one more evaluation) and of the robust cost.
void report_loss(Results& results,
                 const resmin::Loss& loss,
                 const Array& user,
                 std::span<const Array> ins) {
  results.loss = resmin::loss_name(loss.kind);
  results.f_scale = loss.f_scale;
  if (results.interrupted || !results.x.is_numeric() || results.x.is_empty()) return;
  if (results.resnorm.is_numeric() && !results.resnorm.is_empty()) {
    results.robust_cost = 0.5 * results.resnorm.scalar();
  }
  std::vector<Array> args = {results.x};
  args.insert(args.end(), ins.begin() + 5, ins.end());
  // Cut short by a Ctrl-C, the summary has no residual of the user's to show.
  const bool evaluated =
      summary_part([&] { results.residual = host::session().call1(user, args); });
  if (!evaluated) results.residual = Array();
}

bool has_finite_bound(const Array& bounds) {
  const std::vector<double> values = bounds.values();
  return std::any_of(values.begin(), values.end(), [](double b) { return std::isfinite(b); });
}

// A JacobPattern of n columns and fewer rows gets the zero rows of the appended residuals;
// returns the rows it had (-1 when it was not padded).
host::Index pad_pattern(Array& options, host::Index n) {
  const std::string key = field_matching(options, "JacobPattern");
  if (!options.has_field(key)) return -1;
  const Array pattern = options.field(key);
  if (!pattern.is_numeric() || pattern.is_empty() || pattern.rows() >= n || pattern.cols() != n) {
    return -1;
  }
  options.set_field(key, with_zero_rows(pattern, n - pattern.rows()));
  return pattern.rows();
}

// The Gauss-Newton check is made on a dense Jacobian of at most this many entries and this
// much work (its orthogonal factorisation costs about m·n² operations).
constexpr double kCheckEntries = 4e6;
constexpr double kCheckWork = 1e9;

Eigen::VectorXd bound_values(const Array& bound, host::Index n, double none) {
  if (bound.is_empty()) return Eigen::VectorXd::Constant(n, none);
  Eigen::VectorXd values = bound.to_dense().reshaped();
  for (double& v : values) {
    if (std::isnan(v)) v = none;
  }
  return values;
}

// The residual and Jacobian the check reads: the run's own, or, when the run differenced its
// Jacobian and FUN has exact derivatives, both evaluated exactly at x (a difference Jacobian's
// errors of about the square root of eps would show as a predicted decrease of their own).
std::pair<Array, Array> check_point(const Results& r,
                                    const Problem& problem,
                                    const std::vector<Array>& extras,
                                    Aliases aliases) {
  if (r.derivatives != Derivatives::kFiniteDifferences) return {r.residual, r.jacobian};
  Array scratch = Array::structure();
  const ChosenFun exact =
      chosen_fun(problem.fun, static_cast<int>(extras.size()), scratch, "", true, aliases);
  if (exact.derivatives != Derivatives::kExact) return {r.residual, r.jacobian};
  std::vector<Array> args = {r.x};
  args.insert(args.end(), extras.begin(), extras.end());
  try {
    const std::vector<Array> outs = exact.fun.callable()->call(args, 2);
    return {outs[0], outs[1]};
  } catch (const host::Error&) {
    return {r.residual, r.jacobian};  // the run's own, as for a FUN without derivatives
  }
}

// The sum of squares of FUN at the point x (in the shape of the run's x); NaN where FUN
// fails or gives no finite value.
double sum_of_squares_at(const Array& fun,
                         const Eigen::VectorXd& x,
                         const Array& shape,
                         const std::vector<Array>& extras) {
  std::vector<Array> args = {Array(host::Dense(x.reshaped(shape.rows(), shape.cols())))};
  args.insert(args.end(), extras.begin(), extras.end());
  try {
    const std::vector<Array> outs = fun.callable()->call(args, 1);
    if (!outs[0].is_numeric()) return std::nan("");
    return outs[0].to_dense().squaredNorm();
  } catch (const host::Error&) {
    return std::nan("");  // a trial point where FUN is undefined lowers nothing
  }
}

// `x0` is the start the run was given.
void check_final_point(Results& r,
                       const Problem& problem,
                       const Array& x0,
                       const Array& fun,
                       const std::vector<Array>& extras,
                       Aliases aliases) {
  const host::Index n = r.x.numel();
  const auto [residual, jacobian] = check_point(r, problem, extras, aliases);
  const host::Index m = residual.numel();
  const double entries = static_cast<double>(m) * static_cast<double>(n);
  if (entries > kCheckEntries || entries * static_cast<double>(n) > kCheckWork) {
    r.check_skipped =
        "no Gauss-Newton check for a Jacobian of " + std::to_string(m) + "-by-" + std::to_string(n);
    return;
  }
  if (!jacobian.is_numeric() || jacobian.rows() != m || jacobian.cols() != n) {
    r.check_skipped = "no Gauss-Newton check without the Jacobian at x";
    return;
  }
  constexpr double kInf = std::numeric_limits<double>::infinity();
  const Eigen::VectorXd x = r.x.to_dense().reshaped();
  const double start_sum = fun.is_function()
                               ? sum_of_squares_at(fun, x0.to_dense().reshaped(), x0, extras)
                               : std::nan("");
  const Eigen::VectorXd f = residual.to_dense().reshaped();
  const Eigen::MatrixXd j = jacobian.to_dense();
  const Eigen::VectorXd lower = bound_values(r.lb, n, -kInf);
  const Eigen::VectorXd upper = bound_values(r.ub, n, kInf);
  GaussNewtonCheck check = gauss_newton_check(x, f, j, lower, upper, start_sum);
  if (!check.predicted_negligible() && fun.is_function()) {
    try_step(check, x, f, j, lower, upper, [&](const Eigen::VectorXd& point) {
      return sum_of_squares_at(fun, point, r.x, extras);
    });
  }
  r.check = std::move(check);
}

}  // namespace

namespace {

// "P1 (t), P2 (y)" or "P1, P2": the data columns as FUN can name them.
std::string columns_text(std::size_t count, const std::vector<std::string>& names) {
  std::string text;
  for (std::size_t j = 0; j < count; ++j) {
    text += (j == 0 ? "" : j + 1 == count ? " and " : ", ") + ("P" + std::to_string(j + 1));
    if (j < names.size()) text += " (" + names[j] + ")";
  }
  return text;
}

// A preparation's message with what the user can name in FUN: the data's columns, the
// parameters' names.
std::string unknown_name_context(const Problem& problem,
                                 std::size_t data_count,
                                 const std::vector<std::string>& column_names) {
  std::string context;
  if (!problem.data_file.empty()) {
    context = "The data file '" + problem.data_file + "' has " + std::to_string(data_count) +
              (data_count == 1 ? " column: " : " columns: ") +
              columns_text(data_count, column_names);
  } else if (data_count > 0) {
    context = "The data have " + std::to_string(data_count) +
              (data_count == 1 ? " column: " : " columns: ") +
              columns_text(data_count, column_names);
  }
  if (!problem.params.empty()) {
    context += context.empty() ? "The parameters are " : "; the parameters are ";
    for (std::size_t i = 0; i < problem.params.size(); ++i) {
      context += (i == 0 ? "" : ", ") + problem.params[i] + " = x(" + std::to_string(i + 1) + ")";
    }
  }
  return context;
}

// An error of a run with the note `note` after its message.
[[noreturn]] void raise_with_note(const std::string& message, const std::string& note) {
  host::raise(message + (message.ends_with('.') ? " " : ". ") + note);
}

// The error that ended a run, raised again with what explains it: x indexed beyond the n
// parameters X0 gives, or the data's non-finite values (`data_note`). Called while the error
// is handled.
[[noreturn]] void explain_failure(const std::string& message,
                                  const Problem& problem,
                                  host::Index n,
                                  const std::string& data_note) {
  const std::string elements = "(" + std::to_string(n) + " elements)";
  if (message.starts_with("Indexing: index") && message.ends_with(elements)) {
    raise_with_note(
        message, "x has the " + std::to_string(n) + " parameters X0 '" + problem.x0 + "' gives.");
  }
  if (data_note.empty()) throw;
  raise_with_note(message, data_note);
}

// The 1-based index that --fix's NAME|INDEX gives among n parameters.
host::Index fixed_index(const Problem& problem, std::string_view key, host::Index n) {
  const auto named = std::find(problem.params.begin(), problem.params.end(), key);
  if (named != problem.params.end()) return host::Index(named - problem.params.begin() + 1);
  std::string_view digits = key;
  if (digits.starts_with("x(") && digits.ends_with(")"))
    digits = digits.substr(2, digits.size() - 3);
  host::Index index = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), index);
  if (error != std::errc() || end != digits.data() + digits.size() || digits.empty()) {
    throw UsageError("--fix '" + printable(key) +
                     "': not a parameter name of --params nor an index (1, 2, ... or x(2))");
  }
  if (index < 1 || index > n) {
    throw UsageError("--fix '" + printable(key) + "': X0 gives " + std::to_string(n) +
                     (n == 1 ? " parameter" : " parameters"));
  }
  return index;
}

}  // namespace

std::vector<double> sigma_values(const Problem& problem, const Table& table) {
  host::lang::Variables columns;
  for (std::size_t j = 0; j < table.columns.size(); ++j) {
    columns["P" + std::to_string(j + 1)] = table.columns[j];
    if (j < table.names.size()) columns[table.names[j]] = table.columns[j];
  }
  Array value;
  try {
    value = host::lang::evaluate(problem.sigma, &columns);
  } catch (const host::Error& e) {
    host::raise("--sigma '" + problem.sigma + "': " + e.message());
  }
  if (!value.is_numeric() || value.is_empty()) {
    host::raise("--sigma '" + problem.sigma + "' must give numbers, one per residual");
  }
  const std::vector<double> sigma = value.values();
  for (std::size_t k = 0; k < sigma.size(); ++k) {
    if (!(sigma[k] > 0) || !std::isfinite(sigma[k])) {
      host::raise("--sigma '" + problem.sigma + "' is " + number_text(sigma[k]) + " in row " +
                  std::to_string(k + 1) + "; a measurement error must be positive and finite");
    }
  }
  return sigma;
}

namespace {

// The layer of weights and fixed parameters the options ask for.
FitLayer fit_layer(const Problem& problem, const Array& x0, const Table& table) {
  FitLayer layer;
  if (!problem.sigma.empty()) layer.sigma = sigma_values(problem, table);
  Dense full = x0.to_dense();
  std::vector<bool> fixed(std::size_t(x0.numel()), false);
  for (const std::string& entry : problem.fix) {
    const std::size_t equals = entry.find('=');
    const std::string key(trimmed(std::string_view(entry).substr(0, equals)));
    const host::Index index = fixed_index(problem, key, x0.numel());
    if (equals != std::string::npos) {
      const Array value = numeric_argument("--fix " + key, entry.substr(equals + 1));
      if (value.numel() != 1) host::raise("--fix '" + entry + "' needs one value");
      full(index - 1) = value.scalar();
    }
    fixed[std::size_t(index - 1)] = true;
  }
  for (host::Index i = 0; i < x0.numel(); ++i) {
    if (fixed[std::size_t(i)]) {
      layer.fixed.push_back({i, full(i)});
    } else {
      layer.free.push_back(i);
    }
  }
  if (layer.has_fixed() && layer.free.empty()) {
    throw UsageError("--fix holds every parameter; at least one must be free");
  }
  layer.full_x0 = full;
  return layer;
}

// The options with the per-variable ones cut to the free parameters.
void free_options(Array& options, const FitLayer& layer, host::Index n) {
  if (!layer.has_fixed() || !options.is_struct()) return;
  for (const std::string& key : options.field_names()) {
    const Array& value = options.field(key);
    if (host::lower(key) == "typicalx" && value.numel() == n) {
      options.set_field(key, layer.free_part(value));
    } else if (host::lower(key) == "jacobpattern" && !value.is_empty()) {
      throw UsageError(
          "--fix with -o JacobPattern: give the pattern of the free parameters "
          "only, or leave the pattern out");
    }
  }
}

// The fixed parameters and the free ones as the results list them.
void record_layer(Results& results, const FitLayer& layer) {
  if (!layer.has_fixed()) return;
  for (const auto& [i, value] : layer.fixed) results.fixed.push_back({int(i) + 1, value});
  for (const host::Index i : layer.free) results.free_index.push_back(int(i) + 1);
}

// The results over every parameter: the method's x and multipliers spread over the fixed ones,
// and the bounds as given.
void spread_over_fixed(Results& results,
                       const FitLayer& layer,
                       const Array& lb_all,
                       const Array& ub_all) {
  if (!layer.has_fixed()) return;
  results.x = layer.full_point(results.x);
  if (results.lambda.is_struct()) {
    for (const std::string_view side : {"lower", "upper"}) {
      if (results.lambda.has_field(side)) {
        results.lambda.set_field(side, layer.spread(results.lambda.field(side), 0.0));
      }
    }
  }
  results.lb = lb_all;
  results.ub = ub_all;
}

// The Jacobian at the start, enough to see a column that no change of its parameter moves:
// FUN's own when it gives one (option Jacobian on), else forward differences of FUN, a step of
// about the square root of eps relative to each parameter, taken away from an upper bound.
// FUN is called directly (no run is made for it), its output discarded. Empty when FUN fails
// or gives no numeric values of the expected size.
host::Dense start_jacobian(const std::vector<Array>& ins) {
  const Array& x0 = ins[1];
  const host::Index n = x0.numel();
  const Silenced silenced;
  const auto residual = [&](const Array& x, int nout) {
    std::vector<Array> args = {x};
    args.insert(args.end(), ins.begin() + kNamedInputs, ins.end());
    return ins[0].callable()->call(args, nout);
  };
  if (frame::option_is(ins[4], "Jacobian", "on")) {
    const std::vector<Array> outs = residual(x0, 2);
    if (!outs[1].is_numeric() || outs[1].cols() != n) return {};
    return outs[1].to_dense();
  }
  const Array f0 = residual(x0, 1)[0];
  if (!f0.is_numeric()) return {};
  const host::Dense start = x0.to_dense();
  const host::Dense upper = ins[3].is_empty() ? host::Dense() : ins[3].to_dense();
  host::Dense jacobian(f0.numel(), n);
  for (host::Index j = 0; j < n; ++j) {
    const double xj = start(j);
    double step = std::sqrt(std::numeric_limits<double>::epsilon()) * std::max(std::abs(xj), 1.0);
    if (upper.size() == n && xj + step > upper(j)) step = -step;
    host::Dense moved = start;
    moved(j) = xj + step;
    const Array f = residual(Array(std::move(moved)), 1)[0];
    if (!f.is_numeric() || f.numel() != f0.numel()) return {};
    jacobian.col(j) = (f.to_dense().reshaped() - f0.to_dense().reshaped()) / step;
  }
  return jacobian;
}

// A warning before the run for each free parameter that does not move the residuals at the
// start (a zero column of the Jacobian there): the data may not determine it.
void warn_of_idle_parameters(const std::vector<Array>& ins, const Results& names) {
  if (ins[1].numel() > resmin::kDenseStatisticsLimit || !ins[0].is_function()) return;
  const host::Dense J = start_jacobian(ins);
  if (J.cols() != ins[1].numel()) return;
  std::vector<std::string> idle;
  for (host::Index j = 0; j < J.cols(); ++j) {
    if ((J.col(j).array() == 0).all()) {
      const int index = names.free_index.empty() ? int(j) + 1 : names.free_index[std::size_t(j)];
      idle.push_back(names.parameter_name(index));
    }
  }
  if (idle.empty()) return;
  std::string list;
  for (std::size_t k = 0; k < idle.size(); ++k) {
    list += (k == 0 ? "" : k + 1 == idle.size() ? " and " : ", ") + idle[k];
  }
  host::warning(list + (idle.size() == 1 ? " does" : " do") +
                " not change the residuals at the start (a zero column of the Jacobian): the "
                "data may not determine " +
                (idle.size() == 1 ? "it" : "them"));
}

}  // namespace

std::string Results::parameter_name(int index) const {
  if (std::size_t(index) <= names.size()) return names[std::size_t(index) - 1];
  return "x(" + std::to_string(index) + ")";
}

namespace {

// Runs `work`; storage it cannot have ends the run with a host error that says what was being
// done ("X0 'zeros(5e7,1)': out of memory"), not with the standard library's exception.
template <typename Work>
auto with_storage_named(const std::string& doing, Work work) {
  try {
    return work();
  } catch (const std::bad_alloc& e) {
    host::raise(resmin::standard_error_message(e, doing));
  } catch (const std::length_error& e) {
    host::raise(resmin::standard_error_message(e, doing));
  }
}

}  // namespace

Results solve(const Problem& problem,
              std::optional<std::vector<Array>> data,
              std::vector<std::string> data_names) {
  if (!problem.memory_limit.empty()) {
    host::session().memory().set_limit(host::memory_size(problem.memory_limit, "--memory-limit"));
  }
  for (const std::string& entry : problem.defines) define_function(entry);
  const bool data_from_file = !data && !problem.data_file.empty();
  Table table;
  if (data) {
    table.columns = std::move(*data);
    table.names = std::move(data_names);
  } else if (data_from_file) {
    table = read_named_table(problem.data_file);
  }
  const std::size_t data_count = table.columns.size();
  std::vector<Array> extras = table.columns;
  for (const std::string& expression : problem.extras) {
    extras.push_back(evaluate_named("extra argument", expression));
  }
  const std::string data_note =
      data_from_file ? non_finite_data_note(problem.data_file, table.columns, table.names) : "";
  const int extra_count = static_cast<int>(extras.size());
  const std::vector<host::lang::Alias> aliases = fun_aliases(problem, table.names);
  const Array given_x0 =
      with_storage_named("X0 '" + problem.x0 + "'", [&] { return start_point(problem.x0); });
  const host::Index n_all = given_x0.numel();
  const std::string preparing = "preparing a fit of " + std::to_string(n_all) + " parameters";
  const FitLayer layer =
      with_storage_named(preparing, [&] { return fit_layer(problem, given_x0, table); });
  // The method sees the free parameters only.
  const Array x0 = with_storage_named(preparing, [&] { return layer.free_part(given_x0); });
  const host::Index n = x0.numel();
  Array user_options =
      problem.options_checked ? *problem.options_checked : options_record(problem.options, n_all);
  free_options(user_options, layer, n_all);
  Array options = problem.plugin_defaults ? user_options : with_tool_defaults(user_options, n);
  ChosenFun chosen;
  try {
    chosen = chosen_fun(
        problem.fun, extra_count, options, problem.jacobian, !problem.plugin_defaults, aliases);
  } catch (const host::Error& e) {
    const std::string context = unknown_name_context(problem, data_count, table.names);
    if (!e.message().starts_with("Unknown variable '") || context.empty()) throw;
    raise_with_note(e.message(), context + ".");
  }
  const Array lb_all = bound_argument("LB", problem.lb, n_all);
  const Array ub_all = bound_argument("UB", problem.ub, n_all);
  Array lb = layer.free_part(lb_all);
  Array ub = layer.free_part(ub_all);
  const auto appended = std::make_shared<AppendedZeros>();
  const Array layered = layered_fun(chosen.fun, layer);
  Array fun = layered;
  if (!problem.plugin_defaults && (has_finite_bound(lb) || has_finite_bound(ub))) {
    appended->pattern_rows = pad_pattern(options, n);
    fun = with_zero_residuals(fun, n, appended);
  }
  std::vector<Array> ins = {fun, x0, lb, ub, options};
  ins.insert(ins.end(), extras.begin(), extras.end());
  const resmin::Loss loss = loss_of(problem);
  const Array user = ins[0];
  ins[0] = entry::with_loss(ins[0], loss);

  Results results;
  results.names = problem.params;
  results.column_names = table.names;
  results.weighted = layer.weighted();
  results.absolute_sigma = problem.absolute_sigma;
  results.confidence = problem.confidence;
  record_layer(results, layer);
  const Results naming = results;
  if (!problem.params.empty() || data_count > 0) {
    try {
      warn_of_idle_parameters(ins, naming);
    } catch (const host::Error&) {
      // The run itself reports what fails at the start.
    }
  }
  const auto evaluations = std::make_shared<double>(0);
  std::vector<Array> tracked = ins;
  tracked[0] = tracked_residual(ins[0], evaluations);
  StartOptimality start;
  frame::BestIterate best;
  try {
    const TrackingScope tracking;
    const frame::ObserverScope watching(start), keeping(best);
    std::vector<Array> outs = solved(tracked);
    results.x = outs[0];
    results.resnorm = outs[1];
    results.residual = outs[2];
    results.exitflag = outs[3];
    results.output = outs[4];
    results.lambda = outs[5];
    results.jacobian = outs[6];
    // The medium-scale method ends a run stopped by Ctrl-C with the flag it held then (1 unless
    // a test set another); the tool reports the stop's own flag, -1, as the large-scale
    // method does, so that no stopped run reads as converged.
    if (stop_was_requested()) results.exitflag = Array(-1.0);
  } catch (const host::Error& e) {
    if (!run_ended_at_once()) explain_failure(e.message(), problem, n_all, data_note);
    const Results stopped = interrupted_results(best, *evaluations, x0);
    results.x = stopped.x;
    results.resnorm = stopped.resnorm;
    results.residual = stopped.residual;
    results.exitflag = stopped.exitflag;
    results.output = stopped.output;
    results.interrupted = true;
  }

  if (!loss.is_linear()) report_loss(results, loss, user, ins);
  results.appended = *appended;
  results.residual = without_appended_residuals(results.residual, results.appended);
  results.jacobian = without_appended_rows(results.jacobian, results.appended);
  results.lb = lb;
  results.ub = ub;
  results.options = options;
  results.defaults = defaults_record();
  results.options_read = options_as_read(options, n);
  results.plugin_defaults = problem.plugin_defaults;
  results.derivatives = chosen.derivatives;
  results.why_not_exact = chosen.why_not_exact;
  if (!results.interrupted && !interrupt_received() && verdict_needs_start_optimality(results)) {
    results.start_optimality = start.value;
  }
  if (!loss.is_linear()) {
    // The check measures the sum of squares, not the robust cost the method minimised.
    results.check_skipped = "no Gauss-Newton check under a robust loss";
  } else if (layer.active()) {
    // The check re-evaluates FUN as written, without the weights and the fixed values.
    results.check_skipped = "no Gauss-Newton check of a fit with --sigma or --fix";
  } else if (!results.interrupted && results.output.is_struct()) {
    if (!summary_interrupted())
      check_final_point(results, problem, given_x0, layered, extras, aliases);
    // A check that a Ctrl-C cut short (its calls of FUN failed from then on) is no check.
    if (summary_interrupted()) {
      results.check.reset();
      results.check_skipped = "no Gauss-Newton check: the summary was interrupted (Ctrl-C)";
    }
  }
  spread_over_fixed(results, layer, lb_all, ub_all);
  return results;
}

Array defaults_record() { return driver::default_options(); }

void print_summary(std::ostream& out, const Results& results) {
  const double flag = results.exitflag.scalar();
  out << "\nexit flag " << number_text(flag) << ": " << exitflag_meaning(results) << '\n';
  print_vector(out, "x", results.x);
  if (results.robust_cost) {
    out << "robust cost = " << number_text(*results.robust_cost) << " (loss " << results.loss
        << ", f_scale " << number_text(results.f_scale) << ")\n";
  } else if (!results.resnorm.is_empty()) {
    out << "sum of squares = " << number_text(results.resnorm.scalar()) << '\n';
  }
  print_field(out, "iterations", results.output, "iterations");
  print_field(out, "function evaluations", results.output, "funcCount");
  print_field(out, "first-order optimality", results.output, "firstorderopt");
  print_field(out, "algorithm", results.output, "algorithm");
  out << "derivatives = " << derivatives_name(results.derivatives);
  if (!results.why_not_exact.empty()) out << " (" << results.why_not_exact << ")";
  out << '\n';
  // With --plugin-defaults the summary is the plug-in's own, with no word of the tool's.
  if (!results.plugin_defaults) out << "defaults = the tool's (resmin --defaults lists them)\n";
  print_active_bounds(out, results.lambda);
  print_assessment(out, results);
}

void register_resmin() {
  host::session().define_function(
      "resmin", host::lang::native_function("resmin", [](std::span<const Array> args, int nout) {
        // The caller's own nout is passed through, and call_entry returns at least one value even
        // when none was asked for.
        return call_entry(nout, args);
      }));
}

}  // namespace cli
