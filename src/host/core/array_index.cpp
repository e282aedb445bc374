// Indexing of Array values: reading A(i) and A(i, j), assigning to them, and reshaping.
// An index is a numeric vector of 1-based positions, a logical mask (its true positions) or the
// colon (a whole dimension); positions run column-major. Reading past the end is an error;
// assigning past the end grows a value with zeros (blank characters, empty cells), and
// assigning the empty value deletes the selected elements, or whole rows or columns.
// Dense, character and cell values keep their elements in one column-major sequence, so the
// gather, growth and deletion steps are written once over that sequence; sparse values have
// steps of their own that never make them dense.

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "host/array.hpp"
#include "host/array_storage.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace host {

using namespace array_detail;

Index index_from(double v, std::string_view op) {
  if (!(v >= 1) || v != std::floor(v) || !std::isfinite(v)) {
    raise(std::string(op) + ": index must be a positive integer, not " +
          (std::isnan(v) ? std::string("NaN") : format("%g", v)));
  }
  if (v > kLargestIndex) {
    raise(std::string(op) + ": index " + format("%g", v) + " is too large (at most " +
          format("%.0f", kLargestIndex) + ")");
  }
  return static_cast<Index>(v);
}

namespace {

using Positions = std::vector<Index>;  // 0-based linear or row/column positions

// The one index value an element position must be: a positive integer.
Index checked_position(double v, std::string_view op) { return index_from(v, op) - 1; }

// An index Array resolved to 0-based positions within a dimension of length `extent`: the
// colon takes all, a logical mask its true positions, numbers their own positions. When
// reading, a position past the end is an error.
Positions resolve(const Array& idx, Index extent, bool reading, std::string_view op) {
  Positions p;
  if (idx.is_colon()) {
    p.resize(static_cast<std::size_t>(extent));
    for (Index k = 0; k < extent; ++k) p[static_cast<std::size_t>(k)] = k;
    return p;
  }
  if (!idx.is_numeric() && !idx.is_char()) wrong_kind(op, idx, "a numeric index");
  const std::vector<double> v = idx.values();
  if (idx.is_logical()) {
    if (reading && static_cast<Index>(v.size()) > extent) {
      for (std::size_t k = static_cast<std::size_t>(extent); k < v.size(); ++k) {
        if (v[k] != 0) {
          raise(std::string(op) + ": mask position " + std::to_string(k + 1) +
                " is past the end (" + std::to_string(extent) + " elements)");
        }
      }
    }
    for (std::size_t k = 0; k < v.size(); ++k) {
      if (v[k] != 0) p.push_back(static_cast<Index>(k));
    }
    return p;
  }
  p.reserve(v.size());
  for (const double x : v) {
    const Index k = checked_position(x, op);
    if (reading && k >= extent) {
      raise(std::string(op) + ": index " + std::to_string(k + 1) + " is past the end (" +
            std::to_string(extent) + " elements)");
    }
    p.push_back(k);
  }
  return p;
}

Index max_position(const Positions& p) {
  Index m = -1;
  for (const Index k : p) m = std::max(m, k);
  return m;
}

// --- kind-generic element storage -------------------------------------------------------
// Dense, char and cell values keep their elements in one column-major sequence, so the
// gather, scatter, growth and deletion steps are written once over that sequence.

template <typename Seq>
Seq gather(const Seq& src, const Positions& p) {
  Seq out(p.size(), typename Seq::value_type{});
  for (std::size_t k = 0; k < p.size(); ++k) out[k] = src[static_cast<std::size_t>(p[k])];
  return out;
}

template <typename Seq>
Seq regrid(const Seq& src,
           Index rows,
           Index cols,
           Index new_rows,
           Index new_cols,
           typename Seq::value_type fill) {
  Seq out(static_cast<std::size_t>(new_rows * new_cols), fill);
  for (Index j = 0; j < std::min(cols, new_cols); ++j) {
    for (Index i = 0; i < std::min(rows, new_rows); ++i) {
      out[static_cast<std::size_t>(i + j * new_rows)] = src[static_cast<std::size_t>(i + j * rows)];
    }
  }
  return out;
}

// Positions 0..n-1 not in `removed`, in order.
Positions kept_positions(Index n, const Positions& removed) {
  std::vector<bool> drop(static_cast<std::size_t>(n), false);
  for (const Index k : removed) {
    if (k < n) drop[static_cast<std::size_t>(k)] = true;
  }
  Positions kept;
  for (Index k = 0; k < n; ++k) {
    if (!drop[static_cast<std::size_t>(k)]) kept.push_back(k);
  }
  return kept;
}

// Linear positions of the grid rows x cols.
Positions grid_positions(const Positions& rows, const Positions& cols, Index stride) {
  Positions p;
  p.reserve(rows.size() * cols.size());
  for (const Index j : cols) {
    for (const Index i : rows) p.push_back(i + j * stride);
  }
  return p;
}

// Shape of A(i) for `count` selected elements.
std::pair<Index, Index> linear_result_shape(const Array& a, const Array& idx, Index count) {
  if (idx.is_colon()) return {count, 1};
  if (idx.is_logical()) {
    if (a.rows() == 1 && idx.rows() == 1) return {1, count};
    return {count, 1};
  }
  const bool idx_vector = idx.rows() == 1 || idx.cols() == 1;
  const bool a_vector = (a.rows() == 1 || a.cols() == 1) && !a.is_scalar();
  if (idx_vector && a_vector) {
    return a.rows() == 1 ? std::pair<Index, Index>{1, count} : std::pair<Index, Index>{count, 1};
  }
  return {idx.rows(), idx.cols()};
}

Sparse sparse_gather_linear(const Sparse& s, const Positions& p, Index rows, Index cols) {
  std::vector<Eigen::Triplet<double, int>> t;
  const Index m = s.rows();
  for (std::size_t k = 0; k < p.size(); ++k) {
    const double v = s.coeff(p[k] % m, p[k] / m);
    if (v != 0) {
      const Index out = static_cast<Index>(k);
      t.emplace_back(static_cast<int>(out % rows), static_cast<int>(out / rows), v);
    }
  }
  Sparse out(rows, cols);
  out.setFromTriplets(t.begin(), t.end());
  return out;
}

Sparse sparse_gather_grid(const Sparse& s, const Positions& ri, const Positions& cj) {
  // Each source row maps to the result rows that select it (rows may repeat).
  std::vector<std::vector<int>> targets(static_cast<std::size_t>(s.rows()));
  for (std::size_t r = 0; r < ri.size(); ++r) {
    targets[static_cast<std::size_t>(ri[r])].push_back(static_cast<int>(r));
  }
  std::vector<Eigen::Triplet<double, int>> t;
  for (std::size_t c = 0; c < cj.size(); ++c) {
    for (Sparse::InnerIterator it(s, cj[c]); it; ++it) {
      for (const int r : targets[static_cast<std::size_t>(it.row())]) {
        t.emplace_back(r, static_cast<int>(c), it.value());
      }
    }
  }
  Sparse out(static_cast<Index>(ri.size()), static_cast<Index>(cj.size()));
  out.setFromTriplets(t.begin(), t.end());
  return out;
}

Sparse sparse_keep(const Sparse& s, const Positions& kept_rows, const Positions& kept_cols) {
  return sparse_gather_grid(s, kept_rows, kept_cols);
}

// The element `k` (0-based) of an assigned value, or its only element for a scalar value.
std::size_t source_position(const Array& value, std::size_t k) {
  return value.numel() == 1 ? 0 : k;
}

}  // namespace

