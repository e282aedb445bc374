// sfdnls: forward-difference Jacobian grouped by a sparsity pattern. Each group of columns
// that share no row is perturbed at once, so one evaluation of the residual yields all of its
// columns; the differences are spread back into the columns along the pattern and the estimate
// stays sparse. When every column is a group of its own the Jacobian is differenced densely.
#include "largescale/sfdnls.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "largescale/common.hpp"

namespace largescale {
namespace {

const double kDefaultStep = std::sqrt(kEps);

// Evaluates `fun` at x + step·(indicator of some columns), less the target data, and writes
// its forward difference quotient against the residual at x into `w`. The perturbed point is
// written straight into a value of the caller's shape.
template <typename Out>
void quotient(const SfdnlsInput& in,
              frame::ResidualFunction& fun,
              std::span<const int> columns,
              double step,
              Array& point,
              Out&& w) {
  Dense& y = writable_dense(point, in.rows, in.cols);
  Eigen::Map<Vec>(y.data(), y.size()) = in.x;
  for (const int c : columns) y.data()[c] += step;
  const Array residual = fun.residual(point);
  w = (ColumnView(residual) - in.res) / step;
}

// The storage of thread slot `w`.
SfdnlsSlot& slot(SfdnlsWork& work, int w) {
  return w == 0 ? work : work.workers[static_cast<std::size_t>(w - 1)];
}

// Runs evaluation(k, storage, fun) for k = 0 .. count-1, on the threads the input allows;
// each evaluation writes only its own entries of the estimate.
template <typename Evaluation>
void each_evaluation(const SfdnlsInput& in, SfdnlsWork& work, int count, Evaluation evaluation) {
  const auto task = [&](int k, int w, frame::ResidualFunction& fun) {
    evaluation(k, slot(work, w), fun);
  };
  if (in.workers == nullptr || in.threads <= 1) {
    for (int k = 0; k < count; ++k) task(k, 0, in.fun);
    return;
  }
  const int slots = in.workers->workers(in.threads, count);
  if (int(work.workers.size()) < slots - 1) work.workers.resize(slots - 1);
  in.workers->run(in.fun, in.threads, count, task);
}

double step_of(const SfdnlsInput& in, int k) {
  return in.alpha.size() == 0 ? kDefaultStep : in.alpha(k);
}

bool has_zero_value(const Sparse& s) {
  const double* v = s.valuePtr();
  return std::any_of(v, v + s.nonZeros(), [](double x) { return x == 0; });
}

Sparse without_zeros(Sparse s) {
  s.prune([](Index, Index, double v) { return v != 0; });
  return s;
}

// The structure the estimate keeps: the pattern's stored entries without explicit zeros
// (the pattern itself when it has none).
Array estimate_structure(const Array& pattern) {
  Array structure = pattern.is_sparse() ? pattern : Array(pattern.to_sparse());
  if (has_zero_value(structure.sparse())) structure = Array(without_zeros(structure.sparse()));
  return structure;
}

bool same_structure(const Sparse& a, const Sparse& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols() || a.nonZeros() != b.nonZeros()) return false;
  if (!a.isCompressed() || !b.isCompressed()) return false;
  return std::equal(a.outerIndexPtr(), a.outerIndexPtr() + a.cols() + 1, b.outerIndexPtr()) &&
         std::equal(a.innerIndexPtr(), a.innerIndexPtr() + a.nonZeros(), b.innerIndexPtr());
}

// Grouped differencing: the values of each group's columns are the quotient at their pattern
// rows; exact zeros leave no stored entry. Each group touches only its own entries, and
// together they write every entry. The estimate is written into the values of the last
// estimate when it has the same structure and nothing else holds it, otherwise into a private
// copy of the pattern; only an estimate with stored zeros needs a rebuilt matrix.
void grouped_jacobian(const SfdnlsInput& in, Array& jac, SfdnlsWork& work) {
  const Array structure = estimate_structure(in.pattern);
  const bool reusable =
      jac.is_sparse() && jac.owns_storage() && same_structure(jac.sparse(), structure.sparse());
  if (!reusable) jac = structure;
  Sparse& j = jac.sparse_mut();
  each_evaluation(
      in, work, in.groups.count(), [&](int k, SfdnlsSlot& s, frame::ResidualFunction& fun) {
        const std::span<const int> members = in.groups.columns(k);
        quotient(in, fun, members, step_of(in, k), s.point, s.quotient);
        for (const int c : members) {
          for (Sparse::InnerIterator it(j, c); it; ++it) it.valueRef() = s.quotient(it.row());
        }
      });
  if (has_zero_value(j)) jac = Array(without_zeros(j));
}

// One column at a time, every entry filled whatever the pattern says.
void dense_jacobian(const SfdnlsInput& in, Array& jac, SfdnlsWork& work) {
  const Index n = in.x.size();
  Dense& j = writable_dense(jac, in.res.size(), n);
  each_evaluation(in, work, int(n), [&](int k, SfdnlsSlot& s, frame::ResidualFunction& fun) {
    const int columns[] = {k};
    quotient(in, fun, columns, step_of(in, k), s.point, j.col(k));
  });
}

// sfdnls(xPoint, resAtX, pattern, group, alpha, resFcn, targetData, extraArgs...) -> J, ncol.
Array sfdnls_body(frame::Args& args) {
  if (args.nin < 6) host::raise("SFDNLS requires six arguments");
  const Array& pattern = args[2];
  const Index m = pattern.rows(), n = pattern.cols();
  check_length("sfdnls", "the pattern's column count", n, args[0].numel());
  check_length("sfdnls", "the pattern's row count", m, args[1].numel());
  const std::vector<double> given_group = args[3].values();
  if (Index(given_group.size()) < n) static_cast<void>(args[3].at(n));  // the host's error
  const ColumnGroups groups(std::span<const double>(given_group).first(n));
  const Vec alpha = args[4].is_empty() ? Vec() : vec(args[4]);
  if (alpha.size() > 0 && alpha.size() < groups.count()) {
    check_length("sfdnls", "alpha", alpha.size(), groups.count());
  }
  const ColumnView x(args[0]), res(args[1]);
  frame::ResidualFunction fun(args[5], args.nin >= 7 ? args[6] : Array(), args.extra_list());
  fun.expect_count(res.size());
  SfdnlsWork work;
  Array jac;
  const int ncol = sfdnls({.x = x,
                           .rows = args[0].rows(),
                           .cols = args[0].cols(),
                           .res = res,
                           .pattern = pattern,
                           .groups = groups,
                           .alpha = alpha,
                           .fun = fun},
                          jac,
                          work);
  args.set_out(2, Array(double(ncol)));
  return jac;
}

}  // namespace

ColumnGroups::ColumnGroups(std::span<const double> group) {
  int ncol = 0;
  for (const double g : group) {
    if (!(g >= 1)) host::raise("sfdnls: the group of every column must be a number of at least 1");
    ncol = std::max(ncol, int(g));
  }
  // Counting sort of the columns by group: start_[k] is where group k + 1 begins.
  start_.assign(ncol + 1, 0);
  for (const double g : group) ++start_[int(g)];
  for (int k = 0; k < ncol; ++k) start_[k + 1] += start_[k];
  cols_.resize(group.size());
  std::vector<Index> next(start_.begin(), start_.end() - 1);
  for (Index c = 0; c < Index(group.size()); ++c) cols_[next[int(group[c]) - 1]++] = int(c);
}

int sfdnls(const SfdnlsInput& in, Array& jac, SfdnlsWork& work) {
  const int ncol = in.groups.count();
  if (ncol < in.x.size()) {
    grouped_jacobian(in, jac, work);
  } else {
    dense_jacobian(in, jac, work);
  }
  return ncol;
}

const frame::Row sfdnls_row{"sfdnls", -8, 2, 1, &sfdnls_body};

}  // namespace largescale
