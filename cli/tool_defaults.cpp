// The tool's defaults (see tool_defaults.hpp).
#include "tool_defaults.hpp"

#include <array>
#include <string>
#include <string_view>

#include "frame/options.hpp"

namespace cli {
namespace {

using host::Array;
using host::Index;

// What a default may depend on: the number of variables, whether a JacobPattern is given,
// and the iteration limit in force.
struct Fit {
  Index n;
  bool has_pattern;
  double max_iter;
};

bool tight_inner_solve(const Fit& fit) {
  return !fit.has_pattern && fit.n <= kTightInnerSolveLimit;
}

// One choice of the tool: its key, the record's text for --defaults, and its value for a fit
// (absent: the plug-in's default).
struct Choice {
  std::string_view key;
  std::string_view shown;
  Array (*value)(const Fit& fit);
};

Array plugin_default(std::string_view key) { return frame::defaults_record().field(key); }

Array inner_iterations(const Fit& fit) {
  return tight_inner_solve(fit) ? Array(kToolInnerIterations * static_cast<double>(fit.n))
                                : plugin_default("MaxPCGIter");
}

Array inner_tolerance(const Fit& fit) {
  return tight_inner_solve(fit) ? Array(kToolTolPcg) : plugin_default("TolPCG");
}

// clang-format off
const std::array<Choice, 6> kChoices = {{
    {"TolX",        "1e-12", [](const Fit&) { return Array(kToolTolerance); }},
    {"TolFun",      "1e-12", [](const Fit&) { return Array(kToolTolerance); }},
    {"MaxFunEvals", "(numberOfVariables+1)*MaxIter",
     [](const Fit& fit) { return Array((static_cast<double>(fit.n) + 1) * fit.max_iter); }},
    {"MaxPCGIter",  "2*numberOfVariables if no JacobPattern and n <= 1000", &inner_iterations},
    {"TolPCG",      "1e-8 if no JacobPattern and n <= 1000", &inner_tolerance},
    {"MaxIter",     "10000", [](const Fit&) { return Array(kToolMaxIter); }},
}};
// clang-format on

bool is_held(const Array& record, std::string_view key) {
  const Array value = frame::option(record, key);
  return !value.is_empty();
}

// `options` with the non-empty entries of `over` set over them, each under the spelling
// `options` already uses.
Array merged(Array options, const Array& over) {
  if (!over.is_struct()) return options;
  for (const std::string& key : over.field_names()) {
    const Array& value = over.field(key);
    if (value.is_empty()) continue;
    options.set_field(frame::field_matching(options, key), value);
  }
  return options;
}

}  // namespace

Array tool_defaults_record() {
  Array record = frame::defaults_record();
  for (const Choice& choice : kChoices) record.set_field(choice.key, Array(choice.shown));
  return record;
}

Array with_tool_defaults(const Array& user, Index n) {
  const double user_max_iter =
      is_held(user, "MaxIter") ? frame::number_option(user, "MaxIter", n) : kToolMaxIter;
  const Fit fit{.n = n, .has_pattern = is_held(user, "JacobPattern"), .max_iter = user_max_iter};
  Array options = frame::defaults_record();
  for (const Choice& choice : kChoices) options.set_field(choice.key, choice.value(fit));
  return merged(options, user);
}

Array options_as_read(const Array& options, Index n) {
  Array read = merged(frame::defaults_record(), options);
  for (const frame::OptionRow& row : frame::option_table()) {
    if (row.of_n == nullptr || !row.listed) continue;
    const std::string key = frame::field_matching(read, row.key);
    read.set_field(key, frame::numeric_option(read, key, n));
  }
  return read;
}

}  // namespace cli
