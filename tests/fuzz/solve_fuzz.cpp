// Fuzz target: a whole solve whose residual is the fuzzed text, through the plug-in's entry
// point in the fuzzing session, with few iterations and evaluations and a small memory
// budget (so one evaluation stays quick). The first byte picks the number of variables, the
// method and whether there are bounds; the rest is the residual expression in x.

#include <cstdint>
#include <vector>

#include "entry/plugin_entry.hpp"
#include "fuzz_case.hpp"

namespace {

constexpr int kMaxVariables = 3;
// A residual of a million values (zeros(937)) took 8 s a solve under the sanitizers; at 8 MB
// the values of a solve stay small enough that a solve stays within a second.
constexpr std::int64_t kSolveMemoryBudget = std::int64_t{8} << 20;

host::Array options(bool large_scale) {
  host::Array o = host::Array::structure();
  o.set_field("display", host::Array("off"));
  o.set_field("MaxIter", host::Array(5.0));
  o.set_field("MaxFunEvals", host::Array(40.0));
  o.set_field("LargeScale", host::Array(large_scale ? "on" : "off"));
  return o;
}

void solve(const std::string& input) {
  if (input.empty()) return;
  host::session().memory().set_limit(kSolveMemoryBudget);
  const auto choice = static_cast<unsigned char>(input[0]);
  const int n = 1 + choice % kMaxVariables;
  const bool large_scale = (choice / kMaxVariables) % 2 == 0;
  const bool bounded = (choice / (2 * kMaxVariables)) % 2 == 0;
  const host::lang::Prepared fun = host::lang::prepare_function(host::Array(input.substr(1)), 0);
  if (!fun.message.empty()) return;
  const host::Array x0(host::Dense(Eigen::VectorXd::LinSpaced(n, 0.5, 2.0)));
  const host::Array lb =
      bounded ? host::Array(host::Dense(host::Dense::Constant(n, 1, -3.0))) : host::Array();
  const host::Array ub =
      bounded ? host::Array(host::Dense(host::Dense::Constant(n, 1, 4.0))) : host::Array();
  const std::vector<host::Array> ins = {fun.function, x0, lb, ub, options(large_scale)};
  std::vector<host::Array> outs(1, host::Array::absent());
  entry::pluginEntry(1, outs.data(), static_cast<int>(ins.size()), ins.data());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_case(data, size, solve);
  return 0;
}
