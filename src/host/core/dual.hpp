// Forward-mode derivatives of matrix values. A Dual is a value together with its derivatives
// along k directions (the columns of a seed matrix): row e of `grad` holds the derivatives of
// element e of the value, elements taken in column order. A grad without columns stands for
// zero derivatives, so values that do not depend on the seeded variable cost nothing extra.
//
// The rules below are the chain rule for each kind of operation: elementwise functions scale
// the rows of the derivative, linear operations act on each derivative direction as on the
// value, operations that only move elements (indexing, concatenation, transposition) move the
// rows of the derivative the same way.
#pragma once

#include <functional>
#include <span>
#include <utility>

#include "host/array.hpp"

namespace host::dual {

struct Dual {
  Array value;
  Dense grad;
  bool is_passive() const { return grad.cols() == 0; }
};

// A value with zero derivatives.
inline Dual passive(Array value) { return {std::move(value), Dense()}; }

// The derivatives of `d` for a result of `count` elements: its own rows, or its single row
// repeated when it is a scalar taking part in an elementwise operation. Empty when passive.
Dense expanded(const Dual& d, Index count);

// y = f(a) elementwise, given y; slope(v, y) is f'(v) where y = f(v).
using Slope = double (*)(double v, double y);
Dual elementwise(const Dual& a, Array y, Slope slope);

// y = f(a, b) elementwise (a scalar operand expands), given y; partials(x1, x2, y) gives
// (df/dx1, df/dx2) at one element.
using Partials = std::pair<double, double> (*)(double x1, double x2, double y);
Dual elementwise(const Dual& a, const Dual& b, Array y, Partials partials);

// y = f(a) for f linear: the derivative along each direction is f of that direction.
using Linear = std::function<Array(const Array&)>;
Dual linear(const Dual& a, Array y, const Linear& f);

// y = f(a, b) for f bilinear (matrix product, dot product): dy = f(da, b) + f(a, db).
using Bilinear = std::function<Array(const Array&, const Array&)>;
Dual bilinear(const Dual& a, const Dual& b, Array y, const Bilinear& f);

// y = A*b with A without derivatives and b a column: dy = A*db for all directions at once.
Dual product_with_column(const Array& A, const Dual& b, Array y);

// An operation that only moves elements: `move` applied to a matrix of element numbers
// (1..numel in column order, 0 where the operation puts a zero) tells where each element of
// the result comes from. `parts` are concatenated sources, numbered one after another.
using Move = std::function<Array(std::span<const Array> numbers)>;
Dual moved(std::span<const Dual> parts, Array y, const Move& move, Index k);

// The element numbers of a value of this shape, starting after `offset`.
Array element_numbers(Index rows, Index cols, Index offset = 0);

// Rows of `grad` picked by `numbers` (1-based; 0 gives a zero row).
Dense gathered(const Dense& grad, const Array& numbers);

// prod(a) along the columns, or along a row vector; zeros handled without division.
Dual product(const Dual& a, Array y);

// The 2-norm of a vector.
Dual vector_norm(const Dual& a, Array y);

}  // namespace host::dual
