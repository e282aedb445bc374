// The fixed cost of one call of the plug-in: `pluginEntry` on a 2-variable problem whose start
// point is already the solution (F(x) = x - c from x0 = c), so each method stops in its first
// pass and what is timed is the set-up around the solve: the table, the globals, options and
// defaults, function preparation, bounds, the first evaluation, the starting Jacobian and the
// output records.
//
//   BM_EntryCall_LargeScale    native residual, default options (trust-region method)
//   BM_EntryCall_MediumScale   native residual, LargeScale "off" (line-search method)
//   BM_EntryCall_Expression    the residual as the text "x - P1", prepared on every call
//   BM_EntryDefaults           resmin('defaults'): the call with no solve at all
//   BM_SolveCall               resmin::solve, the C++ library, on the native residual: the
//                              entry call plus a session of its own and the conversions of the
//                              inputs and the results
#include <benchmark/benchmark.h>

#include <sstream>
#include <vector>

#include "entry/plugin_entry.hpp"
#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "resmin/resmin.hpp"

namespace {

using host::Array;

const Array& solution() {
  static const Array c = Array::column({1.0, 2.0});
  return c;
}

Array native_residual() {
  return host::lang::native_function("shifted", [](std::span<const Array> args, int) {
    return std::vector<Array>{host::minus(args[0], solution())};
  });
}

Array display_off(const char* large_scale) {
  Array options = Array::structure();
  options.set_field("display", "off");
  options.set_field("LargeScale", large_scale);
  return options;
}

// Times pluginEntry on `ins` in one session (as a host would call it), and reports what the
// solve cost in evaluations and iterations; a call that does not converge is an error.
void time_entry(benchmark::State& state, const std::vector<Array>& ins) {
  host::Session session;
  host::SessionScope scope(session);
  std::ostringstream sink;
  session.set_output(&sink);
  session.set_warning_output(&sink);
  std::vector<Array> outs(7);
  for (auto _ : state) {
    entry::pluginEntry(7, outs.data(), int(ins.size()), ins.data());
    benchmark::DoNotOptimize(outs.data());
  }
  if (outs[3].scalar() != 1) state.SkipWithError("did not converge at the start point");
  state.counters["funcCount"] = outs[4].field("funcCount").scalar();
  state.counters["solver_iterations"] = outs[4].field("iterations").scalar();
}

void BM_EntryCall_LargeScale(benchmark::State& state) {
  time_entry(state, {native_residual(), solution(), Array(), Array(), display_off("on")});
}

void BM_EntryCall_MediumScale(benchmark::State& state) {
  time_entry(state, {native_residual(), solution(), Array(), Array(), display_off("off")});
}

void BM_EntryCall_Expression(benchmark::State& state) {
  time_entry(state, {Array("x - P1"), solution(), Array(), Array(), display_off("on"), solution()});
}

void BM_EntryDefaults(benchmark::State& state) {
  host::Session session;
  host::SessionScope scope(session);
  const Array ins[] = {Array("defaults")};
  Array out;
  for (auto _ : state) {
    entry::pluginEntry(1, &out, 1, ins);
    benchmark::DoNotOptimize(out);
  }
  if (!out.is_struct()) state.SkipWithError("the defaults query gave no record");
}

void BM_SolveCall(benchmark::State& state) {
  const resmin::Vector c{{1.0, 2.0}};
  const resmin::Residual shifted([&c](const resmin::Vector& x) -> resmin::Vector { return x - c; });
  const resmin::Options options = {{"display", "off"}};
  resmin::Result r;
  for (auto _ : state) {
    r = resmin::solve(shifted, c, {}, {}, options);
    benchmark::DoNotOptimize(r);
  }
  if (r.exitflag != 1) state.SkipWithError("did not converge at the start point");
  state.counters["funcCount"] = r.output.funcCount.value_or(0);
}

BENCHMARK(BM_EntryCall_LargeScale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EntryCall_MediumScale)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EntryCall_Expression)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_EntryDefaults)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_SolveCall)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
