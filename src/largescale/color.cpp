// color: greedy grouping of the columns of a sparsity pattern for finite differences. Taking
// the columns in a given order, each pass opens a group and fills it with every ungrouped
// column whose rows are not yet covered by the group, so columns of one group share no row
// and one function evaluation yields all of them.
#include "largescale/color.hpp"

#include <algorithm>
#include <span>
#include <string>

#include "largescale/common.hpp"

namespace largescale {
namespace {

// The rows of the non-zeros of every column, all in one array: column j's rows are
// rows[start[j]] .. rows[start[j + 1] - 1]. A sparse pattern is read in place.
struct ColumnRows {
  std::vector<Index> start;
  std::vector<int> rows;
  std::span<const int> of(Index j) const {
    return {rows.data() + start[j], rows.data() + start[j + 1]};
  }
};

ColumnRows column_rows(const Sparse& s) {
  ColumnRows c;
  c.start.reserve(s.cols() + 1);
  c.rows.reserve(s.nonZeros());
  c.start.push_back(0);
  for (Index j = 0; j < s.outerSize(); ++j) {
    for (Sparse::InnerIterator it(s, j); it; ++it) {
      if (it.value() != 0) c.rows.push_back(int(it.row()));
    }
    c.start.push_back(Index(c.rows.size()));
  }
  return c;
}

ColumnRows column_rows(const Array& pattern) {
  if (pattern.is_sparse()) return column_rows(pattern.sparse());
  return column_rows(pattern.to_sparse());
}

// color(J, p) -> group.
Array color_body(frame::Args& args) {
  const Array& pattern = args[0];
  const Index n = pattern.cols();
  std::vector<Index> order(n);
  const bool ordered = args.given(1) && !args[1].is_empty();
  if (ordered) check_length("color", "the column order", args[1].numel(), n);
  for (Index k = 0; k < n; ++k) {
    const double column_number = ordered ? args[1].at(k + 1) : double(k + 1);
    if (!(column_number >= 1 && column_number <= double(n))) {
      host::raise("color: the column order must hold column numbers from 1 to " +
                  std::to_string(n));
    }
    order[k] = Index(column_number) - 1;
  }
  const std::vector<int> group = color({.pattern = pattern, .order = order});
  Vec g(n);
  for (Index c = 0; c < n; ++c) g(c) = group[c];
  return column(g);
}

}  // namespace

std::vector<int> color(const ColorInput& in) {
  const Index m = in.pattern.rows(), n = in.pattern.cols();
  check_length("color", "the column order", Index(in.order.size()), n);
  const auto rows = column_rows(in.pattern);
  // covered[i] == g: row i is taken by group g; a fresh group needs no reset.
  std::vector<int> covered(m, 0);
  std::vector<int> group(n, 0);
  Index grouped = 0;
  for (int ncol = 1; grouped < n; ++ncol) {
    for (const Index col : in.order) {
      if (group[col] != 0) continue;
      const std::span<const int> r = rows.of(col);
      if (std::any_of(r.begin(), r.end(), [&](int i) { return covered[i] == ncol; })) continue;
      for (int i : r) covered[i] = ncol;
      group[col] = ncol;
      ++grouped;
    }
  }
  return group;
}

const frame::Row color_row{"color", 2, 1, 1, &color_body};

}  // namespace largescale
