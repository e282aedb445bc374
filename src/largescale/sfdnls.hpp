// sfdnls: see sfdnls.cpp.
#pragma once

#include <span>
#include <vector>

#include "frame/function.hpp"
#include "frame/residual.hpp"
#include "frame/residual_workers.hpp"
#include "largescale/common.hpp"

namespace largescale {

extern const frame::Row sfdnls_row;

// The columns of each group, numbered 1..count(): made once from the group of every column.
class ColumnGroups {
 public:
  // Raises unless every group is a whole number of at least 1.
  explicit ColumnGroups(std::span<const double> group);
  int count() const { return int(start_.size()) - 1; }
  std::span<const int> columns(int k) const {  // group k + 1, 0-based k
    return {cols_.data() + start_[k], cols_.data() + start_[k + 1]};
  }
  Index variables() const { return Index(cols_.size()); }

 private:
  std::vector<Index> start_;
  std::vector<int> cols_;  // a column index fits the int indices of the sparse storage
};

struct SfdnlsInput {
  Eigen::Ref<const Vec> x;    // the point, as a column
  Index rows, cols;           // the shape in which the residual function is handed a point
  Eigen::Ref<const Vec> res;  // the residual at x, less the target data
  const Array& pattern;       // m-by-n sparsity pattern
  const ColumnGroups& groups;
  Eigen::Ref<const Vec> alpha;   // the step of each group; empty: sqrt(eps) for every group
  frame::ResidualFunction& fun;  // evaluates F less the target data, counted
  // Threads evaluating the groups' points at once, with the run's workers (null: one thread).
  // Each group's columns come out as one thread makes them.
  int threads = 1;
  frame::ResidualWorkers* workers = nullptr;
};

// Storage for the perturbed point and the difference quotients of one thread.
struct SfdnlsSlot {
  Array point;
  Vec quotient;
};

// The storage of the differences, kept by the caller: the first thread's, and each further
// worker's.
struct SfdnlsWork : SfdnlsSlot {
  std::vector<SfdnlsSlot> workers;  // the second thread's first
};

// The forward-difference Jacobian, written into `jac` (its storage reused when it is not
// shared): sparse with the pattern's structure when there are fewer groups than columns,
// otherwise dense. Returns the number of residual evaluations made (the number of groups).
int sfdnls(const SfdnlsInput& in, Array& jac, SfdnlsWork& work);

}  // namespace largescale
