// Construction, elementwise arithmetic, comparisons and reductions on Array values. IEEE
// double throughout: NaN compares false, signed zeros survive negation and division, and
// max/min pass over NaN so that a number wins against NaN.

#include "host/maths.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <numeric>

#include "host/dense.hpp"
#include "host/maths_common.hpp"

namespace host {

using detail::arithmetic;
using detail::check_numeric;
using detail::DenseView;
using detail::describe;
using detail::elementwise;

// --- truth rule ----------------------------------------------------------------------------

bool is_true(const Array& a) {
  // Empty and absent values count as false. This has to be decided first, because the "all
  // elements non-zero" tests below would be true for a value without elements.
  if (a.is_absent() || a.numel() == 0) return false;
  // Fewer stored entries than elements means there is an implicit zero, so a 2-by-2 matrix with
  // three stored entries is false without looking at its values.
  if (a.is_sparse()) return a.sparse().nonZeros() == a.numel();
  check_numeric("A condition", a);
  // NaN compares unequal to zero, so a NaN element does not make a condition false; any() below
  // treats NaN the other way.
  if (a.is_double()) return (a.dense().array() != 0).all();
  const std::vector<double> v = a.values();
  return std::all_of(v.begin(), v.end(), [](double x) { return x != 0; });
}

// --- construction ----------------------------------------------------------------------------

namespace {

void check_size(std::string_view op, Index rows, Index cols) {
  if (rows < 0 || cols < 0) {
    raise(std::string(op) + ": sizes must not be negative, not " + std::to_string(rows) + "-by-" +
          std::to_string(cols));
  }
}

Array filled(std::string_view op, Index rows, Index cols, double v) {
  // The sign check comes before the memory check because two negative sizes would multiply to a
  // plausible positive amount: -2 by -3 would ask for 48 bytes.
  check_size(op, rows, cols);
  // The byte count is formed in double, so huge sizes give a large number to reject instead of
  // overflowing Index.
  check_memory(static_cast<double>(rows) * static_cast<double>(cols) * sizeof(double),
               "a " + std::to_string(rows) + "-by-" + std::to_string(cols) + " " + std::string(op));
  return Array(Dense(Dense::Constant(rows, cols, v)));
}

// Number of elements of a:step:b, with the usual tolerance for steps that almost reach b.
Index range_count(double a, double step, double b) {
  // NaN is sorted out here because it compares false in the direction test below and would then
  // end in the "too long" error; a zero step must not reach the division.
  if (std::isnan(a) || std::isnan(step) || std::isnan(b) || step == 0) return 0;
  if ((step > 0 && a > b) || (step < 0 && a < b)) return 0;
  // The tolerance is measured in steps. For 0:0.1:0.3 the quotient is 2.9999999999999996, which
  // floor alone would cut to 2; with the tolerance it is 3, giving four elements.
  const double n = std::floor((b - a) / step + 1e-10);
  // Written as a negated "less than" so that a NaN quotient, as from Inf/Inf, is refused together
  // with the too large ones. It must precede the cast, since converting a double that does not fit
  // an integer is undefined.
  if (!(n < kLargestIndex))
    raise("range: the range from " + format("%g", a) + " to " + format("%g", b) + " is too long");
  return static_cast<Index>(n) + 1;
}

}  // namespace

Array zeros(Index rows, Index cols) { return filled("zeros", rows, cols, 0.0); }
Array ones(Index rows, Index cols) { return filled("ones", rows, cols, 1.0); }

Array eye(Index n) {
  check_size("eye", n, n);
  return Array(Dense(Dense::Identity(n, n)));
}

Array range(double a, double b) { return range(a, 1.0, b); }

Array range(double a, double step, double b) {
  const Index n = range_count(a, step, b);
  Dense r(1, n);
  // Elements are computed from the start value, not by adding the step repeatedly, so rounding
  // errors do not build up along the range. With n = 0 the loop does nothing and the result is
  // 1-by-0.
  for (Index k = 0; k < n; ++k) r(0, k) = a + static_cast<double>(k) * step;
  return Array(std::move(r));
}

namespace {

// The kind a concatenation gives: cell beats text beats sparse beats dense.
Kind concat_kind(std::span<const Array> parts) {
  Kind k = Kind::kDouble;
  for (const Array& p : parts) {
    if (p.is_struct() || p.is_function()) {
      raise("Concatenation cannot take a " + describe(p));
    }
    if (p.is_cell()) return Kind::kCell;
    if (p.is_char()) k = Kind::kChar;
    // Sparse replaces only dense, so a sparse part that follows text does not turn the result back
    // from text; a text part that follows a sparse one overrides it above.
    if (p.is_sparse() && k == Kind::kDouble) k = Kind::kSparse;
  }
  return k;
}

// A part as a cell for a cell concatenation (a non-cell part is one element).
Array as_cell(const Array& p) { return p.is_cell() ? p : Array::cell_row({p}); }

// Parts without elements are dropped whatever their shape, so a 0-by-0 or 1-by-0 part cannot cause
// a size mismatch in a concatenation.
std::vector<Array> nonempty(std::span<const Array> parts) {
  std::vector<Array> kept;
  for (const Array& p : parts) {
    if (!p.is_absent() && p.numel() > 0) kept.push_back(p);
  }
  return kept;
}

// Concatenation along rows (vertical) or columns (horizontal), written once for both.
Array concatenate(std::span<const Array> all_parts, bool vertical) {
  const char* op = vertical ? "vertical concatenation" : "horizontal concatenation";
  std::vector<Array> parts = nonempty(all_parts);
  // The kind is taken from all parts, the empty ones included, so that joining nothing but empty
  // texts or empty cells still gives an empty text or cell below.
  const Kind kind = concat_kind(all_parts);
  if (parts.empty()) {
    if (kind == Kind::kChar) return Array::chars(0, 0, "");
    if (kind == Kind::kCell) return Array::cell(0, 0);
    return Array();
  }
  // Wrapping happens after the empty parts are gone, so an empty matrix next to a cell adds no
  // element. From here on a wrapped matrix takes part in the size checks as one cell element, not
  // with its own rows and columns.
  if (kind == Kind::kCell) {
    for (Array& p : parts) p = as_cell(p);
  }
  if (parts.size() == 1) return parts.front();
  Index rows = 0;
  Index cols = 0;
  for (const Array& p : parts) {
    // `along` is the size the parts must share, and the other size adds up. Stacking a 2-by-3 and
    // a 1-by-3 part compares the 3 columns and lets rows grow from 2 to 3.
    const Index along = vertical ? p.cols() : p.rows();
    const Index first = vertical ? parts.front().cols() : parts.front().rows();
    if (along != first) detail::raise_sizes(op, parts.front(), p);
    rows = vertical ? rows + p.rows() : p.rows();
    cols = vertical ? p.cols() : cols + p.cols();
  }
  // Rows (vertical) or columns (horizontal) already taken by earlier parts. All three branches
  // below place a part after this offset and then advance it by that part's size.
  Index offset = 0;
  if (kind == Kind::kSparse) {
    std::vector<Eigen::Triplet<double, int>> t;
    for (const Array& p : parts) {
      const Sparse s = p.to_sparse();
      for (Index c = 0; c < s.outerSize(); ++c) {
        for (Sparse::InnerIterator it(s, c); it; ++it) {
          const Index r = vertical ? it.row() + offset : it.row();
          const Index cc = vertical ? c : c + offset;
          t.emplace_back(static_cast<int>(r), static_cast<int>(cc), it.value());
        }
      }
      offset += vertical ? p.rows() : p.cols();
    }
    Sparse out(rows, cols);
    // setFromTriplets adds up entries that share a position. None do here, because the offset
    // gives each part its own range of rows or columns.
    out.setFromTriplets(t.begin(), t.end());
    return Array(std::move(out));
  }
  if (kind == Kind::kDouble || kind == Kind::kChar) {
    Dense out(rows, cols);
    for (const Array& p : parts) {
      // Text results come through here as well, and their parts may mix text, dense and sparse
      // values, so each part is read through a DenseView.
      const DenseView d(p);
      if (vertical) {
        out.middleRows(offset, p.rows()) = *d;
      } else {
        out.middleCols(offset, p.cols()) = *d;
      }
      offset += vertical ? p.rows() : p.cols();
    }
    if (kind == Kind::kDouble) return Array(std::move(out));
    // Text is assembled as a matrix of codes first and converted at the end, which lets numbers
    // and characters mix. The string takes over the column order of `out`.
    std::string text(static_cast<std::size_t>(out.size()), ' ');
    for (Index k = 0; k < out.size(); ++k) {
      text[static_cast<std::size_t>(k)] = char_code(out.data()[k], op);
    }
    return Array::chars(rows, cols, std::move(text));
  }
  Array out = Array::cell(rows, cols);
  for (const Array& p : parts) {
    for (Index j = 1; j <= p.cols(); ++j) {
      for (Index i = 1; i <= p.rows(); ++i) {
        const Index r = vertical ? i + offset : i;
        const Index c = vertical ? j : j + offset;
        // set_cell takes a 1-based element number in column order: with 3 rows, row 2 of column 2
        // is 2 + 1*3 = 5.
        out.set_cell(r + (c - 1) * rows, p.cell_at(i, j));
      }
    }
    offset += vertical ? p.rows() : p.cols();
  }
  return out;
}

}  // namespace

Array horzcat(std::span<const Array> parts) { return concatenate(parts, false); }
Array vertcat(std::span<const Array> parts) { return concatenate(parts, true); }
Array horzcat(std::initializer_list<Array> parts) {
  return horzcat(std::span<const Array>(parts.begin(), parts.size()));
}
Array vertcat(std::initializer_list<Array> parts) {
  return vertcat(std::span<const Array>(parts.begin(), parts.size()));
}

// --- elementwise ---------------------------------------------------------------------------

namespace {

// The result takes the sign of x, so rem(-5, 3) is -2 where mod_of gives 1.
double rem_of(double x, double y) { return std::fmod(x, y); }

// mod(x, 0) is x; otherwise the remainder takes the sign of y.
double mod_of(double x, double y) {
  // Tested first because fmod(x, 0) is NaN.
  if (y == 0) return x;
  // For an infinite y the result is x itself when the signs agree or x is zero, otherwise y:
  // mod(-1, Inf) is Inf.
  if (std::isinf(y) && std::isfinite(x)) return (x == 0 || (x < 0) == (y < 0)) ? x : y;
  const double r = std::fmod(x, y);
  // fmod follows the sign of x, so a remainder of the wrong sign is shifted by one y: mod(-5, 3)
  // goes from -2 to 1, and mod(5, -3) from 2 to -1. A zero remainder must stay as it is, or mod(6,
  // -3) would become -3.
  return (r != 0 && ((r < 0) != (y < 0))) ? r + y : r;
}

double truth(bool b) { return b ? 1.0 : 0.0; }

}  // namespace

Array plus(const Array& a, const Array& b) {
  return arithmetic("plus", a, b, [](const auto& x, const auto& y) { return x + y; });
}

Array minus(const Array& a, const Array& b) {
  return arithmetic("minus", a, b, [](const auto& x, const auto& y) { return x - y; });
}

Array uminus(const Array& a) {
  if (a.is_double()) return detail::evaluated(-a.dense());
  // Negate the element instead of subtracting it from zero: 0 - 0 is +0 and would lose the signed
  // zero.
  return elementwise("uminus", a, [](double x) { return -x; });
}

Array times(const Array& a, const Array& b) {
  // Sparse times dense keeps the sparse pattern.
  const bool sparse_dense = (a.is_sparse() && b.is_double() && !b.is_scalar()) ||
                            (b.is_sparse() && a.is_double() && !a.is_scalar());
  if (sparse_dense) {
    // This path bypasses `arithmetic`, so it does its own size check; Eigen itself checks the
    // sizes of cwiseProduct only by assertion.
    if (a.rows() != b.rows() || a.cols() != b.cols()) detail::raise_sizes("times", a, b);
    const Sparse& s = a.is_sparse() ? a.sparse() : b.sparse();
    const Dense& d = a.is_sparse() ? b.dense() : a.dense();
    Sparse r = s.cwiseProduct(d);
    // Stored entries that met a zero in the dense operand are now stored zeros; pruning removes
    // them from the pattern.
    r.prune(0.0, 0.0);
    return Array(std::move(r));
  }
  return arithmetic("times", a, b, [](const auto& x, const auto& y) { return x * y; });
}

Array rdivide(const Array& a, const Array& b) {
  return arithmetic("rdivide", a, b, [](const auto& x, const auto& y) { return x / y; });
}

Array ldivide(const Array& a, const Array& b) {
  // Left division has the divisor on the left: ldivide(2, 6) is 3.
  return arithmetic("ldivide", a, b, [](const auto& x, const auto& y) { return y / x; });
}

Array power(const Array& a, const Array& b) {
  // std::pow stays real, so a negative base with a fractional exponent gives NaN, as in power(-8,
  // 0.5).
  return elementwise("power", a, b, [](double x, double y) { return std::pow(x, y); });
}

// --- reuse of temporary operands -------------------------------------------------------------

namespace {

// Whether `target` can hold the result of an operation with `other` in its own storage.
bool reusable(const Array& target, const Array& other) {
  // The result must have exactly the target's shape. A scalar target with a 3-by-3 operand is
  // refused because the result would not fit, while a 3-by-3 target with a scalar operand is
  // accepted. Everything refused here goes to the general function.
  return target.is_double() && target.owns_storage() && other.is_double() &&
         (other.is_scalar() || (other.rows() == target.rows() && other.cols() == target.cols()));
}

// target = f(target, other) (or f(other, target) when the target is the right operand), in place.
template <typename F>
Array in_place(Array&& target, const Array& other, bool target_left, F f) {
  Dense& t = target.dense_mut();
  const Dense& o = other.dense();
  // Eigen array expressions do not expand a 1-by-1 operand, so a scalar is passed to f as a plain
  // double. When both operands are 1-by-1 the elementwise branches below serve.
  if (other.is_scalar() && !(o.rows() == t.rows() && o.cols() == t.cols())) {
    const double s = o(0, 0);
    if (target_left) {
      t.array() = f(t.array(), s);
    } else {
      // The operand order has to survive for minus and rdivide: in 10 - t the reused storage
      // belongs to the right operand, and f(10, t) still gives 10 - t.
      t.array() = f(s, t.array());
    }
  } else if (target_left) {
    // Writing into the operand being read is sound because element k of the result depends only on
    // element k of the operands.
    t.array() = f(t.array(), o.array());
  } else {
    t.array() = f(o.array(), t.array());
  }
  return std::move(target).as_numeric();
}

// The parameters are generic because in_place calls these with two arrays, an array and a double,
// or a double and an array. With arrays they return unevaluated Eigen expressions, which in_place
// assigns within the same statement.
const auto kPlus = [](const auto& x, const auto& y) { return x + y; };
const auto kMinus = [](const auto& x, const auto& y) { return x - y; };
const auto kTimes = [](const auto& x, const auto& y) { return x * y; };
const auto kDivide = [](const auto& x, const auto& y) { return x / y; };

template <typename F>
Array left_temporary(Array&& a, const Array& b, F f, Array (*general)(const Array&, const Array&)) {
  // `a` is handed over only when its storage can be reused; otherwise it reaches `general`
  // untouched, as an ordinary const operand.
  if (reusable(a, b)) return in_place(std::move(a), b, true, f);
  return general(a, b);
}

template <typename F>
Array right_temporary(const Array& a,
                      Array&& b,
                      F f,
                      Array (*general)(const Array&, const Array&)) {
  if (reusable(b, a)) return in_place(std::move(b), a, false, f);
  return general(a, b);
}

template <typename F>
Array both_temporary(Array&& a, Array&& b, F f, Array (*general)(const Array&, const Array&)) {
  if (reusable(a, b)) return in_place(std::move(a), b, true, f);
  // Reached when the left operand cannot hold the result, for example a scalar temporary combined
  // with a matrix temporary.
  if (reusable(b, a)) return in_place(std::move(b), a, false, f);
  return general(a, b);
}

using General = Array (*)(const Array&, const Array&);

}  // namespace

Array plus(Array&& a, const Array& b) {
  // General{plus} selects the overload taking two const references. That is the version that
  // allocates its result, so the fallback does not come back into the overloads for temporaries.
  return left_temporary(std::move(a), b, kPlus, General{plus});
}
Array plus(const Array& a, Array&& b) {
  return right_temporary(a, std::move(b), kPlus, General{plus});
}
Array plus(Array&& a, Array&& b) {
  return both_temporary(std::move(a), std::move(b), kPlus, General{plus});
}
Array minus(Array&& a, const Array& b) {
  return left_temporary(std::move(a), b, kMinus, General{minus});
}
Array minus(const Array& a, Array&& b) {
  return right_temporary(a, std::move(b), kMinus, General{minus});
}
Array minus(Array&& a, Array&& b) {
  return both_temporary(std::move(a), std::move(b), kMinus, General{minus});
}
Array times(Array&& a, const Array& b) {
  // Reuse requires both operands to be dense, so a product with a sparse operand falls back to the
  // general times and keeps its sparse pattern.
  return left_temporary(std::move(a), b, kTimes, General{times});
}
Array times(const Array& a, Array&& b) {
  return right_temporary(a, std::move(b), kTimes, General{times});
}
Array times(Array&& a, Array&& b) {
  return both_temporary(std::move(a), std::move(b), kTimes, General{times});
}
Array rdivide(Array&& a, const Array& b) {
  return left_temporary(std::move(a), b, kDivide, General{rdivide});
}
Array rdivide(const Array& a, Array&& b) {
  return right_temporary(a, std::move(b), kDivide, General{rdivide});
}
Array rdivide(Array&& a, Array&& b) {
  return both_temporary(std::move(a), std::move(b), kDivide, General{rdivide});
}

Array abs(const Array& a) {
  if (a.is_double()) return detail::evaluated(a.dense().cwiseAbs());
  return elementwise("abs", a, [](double x) { return std::fabs(x); });
}

Array sqrt_real(const Array& a) {
  // Negative input gives 0 instead of NaN. NaN fails the comparison and passes through std::sqrt
  // as NaN.
  return elementwise("sqrt", a, [](double x) { return x < 0 ? 0.0 : std::sqrt(x); });
}

Array sign(const Array& a) { return elementwise("sign", a, sign_of); }
Array floor(const Array& a) {
  return elementwise("floor", a, [](double x) { return std::floor(x); });
}
Array ceil(const Array& a) {
  return elementwise("ceil", a, [](double x) { return std::ceil(x); });
}
Array fix(const Array& a) {
  // Rounds toward zero: fix(-2.7) is -2, where floor gives -3.
  return elementwise("fix", a, [](double x) { return std::trunc(x); });
}
Array round(const Array& a) {
  // Halves go away from zero: 2.5 becomes 3 and -2.5 becomes -3.
  return elementwise("round", a, [](double x) { return std::round(x); });
}
Array rem(const Array& a, const Array& b) { return elementwise("rem", a, b, rem_of); }
Array mod(const Array& a, const Array& b) { return elementwise("mod", a, b, mod_of); }
Array log(const Array& a) {
  return elementwise("log", a, [](double x) { return std::log(x); });
}
Array exp(const Array& a) {
  return elementwise("exp", a, [](double x) { return std::exp(x); });
}

// The result is dense for a sparse argument too, since f is also applied to the zeros and may give
// something else there.
Array map(const Array& a, double (*f)(double)) {
  check_numeric("map", a);
  return Array(Dense(DenseView(a)->unaryExpr(f)));
}

namespace {

template <typename F>
Array test(std::string_view op, const Array& a, const Array& b, F f) {
  // The predicate's answer is stored as 1.0 or 0.0 by the elementwise machinery, and the finished
  // array is then marked logical. All comparisons and logical operations below go through this or
  // the one-operand form.
  return elementwise(op, a, b, [f](double x, double y) { return truth(f(x, y)); }).as_logical();
}

template <typename F>
Array test(std::string_view op, const Array& a, F f) {
  return elementwise(op, a, [f](double x) { return truth(f(x)); }).as_logical();
}

}  // namespace

Array lt(const Array& a, const Array& b) {
  return test("lt", a, b, [](double x, double y) { return x < y; });
}
Array le(const Array& a, const Array& b) {
  return test("le", a, b, [](double x, double y) { return x <= y; });
}
Array gt(const Array& a, const Array& b) {
  return test("gt", a, b, [](double x, double y) { return x > y; });
}
Array ge(const Array& a, const Array& b) {
  return test("ge", a, b, [](double x, double y) { return x >= y; });
}
Array eq(const Array& a, const Array& b) {
  return test("eq", a, b, [](double x, double y) { return x == y; });
}
Array ne(const Array& a, const Array& b) {
  // This is the one comparison that is true for NaN, including NaN against NaN; the other five are
  // false.
  return test("ne", a, b, [](double x, double y) { return x != y; });
}
Array logical_and(const Array& a, const Array& b) {
  // NaN counts as non-zero in the logical operations, so "and" of NaN and 1 is true and "not" of
  // NaN is false.
  return test("and", a, b, [](double x, double y) { return x != 0 && y != 0; });
}
Array logical_or(const Array& a, const Array& b) {
  return test("or", a, b, [](double x, double y) { return x != 0 || y != 0; });
}
Array logical_not(const Array& a) {
  return test("not", a, [](double x) { return x == 0; });
}
Array isinf(const Array& a) {
  return test("isinf", a, [](double x) { return std::isinf(x); });
}
Array isnan(const Array& a) {
  return test("isnan", a, [](double x) { return std::isnan(x); });
}
Array isfinite(const Array& a) {
  return test("isfinite", a, [](double x) { return std::isfinite(x); });
}

// --- queries ---------------------------------------------------------------------------------

Array size(const Array& a) {
  return Array::row({static_cast<double>(a.rows()), static_cast<double>(a.cols())});
}

namespace {

// Equal sparse matrices: the same stored non-zeros at the same places.
bool same_sparse(Sparse x, Sparse y) {
  // Stored zeros are removed so that two matrices with equal values but different stored patterns
  // compare equal. The arguments are taken by value because this changes them.
  x.prune(0.0, 0.0);
  y.prune(0.0, 0.0);
  // Compressed storage has no gaps between columns, which the direct comparison of the index and
  // value arrays below relies on.
  x.makeCompressed();
  y.makeCompressed();
  const Index n = x.nonZeros();
  if (n != y.nonZeros()) return false;
  // There is one column start per column plus a final end marker. Both matrices have the same
  // number of columns because isequal compares the shapes before calling this.
  const Index outer = x.outerSize() + 1;
  return std::equal(x.outerIndexPtr(), x.outerIndexPtr() + outer, y.outerIndexPtr()) &&
         std::equal(x.innerIndexPtr(), x.innerIndexPtr() + n, y.innerIndexPtr()) &&
         std::equal(x.valuePtr(), x.valuePtr() + n, y.valuePtr());
}

}  // namespace

bool isequal(const Array& a, const Array& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  // Numbers, text and absent values are compared by value across kinds, so a sparse and a dense
  // matrix with the same elements are equal.
  const bool a_num = a.is_numeric() || a.is_char() || a.is_absent();
  const bool b_num = b.is_numeric() || b.is_char() || b.is_absent();
  if (a_num && b_num) {
    if (a.is_sparse() && b.is_sparse()) return same_sparse(a.sparse(), b.sparse());
    // Shapes already agree here, so values without elements are equal without viewing them. NaN
    // differs from itself, so an array containing NaN is not equal to its own copy.
    return a.numel() == 0 || *DenseView(a) == *DenseView(b);
  }
  if (a.kind() != b.kind()) return false;
  if (a.is_cell()) {
    const auto x = a.cell_elements();
    const auto y = b.cell_elements();
    return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const Array& p, const Array& q) {
      return isequal(p, q);
    });
  }
  if (a.is_struct()) {
    const auto& names = a.field_names();
    // With equal field counts, finding each name of `a` in `b` shows that the sets of names agree,
    // so the order of the fields does not matter.
    if (names.size() != b.field_names().size()) return false;
    return std::all_of(names.begin(), names.end(), [&](const std::string& n) {
      return b.has_field(n) && isequal(a.field(n), b.field(n));
    });
  }
  return a.callable() == b.callable();
}

