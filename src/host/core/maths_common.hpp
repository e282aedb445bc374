// Helpers shared by the maths files: argument checks with our messages, and the one
// elementwise engine (scalar expansion, sparse patterns kept where zeros stay zeros).
#pragma once

#include <string>
#include <string_view>

#include "host/array.hpp"
#include "host/session.hpp"

namespace host::detail {

inline std::string describe(const Array& a) { return size_text(a) + " " + a.class_name(); }

// Numeric operands: dense, sparse, or text (as character codes).
inline void check_numeric(std::string_view op, const Array& a) {
  if (!a.is_numeric() && !a.is_char()) {
    raise(std::string(op) + " needs numeric arguments, not a " + describe(a));
  }
}

[[noreturn]] inline void raise_sizes(std::string_view op, const Array& a, const Array& b) {
  raise("Matrix dimensions must agree for " + std::string(op) + ": " + size_text(a) + " and " +
        size_text(b));
}

inline void check_square(std::string_view op, const Array& a) {
  if (a.rows() != a.cols()) {
    raise(std::string(op) + " needs a square matrix, not a " + size_text(a) + " one");
  }
}

// Marks a reference that lives only as long as the object it is taken from, so that clang
// warns when one is bound beyond the life of a temporary view.
#if defined(__clang__)
#define RESMIN_LIFETIMEBOUND [[clang::lifetimebound]]
#else
#define RESMIN_LIFETIMEBOUND
#endif

// The dense storage of a numeric value, borrowed when it is dense already. The storage may be
// the view's own copy: a reference taken from a temporary view lasts only to the end of its
// full expression (keep a named view for longer).
class DenseView {
 public:
  explicit DenseView(const Array& a) {
    if (a.is_double()) {
      ptr_ = &a.dense();
    } else {
      copy_ = a.to_dense();
      ptr_ = &copy_;
    }
  }
  const Dense& operator*() const RESMIN_LIFETIMEBOUND { return *ptr_; }
  const Dense* operator->() const RESMIN_LIFETIMEBOUND { return ptr_; }

 private:
  Dense copy_;
  const Dense* ptr_;
};

// A dense result evaluated into spare storage of the scoped session when it has some of that
// size (see Session::keep_spare), else into new storage.
template <typename Expr>
Array evaluated(const Expr& e) {
  Dense d = dense_storage(e.rows(), e.cols());
  d.array() = e.array();
  return Array(std::move(d));
}

// f applied elementwise to a and b with scalar expansion. Sparse operands give a sparse
// result where f keeps zeros at zero (f(0, 0) == 0 for two sparse operands, f(0, s) == 0 or
// f(s, 0) == 0 with a scalar); otherwise the result is dense.
template <typename F>
Array elementwise(std::string_view op, const Array& a, const Array& b, F f) {
  check_numeric(op, a);
  check_numeric(op, b);
  const bool a_scalar = a.is_scalar();
  const bool b_scalar = b.is_scalar();
  if (!a_scalar && !b_scalar && (a.rows() != b.rows() || a.cols() != b.cols())) {
    raise_sizes(op, a, b);
  }
  if (a.is_double() && b.is_double()) {
    const Dense& x = a.dense();
    const Dense& y = b.dense();
    if (a_scalar && !b_scalar) {
      const double s = x(0, 0);
      return evaluated(y.unaryExpr([&](double v) { return f(s, v); }));
    }
    if (b_scalar && !a_scalar) {
      const double s = y(0, 0);
      return evaluated(x.unaryExpr([&](double v) { return f(v, s); }));
    }
    return evaluated(x.binaryExpr(y, f));
  }
  if (a.is_sparse() && b.is_sparse() && !a_scalar && !b_scalar && f(0.0, 0.0) == 0.0) {
    Sparse r = a.sparse().binaryExpr(b.sparse(), f);
    r.prune(0.0, 0.0);
    return Array(std::move(r));
  }
  if (a.is_sparse() && b_scalar && !a_scalar) {
    const double s = b.scalar();
    if (f(0.0, s) == 0.0) {
      Sparse r = a.sparse().unaryExpr([&](double v) { return f(v, s); });
      r.prune(0.0, 0.0);
      return Array(std::move(r));
    }
  }
  if (b.is_sparse() && a_scalar && !b_scalar) {
    const double s = a.scalar();
    if (f(s, 0.0) == 0.0) {
      Sparse r = b.sparse().unaryExpr([&](double v) { return f(s, v); });
      r.prune(0.0, 0.0);
      return Array(std::move(r));
    }
  }
  const DenseView x(a);
  const DenseView y(b);
  Dense r;
  if (a_scalar && !b_scalar) {
    const double s = (*x)(0, 0);
    r = y->unaryExpr([&](double v) { return f(s, v); });
  } else if (b_scalar && !a_scalar) {
    const double s = (*y)(0, 0);
    r = x->unaryExpr([&](double v) { return f(v, s); });
  } else {
    r = x->binaryExpr(*y, f);
  }
  // Two sparse operands stay sparse even where f fills the zeros.
  if (a.is_sparse() && b.is_sparse()) return Array(Sparse(r.sparseView(0.0, 0.0)));
  return Array(std::move(r));
}

// As elementwise, for an f written once for doubles and for Eigen array expressions (+, -,
// *, /): dense operands then run as one vectorised Eigen loop.
template <typename F>
Array arithmetic(std::string_view op, const Array& a, const Array& b, F f) {
  if (a.is_double() && b.is_double()) {
    const Dense& x = a.dense();
    const Dense& y = b.dense();
    if (x.rows() == y.rows() && x.cols() == y.cols()) {
      return evaluated(f(x.array(), y.array()));
    }
    if (a.is_scalar()) return evaluated(f(x(0, 0), y.array()));
    if (b.is_scalar()) return evaluated(f(x.array(), y(0, 0)));
  }
  return elementwise(op, a, b, f);
}

// f applied to every element; a sparse value stays sparse when f(0) == 0.
template <typename F>
Array elementwise(std::string_view op, const Array& a, F f) {
  check_numeric(op, a);
  if (a.is_double()) return evaluated(a.dense().unaryExpr(f));
  if (a.is_sparse() && f(0.0) == 0.0) {
    Sparse r = a.sparse().unaryExpr(f);
    r.prune(0.0, 0.0);
    return Array(std::move(r));
  }
  return Array(Dense(a.to_dense().unaryExpr(f)));
}

}  // namespace host::detail
