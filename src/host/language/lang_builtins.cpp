// Built-in functions of the host language. Each is a row {name, inputs, outputs, function};
// the table is constant. This host has no complex numbers: sqrt, log, log10, log2, asin and
// acos of arguments outside their real domain give NaN.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <limits>
#include <string>
#include <thread>
#include <unordered_map>

#include "host/lang_nodes.hpp"
#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace host::lang {
namespace {

using Args = std::span<const Array>;
using Outs = std::vector<Array>;
using BuiltinFn = Outs (*)(Args args, int nout);

// As a limit in the table it switches the check off: an int count cannot exceed the largest int.
constexpr int kAny = std::numeric_limits<int>::max();

// Wraps one plain function as a Callable. The argument limits are enforced here, so the bodies
// below index a[0] up to their minimum count without testing the size themselves; changing a row's
// minimum therefore means checking its function too.
class Builtin final : public Callable {
 public:
  Builtin(const char* name, int min_in, int max_in, int max_out, BuiltinFn fn)
      : name_(name), min_in_(min_in), max_in_(max_in), max_out_(max_out), fn_(fn) {}

  std::vector<Array> call(std::span<const Array> args, int nout) const override {
    const int nin = static_cast<int>(args.size());
    if (nin < min_in_) raise("Not enough input arguments for '" + name_ + "'");
    if (nin > max_in_) raise("Too many input arguments for '" + name_ + "'");
    // A row with 0 outputs, such as disp, still passes with nout = 1. Its empty result is then
    // filled with the absent value below, and check_outputs sees that instead of an empty list.
    if (nout > std::max(max_out_, 1)) raise("Too many output arguments for '" + name_ + "'");
    std::vector<Array> outs = fn_(args, nout);
    // Keeps at least one element in the result, since callers such as the derivative rules read
    // element 0 directly.
    if (outs.empty()) outs.push_back(Array::absent());
    check_outputs(name_, outs, nout);
    return outs;
  }
  std::string text() const override { return name_; }
  std::string name() const override { return name_; }
  // Built-ins keep nothing between calls; feval calls whatever a name finds.
  bool shareable() const override { return name_ != "feval"; }
  // A view into name_, so it is valid only while this object lives; find_builtin uses it as a map
  // key, which works because the table is static.
  std::string_view key() const { return name_; }

