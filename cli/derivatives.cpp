// Exact derivatives for the tool's FUN (see derivatives.hpp).
#include "derivatives.hpp"

#include <string>

#include "entry/exact_jacobian.hpp"
#include "frame/options.hpp"
#include "host/lang_derivatives.hpp"
#include "host/session.hpp"
#include "interrupt.hpp"
#include "run.hpp"

namespace cli {
namespace {

// Turns the text of FUN into the value a fit calls and settles where its Jacobian comes from: FUN
// itself, exact derivatives or finite differences. chosen_fun makes that choice. For exact
// derivatives the text first goes through differentiable_form, and the result is wrapped by
// interruptible before it is returned.
constexpr std::string_view kCellMessage =
    "--jacobian auto needs FUN as an expression or a function; a cell of a residual and a "
    "Jacobian function brings its own Jacobian";

// FUN as the differentiator sees it: a name given to --define leads to its definition, whose
// tree the derivatives need.
host::Array differentiable_form(std::string_view text, int extra_count, Aliases aliases) {
  host::Array fun = fun_object(text, extra_count, aliases);
  const std::string name = fun.is_function() ? fun.callable()->name() : std::string();
  // An empty name (FUN is no function, or has no name) skips the lookup and keeps what fun_object
  // built.
  if (const host::Array* defined = name.empty() ? nullptr : host::session().find_function(name)) {
    fun = uninterrupted(*defined);
  }
  return fun;
}

}  // namespace

std::string_view derivatives_name(Derivatives derivatives) {
  switch (derivatives) {
    case Derivatives::kExact:
      return "exact";
    case Derivatives::kSupplied:
      return "supplied by FUN";
    // Leaves the switch for the final return, so a value outside the enumerators gets a name too.
    case Derivatives::kFiniteDifferences:
      break;
  }
  return "finite differences";
}

host::Array exact_fun_value(std::string_view text,
                            int extra_count,
                            host::Array& options,
                            Aliases aliases) {
  const host::Array fun = differentiable_form(text, extra_count, aliases);
  // An error here, where chosen_fun's default path falls back to finite differences.
  if (fun.is_cell()) host::raise(std::string(kCellMessage));
  return interruptible(entry::with_exact_jacobian(fun, options));
}

ChosenFun chosen_fun(std::string_view text,
                     int extra_count,
                     host::Array& options,
                     std::string_view jacobian,
                     bool exact_by_default,
                     Aliases aliases) {
  // Tested first, so option Jacobian on wins even over a jacobian of kExactJacobian.
  if (frame::option_is(options, "Jacobian", "on")) {
    return {fun_value(text, extra_count, aliases), Derivatives::kSupplied, {}};
  }
  if (jacobian == kExactJacobian) {
    return {exact_fun_value(text, extra_count, options, aliases), Derivatives::kExact, {}};
  }
  if (jacobian.empty() && exact_by_default) {
    const host::Array fun = differentiable_form(text, extra_count, aliases);
    // A cell brings its Jacobian function, used with option Jacobian on.
    if (fun.is_cell())
      return {fun_value(text, extra_count, aliases), Derivatives::kFiniteDifferences, {}};
    // A non-empty message does not stop the fit: it is returned as the reason beside
    // kFiniteDifferences.
    std::string why = host::lang::prepare_derivatives(fun).message;
    if (why.empty()) {
      return {interruptible(entry::with_exact_jacobian(fun, options)), Derivatives::kExact, {}};
    }
    return {fun_value(text, extra_count, aliases), Derivatives::kFiniteDifferences, std::move(why)};
  }
  // Exact derivatives were not tried here, so the reason stays empty.
  return {fun_value(text, extra_count, aliases), Derivatives::kFiniteDifferences, {}};
}

}  // namespace cli