// --- indexing ----------------------------------------------------------------------------

Array Array::colon() { return ArrayAccess::make(Kind::kChar, 1, 1, std::string(":")); }

bool Array::is_colon() const {
  return kind_ == Kind::kChar && rows_ == 1 && cols_ == 1 &&
         ArrayAccess::get<std::string>(*this) == ":";
}

namespace {

// The elements at linear positions p of an indexable value, shaped rows x cols.
Array pick(const Array& a, const Positions& p, Index rows, Index cols) {
  switch (a.kind()) {
    case Kind::kDouble:
    case Kind::kAbsent: {
      const double* src = a.is_absent() ? nullptr : a.dense().data();
      Dense out(rows, cols);
      for (std::size_t k = 0; k < p.size(); ++k) out.data()[k] = src[p[k]];
      return Array(std::move(out));
    }
    case Kind::kSparse:
      return Array(sparse_gather_linear(a.sparse(), p, rows, cols));
    case Kind::kChar:
      return Array::chars(rows, cols, gather(a.text(), p));
    case Kind::kCell: {
      const auto e = a.cell_elements();
      Array out = Array::cell(rows, cols);
      for (std::size_t k = 0; k < p.size(); ++k)
        out.set_cell(static_cast<Index>(k) + 1, e[static_cast<std::size_t>(p[k])]);
      return out;
    }
    default:
      wrong_kind("Indexing", a, "a matrix, text or cell");
  }
}

void check_indexable(const Array& a, std::string_view op) {
  if (a.is_struct() || a.is_function()) wrong_kind(op, a, "a matrix, text or cell");
}

}  // namespace