Index nnz(const Array& a) {
  if (a.is_sparse()) {
    const Sparse& s = a.sparse();
    Index n = 0;
    // A stored entry may itself be zero, so the values are tested instead of returning the stored
    // count.
    for (Index k = 0; k < s.nonZeros(); ++k) n += s.valuePtr()[k] != 0;
    return n;
  }
  check_numeric("nnz", a);
  return static_cast<Index>((DenseView(a)->array() != 0).count());
}

namespace {

// The dimension a reduction runs along: down the columns, or along a row vector.
int default_dim(const Array& a) { return a.rows() == 1 ? 2 : 1; }

// A reduction with start value `init` and step `op`, along dimension dim (1 or 2).
template <typename Op>
Dense reduce(const Dense& d, int dim, double init, Op op) {
  const bool down = dim == 1;
  // The running results live in `r` itself, so a dimension without elements leaves the start
  // value: prod of a 0-by-3 value is a 1-by-3 row of ones.
  Dense r(down ? 1 : d.rows(), down ? d.cols() : 1);
  r.setConstant(init);
  for (Index j = 0; j < d.cols(); ++j) {
    for (Index i = 0; i < d.rows(); ++i) {
      double& acc = down ? r(0, j) : r(i, 0);
      acc = op(acc, d(i, j));
    }
  }
  return r;
}

void check_dim(std::string_view op, int dim) {
  if (dim != 1 && dim != 2)
    raise(std::string(op) + ": dimension must be 1 or 2, not " + std::to_string(dim));
}

// sum([]) and prod([]) of the 0-by-0 value are the scalar start value.
bool is_blank(const Array& a) { return a.rows() == 0 && a.cols() == 0; }

}  // namespace

