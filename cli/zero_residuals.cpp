// Zero residuals up to the number of variables (see zero_residuals.hpp).
#include "zero_residuals.hpp"

#include <string>
#include <utility>
#include <vector>

#include "host/call.hpp"
#include "host/session.hpp"

namespace cli {
namespace {

using host::Array;
using host::Dense;
using host::Index;
using host::Sparse;

// Wraps a residual function so that a residual shorter than n_ comes back as n_ values ending in
// zeros, with matching zero rows under a returned Jacobian. Each padded call records the original
// shape and the zero count in seen_, which the without_appended functions need to undo the
// padding.
class ZeroPadded : public host::Callable {
 public:
  ZeroPadded(std::shared_ptr<const host::Callable> inner,
             Index n,
             std::shared_ptr<AppendedZeros> seen)
      : inner_(std::move(inner)), n_(n), seen_(std::move(seen)) {}

  std::vector<Array> call(std::span<const Array> args, int nout) const override {
    std::vector<Array> outs = inner_->call(args, nout);
    const Array& f = outs[0];
    // A result that is long enough or not numeric passes through, and seen_ keeps what it held
    // before.
    if (!f.is_numeric() || f.numel() >= n_) return outs;
    const Index count = n_ - f.numel();
    // A negative pattern_rows means there is no pattern to compare. The comparison is made only
    // when zeros are needed.
    if (seen_->pattern_rows >= 0 && seen_->pattern_rows != f.numel()) {
      host::raise("JacobPattern must be " + std::to_string(f.numel()) + "-by-" +
                  std::to_string(n_) +
                  " (a row for each residual, a column for each variable), not " +
                  std::to_string(seen_->pattern_rows) + "-by-" + std::to_string(n_));
    }
    seen_->rows = f.rows();
    seen_->cols = f.cols();
    seen_->count = count;
    Dense padded = Dense::Zero(n_, 1);
    // Flattening goes column by column: with n_ = 5, a 1-by-2 residual becomes 5-by-1 with three
    // zeros, so its shape survives only in seen_.
    padded.topRows(f.numel()) = f.to_dense().reshaped();
    outs[0] = Array(std::move(padded));
    // The Jacobian gets the same count as the residual, which keeps row i the derivative of
    // residual i.
    if (nout >= 2 && outs.size() >= 2 && outs[1].is_numeric() && !outs[1].is_empty()) {
      outs[1] = with_zero_rows(outs[1], count);
    }
    return outs;
  }
  std::string text() const override { return inner_->text(); }
  std::string name() const override { return inner_->name(); }
  // A worker of the differences notes what it sees in a record of its own: the run's record is
  // written by the solving thread, whose evaluations see the same shapes.
  std::shared_ptr<const host::Callable> for_worker() const override {
    const Array inner = host::worker_copy(Array::function(inner_));
    if (inner.is_absent()) return nullptr;
    // Copying the record carries pattern_rows over, so the worker makes the same pattern check.
    return std::make_shared<const ZeroPadded>(
        inner.callable(), n_, std::make_shared<AppendedZeros>(*seen_));
  }

 private:
  std::shared_ptr<const host::Callable> inner_;
  Index n_;
  std::shared_ptr<AppendedZeros> seen_;
};

}  // namespace

Array with_zero_residuals(const Array& fun, Index n, std::shared_ptr<AppendedZeros> seen) {
  if (!fun.is_function()) return fun;
  return Array::function(std::make_shared<ZeroPadded>(fun.callable(), n, std::move(seen)));
}

Array with_zero_rows(const Array& matrix, Index count) {
  if (count <= 0) return matrix;
  if (matrix.is_sparse()) {
    Sparse taller = matrix.sparse();
    // A conservative resize keeps the stored entries, and the new rows hold none, which reads as
    // zero.
    taller.conservativeResize(taller.rows() + count, taller.cols());
    return Array(std::move(taller));
  }
  const Dense values = matrix.to_dense();
  Dense taller = Dense::Zero(values.rows() + count, values.cols());
  taller.topRows(values.rows()) = values;
  return Array(std::move(taller));
}

Array without_appended_residuals(const Array& residual, const AppendedZeros& seen) {
  // The size test keeps head() within a residual shorter than the recorded shape, such as an empty
  // one.
  if (seen.count == 0 || residual.numel() < seen.rows * seen.cols) return residual;
  const Dense values = residual.to_dense().reshaped().head(seen.rows * seen.cols);
  // Reshaping column by column reverses the flattening in call.
  return Array(Dense(values.reshaped(seen.rows, seen.cols)));
}

Array without_appended_rows(const Array& jacobian, const AppendedZeros& seen) {
  // One Jacobian row belongs to each residual element, so a 2-by-3 residual keeps the first 6
  // rows.
  const Index m = seen.rows * seen.cols;
  if (seen.count == 0 || jacobian.rows() < m) return jacobian;
  if (jacobian.is_sparse()) return Array(Sparse(jacobian.sparse().topRows(m)));
  return Array(Dense(jacobian.to_dense().topRows(m)));
}

}  // namespace cli
