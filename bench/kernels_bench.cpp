// The large-scale method's kernels alone, over sizes: the products J'·(J·Y) (atamult), the
// preconditioner factor (aprecon), the preconditioned CG solve (pcgr), the grouped finite
// differences (sfdnls) and one whole step (trdog), on the Jacobian of the Broyden tridiagonal
// function at a point inside the box -1.5 <= x <= -0.45, n = 10^3 ... 10^6. Each kernel is
// called through its typed interface with its work storage kept across calls, as a run calls
// it; the counter bytes_per_second is the n-vectors' traffic the kernel must make at least
// (its reads and writes of the Jacobian and of the vectors it is handed), so its ratio to the
// machine's memory bandwidth says how near the kernel runs to the memory's limit.
#include <benchmark/benchmark.h>

#include <cmath>
#include <sstream>
#include <vector>

#include "entry/function_table.hpp"
#include "entry/plugin_entry.hpp"
#include "frame/residual.hpp"
#include "host/language.hpp"
#include "host/session.hpp"
#include "largescale/aprecon.hpp"
#include "largescale/atamult.hpp"
#include "largescale/color.hpp"
#include "largescale/common.hpp"
#include "largescale/pcgr.hpp"
#include "largescale/products.hpp"
#include "largescale/sfdnls.hpp"
#include "largescale/trdog.hpp"

namespace {

using host::Array;
using largescale::Dense;
using largescale::Index;
using largescale::Sparse;
using largescale::Vec;

// F_i = (3 - 2x_i)x_i - x_{i-1} - 2x_{i+1} + 1.
std::vector<Array> broyden(std::span<const Array> args, int) {
  const Eigen::Map<const Vec> x(args[0].dense().data(), args[0].numel());
  const Index n = x.size();
  Dense f(n, 1);
  for (Index i = 0; i < n; ++i) {
    f(i) = (3 - 2 * x(i)) * x(i) + 1 - (i > 0 ? x(i - 1) : 0) - 2 * (i + 1 < n ? x(i + 1) : 0);
  }
  return {Array(std::move(f))};
}

// The Jacobian of the Broyden function at x: 3 - 4x_i on the diagonal, -1 below, -2 above.
Sparse broyden_jacobian(const Vec& x) {
  const Index n = x.size();
  std::vector<Eigen::Triplet<double>> t;
  t.reserve(3 * n);
  for (Index i = 0; i < n; ++i) {
    if (i > 0) t.emplace_back(i, i - 1, -1.0);
    t.emplace_back(i, i, 3 - 4 * x(i));
    if (i + 1 < n) t.emplace_back(i, i + 1, -2.0);
  }
  Sparse j(n, n);
  j.setFromTriplets(t.begin(), t.end());
  return j;
}

// A session with the function table, as a solve runs in; the problem at a point of the box,
// with the scaling and the gradient a pass of the method would have there.
struct Problem {
  explicit Problem(Index n) : scope(session) {
    entry::install_host(session);
    session.register_table(entry::function_table());
    session.set_output(&sink);
    session.set_warning_output(&sink);
    x = Vec::LinSpaced(n, -1.4, -0.5);
    l = Vec::Constant(n, -1.5);
    u = Vec::Constant(n, -0.45);
    jac = Array(broyden_jacobian(x));
    const Array f = broyden(std::vector<Array>{Array(Dense(x))}, 1)[0];
    res = Eigen::Map<const Vec>(f.dense().data(), n);
    g = jac.sparse().transpose() * res;
    // The affine scaling of the box: the distance to the bound g points at.
    v.resize(n);
    for (Index i = 0; i < n; ++i) v(i) = g(i) < 0 ? u(i) - x(i) : x(i) - l(i);
    d = v.cwiseAbs().cwiseSqrt();
    dv = Vec::Ones(n);
    c = g.cwiseAbs().cwiseProduct(dv);
    gr = d.cwiseProduct(g);
  }
  ~Problem() { session.unregister_table(); }

  host::Session session;
  host::SessionScope scope;
  std::ostringstream sink;
  Vec x, l, u, res, g, v, d, dv, c, gr;
  Array jac;
  const Array none;
  const Array band = Array(0.0);
};

// Bytes of the Jacobian (values and row indices) and of k n-vectors.
double traffic(const Problem& p, double vectors) {
  const Sparse& j = p.jac.sparse();
  return double(j.nonZeros()) * (sizeof(double) + sizeof(int)) +
         vectors * double(p.x.size()) * sizeof(double);
}

void BM_atamult(benchmark::State& state) {
  const Problem p(state.range(0));
  Dense w, ay;
  const Dense y = p.gr;
  for (auto _ : state) {
    largescale::atamult({.a = p.jac, .y = y, .product = largescale::Product::kNormal}, w, ay);
    benchmark::DoNotOptimize(w.data());
  }
  // J read twice; Y read, J·Y written and read, W written.
  state.SetBytesProcessed(int64_t(state.iterations() * (2 * traffic(p, 0) + traffic(p, 4))));
}

void BM_aprecon(benchmark::State& state) {
  const Problem p(state.range(0));
  largescale::PrecondFactor factor;
  largescale::ApreconWork work;
  for (auto _ : state) {
    largescale::aprecon(
        {.d = p.d, .c = p.c, .a = p.jac, .band = p.band, .d_rows = -1, .d_cols = -1}, factor, work);
    benchmark::DoNotOptimize(factor.diagonal.data());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * traffic(p, 3)));
}

