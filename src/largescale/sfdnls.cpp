// sfdnls: forward-difference Jacobian grouped by a sparsity pattern. Each group of columns
// that share no row is perturbed at once, so one evaluation of the residual yields all of its
// columns; the differences are spread back into the columns along the pattern and the estimate
// stays sparse. When every column is a group of its own the Jacobian is differenced densely.
#include "largescale/sfdnls.hpp"

#include <cmath>

#include "largescale/common.hpp"

namespace largescale {
namespace {

const double kDefaultStep = std::sqrt(kEps);

// Evaluates the residual at y (in the shape of the caller's point), less the target data, as
// a column, and returns its forward difference quotient against the residual at x.
class Differencer {
 public:
  Differencer(const frame::Args& args)
      : shape_(args[0]),
        res_x_(vec(args[1])),
        fcn_(args[5]),
        target_(args.nin >= 7 ? vec(args[6]) : Vec()),
        extra_(args.extra_list()) {}

  Vec quotient(const Vec& y, double step) const {
    const Array point = shaped(y, shape_.rows(), shape_.cols());
    Vec v = vec(call_user(fcn_, point, extra_, 1)[0]);
    if (target_.size()) v -= target_;
    if (v.size() != res_x_.size()) {
      host::raise_format("sfdnls: the residual has %d entries at the perturbed point, %d at x.",
                         double(v.size()),
                         double(res_x_.size()));
    }
    return (v - res_x_) / step;
  }

 private:
  Array shape_;
  Vec res_x_;
  Array fcn_;
  Vec target_;
  std::span<const Array> extra_;
};

// Grouped differencing: the values of each group's columns are the quotient at their pattern
// rows; exact zeros leave no stored entry.
Sparse grouped_jacobian(const Differencer& diff,
                        const Vec& x,
                        const Array& pattern,
                        const std::vector<int>& group,
                        const Vec& alpha,
                        int ncol) {
  Sparse j = pattern.to_sparse();
  j.prune([](Index, Index, double v) { return v != 0; });
  std::vector<std::vector<Index>> members(ncol);
  for (Index c = 0; c < Index(group.size()); ++c) members[group[c] - 1].push_back(c);
  for (int k = 0; k < ncol; ++k) {
    Vec y = x;
    for (Index c : members[k]) y(c) += alpha(k);
    const Vec w = diff.quotient(y, alpha(k));
    for (Index c : members[k]) {
      for (Sparse::InnerIterator it(j, c); it; ++it) it.valueRef() = w(it.row());
    }
  }
  j.prune([](Index, Index, double v) { return v != 0; });
  return j;
}

// One column at a time, every entry filled whatever the pattern says.
Dense dense_jacobian(const Differencer& diff, const Vec& x, Index m, const Vec& alpha) {
  Dense j(m, x.size());
  for (Index k = 0; k < x.size(); ++k) {
    Vec y = x;
    y(k) += alpha(k);
    j.col(k) = diff.quotient(y, alpha(k));
  }
  return j;
}

// sfdnls(xPoint, resAtX, pattern, group, alpha, resFcn, targetData, extraArgs...) -> J, ncol.
Array sfdnls_body(frame::Args& args) {
  if (args.nin < 6) host::raise("SFDNLS requires six arguments");
  const Vec x = vec(args[0]);
  const Array& pattern = args[2];
  const Index m = pattern.rows(), n = pattern.cols();
  std::vector<int> group(n);
  int ncol = 0;
  for (Index c = 0; c < n; ++c) {
    group[c] = int(args[3].at(c + 1));
    ncol = std::max(ncol, group[c]);
  }
  const Vec alpha = args[4].is_empty() ? Vec(Vec::Constant(ncol, kDefaultStep)) : vec(args[4]);
  const Differencer diff(args);
  args.set_out(2, Array(double(ncol)));
  if (ncol < n) return Array(grouped_jacobian(diff, x, pattern, group, alpha, ncol));
  return Array(dense_jacobian(diff, x, m, alpha));
}

}  // namespace

const frame::Row sfdnls_row{"sfdnls", -8, 2, 1, &sfdnls_body};

}  // namespace largescale
