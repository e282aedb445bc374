// Fuzz target: a whole solve whose residual is the fuzzed text, through the C++ API, with
// few iterations and evaluations. The first byte picks the number of variables, the method
// and whether there are bounds; the rest is the residual expression in x.

#include <cstdint>

#include "fuzz_case.hpp"
#include "resmin/resmin.hpp"

namespace {

constexpr int kMaxVariables = 3;

void solve(const std::string& input) {
  if (input.empty()) return;
  const auto choice = static_cast<unsigned char>(input[0]);
  const int n = 1 + choice % kMaxVariables;
  const bool large_scale = (choice / kMaxVariables) % 2 == 0;
  const bool bounded = (choice / (2 * kMaxVariables)) % 2 == 0;
  const Eigen::VectorXd x0 = Eigen::VectorXd::LinSpaced(n, 0.5, 2.0);
  const Eigen::VectorXd lb = bounded ? Eigen::VectorXd::Constant(n, -3.0) : Eigen::VectorXd();
  const Eigen::VectorXd ub = bounded ? Eigen::VectorXd::Constant(n, 4.0) : Eigen::VectorXd();
  const resmin::Options options = {{"display", "off"},
                                   {"MaxIter", 5},
                                   {"MaxFunEvals", 40},
                                   {"LargeScale", large_scale ? "on" : "off"}};
  try {
    resmin::solve(resmin::Residual::expression(input.substr(1)), x0, lb, ub, options);
  } catch (const resmin::Error&) {
    // A clear error is an accepted outcome.
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  fuzz::run_case(data, size, solve);
  return 0;
}