Array sum(const Array& a) {
  // Without this test a 0-by-0 value would be summed down its columns and give a 1-by-0 result
  // instead of the scalar 0.
  if (is_blank(a)) return Array(0.0);
  return sum(a, default_dim(a));
}

Array sum(const Array& a, int dim) {
  check_numeric("sum", a);
  check_dim("sum", dim);
  if (a.is_sparse()) {
    const Sparse& s = a.sparse();
    if (dim == 1) {
      // Multiplying by a row of ones adds up each column. The sums go back to sparse form without
      // the zero ones, so a column holding 2 and -2 leaves no stored entry.
      Dense r = Dense::Ones(1, s.rows()) * s;
      return Array(Sparse(r.sparseView(0.0, 0.0)));
    }
    Dense r = s * Dense::Ones(s.cols(), 1);
    return Array(Sparse(r.sparseView(0.0, 0.0)));
  }
  const DenseView d(a);
  if (dim == 1) return Array(Dense(d->colwise().sum()));
  return Array(Dense(d->rowwise().sum()));
}

Array prod(const Array& a) {
  check_numeric("prod", a);
  if (is_blank(a)) return Array(1.0);
  return Array(
      reduce(*DenseView(a), default_dim(a), 1.0, [](double p, double x) { return p * x; }));
}

