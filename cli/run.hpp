// One solve from the command line: the problem as the user wrote it (texts), turned into
// host values in the current session, run through the plug-in's entry point, and shown.
#pragma once

#include <iosfwd>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "data_table.hpp"
#include "derivatives.hpp"
#include "host/array.hpp"
#include "host/language.hpp"
#include "minimum_check.hpp"
#include "zero_residuals.hpp"

namespace cli {

// A mistake in how the tool was called (exit status 2), as opposed to a failing run.
class UsageError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A problem as texts: FUN, X0, LB, UB as given on the command line, options as KEY=VALUE
// entries, the data file whose columns are P1..Pk, further extra arguments as expressions,
// and functions to define as NAME=@(...) expr. The run takes the tool's own defaults (see
// tool_defaults.hpp) unless `plugin_defaults` asks for the plug-in's.
struct Problem {
  std::string fun;
  std::string x0;
  std::string lb = "[]";
  std::string ub = "[]";
  std::vector<std::string> options;
  std::string data_file;
  std::vector<std::string> extras;
  std::vector<std::string> defines;
  // "fd": finite differences; "auto": exact derivatives of a text FUN; empty: the defaults'
  // choice (the tool's: exact where available; the plug-in's: finite differences).
  std::string jacobian;
  bool plugin_defaults = false;
  // The robust loss the residual is minimised under (--loss, --f-scale).
  std::string loss = "linear";
  double f_scale = 1.0;

  // Fitting conveniences, a layer around FUN (see fit_layer.hpp).
  std::vector<std::string> params;  // names of x(1), x(2), ... usable in FUN
  std::string sigma;                // the measurement error of each residual: COLUMN or EXPR
  bool absolute_sigma = false;      // σ is absolute (not only relative between the points)
  std::vector<std::string> fix;     // NAME|INDEX[=VALUE]: parameters held fixed
  double confidence = 0.95;         // level of the parameters' confidence intervals

  std::string memory_limit;  // --memory-limit SIZE; empty: the session's default budget

  // The record of `options` already checked, for runs that share it (a batch checks its
  // options once for all its fits); it holds numbers and texts only. Empty: made per run.
  std::optional<host::Array> options_checked;
};

// The seven outputs of the main function, and what the summary's assessment reads beside
// them: the bounds and options as passed, the plug-in's defaults, the options as the method
// read them, the derivatives, the zeros appended to the residual, the first-order optimality
// at the start when it was measured, and the Gauss-Newton check of the final point when the
// problem was small enough for it.
struct Results {
  host::Array x, resnorm, residual, exitflag, output, lambda, jacobian;
  host::Array lb, ub, options, defaults;
  host::Array options_read;
  bool plugin_defaults = false;
  Derivatives derivatives = Derivatives::kFiniteDifferences;
  std::string why_not_exact;  // why the tool's defaults fell back to finite differences
  AppendedZeros appended;
  std::optional<double> start_optimality;
  std::optional<GaussNewtonCheck> check;
  std::string check_skipped;  // why there is no check, when there is none
  // A Ctrl-C ended the run at once: x is the best iterate reached, output holds funcCount.
  bool interrupted = false;
  // Under a robust loss: the loss, and its cost 0.5·f_scale²·Σρ((F/f_scale)²) at x, which is
  // half of resnorm (the method's sum of squares of the square-root form); residual is F(x).
  std::string loss = "linear";
  double f_scale = 1.0;
  std::optional<double> robust_cost;

  // What the fitting layer adds: x, lambda, lb and ub cover every parameter, the Jacobian only
  // the free ones.
  std::vector<std::string> names;             // of the parameters (--params); empty when none
  std::vector<std::string> column_names;      // of the data file's columns; empty when none
  std::vector<std::pair<int, double>> fixed;  // 1-based index and value of each fixed one
  std::vector<int> free_index;                // 1-based indices the method saw (all when empty)
  bool weighted = false;
  bool absolute_sigma = false;
  double confidence = 0.95;

  // The name of parameter `index` (1-based): its --params name, or x(index).
  std::string parameter_name(int index) const;
};

// "KEY=VALUE" split at the first '='; raises UsageError naming `what` when there is no '='
// or the key is not a name.
std::pair<std::string, std::string> split_assignment(std::string_view entry, std::string_view what);

// An option value: the value of VALUE in the host language when that is a number, a matrix,
// a text or a function object; otherwise VALUE itself as text (display=iter). A bare name of a
// function defined in the session stays a name (JacobMult=myproduct).
host::Array option_value(std::string_view text);
// The options record of KEY=VALUE entries for `n` variables, checked as in option_check.hpp:
// unknown keys are warned about and left out, keys take the solver's spelling, fixed-set texts
// its case, and a value outside its kind or range raises UsageError.
host::Array options_record(const std::vector<std::string>& entries, host::Index n);

// Defines NAME=@(...) expr in the current session; its calls poll for Ctrl-C.
void define_function(std::string_view entry);

// FUN as the solver receives it: a host-language value for texts starting with '@' or '{',
// otherwise the text prepared as a function name or an expression in x and P1..Pk
// (k = extra_count) by the host's function preparation. Raises the preparation's message.
// `aliases` name data columns and parameters in an expression.
host::Array fun_value(std::string_view text,
                      int extra_count,
                      std::span<const host::lang::Alias> aliases = {});
// The same before its calls are made interruptible.
host::Array fun_object(std::string_view text,
                       int extra_count,
                       std::span<const host::lang::Alias> aliases = {});

// The names of the data columns and of the parameters as aliases of Pj and x(i) in FUN.
// Raises naming the name at fault when one is not usable or two clash.
std::vector<host::lang::Alias> fun_aliases(const Problem& problem,
                                           const std::vector<std::string>& column_names);

// X0, LB or UB evaluated in the host language; must give a numeric value.
host::Array numeric_argument(std::string_view name, std::string_view text);

// X0 evaluated: a numeric value with at least one element.
host::Array start_point(std::string_view text);

// LB or UB evaluated for `n` variables: empty (no bounds), one value for every variable (a
// single number is repeated), or n values. Raises naming both lengths otherwise.
host::Array bound_argument(std::string_view name, std::string_view text, host::Index n);

// σ of each residual from --sigma: a column's name or any expression in the columns of `table`
// (by name or as P1, P2, ...). Raises unless every value is positive and finite.
std::vector<double> sigma_values(const Problem& problem, const Table& table);

// The extra arguments: the data columns (`data`, or else the data file's), then the values of
// the --extra expressions.
std::vector<host::Array> extra_arguments(const Problem& problem,
                                         std::optional<std::vector<host::Array>> data = {});

// Runs the problem in the current session (defines, values, entry point), with `data` as the
// data columns when given (a group of a batch), named by `data_names` (the header's names, or
// none). Raises host errors.
Results solve(const Problem& problem,
              std::optional<std::vector<host::Array>> data = {},
              std::vector<std::string> data_names = {});

// The plug-in's defaults record of the options.
host::Array defaults_record();

// The readable summary printed after the solver's own output.
void print_summary(std::ostream& out, const Results& results);

// Makes `resmin` callable by name in the current session's language, through the entry
// point like any host call.
void register_resmin();

}  // namespace cli
