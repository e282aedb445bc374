// diagnose: the report printed before a run when option Diagnostics is on: the number of
// variables, how the residual and the Jacobian will be obtained, the numbers of finite bounds
// and the method selected. Every line goes through the host's display routine.
#include "driver/diagnose.hpp"

#include <string>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace driver {
namespace {

using frame::Array;

constexpr std::string_view kRule = "%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%%";
constexpr std::string_view kObjective = " Objective:                            ";
constexpr std::string_view kObjectiveAndGradient = " Objective and gradient:               ";
constexpr std::string_view kGradient = " Gradient:                             ";
constexpr std::string_view kGradObjHint =
    "   (set OPTIONS.GradObj='on' to use user provided gradient function)";
constexpr std::string_view kIgnoringHessian =
    "-->Ignoring OPTIONS.Hessian --no user Hessian function provided";

// Positions of the inputs the report reads (0-based).
enum Input {
  kOutputRecord = 1,
  kGradientFlag = 2,
  kHessianFlag = 3,
  kPoint = 8,
  kLower = 13,
  kUpper = 14,
  kFunDesc = 15,
};

void show(std::string_view text) { host::show(text); }
void show(std::string_view a, std::string_view b) { host::show(std::string(a) + std::string(b)); }

// A function of the descriptor as text: its name, or its formula.
std::string function_text(const Array& fn) {
  if (fn.is_function()) return fn.callable()->text();
  return fn.is_char() ? fn.text() : std::string();
}

std::string finite_count(const Array& bounds) {
  return std::to_string(host::nnz(host::logical_not(host::isinf(bounds))));
}

// How the residual and the Jacobian are obtained, by the descriptor's calltype.
void show_functions(const Array& fun_desc, bool gradient, bool hessian) {
  const Array calltype = fun_desc.cell_at(1);
  const std::string name = function_text(fun_desc.cell_at(3));
  show("Functions ");
  if (calltype.is_text("fun")) {
    show(kObjective, name);
  } else if (calltype.is_text("fungrad")) {
    if (gradient) {
      show(kObjectiveAndGradient, name);
    } else {
      show(kObjective, name);
      show(kGradObjHint);
    }
  } else if (calltype.is_text("fun_then_grad")) {
    show(kObjective, name);
    if (gradient) show(kGradient, function_text(fun_desc.cell_at(4)));
    if (hessian) show(kIgnoringHessian);
  }
  if (!gradient) show(kGradient, "finite-differencing");
}

void report(const Diagnosis& d) {
  show(host::format("\\n%s\\n%s\\n", Array(kRule), Array("   Diagnostic Information ")));
  show("Number of variables: " + std::to_string(d.variables) + "\n");
  show_functions(d.fun_desc, d.gradient, d.hessian);
  show(" ");
  show(" Number of lower bound constraints:          ", finite_count(d.lb));
  show(" Number of upper bound constraints:          ", finite_count(d.ub));
  if (!d.output_record.is_empty()) {
    show(host::format(
        "\\n%s\\n   %s\\n", Array("Algorithm selected"), d.output_record.field("algorithm")));
  }
  show(host::format("\\n%s\\n%s\\n", Array(kRule), Array(" End diagnostic information ")));
}

Array diagnose_body(frame::Args& args) {
  report({.fun_desc = args[kFunDesc],
          .variables = args[kPoint].numel(),
          .lb = args[kLower],
          .ub = args[kUpper],
          .gradient = host::is_true(args[kGradientFlag]),
          .hessian = host::is_true(args[kHessianFlag]),
          .output_record = args[kOutputRecord]});
  return Array("");
}

}  // namespace

void diagnose(const Diagnosis& d) {
  const frame::LeftByException activity(diagnose_row);
  report(d);
}

const frame::Row diagnose_row{"numkit/private/diagnose", 24, 1, 1, &diagnose_body};

}  // namespace driver