Array cumsum(const Array& a) {
  check_numeric("cumsum", a);
  Dense d = *DenseView(a);
  if (default_dim(a) == 2) {
    // Works in place and in ascending order: column j - 1 already holds its running total when it
    // is added to column j, so [1 2 3] becomes [1 3 6].
    for (Index j = 1; j < d.cols(); ++j) d.col(j) += d.col(j - 1);
  } else {
    for (Index i = 1; i < d.rows(); ++i) d.row(i) += d.row(i - 1);
  }
  return Array(std::move(d));
}

Array any(const Array& a) {
  check_numeric("any", a);
  if (is_blank(a)) return Array::logical(false);
  return Array(reduce(*DenseView(a),
                      default_dim(a),
                      0.0,
                      [](double acc, double x) {
                        // The accumulator stays at 1 once a non-zero number is found. NaN is
                        // excluded explicitly, since NaN != 0 would otherwise count as a hit.
                        return truth(acc != 0 || (x != 0 && !std::isnan(x)));
                      }))
      .as_logical();
}

Array all(const Array& a) {
  check_numeric("all", a);
  // No element contradicts "all non-zero", so the blank value gives true, while any gives false.
  if (is_blank(a)) return Array::logical(true);
  // Unlike in any, NaN counts as non-zero here, so a column of NaN gives true.
  return Array(reduce(*DenseView(a),
                      default_dim(a),
                      1.0,
                      [](double acc, double x) { return truth(acc != 0 && x != 0); }))
      .as_logical();
}