Array Array::index(const Array& i) const {
  check_indexable(*this, "Indexing");
  const Array& self = is_absent() ? empty_array() : *this;
  const Positions p = resolve(i, numel(), true, "Indexing");
  const auto [r, c] = linear_result_shape(self, i, static_cast<Index>(p.size()));
  return pick(self, p, r, c);
}

Array Array::index(const Array& i, const Array& j) const {
  check_indexable(*this, "Indexing");
  const Positions ri = resolve(i, rows_, true, "Row indexing");
  const Positions cj = resolve(j, cols_, true, "Column indexing");
  const Index r = static_cast<Index>(ri.size());
  const Index c = static_cast<Index>(cj.size());
  if (kind_ == Kind::kSparse) return Array(sparse_gather_grid(sparse(), ri, cj));
  if (kind_ == Kind::kDouble) {
    const Dense& d = dense();
    Dense out(r, c);
    for (Index jj = 0; jj < c; ++jj) {
      for (Index ii = 0; ii < r; ++ii) {
        out(ii, jj) = d(ri[static_cast<std::size_t>(ii)], cj[static_cast<std::size_t>(jj)]);
      }
    }
    return Array(std::move(out));
  }
  return pick(*this, grid_positions(ri, cj, rows_), r, c);
}

namespace {

// The kind an assignment leaves: an empty numeric target takes the kind of a text or cell
// value; otherwise the target keeps its kind.
Kind assigned_kind(const Array& target, const Array& value) {
  const bool blank = target.is_absent() || (target.is_double() && target.numel() == 0);
  if (blank && (value.is_char() || value.is_cell())) return value.kind();
  if (target.is_absent()) return Kind::kDouble;
  return target.kind();
}

void check_value_kind(Kind target, const Array& value) {
  const bool numeric_like = value.is_numeric() || value.is_char();
  const bool ok = target == Kind::kCell ? value.is_cell() : numeric_like;
  if (!ok) {
    raise("Assignment cannot store a " + describe(value) + " in a " + kind_name(target) + " value");
  }
}

void check_count(const Array& value, std::size_t count) {
  if (value.numel() != 1 && static_cast<std::size_t>(value.numel()) != count) {
    raise("Assignment needs " + std::to_string(count) + " elements or a scalar, not a " +
          describe(value));
  }
}

// Writes the elements of `value` to linear positions p of `target`, which already spans them.
void scatter(Array& target, const Positions& p, const Array& value) {
  if (p.empty()) return;
  switch (target.kind()) {
    case Kind::kDouble: {
      double* d = target.dense_mut().data();
      if (value.is_double()) {
        const double* v = value.dense().data();
        for (std::size_t k = 0; k < p.size(); ++k) d[p[k]] = v[source_position(value, k)];
      } else {
        const std::vector<double> v = value.values();
        for (std::size_t k = 0; k < p.size(); ++k) d[p[k]] = v[source_position(value, k)];
      }
      return;
    }
    case Kind::kSparse: {
      const std::vector<double> v = value.values();
      Sparse& s = target.sparse_mut();
      const Index m = s.rows();
      for (std::size_t k = 0; k < p.size(); ++k) {
        const double x = v[source_position(value, k)];
        const Index r = p[k] % m;
        const Index c = p[k] / m;
        if (x != 0 || s.coeff(r, c) != 0) s.coeffRef(r, c) = x;
      }
      s.prune(0.0, 0.0);
      s.makeCompressed();
      return;
    }
    case Kind::kChar: {
      const std::vector<double> v = value.values();
      std::string s = target.text();
      for (std::size_t k = 0; k < p.size(); ++k) {
        s[static_cast<std::size_t>(p[k])] = char_code(v[source_position(value, k)], "Assignment");
      }
      target = Array::chars(target.rows(), target.cols(), std::move(s));
      return;
    }
    case Kind::kCell: {
      const auto v = value.cell_elements();
      for (std::size_t k = 0; k < p.size(); ++k) {
        target.set_cell(p[k] + 1, v[source_position(value, k)]);
      }
      return;
    }
    default:
      wrong_kind("Assignment", target, "a matrix, text or cell");
  }
}

// A value grown to new_rows x new_cols must fit in the budget (a sparse one in its index range).
void check_growth_memory(const Array& a, Index new_rows, Index new_cols) {
  const std::string what = "growing a " + size_text(a) + " " + a.class_name() + " to " +
                           std::to_string(new_rows) + "-by-" + std::to_string(new_cols);
  const double cells = static_cast<double>(new_rows) * static_cast<double>(new_cols);
  switch (a.kind()) {
    case Kind::kSparse:
      check_sparse_size("Assignment", new_rows, new_cols);
      check_memory(static_cast<double>(new_cols + 1) * sizeof(int), what);
      return;
    case Kind::kChar:
      check_memory(cells, what);
      return;
    case Kind::kCell:
      check_memory(cells * sizeof(Array), what);
      return;
    default:
      check_memory(cells * sizeof(double), what);
  }
}

// The same elements laid out on a new_rows x new_cols grid (growth fills with zeros, blank
// characters of code 0, or empty cells).
Array regrid_value(const Array& a, Index new_rows, Index new_cols) {
  if (new_rows == a.rows() && new_cols == a.cols()) return a;
  check_growth_memory(a, new_rows, new_cols);
  switch (a.kind()) {
    case Kind::kDouble:
    case Kind::kAbsent: {
      Dense d = Dense::Zero(new_rows, new_cols);
      const Dense& old = a.is_absent() ? empty_dense() : a.dense();
      d.topLeftCorner(std::min(old.rows(), new_rows), std::min(old.cols(), new_cols)) =
          old.topLeftCorner(std::min(old.rows(), new_rows), std::min(old.cols(), new_cols));
      return Array(std::move(d));
    }
    case Kind::kSparse: {
      Sparse s = a.sparse();
      s.conservativeResize(new_rows, new_cols);
      return Array(std::move(s));
    }
    case Kind::kChar:
      return Array::chars(
          new_rows, new_cols, regrid(a.text(), a.rows(), a.cols(), new_rows, new_cols, '\0'));
    case Kind::kCell: {
      const auto e = a.cell_elements();
      const Cells old(e.begin(), e.end());
      const Cells grown = regrid(old, a.rows(), a.cols(), new_rows, new_cols, Array());
      Array out = Array::cell(new_rows, new_cols);
      for (std::size_t k = 0; k < grown.size(); ++k)
        out.set_cell(static_cast<Index>(k) + 1, grown[k]);
      return out;
    }
    default:
      wrong_kind("Assignment", a, "a matrix, text or cell");
  }
}

// An empty value of the given kind, the start of a growing assignment.
Array blank_of(Kind kind) {
  if (kind == Kind::kChar) return Array::chars(0, 0, "");
  if (kind == Kind::kCell) return Array::cell(0, 0);
  return Array();
}

// The sub-grid of the given rows and columns.
Array keep_grid(const Array& a, const Positions& rows, const Positions& cols) {
  if (a.is_sparse()) return Array(sparse_keep(a.sparse(), rows, cols));
  return pick(a,
              grid_positions(rows, cols, a.rows()),
              static_cast<Index>(rows.size()),
              static_cast<Index>(cols.size()));
}

bool is_deletion(const Array& value) {
  return value.is_double() && value.rows() == 0 && value.cols() == 0;
}

}  // namespace

