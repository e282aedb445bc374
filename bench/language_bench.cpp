// Cost of evaluating a residual written as host-language text against the same arithmetic
// written directly with Array maths, and the fixed cost of one call of a prepared expression.
//
//   BM_ExpressionResidual/n   "P2 - x(1)*(1-exp(-x(2)*P1))" prepared once, called per iteration
//   BM_DirectResidual/n       P2 - x(1) * (1 - exp(-x(2) * P1)) with host maths
//   BM_ExpressionCall         per-call overhead on the 2-element residual "x - P1"
//   BM_DirectCall             the same residual as one Array subtraction
#include <benchmark/benchmark.h>

#include <vector>

#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace {

using host::Array;

Array data_column(benchmark::State& state, double scale) {
  std::vector<double> values(static_cast<std::size_t>(state.range(0)));
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = scale * (1.0 + 0.01 * k);
  return Array::column(values);
}

void BM_ExpressionResidual(benchmark::State& state) {
  const Array fn = host::lang::prepare_function(Array("P2 - x(1)*(1-exp(-x(2)*P1))"), 2).function;
  const std::vector<Array> args = {
      Array::column({2.0, 0.3}), data_column(state, 1.0), data_column(state, 0.5)};
  host::Session& session = host::session();
  for (auto _ : state) benchmark::DoNotOptimize(session.call1(fn, args));
}

void BM_DirectResidual(benchmark::State& state) {
  const Array x = Array::column({2.0, 0.3});
  const Array p1 = data_column(state, 1.0);
  const Array p2 = data_column(state, 0.5);
  const Array one(1.0);
  for (auto _ : state) {
    const Array x1 = x.index(Array(1.0));
    const Array x2 = x.index(Array(2.0));
    benchmark::DoNotOptimize(host::minus(
        p2, host::mtimes(x1, host::minus(one, host::exp(host::uminus(host::mtimes(x2, p1)))))));
  }
}

void BM_ExpressionCall(benchmark::State& state) {
  const Array fn = host::lang::prepare_function(Array("x - P1"), 1).function;
  const std::vector<Array> args = {Array::column({1.0, 2.0}), Array::column({0.5, 0.5})};
  host::Session& session = host::session();
  for (auto _ : state) benchmark::DoNotOptimize(session.call1(fn, args));
}

void BM_DirectCall(benchmark::State& state) {
  const Array x = Array::column({1.0, 2.0});
  const Array p1 = Array::column({0.5, 0.5});
  for (auto _ : state) benchmark::DoNotOptimize(host::minus(x, p1));
}

BENCHMARK(BM_ExpressionResidual)->Arg(1000)->Arg(100000);
BENCHMARK(BM_DirectResidual)->Arg(1000)->Arg(100000);
BENCHMARK(BM_ExpressionCall);
BENCHMARK(BM_DirectCall);

}  // namespace

BENCHMARK_MAIN();