namespace {

// Extremum along the columns (or along a row vector), passing over NaN; the first index wins
// ties; a column of NaN gives NaN at index 1.
// The running extremum of one group: values arrive in index order, NaN is passed over and
// the first index wins ties.
template <typename Better>
struct Scan {
  Better better;
  // NaN means that no value has been accepted yet. If a group holds nothing but NaN, this and `at`
  // = 0 remain and become NaN at index 1.
  double best = std::numeric_limits<double>::quiet_NaN();
  Index at = 0;
  void take(Index k, double x) {
    // The NaN test on `best` lets the first number in, since `better` is false against NaN.
    // `better` is strict, so a tie keeps the earlier index: NaN, 3, 3 ends with 3 at position 1,
    // reported as index 2.
    if (!std::isnan(x) && (std::isnan(best) || better(x, best))) {
      best = x;
      at = k;
    }
  }
};

// One column of a sparse matrix: its non-zeros and, in its place, the first implicit zero.
template <typename Better>
void scan_sparse_column(const Sparse& s, Index c, Scan<Better>& scan) {
  Index next_row = 0;
  bool zero_seen = false;
  for (Sparse::InnerIterator it(s, c); it; ++it) {
    // A stored row beyond next_row means next_row holds an implicit zero. Offering the first such
    // zero is enough, because later ones tie with it and lose. With 4 rows and -1 and -5 stored in
    // rows 0 and 2, the zero in row 1 is offered before -5, and max gives 0 at index 2.
    if (!zero_seen && it.row() > next_row) {
      scan.take(next_row, 0.0);
      zero_seen = true;
    }
    scan.take(it.row(), it.value());
    next_row = it.row() + 1;
  }
  // Covers columns whose first implicit zero follows the last stored entry; a column with nothing
  // stored offers row 0.
  if (!zero_seen && next_row < s.rows()) scan.take(next_row, 0.0);
}

// Extremum along the columns (or along a row vector), passing over NaN; the first index wins
// ties; a group of NaN gives NaN at index 1. A sparse matrix is scanned without filling it.
template <typename Better>
MinMax extremum(std::string_view op, const Array& a, Better better) {
  check_numeric(op, a);
  if (a.numel() == 0) return {Array(), Array()};
  const bool along_row = a.rows() == 1;
  const Index groups = along_row ? 1 : a.cols();
  const bool sparse_columns = a.is_sparse() && !along_row;
  // A sparse row is filled, as its single group spans all columns. The array is a named local so
  // that it outlives the view `d`; when sparse columns are scanned, both stay unused.
  const Array source = sparse_columns ? Array() : full(a);
  const DenseView d(source);
  Dense value(1, groups);
  Dense index(1, groups);
  for (Index g = 0; g < groups; ++g) {
    Scan<Better> scan{better};
    if (sparse_columns) {
      scan_sparse_column(a.sparse(), g, scan);
    } else {
      const Index length = along_row ? d->cols() : d->rows();
      for (Index k = 0; k < length; ++k) scan.take(k, along_row ? (*d)(0, k) : (*d)(k, g));
    }
    value(0, g) = scan.best;
    index(0, g) = static_cast<double>(scan.at + 1);
  }
  return {Array(std::move(value)), Array(std::move(index))};
}

}  // namespace

