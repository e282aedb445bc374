// Heap allocations per iteration of small dense fits (n <= 16), counted by an allocator hook:
// this program replaces malloc and its relatives with counting wrappers around glibc's own
// allocator, so every allocation of the process (operator new, Eigen, the host) is seen.
//
// A fit is solved through the public C++ API with MaxIter = k1 and again with MaxIter = k2,
// both stopped by that limit; the difference of the two counts over the difference of the
// iterations reported is the cost of one iteration, free of the set-up and the output records.
// Allocations made inside the residual itself (its returned vector) are counted apart, since they
// belong to the user's code. Each fit runs with the residual in both forms: returning its value
// (`Vector fn(const Vector&)`), and writing it into the solver's storage
// (`void fn(const Vector&, Vector& F)`), which allocates nothing.
//
// Usage: allocations_bench
#include <malloc.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "nist_fits.hpp"
#include "resmin/resmin.hpp"

extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
}

namespace {

// The hook's counters: allocations, and those made inside the residual.
std::atomic<long> allocations{0};
std::atomic<long> residual_allocations{0};
thread_local bool in_residual = false;

void count() {
  allocations.fetch_add(1, std::memory_order_relaxed);
  if (in_residual) residual_allocations.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace

extern "C" {
void* malloc(std::size_t size) {
  count();
  return __libc_malloc(size);
}
void* calloc(std::size_t n, std::size_t size) {
  count();
  return __libc_calloc(n, size);
}
void* realloc(void* p, std::size_t size) {
  count();
  return __libc_realloc(p, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) {
  count();
  return __libc_memalign(alignment, size);
}
int posix_memalign(void** p, std::size_t alignment, std::size_t size) {
  count();
  *p = __libc_memalign(alignment, size);
  return *p == nullptr ? ENOMEM : 0;
}
}

namespace {

using bench::Fit;

struct Count {
  long total = 0, in_residual = 0;
  int iterations = 0;
  int exitflag = 0;
};

// The methods counted: the large-scale one, and the medium-scale one in each of its modes.
struct Method {
  const char* name;
  const char* large_scale;
  const char* levenberg_marquardt;
};
constexpr Method kMethods[] = {{"large-scale", "on", "on"},
                               {"medium-scale", "off", "on"},
                               {"medium-scale Gauss-Newton", "off", "off"}};

// The forms of the residual counted.
enum class Form { kReturned, kIntoStorage };
constexpr Form kForms[] = {Form::kReturned, Form::kIntoStorage};
const char* form_name(Form form) {
  return form == Form::kReturned ? "returns F" : "writes F into storage";
}

resmin::Residual residual_of(const Fit& fit, Form form) {
  if (form == Form::kIntoStorage) {
    return [&fit](const resmin::Vector& x, resmin::Vector& f) {
      in_residual = true;
      f.resize(fit.m);
      fit.residuals(x.data(), f.data());
      in_residual = false;
    };
  }
  return [&fit](const resmin::Vector& x) {
    in_residual = true;
    resmin::Vector r(fit.m);
    fit.residuals(x.data(), r.data());
    in_residual = false;
    return r;
  };
}

Count solve_counted(const Fit& fit, const Method& method, Form form, int max_iter) {
  const resmin::Residual fun = residual_of(fit, form);
  const resmin::Vector x0 = Eigen::Map<const resmin::Vector>(fit.x0.data(), fit.n);
  const resmin::Options options = {{"display", "off"},
                                   {"LargeScale", method.large_scale},
                                   {"LevenbergMarq", method.levenberg_marquardt},
                                   {"MaxIter", max_iter}};
  const long before = allocations.load(), before_residual = residual_allocations.load();
  const resmin::Result r = resmin::solve(fun, x0, {}, {}, options);
  Count c;
  c.total = allocations.load() - before;
  c.in_residual = residual_allocations.load() - before_residual;
  c.iterations = int(r.output.iterations.value_or(0));
  c.exitflag = r.exitflag;
  return c;
}

// Iteration limits of the two runs.
constexpr int kFewer = 3;
constexpr int kMore = 6;
constexpr int kMaxVariables = 16;

// Per iteration: (total, inside the residual), or a note why the fit does not qualify.
void report_fit(const Fit& fit, const Method& m, Form form) {
  // A first solve, not counted, takes the one-time set-up of the process (tables built on first
  // use) out of the two counts.
  solve_counted(fit, m, form, kFewer);
  const Count a = solve_counted(fit, m, form, kFewer);
  const Count b = solve_counted(fit, m, form, kMore);
  const char* method = m.name;
  if (a.exitflag != 0 || b.exitflag != 0 || b.iterations <= a.iterations) {
    std::printf("| %s | %d | %s | %s | converged within %d iterations | | |\n",
                fit.name().c_str(),
                fit.n,
                method,
                form_name(form),
                kMore);
    return;
  }
  const double span = b.iterations - a.iterations;
  const double total = double(b.total - a.total) / span;
  const double residual = double(b.in_residual - a.in_residual) / span;
  std::printf("| %s | %d | %s | %s | %.1f | %.1f | %.1f |\n",
              fit.name().c_str(),
              fit.n,
              method,
              form_name(form),
              total,
              residual,
              total - residual);
}

}  // namespace

int main() {
  const std::vector<support::NistProblem> problems = support::load_nist();
  std::printf(
      "## Heap allocations per iteration of small dense fits (allocations_bench)\n\n"
      "Counted by a malloc hook: (allocations with MaxIter = %d) - (with MaxIter = %d), over the "
      "difference of the iterations reported; native residual through the public C++ API, options "
      "default otherwise.\n\n"
      "| fit | n | method | residual | allocations per iteration | in the residual | outside the "
      "residual |\n|---|---|---|---|---|---|---|\n",
      kMore,
      kFewer);
  for (const Fit& fit : bench::all_fits(problems)) {
    if (fit.start != 1 || fit.n > kMaxVariables) continue;
    if (fit.problem->name != "Misra1a" && fit.problem->name != "MGH09" &&
        fit.problem->name != "Gauss1" && fit.problem->name != "ENSO")
      continue;
    for (const Method& method : kMethods) {
      for (const Form form : kForms) report_fit(fit, method, form);
    }
  }
  return 0;
}