 private:
  std::string name_;
  int min_in_;
  int max_in_;
  int max_out_;
  BuiltinFn fn_;
};

// --- argument helpers ----------------------------------------------------------------------

double number_arg(const Array& a, const char* fn) {
  if (!a.is_numeric() || !a.is_scalar()) raise(std::string("'") + fn + "' expects a number here");
  return a.scalar();
}

Index size_arg(double v, const char* fn) {
  // NaN compares false with both bounds below and would otherwise reach the cast to Index, where
  // its result is undefined.
  if (std::isnan(v)) raise(std::string("'") + fn + "' expects sizes that are not NaN");
  if (v > kLargestIndex) {
    raise(std::string("'") + fn + "' expects sizes of at most " + format("%.0f", kLargestIndex) +
          ", not " + format("%g", v));
  }
  // Negative sizes count as 0 and fractions are cut off: -3 gives 0 and 2.7 gives 2.
  return v <= 0 ? 0 : static_cast<Index>(v);
}

// A whole-number argument (an offset, a dimension): an integer of at most kLargestIndex in size.
Index whole_arg(const Array& a, const char* fn) {
  const double v = number_arg(a, fn);
  // NaN fails the first test because it differs from itself. Infinity equals its own floor, so
  // only the bound stops it. Both are refused before the cast.
  if (v != std::floor(v) || !(std::fabs(v) <= kLargestIndex)) {
    raise(std::string("'") + fn + "' expects a whole number here, not " + format("%g", v));
  }
  return static_cast<Index>(v);
}

// Sizes of zeros-like calls: (), (n), ([r c]), (r, c).
std::pair<Index, Index> sizes(Args args, const char* fn) {
  // With no arguments the result is 1-by-1, which is how a bare pi or Inf becomes a scalar.
  Index r = 1;
  Index c = 1;
  // The two-element case must come before the single-number case, as number_arg would refuse a
  // vector. zeros([2 3]) is 2-by-3, while zeros(4) is 4-by-4.
  if (args.size() == 1 && args[0].numel() == 2) {
    r = size_arg(args[0].at(1), fn);
    c = size_arg(args[0].at(2), fn);
  } else if (args.size() == 1) {
    r = c = size_arg(number_arg(args[0], fn), fn);
  } else if (args.size() == 2) {
    r = size_arg(number_arg(args[0], fn), fn);
    c = size_arg(number_arg(args[1], fn), fn);
  }
  return {r, c};
}

// The sizes of a dense zeros-like result, whose element count is bounded.
std::pair<Index, Index> dims(Args args, const char* fn) {
  const auto [r, c] = sizes(args, fn);
  // The product is formed in double, so two large sizes cannot overflow Index before the count is
  // checked.
  check_element_count(static_cast<double>(r) * static_cast<double>(c), std::string("'") + fn + "'");
  return {r, c};
}

Array filled(Args args, const char* fn, double value) {
  const auto [r, c] = dims(args, fn);
  if (value == 0) return zeros(r, c);
  // The scalar is expanded over the zeros. Adding 0 leaves Inf and NaN as they are, so one path
  // serves all the constants.
  return plus(zeros(r, c), Array(value));
}

std::string text_arg(const Array& a, const char* fn) {
  if (!a.is_char()) raise(std::string("'") + fn + "' expects a text here");
  return a.text();
}

// Takes an Array, so the doubles and strings that callers pass are converted on the way in.
Outs one(Array a) { return {std::move(a)}; }

// Elementwise application of a function of two numbers, expanding a scalar operand.
Array map2(const Array& a, const Array& b, double (*f)(double, double), const char* fn) {
  // Both operands are made dense first, so the result is dense even for sparse input.
  const Dense x = a.to_dense();
  const Dense y = b.to_dense();
  // The argument order of f is kept in both scalar branches, which matters for atan2. Two scalars
  // take this first branch.
  if (x.size() == 1) return Array(Dense(y.unaryExpr([&](double v) { return f(x(0), v); })));
  if (y.size() == 1) return Array(Dense(x.unaryExpr([&](double v) { return f(v, y(0)); })));
  // Only scalars are expanded: a 1-by-3 with a 3-by-1 raises here instead of spreading to 3-by-3.
  if (x.rows() != y.rows() || x.cols() != y.cols()) {
    raise(std::string("'") + fn + "' needs arguments of the same size or a scalar");
  }
  return Array(Dense(x.binaryExpr(y, f)));
}

// --- the functions -------------------------------------------------------------------------

// Γ(v): NaN at its poles (0, -1, -2, ...) and for NaN, ±Inf beyond the range of a double, as
// the language's other elementwise functions give IEEE values instead of raising.
double special_gamma(double v) {
  // The poles are the whole numbers up to 0. -3 equals its floor and gives NaN; -2.5 has floor -3
  // and goes on to tgamma.
  if (std::isnan(v) || (v <= 0 && v == std::floor(v)))
    return std::numeric_limits<double>::quiet_NaN();
  if (v == std::numeric_limits<double>::infinity()) return v;
  if (v == -std::numeric_limits<double>::infinity())
    return std::numeric_limits<double>::quiet_NaN();
  // The result overflows to Inf early: Γ(171) is still finite, Γ(172) is not.
  return std::tgamma(v);
}

// Defines a built-in that applies expr to each element of its first argument. The expression must
// call its variable v, and the leading + turns the captureless lambda into a plain function
// pointer.
#define RESMIN_MAP(fname, expr)                 \
  Outs fname(Args a, int) {                     \
    return one(map(                             \
        a[0], +[](double v) { return expr; })); \
  }

RESMIN_MAP(b_sin, std::sin(v))
RESMIN_MAP(b_cos, std::cos(v))
RESMIN_MAP(b_tan, std::tan(v))
RESMIN_MAP(b_asin, std::asin(v))
RESMIN_MAP(b_acos, std::acos(v))
RESMIN_MAP(b_atan, std::atan(v))
RESMIN_MAP(b_sinh, std::sinh(v))
RESMIN_MAP(b_cosh, std::cosh(v))
RESMIN_MAP(b_tanh, std::tanh(v))
RESMIN_MAP(b_asinh, std::asinh(v))
RESMIN_MAP(b_acosh, std::acosh(v))
RESMIN_MAP(b_atanh, std::atanh(v))
RESMIN_MAP(b_log, std::log(v))
RESMIN_MAP(b_log10, std::log10(v))
RESMIN_MAP(b_log2, std::log2(v))
RESMIN_MAP(b_sqrt, std::sqrt(v))
// The special functions fitted models use: the C++ library's, and Boost.Math's gamma (whose
// poles give NaN rather than raising).
RESMIN_MAP(b_erf, std::erf(v))
RESMIN_MAP(b_erfc, std::erfc(v))
RESMIN_MAP(b_expm1, std::expm1(v))
RESMIN_MAP(b_log1p, std::log1p(v))
RESMIN_MAP(b_gamma, special_gamma(v))
RESMIN_MAP(b_gammaln, std::lgamma(v))
#undef RESMIN_MAP

Outs b_exp(Args a, int) { return one(exp(a[0])); }
// The wrappers from here on call functions that take an Array, so overload resolution picks the
// host's own versions and not the double ones of the C++ library.
Outs b_abs(Args a, int) { return one(abs(a[0])); }
Outs b_sign(Args a, int) { return one(sign(a[0])); }
Outs b_floor(Args a, int) { return one(floor(a[0])); }
Outs b_ceil(Args a, int) { return one(ceil(a[0])); }
Outs b_round(Args a, int) { return one(round(a[0])); }
Outs b_fix(Args a, int) { return one(fix(a[0])); }
Outs b_rem(Args a, int) { return one(rem(a[0], a[1])); }
Outs b_mod(Args a, int) { return one(mod(a[0], a[1])); }
// std::hypot avoids overflow in the squares: hypot(3e200, 4e200) is 5e200, although either square
// is beyond a double.
Outs b_hypot(Args a, int) {
  return one(map2(
      a[0], a[1], +[](double x, double y) { return std::hypot(x, y); }, "hypot"));
}
// The first argument is y and the second x, so atan2(1, -1) is 3π/4.
Outs b_atan2(Args a, int) {
  return one(map2(
      a[0], a[1], +[](double y, double x) { return std::atan2(y, x); }, "atan2"));
}
Outs b_isnan(Args a, int) { return one(isnan(a[0])); }
Outs b_isinf(Args a, int) { return one(isinf(a[0])); }
Outs b_isfinite(Args a, int) { return one(isfinite(a[0])); }

// max(a), [m, i] = max(a), max(a, b), max(a, [], dim).
template <MinMax (*Reduce)(const Array&), Array (*Pair)(const Array&, const Array&)>
Outs extremum(Args a, int) {
  // The two-operand form compares element by element and has no index output.
  if (a.size() == 2) return one(Pair(a[0], a[1]));
  if (a.size() == 3) {
    if (!a[1].is_empty()) raise("The second argument of max and min with a dimension must be []");
    // Dimension 2 is reduced by turning rows into columns and turning the results back. For [1 5;
    // 7 2] the transpose [1 7; 5 2] has column maxima [5 7] at [2 1], returned as the columns [5;
    // 7] and [2; 1].
    if (number_arg(a[2], "max") == 2) {
      const MinMax r = Reduce(transpose(a[0]));
      return {transpose(r.value), transpose(r.index)};
    }
  }
  // The index is returned whether or not it was asked for; nout is not read here.
  MinMax r = Reduce(a[0]);
  return {std::move(r.value), std::move(r.index)};
}

Outs b_sum(Args a, int) {
  if (a.size() == 1) return one(sum(a[0]));
  // Any dimension but 1 or 2 is refused by sum itself; the clamp keeps a huge one refused.
  const Index dim = std::clamp<Index>(whole_arg(a[1], "sum"), 0, 3);
  // The clamp must come before this narrowing: 4294967297 becomes 3, whereas a plain cast to a
  // 32-bit int would turn it into dimension 1.
  return one(sum(a[0], static_cast<int>(dim)));
}
Outs b_prod(Args a, int) { return one(prod(a[0])); }
Outs b_cumsum(Args a, int) { return one(cumsum(a[0])); }
Outs b_mean(Args a, int) {
  const Array& v = a[0];
  // The divisor has to match the direction in which sum collapses: a row is averaged along its
  // columns, everything else down its rows. [1 2 3] gives 6/3, and a 3-by-2 matrix divides each
  // column sum by 3.
  const double count =
      v.rows() == 1 ? static_cast<double>(v.cols()) : static_cast<double>(v.rows());
  return one(rdivide(sum(v), Array(count)));
}
Outs b_norm(Args a, int) {
  const Array& v = a[0];
  if (a.size() == 1) return one(norm(v));
  if (a[1].is_char()) {
    const std::string kind = a[1].text();
    if (kind == "fro") return one(norm_fro(v));
    if (kind == "inf" || kind == "Inf") return one(norm_inf(v));
    raise("Unknown norm type '" + kind + "'");
  }
  const double p = number_arg(a[1], "norm");
  if (p == 2) return one(norm(v));
  // The 1-norm is the largest column sum of absolute values: [1 -2; 3 4] has sums [4 6] and gives
  // 6.
  if (p == 1) return one(max(sum(abs(v))).value);
  // -Inf also satisfies isinf, so the sign test sends it on to the error below.
  if (std::isinf(p) && p > 0) return one(norm_inf(v));
  raise("norm supports p = 1, 2, Inf and 'fro'");
}
Outs b_dot(Args a, int) { return one(dot(a[0], a[1])); }

Outs b_length(Args a, int) { return one(static_cast<double>(a[0].length())); }
Outs b_numel(Args a, int) { return one(static_cast<double>(a[0].numel())); }
Outs b_nnz(Args a, int) { return one(static_cast<double>(nnz(a[0]))); }
Outs b_size(Args a, int nout) {
  const double r = static_cast<double>(a[0].rows());
  const double c = static_cast<double>(a[0].cols());
  if (a.size() == 2) {
    const double dim = number_arg(a[1], "size");
    // Dimensions past the second have size 1, so size(a, 3) is 1.
    return one(dim == 1 ? r : dim == 2 ? c : 1.0);
  }
  if (nout >= 2) {
    Outs outs{Array(r), Array(c)};
    // Further outputs are 1 as well: for a 2-by-3 matrix [r, c, p] = size(a) gives 2, 3 and 1. The
    // table sets no limit on the outputs for this reason.
    for (int k = 2; k < nout; ++k) outs.emplace_back(1.0);
    return outs;
  }
  // With one output both sizes come back together as a row vector.
  return one(Array::row({r, c}));
}

Outs b_zeros(Args a, int) { return one(filled(a, "zeros", 0)); }
Outs b_ones(Args a, int) { return one(filled(a, "ones", 1)); }
Outs b_inf(Args a, int) { return one(filled(a, "Inf", std::numeric_limits<double>::infinity())); }
Outs b_nan(Args a, int) { return one(filled(a, "NaN", std::numeric_limits<double>::quiet_NaN())); }
// true and false use the same fill as ones and zeros, so they also accept sizes: true(2) is a
// 2-by-2 matrix of ones.
Outs b_true(Args a, int) { return one(filled(a, "true", 1)); }
Outs b_false(Args a, int) { return one(filled(a, "false", 0)); }
Outs b_pi(Args a, int) { return one(filled(a, "pi", M_PI)); }
Outs b_eps(Args, int) { return one(std::numeric_limits<double>::epsilon()); }
Outs b_eye(Args a, int) {
  const auto [r, c] = dims(a, "eye");
  if (r == c) return one(eye(r));
  Array e = zeros(r, c);
  // set counts from 1, and the diagonal ends at the shorter side: eye(2, 3) sets (1, 1) and (2,
  // 2).
  for (Index k = 1; k <= std::min(r, c); ++k) e.set(k, k, 1.0);
  return one(e);
}
// A sparse identity holds only its diagonal, so its sizes are not bounded as a dense one's.
Outs b_speye(Args a, int) {
  const auto [r, c] = sizes(a, "speye");
  if (r == c) return one(speye(r));
  // The same list serves as row and column numbers. For speye(2, 3) it is [1 2], and the single
  // value 1 is used for both entries.
  const Array diagonal = range(1.0, static_cast<double>(std::min(r, c)));
  return one(sparse(diagonal, diagonal, Array(1.0), r, c));
}

Outs b_diag(Args a, int) { return one(diag(a[0])); }
// Without a second argument the offset is 0, the main diagonal.
Outs b_triu(Args a, int) { return one(triu(a[0], a.size() == 2 ? whole_arg(a[1], "triu") : 0)); }
Outs b_tril(Args a, int) { return one(tril(a[0], a.size() == 2 ? whole_arg(a[1], "tril") : 0)); }

Outs b_reshape(Args a, int) {
  const Array& v = a[0];
  double r = 0;
  double c = 0;
  if (a.size() == 2) {
    if (a[1].numel() != 2) raise("reshape expects a size vector [rows cols]");
    r = a[1].at(1);
    c = a[1].at(2);
  } else {
    if (a.size() != 3) raise("reshape expects reshape(A, rows, cols)");
    const double n = static_cast<double>(v.numel());
    // An empty size is worked out from the element count: for 12 elements, reshape(v, [], 3) gives
    // r = 12 / 3 = 4. If both sizes are empty, number_arg raises on the second.
    r = a[1].is_empty() ? n / number_arg(a[2], "reshape") : number_arg(a[1], "reshape");
    c = a[2].is_empty() ? n / r : number_arg(a[2], "reshape");
  }
  // The product alone is not enough: 12 elements in 5 rows give c = 2.4, whose product is 12
  // again, so whole numbers are tested too. An empty size next to a 0 makes the product NaN, which
  // equals no count and also raises.
  if (r * c != static_cast<double>(v.numel()) || r != std::floor(r) || c != std::floor(c)) {
    raise("reshape cannot change the number of elements (" + std::to_string(v.numel()) + ")");
  }
  return one(reshape(v, static_cast<Index>(r), static_cast<Index>(c)));
}

// Copies of x joined by doubling: about log2(copies) joins of two, so the work and storage are
// those of the result alone, however many copies of an empty x are asked for.
Array repeated(const Array& x, Index copies, Array (*join)(std::initializer_list<Array>)) {
  // The loop reads copies in binary while power holds 1, 2, 4, ... copies of x. For 5 copies it
  // takes power at 1 and at 4 and joins them.
  Array result;
  // Tells whether result holds anything yet; result itself cannot show that when x is empty.
  bool started = false;
  for (Array power = x; copies > 0; copies /= 2) {
    if (copies % 2 == 1) {
      result = started ? join({result, power}) : power;
      started = true;
    }
    // The test skips the doubling after the last bit, which would build a matrix larger than the
    // result and then drop it.
    if (copies > 1) power = join({power, power});
  }
  return result;
}

Outs b_repmat(Args a, int) {
  // Everything after the matrix is read as sizes, so repmat(x, 2) means 2-by-2 copies and
  // repmat(x, [2 3]) equals repmat(x, 2, 3).
  const auto [m, n] = dims(a.subspan(1), "repmat");
  // dims has already bounded m * n, so the integer product can be formed here; the second check
  // bounds the elements of the whole result.
  check_element_count(static_cast<double>(a[0].numel()) * static_cast<double>(m * n), "'repmat'");
  // No copies give the plain empty matrix, whatever the shape of the input.
  if (m == 0 || n == 0) return one(Array());
  // Copies are first joined side by side, then that block row is stacked: repmat([1 2], 2, 3)
  // builds 1 2 1 2 1 2 and stacks it twice.
  return one(repeated(repeated(a[0], n, horzcat), m, vertcat));
}

Outs b_linspace(Args a, int) {
  const double lo = number_arg(a[0], "linspace");
  const double hi = number_arg(a[1], "linspace");
  const double n = a.size() == 3 ? std::floor(number_arg(a[2], "linspace")) : 100;
  // The count is checked before the vector is allocated.
  check_element_count(n, "'linspace'");
  if (n < 1) return one(Array::zeros(1, 0));
  Dense v(1, static_cast<Index>(n));
  // A single point is hi, and this case also avoids dividing 0 by 0. With linspace(0, 1, 5) the
  // element at k = 1 is 1 * 1 / 4 = 0.25.
  for (Index k = 0; k < v.cols(); ++k) v(0, k) = n == 1 ? hi : lo + (hi - lo) * k / (n - 1);
  return one(Array(std::move(v)));
}

Outs b_isempty(Args a, int) { return one(Array::logical(a[0].is_empty())); }
Outs b_any(Args a, int) { return one(any(a[0])); }
Outs b_all(Args a, int) { return one(all(a[0])); }
Outs b_find(Args a, int nout) {
  const Array k = find(a[0]);
  // One output gives linear indices; two give rows and columns.
  if (nout < 2) return one(k);
  const double rows = static_cast<double>(a[0].rows());
  // Linear index k is row 1 + (k-1) mod rows of column 1 + floor((k-1) / rows).
  const Array k0 = minus(k, Array(1.0));
  // With 3 rows and k = 5, k0 is 4: the row is rem(4, 3) + 1 = 2 and the column is floor(4 / 3) +
  // 1 = 2.
  return {plus(rem(k0, Array(rows)), Array(1.0)),
          plus(floor(rdivide(k0, Array(rows))), Array(1.0))};
}
Outs b_sort(Args a, int) {
  Sorted s = sort(a[0]);
  return {std::move(s.values), std::move(s.permutation)};
}

Outs b_sparse(Args a, int) {
  if (a.size() == 1) return one(sparse(a[0]));
  if (a.size() == 2) {
    const auto [m, n] = dims(a, "sparse");
    // Empty index and value lists leave an all-zero matrix of the given size.
    return one(sparse(Array(), Array(), Array(), m, n));
  }
  // The table admits one to five arguments, so the count in between that has no meaning is refused
  // here.
  if (a.size() == 4) raise("sparse expects sparse(i, j, v) or sparse(i, j, v, m, n)");
  const bool sized = a.size() == 5;
  // Without explicit sizes the largest row and column numbers set them: sparse([1 3], [2 2], [5
  // 6]) is 3-by-2. as_column makes max give one number even for a matrix of indices, and empty
  // lists give size 0 because they have no maximum to read.
  const Index m =
      sized ? size_arg(number_arg(a[3], "sparse"), "sparse")
            : (a[0].is_empty() ? 0 : size_arg(max(a[0].as_column()).value.scalar(), "sparse"));
  const Index n =
      sized ? size_arg(number_arg(a[4], "sparse"), "sparse")
            : (a[1].is_empty() ? 0 : size_arg(max(a[1].as_column()).value.scalar(), "sparse"));
  return one(sparse(a[0], a[1], a[2], m, n));
}
Outs b_full(Args a, int) { return one(full(a[0])); }

// spdiags(B, d, m, n): column k of B is the diagonal d(k) of the m-by-n result. For m >= n
// the element in column j of that diagonal is B(j, k); for m < n it is B(i, k), i its row.
Outs b_spdiags(Args a, int) {
  const Dense B = a[0].to_dense();
  // The diagonals are whole numbers (a value beyond the index range is refused, not wrapped).
  std::vector<Index> d;
  for (const double v : a[1].values()) d.push_back(whole_arg(Array(v), "spdiags"));
  const Index m = size_arg(number_arg(a[2], "spdiags"), "spdiags");
  const Index n = size_arg(number_arg(a[3], "spdiags"), "spdiags");
  // The loop below reads d[k] for each column of B, so the counts must agree first.
  if (static_cast<Index>(d.size()) != B.cols()) {
    raise("spdiags needs one column of B for each diagonal in d");
  }
  // Row numbers, column numbers and values of the entries, kept in step and counted from 1 as
  // sparse expects.
  std::vector<double> is;
  std::vector<double> js;
  std::vector<double> vs;
  for (Index k = 0; k < B.cols(); ++k) {
    for (Index j = 1; j <= n; ++j) {
      // A positive d lies above the main diagonal: with d = 1, column 2 holds the entry of row 1.
      const Index i = j - d[k];
      // Positions outside the matrix are skipped before B is looked at, so B needs rows only for
      // entries that exist.
      if (i < 1 || i > m) continue;
      const Index source = m >= n ? j : i;
      if (source > B.rows()) raise("spdiags: B has too few rows for the diagonals asked for");
      is.push_back(static_cast<double>(i));
      js.push_back(static_cast<double>(j));
      // source counts from 1, the Dense matrix from 0.
      vs.push_back(B(source - 1, k));
    }
  }
  return one(sparse(Array::column(is), Array::column(js), Array::column(vs), m, n));
}

Outs b_struct(Args a, int) {
  // struct() passes with zero pairs and gives a structure without fields.
  if (a.size() % 2 != 0) raise("struct expects pairs of field names and values");
  Array s = Array::structure();
  for (std::size_t k = 0; k < a.size(); k += 2) {
    const Array& v = a[k + 1];
    // A one-element cell gives its content, so that struct('c', {x}) stores x.
    s.set_field(text_arg(a[k], "struct"), v.is_cell() && v.numel() == 1 ? v.cell_at(1) : v);
  }
  return one(s);
}
Outs b_cell(Args a, int) {
  const auto [r, c] = dims(a, "cell");
  return one(Array::cell(r, c));
}
Outs b_fieldnames(Args a, int) {
  if (!a[0].is_struct()) raise("fieldnames expects a structure");
  const std::vector<std::string>& names = a[0].field_names();
  Array c = Array::cell(static_cast<Index>(names.size()), 1);
  // names counts from 0 and cells from 1, hence the offset.
  for (std::size_t k = 0; k < names.size(); ++k) c.set_cell(static_cast<Index>(k) + 1, names[k]);
  return one(c);
}
Outs b_isfield(Args a, int) {
  const Array& s = a[0];
  // A value that is not a structure, or a name that is not a text, gives false instead of raising.
  const auto has = [&](const Array& name) {
    return s.is_struct() && name.is_char() && s.has_field(name.text());
  };
  if (!a[1].is_cell()) return one(Array::logical(has(a[1])));
  // A cell of names gives a matrix of the cell's shape: for a structure with only field a,
  // isfield(s, {'a', 'x'}) is [1 0]. The linear index below runs through both in the same order.
  Array result = zeros(a[1].rows(), a[1].cols());
  for (Index k = 1; k <= a[1].numel(); ++k) result.set(k, has(a[1].cell_at(k)) ? 1.0 : 0.0);
  return one(result);
}

Outs b_disp(Args a, int) {
  const Array& v = a[0];
  if (v.is_char()) {
    // A character matrix is printed one line per row.
    for (Index r = 1; r <= v.rows(); ++r) print(v.row_text(r) + "\n");
  } else if (v.is_numeric() && !v.is_empty()) {
    for (Index r = 1; r <= v.rows(); ++r)
      print("    " + num2str(v.index(Array(double(r)), Array::colon())) + "\n");
  } else if (!v.is_empty()) {
    print(display_text("", v));
  }
  // No output is returned; Builtin::call puts the absent value in its place.
  return {};
}
// fprintf(format, ...) or fprintf(1, format, ...): the command window is the only stream.
Outs b_fprintf(Args a, int) {
  Args rest = a;
  // A leading scalar number is taken as the stream and removed; otherwise the first argument must
  // be the format.
  if (!rest.empty() && rest[0].is_numeric() && rest[0].is_scalar()) {
    const double fid = rest[0].scalar();
    // Both numbers are accepted, and both end in the same print call.
    if (fid != 1 && fid != 2) raise("fprintf can only write to the command window (1 or 2)");
    rest = rest.subspan(1);
  }
  // fprintf(1) meets the table's minimum of one argument but has no format left once the stream is
  // removed.
  if (rest.empty()) raise("Not enough input arguments for 'fprintf'");
  print(format(text_arg(rest[0], "fprintf"), rest.subspan(1)));
  return {};
}
Outs b_sprintf(Args a, int) { return one(format(text_arg(a[0], "sprintf"), a.subspan(1))); }
Outs b_num2str(Args a, int) {
  // The one-element span hands format just the value, without the format text that follows it in
  // the arguments.
  if (a.size() == 2) return one(format(text_arg(a[1], "num2str"), a.subspan(0, 1)));
  return one(num2str(a[0]));
}
Outs b_str2double(Args a, int) {
  // Input that is not a text gives NaN instead of an error.
  return one(a[0].is_char() ? str2double(a[0].text()) : std::numeric_limits<double>::quiet_NaN());
}
Outs b_strcmp(Args a, int) { return one(Array::logical(strcmp(a[0], a[1]))); }
// The call goes through the session and passes nout on, so the limits on outputs are those of the
// function called.
Outs b_feval(Args a, int nout) { return session().call(a[0], a.subspan(1), nout); }
Outs b_error(Args a, int) {
  const std::string fmt = text_arg(a[0], "error");
  // A lone message is raised as it stands, so a % in it is not read as a conversion; with further
  // arguments it is a format.
  raise(a.size() == 1 ? fmt : format(fmt, a.subspan(1)));
}

Outs b_ischar(Args a, int) { return one(Array::logical(a[0].is_char())); }
Outs b_isnumeric(Args a, int) { return one(Array::logical(a[0].is_numeric())); }
Outs b_iscell(Args a, int) { return one(Array::logical(a[0].is_cell())); }
Outs b_isstruct(Args a, int) { return one(Array::logical(a[0].is_struct())); }
Outs b_isequal(Args a, int) { return one(Array::logical(isequal(a[0], a[1]))); }
// The result is the elementwise test x ~= 0: [0 2 -1] gives [0 1 1].
Outs b_logical(Args a, int) { return one(ne(a[0], Array(0.0))); }
// Only a text is converted, through its dense form; other values are returned unchanged, so a
// sparse matrix stays sparse.
Outs b_double(Args a, int) { return one(a[0].is_char() ? Array(a[0].to_dense()) : a[0]); }
Outs b_class(Args a, int) { return one(a[0].class_name()); }

// pause(t) waits t seconds and gives the empty matrix, so that a residual expression can take
// its time: [r; pause(0.1)] is r, a tenth of a second later.
constexpr int kLongestPauseSeconds = 3600;
Outs b_pause(Args a, int) {
  const double t = number_arg(a[0], "pause");
  // Written as a negated range test so that NaN, which fails both comparisons, is refused as well.
  if (!(t >= 0 && t <= kLongestPauseSeconds)) {
    raise("'pause' expects a number of seconds from 0 to " + std::to_string(kLongestPauseSeconds));
  }
  // Blocks the calling thread. The double-based duration keeps fractions of a second.
  std::this_thread::sleep_for(std::chrono::duration<double>(t));
  return one(Array());
}

// clang-format off
const Builtin kBuiltins[] = {
    {"sin", 1, 1, 1, b_sin},     {"cos", 1, 1, 1, b_cos},       {"tan", 1, 1, 1, b_tan},
    {"asin", 1, 1, 1, b_asin},   {"acos", 1, 1, 1, b_acos},     {"atan", 1, 1, 1, b_atan},
    {"atan2", 2, 2, 1, b_atan2}, {"hypot", 2, 2, 1, b_hypot},     {"erf", 1, 1, 1, b_erf},
    {"erfc", 1, 1, 1, b_erfc},   {"expm1", 1, 1, 1, b_expm1},   {"log1p", 1, 1, 1, b_log1p},
    {"gamma", 1, 1, 1, b_gamma}, {"gammaln", 1, 1, 1, b_gammaln}, {"sinh", 1, 1, 1, b_sinh},     {"cosh", 1, 1, 1, b_cosh},
    {"tanh", 1, 1, 1, b_tanh},   {"exp", 1, 1, 1, b_exp},       {"log", 1, 1, 1, b_log},
    {"asinh", 1, 1, 1, b_asinh}, {"acosh", 1, 1, 1, b_acosh},   {"atanh", 1, 1, 1, b_atanh},
    {"log10", 1, 1, 1, b_log10}, {"log2", 1, 1, 1, b_log2},     {"sqrt", 1, 1, 1, b_sqrt},
    {"abs", 1, 1, 1, b_abs},     {"sign", 1, 1, 1, b_sign},     {"floor", 1, 1, 1, b_floor},
    {"ceil", 1, 1, 1, b_ceil},   {"round", 1, 1, 1, b_round},   {"fix", 1, 1, 1, b_fix},
    {"rem", 2, 2, 1, b_rem},     {"mod", 2, 2, 1, b_mod},
    {"min", 1, 3, 2, extremum<min, min>}, {"max", 1, 3, 2, extremum<max, max>},
    {"sum", 1, 2, 1, b_sum},     {"prod", 1, 1, 1, b_prod},     {"cumsum", 1, 1, 1, b_cumsum},
    {"mean", 1, 1, 1, b_mean},   {"norm", 1, 2, 1, b_norm},     {"dot", 2, 2, 1, b_dot},
    {"length", 1, 1, 1, b_length}, {"numel", 1, 1, 1, b_numel}, {"nnz", 1, 1, 1, b_nnz},
    {"size", 1, 2, kAny, b_size},
    {"zeros", 0, 2, 1, b_zeros}, {"ones", 0, 2, 1, b_ones},     {"eye", 0, 2, 1, b_eye},
    {"speye", 0, 2, 1, b_speye},
    {"Inf", 0, 2, 1, b_inf},     {"inf", 0, 2, 1, b_inf},       {"NaN", 0, 2, 1, b_nan},
    {"nan", 0, 2, 1, b_nan},     {"pi", 0, 2, 1, b_pi},         {"eps", 0, 0, 1, b_eps},
    {"true", 0, 2, 1, b_true},   {"false", 0, 2, 1, b_false},
    {"diag", 1, 1, 1, b_diag},   {"triu", 1, 2, 1, b_triu},     {"tril", 1, 2, 1, b_tril},
    {"reshape", 2, 3, 1, b_reshape}, {"repmat", 2, 3, 1, b_repmat},
    {"linspace", 2, 3, 1, b_linspace},
    {"isempty", 1, 1, 1, b_isempty}, {"any", 1, 1, 1, b_any},   {"all", 1, 1, 1, b_all},
    {"find", 1, 1, 2, b_find},   {"sort", 1, 1, 2, b_sort},
    {"isnan", 1, 1, 1, b_isnan}, {"isinf", 1, 1, 1, b_isinf},   {"isfinite", 1, 1, 1, b_isfinite},
    {"sparse", 1, 5, 1, b_sparse}, {"full", 1, 1, 1, b_full},   {"spdiags", 4, 4, 1, b_spdiags},
    {"struct", 0, kAny, 1, b_struct}, {"cell", 0, 2, 1, b_cell},
    {"fieldnames", 1, 1, 1, b_fieldnames}, {"isfield", 2, 2, 1, b_isfield},
    {"disp", 1, 1, 0, b_disp},   {"fprintf", 1, kAny, 0, b_fprintf},
    {"sprintf", 1, kAny, 1, b_sprintf}, {"num2str", 1, 2, 1, b_num2str},
    {"str2double", 1, 1, 1, b_str2double}, {"strcmp", 2, 2, 1, b_strcmp},
    {"feval", 1, kAny, kAny, b_feval}, {"error", 1, kAny, 0, b_error},
    {"ischar", 1, 1, 1, b_ischar}, {"isnumeric", 1, 1, 1, b_isnumeric},
    {"iscell", 1, 1, 1, b_iscell}, {"isstruct", 1, 1, 1, b_isstruct},
    {"isequal", 2, 2, 1, b_isequal}, {"logical", 1, 1, 1, b_logical},
    {"double", 1, 1, 1, b_double}, {"class", 1, 1, 1, b_class}, {"pause", 1, 1, 1, b_pause},
};
// clang-format on

}  // namespace

// Returns null for an unknown name. The pointer found belongs to the static table, so the caller
// must not delete it.
const Callable* find_builtin(std::string_view name) {
  // Built once, on the first call, and only read afterwards. That first call must come after
  // kBuiltins has been constructed, so not from a static initialiser that may run earlier, or the
  // map would keep what it found then.
  static const std::unordered_map<std::string_view, const Builtin*> kByName = [] {
    std::unordered_map<std::string_view, const Builtin*> m;
    // emplace keeps the first entry of a repeated name, so a second row with the same name would
    // have no effect. Names are case-sensitive, which is why inf and nan have rows beside Inf and
    // NaN.
    for (const Builtin& b : kBuiltins) m.emplace(b.key(), &b);
    return m;
  }();
  const auto it = kByName.find(name);
  return it == kByName.end() ? nullptr : it->second;
}

}  // namespace host::lang