MinMax max(const Array& a) {
  return extremum("max", a, [](double x, double best) { return x > best; });
}

MinMax min(const Array& a) {
  return extremum("min", a, [](double x, double best) { return x < best; });
}

Array max(const Array& a, const Array& b) {
  return elementwise("max", a, b, [](double x, double y) {
    // If x is NaN the answer is y, which is NaN only when both are. Ties return x.
    if (std::isnan(x)) return y;
    if (std::isnan(y)) return x;
    return y > x ? y : x;
  });
}

Array min(const Array& a, const Array& b) {
  return elementwise("min", a, b, [](double x, double y) {
    if (std::isnan(x)) return y;
    if (std::isnan(y)) return x;
    return y < x ? y : x;
  });
}

Sorted sort(const Array& a) {
  check_numeric("sort", a);
  Dense d = *DenseView(a);
  Dense perm(d.rows(), d.cols());
  const bool along_row = a.rows() == 1;
  const Index groups = along_row ? 1 : d.cols();
  const Index length = along_row ? d.cols() : d.rows();
  std::vector<Index> order(static_cast<std::size_t>(length));
  // Holds the group's original values. The sorted values are written back into `d`, so reading
  // from `d` during that step would pick up elements already overwritten.
  std::vector<double> column(static_cast<std::size_t>(length));
  for (Index g = 0; g < groups; ++g) {
    for (Index k = 0; k < length; ++k) {
      column[static_cast<std::size_t>(k)] = along_row ? d(0, k) : d(k, g);
    }
    std::iota(order.begin(), order.end(), Index{0});
    // Ascending with NaN last; equal values keep their order.
    std::stable_sort(order.begin(), order.end(), [&](Index p, Index q) {
      const double x = column[static_cast<std::size_t>(p)];
      const double y = column[static_cast<std::size_t>(q)];
      // A plain x < y is not a consistent order when NaN is present, and std::stable_sort requires
      // one. This rule puts numbers before NaN and treats two NaN as equal, so they keep their
      // order.
      if (std::isnan(y)) return !std::isnan(x);
      return x < y;
    });
    for (Index k = 0; k < length; ++k) {
      // `order` lists where each sorted element came from, and the permutation reports it 1-based:
      // [3 1 2] sorts to [1 2 3] with permutation [2 3 1].
      const Index from = order[static_cast<std::size_t>(k)];
      (along_row ? d(0, k) : d(k, g)) = column[static_cast<std::size_t>(from)];
      (along_row ? perm(0, k) : perm(k, g)) = static_cast<double>(from + 1);
    }
  }
  return {Array(std::move(d)), Array(std::move(perm))};
}

