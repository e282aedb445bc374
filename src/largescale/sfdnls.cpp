// sfdnls: forward-difference Jacobian grouped by a sparsity pattern. Each group of columns
// that share no row is perturbed at once, so one evaluation of the residual yields all of its
// columns; the differences are spread back into the columns along the pattern and the estimate
// stays sparse. When every column is a group of its own the Jacobian is differenced densely.
#include "largescale/sfdnls.hpp"

#include <algorithm>
#include <cmath>

#include "frame/residual.hpp"
#include "largescale/common.hpp"

namespace largescale {
namespace {

const double kDefaultStep = std::sqrt(kEps);

// Evaluates the residual at x + step·(indicator of some columns), less the target data, as a
// column, and returns its forward difference quotient against the residual at x. The
// perturbed point is written straight into a value of the caller's shape.
class Differencer {
 public:
  Differencer(const frame::Args& args)
      : shape_(args[0]),
        x_(args[0]),
        res_x_(args[1]),
        fun_(args[5], args.nin >= 7 ? args[6] : Array(), args.extra_list()) {
    fun_.expect_count(res_x_.size());
  }

  Index size() const { return x_.size(); }

  template <typename Columns>
  Vec quotient(const Columns& columns, double step) const {
    Dense y(shape_.rows(), shape_.cols());
    Eigen::Map<Vec>(y.data(), y.size()) = x_;
    for (Index c : columns) y.data()[c] += step;
    const frame::ResidualFunction::Value v = fun_.value(Array(std::move(y)));
    return (ColumnView(v.residual) - res_x_) / step;
  }

 private:
  Array shape_;
  ColumnView x_, res_x_;
  mutable frame::ResidualFunction fun_;  // counts for this call only
};

bool has_zero_value(const Sparse& s) {
  const double* v = s.valuePtr();
  return std::any_of(v, v + s.nonZeros(), [](double x) { return x == 0; });
}

Sparse without_zeros(Sparse s) {
  s.prune([](Index, Index, double v) { return v != 0; });
  return s;
}

// Grouped differencing: the values of each group's columns are the quotient at their pattern
// rows; exact zeros leave no stored entry. Each group touches only its own entries. The
// estimate is written into the values of a private copy of the pattern (whose structure it
// keeps); only a pattern or an estimate with stored zeros needs a rebuilt matrix.
Array grouped_jacobian(const Differencer& diff,
                       const Array& pattern,
                       const std::vector<int>& group,
                       const Vec& alpha,
                       int ncol) {
  Array estimate = pattern.is_sparse() ? pattern : Array(pattern.to_sparse());
  if (has_zero_value(estimate.sparse())) estimate = Array(without_zeros(estimate.sparse()));
  Sparse& j = estimate.sparse_mut();
  std::vector<std::vector<Index>> members(ncol);
  for (Index c = 0; c < Index(group.size()); ++c) members[group[c] - 1].push_back(c);
  for (int k = 0; k < ncol; ++k) {
    const Vec w = diff.quotient(members[k], alpha(k));
    for (Index c : members[k]) {
      for (Sparse::InnerIterator it(j, c); it; ++it) it.valueRef() = w(it.row());
    }
  }
  if (has_zero_value(j)) return Array(without_zeros(j));
  return estimate;
}

// One column at a time, every entry filled whatever the pattern says.
Dense dense_jacobian(const Differencer& diff, Index m, const Vec& alpha) {
  Dense j(m, diff.size());
  for (Index k = 0; k < diff.size(); ++k) {
    const Index columns[] = {k};
    j.col(k) = diff.quotient(columns, alpha(k));
  }
  return j;
}

// sfdnls(xPoint, resAtX, pattern, group, alpha, resFcn, targetData, extraArgs...) -> J, ncol.
Array sfdnls_body(frame::Args& args) {
  if (args.nin < 6) host::raise("SFDNLS requires six arguments");
  const Array& pattern = args[2];
  const Index m = pattern.rows(), n = pattern.cols();
  check_length("sfdnls", "the pattern's column count", n, args[0].numel());
  check_length("sfdnls", "the pattern's row count", m, args[1].numel());
  const ColumnView given_group(args[3]);
  if (given_group.size() < n) static_cast<void>(args[3].at(n));  // the host's out-of-range error
  std::vector<int> group(n);
  int ncol = 0;
  for (Index c = 0; c < n; ++c) {
    group[c] = int(given_group(c));
    ncol = std::max(ncol, group[c]);
  }
  const Vec alpha = args[4].is_empty() ? Vec(Vec::Constant(ncol, kDefaultStep)) : vec(args[4]);
  const Differencer diff(args);
  args.set_out(2, Array(double(ncol)));
  if (ncol < n) return grouped_jacobian(diff, pattern, group, alpha, ncol);
  return Array(dense_jacobian(diff, m, alpha));
}

}  // namespace

const frame::Row sfdnls_row{"sfdnls", -8, 2, 1, &sfdnls_body};

}  // namespace largescale