void Array::assign(const Array& i, const Array& value) {
  check_indexable(*this, "Assignment");
  if (is_deletion(value)) {
    const Positions removed = resolve(i, numel(), true, "Deletion");
    const Positions kept = kept_positions(numel(), removed);
    const Index n = static_cast<Index>(kept.size());
    if (kept.size() == static_cast<std::size_t>(numel())) return;
    // A column stays a column, a row a row; a matrix leaves a row (nothing left: 0-by-0).
    const bool column = cols_ == 1 && rows_ != 1;
    const bool matrix = rows_ != 1 && cols_ != 1;
    if (column) {
      *this = pick(*this, kept, n, 1);
    } else {
      *this = pick(*this, kept, matrix && n == 0 ? 0 : 1, n);
    }
    return;
  }
  const Kind kind = assigned_kind(*this, value);
  check_value_kind(kind, value);
  const Positions p = resolve(i, numel(), false, "Assignment");
  check_count(value, p.size());
  if (kind != kind_ && numel() == 0) *this = blank_of(kind);
  const Index needed = max_position(p) + 1;
  if (needed > numel()) {
    if (numel() == 0) {
      *this = regrid_value(*this, 1, needed);
    } else if (rows_ == 1) {
      *this = regrid_value(*this, 1, needed);
    } else if (cols_ == 1) {
      *this = regrid_value(*this, needed, 1);
    } else {
      raise("Assignment by linear index " + std::to_string(needed) + " cannot grow a " +
            describe(*this) + " matrix");
    }
  }
  scatter(*this, p, value);
  logical_ = false;
}

