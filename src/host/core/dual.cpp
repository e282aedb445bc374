// The chain rule on matrix values (see dual.hpp).
#include "host/dual.hpp"

#include <cmath>

#include "host/maths.hpp"

namespace host::dual {
namespace {

// The value as a dense column of its elements (sparse values are expanded).
Eigen::VectorXd elements(const Array& a) { return a.to_dense().reshaped(); }

// Direction j of `grad` as a value of the given shape.
Array direction(const Dense& grad, Index j, Index rows, Index cols) {
  return Array(Dense(grad.col(j).reshaped(rows, cols)));
}

Dense zero_grad(Index count, Index k) { return Dense::Zero(count, k); }

Index directions(const Dual& a, const Dual& b) {
  return a.is_passive() ? b.grad.cols() : a.grad.cols();
}

}  // namespace

Dense expanded(const Dual& d, Index count) {
  if (d.is_passive() || d.value.numel() == count) return d.grad;
  return d.grad.row(0).replicate(count, 1);
}

Dual elementwise(const Dual& a, Array y, Slope slope) {
  if (a.is_passive()) return passive(std::move(y));
  const Eigen::VectorXd v = elements(a.value);
  const Eigen::VectorXd f = elements(y);
  Eigen::VectorXd s(v.size());
  for (Index e = 0; e < v.size(); ++e) s(e) = slope(v(e), f(e));
  Dense grad = a.grad.array().colwise() * s.array();
  return {std::move(y), std::move(grad)};
}

Dual elementwise(const Dual& a, const Dual& b, Array y, Partials partials) {
  if (a.is_passive() && b.is_passive()) return passive(std::move(y));
  const Index count = y.numel();
  const Eigen::VectorXd v1 = elements(a.value);
  const Eigen::VectorXd v2 = elements(b.value);
  const Eigen::VectorXd f = elements(y);
  const auto at = [](const Eigen::VectorXd& v, Index e) { return v.size() == 1 ? v(0) : v(e); };
  Eigen::VectorXd d1(count);
  Eigen::VectorXd d2(count);
  for (Index e = 0; e < count; ++e) {
    const auto [p1, p2] = partials(at(v1, e), at(v2, e), f(e));
    d1(e) = p1;
    d2(e) = p2;
  }
  // Only the operands that carry derivatives contribute: a partial that is not finite where
  // the other operand is constant (log of a negative base, say) must not leak into the sum.
  Dense grad = zero_grad(count, directions(a, b));
  if (!a.is_passive()) grad.array() += expanded(a, count).array().colwise() * d1.array();
  if (!b.is_passive()) grad.array() += expanded(b, count).array().colwise() * d2.array();
  return {std::move(y), std::move(grad)};
}

Dual linear(const Dual& a, Array y, const Linear& f) {
  if (a.is_passive()) return passive(std::move(y));
  Dense grad(y.numel(), a.grad.cols());
  for (Index j = 0; j < a.grad.cols(); ++j) {
    grad.col(j) = elements(f(direction(a.grad, j, a.value.rows(), a.value.cols())));
  }
  return {std::move(y), std::move(grad)};
}

Dual bilinear(const Dual& a, const Dual& b, Array y, const Bilinear& f) {
  if (a.is_passive() && b.is_passive()) return passive(std::move(y));
  Dense grad = zero_grad(y.numel(), directions(a, b));
  for (Index j = 0; j < grad.cols(); ++j) {
    if (!a.is_passive()) {
      grad.col(j) += elements(f(direction(a.grad, j, a.value.rows(), a.value.cols()), b.value));
    }
    if (!b.is_passive()) {
      grad.col(j) += elements(f(a.value, direction(b.grad, j, b.value.rows(), b.value.cols())));
    }
  }
  return {std::move(y), std::move(grad)};
}

Dual product_with_column(const Array& A, const Dual& b, Array y) {
  if (b.is_passive()) return passive(std::move(y));
  Dense grad = mtimes(A, Array(b.grad)).to_dense();
  return {std::move(y), std::move(grad)};
}

Array element_numbers(Index rows, Index cols, Index offset) {
  Dense numbers(rows, cols);
  for (Index e = 0; e < rows * cols; ++e) numbers(e) = static_cast<double>(offset + e + 1);
  return Array(std::move(numbers));
}

Dense gathered(const Dense& grad, const Array& numbers) {
  const Eigen::VectorXd picks = elements(numbers);
  Dense out(picks.size(), grad.cols());
  for (Index e = 0; e < picks.size(); ++e) {
    const auto source = static_cast<Index>(picks(e));
    if (source == 0) {
      out.row(e).setZero();
    } else {
      out.row(e) = grad.row(source - 1);
    }
  }
  return out;
}

Dual moved(std::span<const Dual> parts, Array y, const Move& move, Index k) {
  bool all_passive = true;
  for (const Dual& p : parts) all_passive = all_passive && p.is_passive();
  if (all_passive) return passive(std::move(y));
  std::vector<Array> numbers;
  Index total = 0;
  for (const Dual& p : parts) {
    numbers.push_back(element_numbers(p.value.rows(), p.value.cols(), total));
    total += p.value.numel();
  }
  Dense stacked = zero_grad(total, k);
  Index row = 0;
  for (const Dual& p : parts) {
    if (!p.is_passive()) stacked.middleRows(row, p.value.numel()) = p.grad;
    row += p.value.numel();
  }
  return {std::move(y), gathered(stacked, move(numbers))};
}

Dual product(const Dual& a, Array y) {
  if (a.is_passive()) return passive(std::move(y));
  const Dense v = a.value.to_dense();
  const bool along_row = v.rows() == 1;
  const Index groups = along_row ? 1 : v.cols();
  const Index length = along_row ? v.cols() : v.rows();
  Dense grad = zero_grad(groups, a.grad.cols());
  // d prod = sum over i of (product of the others) * d a_i, the others' product taken from
  // prefix and suffix products so that a zero element needs no division.
  for (Index g = 0; g < groups; ++g) {
    const Index first = along_row ? 0 : g * length;
    Eigen::VectorXd before(length);
    double running = 1;
    for (Index i = 0; i < length; ++i) {
      before(i) = running;
      running *= v(first + i);
    }
    running = 1;
    for (Index i = length - 1; i >= 0; --i) {
      grad.row(g) += before(i) * running * a.grad.row(first + i);
      running *= v(first + i);
    }
  }
  return {std::move(y), std::move(grad)};
}

Dual vector_norm(const Dual& a, Array y) {
  if (a.is_passive()) return passive(std::move(y));
  const double r = y.scalar();
  const Eigen::VectorXd v = elements(a.value);
  // d|v| = v'dv / |v|; at v = 0 the norm has no derivative and gives zero.
  Dense grad = r == 0 ? zero_grad(1, a.grad.cols()) : Dense(v.transpose() * a.grad / r);
  return {std::move(y), std::move(grad)};
}

}  // namespace host::dual