Array find(const Array& a) {
  check_numeric("find", a);
  std::vector<double> found;
  if (a.is_sparse()) {
    const Sparse& s = a.sparse();
    for (Index c = 0; c < s.outerSize(); ++c) {
      for (Sparse::InnerIterator it(s, c); it; ++it) {
        // The 1-based element number in column order: with 3 rows, row 1 of column 2 (both from 0)
        // is 1 + 2*3 + 1 = 8. Stored zeros are skipped.
        if (it.value() != 0) found.push_back(static_cast<double>(it.row() + c * s.rows() + 1));
      }
    }
  } else {
    const DenseView d(a);
    for (Index k = 0; k < d->size(); ++k) {
      if (d->data()[k] != 0) found.push_back(static_cast<double>(k + 1));
    }
  }
  Array column = Array::column(found);
  // A row gives a row of positions; a scalar or any other shape gives a column.
  if (a.rows() == 1 && a.cols() != 1) return column.reshaped(1, column.numel());
  return column;
}

namespace {

bool is_vector_shape(const Array& a) { return a.rows() == 1 || a.cols() == 1; }

// Largest sparse matrix whose 2-norm is taken through a dense singular value decomposition.
constexpr Index kLargestDenseNorm = 1000000;

}  // namespace

double norm(const Array& a) {
  check_numeric("norm", a);
  if (a.numel() == 0) return 0.0;
  if (is_vector_shape(a) && a.is_sparse()) return a.sparse().norm();
  // Refused before the matrix is filled in for the decomposition. The limit counts all elements,
  // not the stored ones, so 1000-by-1000 is still accepted.
  if (a.is_sparse() && a.numel() > kLargestDenseNorm) {
    raise("norm: the 2-norm of a " + size_text(a) +
          " sparse matrix is not computed; use norm_inf or norm_fro");
  }
  return norm(*DenseView(a));
}