void Array::assign(const Array& i, const Array& j, const Array& value) {
  check_indexable(*this, "Assignment");
  if (is_deletion(value)) {
    const Positions ri = resolve(i, rows_, true, "Deletion");
    const Positions cj = resolve(j, cols_, true, "Deletion");
    const Positions kept_r = kept_positions(rows_, ri);
    const Positions kept_c = kept_positions(cols_, cj);
    const Positions all_r = kept_positions(rows_, {});
    const Positions all_c = kept_positions(cols_, {});
    // A(:, j) = [] removes columns; A(i, :) = [] removes rows.
    if (kept_r.empty()) {
      *this = keep_grid(*this, all_r, kept_c);
    } else if (kept_c.empty()) {
      *this = keep_grid(*this, kept_r, all_c);
    } else if (ri.empty() || cj.empty()) {
      return;
    } else {
      raise("Deletion from a " + describe(*this) + " needs a colon for the rows or the columns");
    }
    return;
  }
  const Kind kind = assigned_kind(*this, value);
  check_value_kind(kind, value);
  const Positions ri = resolve(i, rows_, false, "Assignment");
  const Positions cj = resolve(j, cols_, false, "Assignment");
  check_count(value, ri.size() * cj.size());
  if (kind != kind_ && numel() == 0) *this = blank_of(kind);
  const Index new_rows = std::max(rows_, max_position(ri) + 1);
  const Index new_cols = std::max(cols_, max_position(cj) + 1);
  *this = regrid_value(*this, new_rows, new_cols);
  scatter(*this, grid_positions(ri, cj, rows_), value);
  logical_ = false;
}

void Array::set(Index i, double value) {
  if (kind_ == Kind::kDouble && i >= 1 && i <= numel()) {
    dense_mut().data()[i - 1] = value;
    logical_ = false;
    return;
  }
  assign(Array(static_cast<double>(i)), Array(value));
}

void Array::set(Index i, Index j, double value) {
  if (kind_ == Kind::kDouble && i >= 1 && i <= rows_ && j >= 1 && j <= cols_) {
    dense_mut()(i - 1, j - 1) = value;
    logical_ = false;
    return;
  }
  assign(Array(static_cast<double>(i)), Array(static_cast<double>(j)), Array(value));
}

Array Array::reshaped(Index rows, Index cols) const {
  if (rows < 0 || cols < 0 || rows * cols != numel()) {
    raise("reshape: a " + describe(*this) + " cannot be reshaped to " + std::to_string(rows) +
          "-by-" + std::to_string(cols));
  }
  // The same shape: the value itself, its storage shared.
  if ((kind_ == Kind::kDouble || kind_ == Kind::kSparse) && !logical_ && rows == rows_ &&
      cols == cols_) {
    return *this;
  }
  switch (kind_) {
    case Kind::kAbsent:
      return Array::zeros(rows, cols);
    case Kind::kDouble:
      return Array(Dense(Eigen::Map<const Dense>(dense().data(), rows, cols)));
    case Kind::kSparse: {
      std::vector<Eigen::Triplet<double, int>> t;
      const Sparse& s = sparse();
      for (Index c = 0; c < s.outerSize(); ++c) {
        for (Sparse::InnerIterator it(s, c); it; ++it) {
          const Index k = it.row() + c * rows_;
          t.emplace_back(static_cast<int>(k % rows), static_cast<int>(k / rows), it.value());
        }
      }
      Sparse out(rows, cols);
      out.setFromTriplets(t.begin(), t.end());
      return Array(std::move(out));
    }
    case Kind::kChar:
      return chars(rows, cols, text());
    case Kind::kCell: {
      Array out = *this;
      ArrayAccess::set_size(out, rows, cols);
      return out;
    }
    default:
      wrong_kind("reshape", *this, "a matrix, text or cell");
  }
}

Array Array::as_column() const { return reshaped(numel(), 1); }

}  // namespace host
