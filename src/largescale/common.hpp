// Helpers shared by the large-scale trust-region reflective method: conversions between host
// values and Eigen vectors for the heavy kernels, sparse diagonal matrices, the case-blind
// option lookup of the options record, and the calls by name (the
// Jacobian-product and preconditioner functions) that the method makes through the host.
#pragma once

#include <algorithm>
#include <cmath>
#include <limits>
#include <span>
#include <string_view>
#include <vector>

#include "frame/options.hpp"
#include "host/array.hpp"
#include "host/dense.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace largescale {

using host::Array;
using host::Dense;
using host::Index;
using host::Sparse;
using Vec = Eigen::VectorXd;

using host::kEps;
inline constexpr double kInf = std::numeric_limits<double>::infinity();
inline constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Up to this many variables the work storage of a step is kept from one step to the next, so
// that a step allocates nothing; above, each phase gives its storage back when it is done
// (largescale/workspace.hpp holds the policy).
inline constexpr Index kKeptStepStorage = 4096;

// All elements of a numeric value (dense or sparse) as one column (an owned copy).
Vec vec(const Array& a);

// An iteration limit given as a number: Inf (or anything beyond the int range) sets no limit,
// and a value below one (or NaN) allows the one iteration that always runs.
inline int iteration_limit(double limit) {
  if (!(limit >= 1)) return 1;
  if (limit >= double(std::numeric_limits<int>::max())) return std::numeric_limits<int>::max();
  return int(limit);
}

namespace detail {
struct ViewStorage {
  Vec converted;  // the elements of a value whose storage cannot be borrowed
};
}  // namespace detail

// All elements of a numeric value as one read-only column, without a copy when the value is
// dense: the view borrows the value's storage, so the value must outlive it. Other values
// (sparse, char, empty) are converted once into storage the view holds itself. A view is
// bound to a local and never copied or moved.
class ColumnView : private detail::ViewStorage, public Eigen::Map<const Vec> {
 public:
  explicit ColumnView(const Array& a);
  ColumnView(const ColumnView&) = delete;
  ColumnView& operator=(const ColumnView&) = delete;
};

// The dense storage of a numeric value: borrowed when the value is dense, otherwise
// converted into `scratch` (which must outlive the reference).
const Dense& dense_of(const Array& a, Dense& scratch);

// A column (vector or vector expression) evaluated straight into a dense host value.
template <typename Expr>
Array column(const Eigen::MatrixBase<Expr>& v) {
  return Array(Dense(v));
}
// A dense n-by-1 host value moved in without a copy.
inline Array column(Dense&& v) { return Array(std::move(v)); }
// A dense matrix as a host value.
Array matrix(const Dense& m);
// One side of the box l <= x <= u: n values read in place, or none given, every entry then the
// side's infinity (-Inf for l, Inf for u), which costs no storage. The values must outlive it.
class Bound {
 public:
  Bound(const Vec& values) : data_(values.data()), n_(values.size()) {}                    // NOLINT
  Bound(const Eigen::Map<const Vec>& values) : data_(values.data()), n_(values.size()) {}  // NOLINT
  static Bound none(double infinity, Index n) {
    Bound b;
    b.given_ = false;
    b.infinity_ = infinity;
    b.n_ = n;
    return b;
  }

  double operator()(Index i) const { return given_ ? data_[i] : infinity_; }
  Index size() const { return n_; }
  bool given() const { return given_; }
  // The values of a given side.
  Eigen::Map<const Vec> values() const { return {data_, given_ ? n_ : 0}; }
  // The side as n values (a copy; infinities for a side not given).
  Vec column() const { return given_ ? Vec(values()) : Vec::Constant(n_, infinity_); }

 private:
  Bound() = default;
  const double* data_ = nullptr;
  Index n_ = 0;
  double infinity_ = 0;
  bool given_ = true;
};

// The n-by-n sparse diagonal matrix with the entries of v.
Sparse sparse_diagonal(const Vec& v);
Array sparse_diagonal_array(const Vec& v);
// The main diagonal of a (sparse or dense) square matrix.
Vec diagonal_of(const Array& a);

// max and min that ignore a NaN operand when the other is a number.
using host::nanmax;
using host::nanmin;

// Options are read with the case-insensitive lookup of the option table.
using frame::number_option;
using frame::option;

// A function reached by name or object through the host, asking for `nout` outputs.
std::vector<Array> call_by_name(const Array& fn,
                                std::span<const Array> args,
                                int nout,
                                host::Table subfunctions = {});

// Raises unless an input of a kernel has the `n` elements it needs: "definev: u has 3 elements,
// not 2". Release builds do not check Eigen's sizes, so every kernel that reads user-sized
// vectors together checks them first.
void check_length(std::string_view kernel, std::string_view input, Index size, Index n);

// A dense value of the given shape whose storage may be written: `a` itself when it has that
// shape and shares its storage with no other value, otherwise `a` gets new storage. For
// values handed to a user's function again and again: a function that keeps one makes the
// next write go to new storage.
Dense& writable_dense(Array& a, Index rows, Index cols);

// A value reshaped to rows-by-cols (the point handed to the user's functions keeps the shape
// of the caller's start point).
Array shaped(const Eigen::Ref<const Vec>& v, Index rows, Index cols);

}  // namespace largescale