double norm(const Dense& a) {
  if (a.size() == 0) return 0.0;
  // For a vector the largest singular value equals the Euclidean length, so no decomposition is
  // needed.
  if (a.rows() == 1 || a.cols() == 1) return a.norm();
  const Eigen::JacobiSVD<Dense> svd(a);
  // Eigen sorts singular values in decreasing order, so the first is the 2-norm. The empty case
  // has returned above, where there would be no first value.
  return svd.singularValues()(0);
}

double norm_inf(const Array& a) {
  check_numeric("norm", a);
  if (a.numel() == 0) return 0.0;
  if (a.is_sparse() && !is_vector_shape(a)) {
    // Multiplying the absolute values by a column of ones gives the row sums without filling the
    // matrix.
    const Dense row_sums = a.sparse().cwiseAbs() * Dense::Ones(a.cols(), 1);
    return row_sums.maxCoeff();
  }
  const DenseView d(a);
  // A vector, row or column, takes its largest absolute element: [1 -3] gives 3, not the row sum 4
  // that the matrix rule would give.
  if (is_vector_shape(a)) {
    double m = 0;
    for (Index k = 0; k < d->size(); ++k) {
      const double x = std::fabs(d->data()[k]);
      // std::max(m, x) returns m when x is NaN, so NaN has to be returned explicitly or it would
      // vanish from the result.
      if (std::isnan(x)) return x;
      m = std::max(m, x);
    }
    return m;
  }
  return d->cwiseAbs().rowwise().sum().maxCoeff();
}

double norm_fro(const Array& a) {
  check_numeric("norm", a);
  if (a.is_sparse()) return a.sparse().norm();
  return DenseView(a)->norm();
}

double dot(const Array& a, const Array& b) {
  check_numeric("dot", a);
  check_numeric("dot", b);
  // Only the element counts must agree, so a row may be multiplied with a column; elements pair up
  // in column order.
  if (a.numel() != b.numel()) detail::raise_sizes("dot", a, b);
  return dot(*DenseView(a), *DenseView(b));
}

double dot(const Dense& a, const Dense& b) {
  // One multiplication and one addition are counted per element. This overload does not compare
  // sizes itself, so its callers must pass operands with equal element counts.
  add_flops(2.0 * static_cast<double>(a.size()));
  return Eigen::Map<const Eigen::VectorXd>(a.data(), a.size())
      .dot(Eigen::Map<const Eigen::VectorXd>(b.data(), b.size()));
}

double sign_of(double x) {
  // Both comparisons below are false for NaN, which would turn it into 0 without this test.
  if (std::isnan(x)) return x;
  return x > 0 ? 1.0 : (x < 0 ? -1.0 : 0.0);
}

double nanmax(double a, double b) {
  // Follows the same NaN and tie rules as the two-operand max on arrays, so the two should change
  // together.
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b > a ? b : a;
}

double nanmin(double a, double b) {
  if (std::isnan(a)) return b;
  if (std::isnan(b)) return a;
  return b < a ? b : a;
}

void add_flops(double count) { Session::current().add_flops(count); }

Array operator+(const Array& a, const Array& b) { return plus(a, b); }
Array operator-(const Array& a, const Array& b) { return minus(a, b); }
Array operator-(const Array& a) { return uminus(a); }
// The operator is the matrix product; the elementwise product is the named function times.
// Likewise `/` below is matrix right division, not rdivide.
Array operator*(const Array& a, const Array& b) { return mtimes(a, b); }
Array operator/(const Array& a, const Array& b) { return mrdivide(a, b); }

}  // namespace host