void BM_pcgr(benchmark::State& state) {
  const Problem p(state.range(0));
  largescale::JacobianProducts products(Array("atamult"));
  largescale::PrecondFactor factor;
  largescale::ApreconWork precond_work;
  largescale::aprecon({.d = p.d, .c = p.c, .a = p.jac, .band = p.band, .d_rows = -1, .d_cols = -1},
                      factor,
                      precond_work);
  largescale::PcgrWork work;
  int iterations = 0;
  for (auto _ : state) {
    const largescale::PcgrResult r = largescale::pcgr({.d = p.d,
                                                       .c = p.c,
                                                       .g = p.gr,
                                                       .tol = 0.1,
                                                       .max_iter = std::max(1, int(p.x.size() / 2)),
                                                       .products = products,
                                                       .info = p.jac,
                                                       .aux = p.none,
                                                       .factor = factor},
                                                      work);
    iterations = r.iterations;
    benchmark::DoNotOptimize(work.p.data());
  }
  state.counters["cg_iterations"] = iterations;
}

void BM_sfdnls(benchmark::State& state) {
  const Problem p(state.range(0));
  const Index n = p.x.size();
  std::vector<Eigen::Triplet<double>> t;
  for (Index i = 0; i < n; ++i)
    for (Index j = std::max<Index>(0, i - 1); j <= std::min(n - 1, i + 1); ++j)
      t.emplace_back(int(i), int(j), 1.0);
  Sparse pattern_matrix(n, n);
  pattern_matrix.setFromTriplets(t.begin(), t.end());
  const Array pattern(std::move(pattern_matrix));
  std::vector<Index> order(n);
  for (Index k = 0; k < n; ++k) order[k] = k;
  const std::vector<int> group = largescale::color({.pattern = pattern, .order = order});
  const largescale::ColumnGroups groups(std::vector<double>(group.begin(), group.end()));
  frame::ResidualFunction fun(host::lang::native_function("broyden", &broyden), Array(), {});
  Array jac;
  largescale::SfdnlsWork work;
  for (auto _ : state) {
    largescale::sfdnls({.x = p.x,
                        .rows = n,
                        .cols = 1,
                        .res = p.res,
                        .pattern = pattern,
                        .groups = groups,
                        .alpha = Vec(),
                        .fun = fun},
                       jac,
                       work);
    benchmark::DoNotOptimize(jac.sparse().valuePtr());
  }
  state.counters["groups"] = groups.count();
  // Per group: the point written, F read and the quotient written and read; J written once.
  state.SetBytesProcessed(
      int64_t(state.iterations() * (traffic(p, 0) + groups.count() * traffic(p, 4) -
                                    (groups.count() - 1) * traffic(p, 0))));
}

void BM_trdog(benchmark::State& state) {
  const Problem p(state.range(0));
  largescale::JacobianProducts products(Array("atamult"));
  largescale::Preconditioner precond(Array("aprecon"));
  largescale::TrdogWork work;
  largescale::TrdogResult result;
  for (auto _ : state) {
    largescale::trdog({.x = p.x,
                       .g = p.g,
                       .info = p.jac,
                       .aux = p.none,
                       .d = p.d,
                       .d_matrix = nullptr,
                       .delta = 10,
                       .dv = p.dv,
                       .products = products,
                       .precond = precond,
                       .band = p.band,
                       .cg_tol = 0.1,
                       .cg_max_iter = std::max(1, int(p.x.size() / 2)),
                       .theta = 0.95,
                       .l = p.l,
                       .u = p.u,
                       .z = nullptr,
                       .given_dir = nullptr,
                       .precond_kind = largescale::PrecondKind::kJacobian},
                      work,
                      result);
    benchmark::DoNotOptimize(result.s.data());
  }
  state.counters["cg_iterations"] = result.cg_iters;
}

void sizes(benchmark::internal::Benchmark* b) {
  b->RangeMultiplier(10)->Range(1000, 1000000)->Unit(benchmark::kMillisecond);
}

BENCHMARK(BM_atamult)->Apply(sizes);
BENCHMARK(BM_aprecon)->Apply(sizes);
BENCHMARK(BM_pcgr)->Apply(sizes);
BENCHMARK(BM_sfdnls)->Apply(sizes);
BENCHMARK(BM_trdog)->Apply(sizes);

}  // namespace

BENCHMARK_MAIN();
