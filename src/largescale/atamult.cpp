// atamult: the default Jacobian-product function of the large-scale method. With the
// Jacobian matrix A (dense or sparse) as Jacobian information it forms A'·(A·Y), A·Y or A'·Y
// without ever building A'A.
#include "largescale/atamult.hpp"

#include "host/maths.hpp"
#include "largescale/common.hpp"

namespace largescale {
namespace {

enum class Product { kNormal, kForward, kTranspose };

Product product_of(const frame::Args& args) {
  if (args.nin < 4) return Product::kNormal;
  const double flag = args[3].scalar();
  if (flag > 0) return Product::kForward;
  if (flag < 0) return Product::kTranspose;
  return Product::kNormal;
}

// A·Y and A'·(A·Y) need a row of Y for each column of A, A'·Y one for each row.
void check_sizes(const Array& a, const Dense& y, Product product) {
  if (product == Product::kTranspose) {
    host::check_product_sizes(a.cols(), a.rows(), y.rows(), y.cols());
  } else {
    host::check_product_sizes(a.rows(), a.cols(), y.rows(), y.cols());
  }
}

template <typename Matrix>
Dense apply(const Matrix& a, const Dense& y, Product product) {
  switch (product) {
    case Product::kForward:
      return a * y;
    case Product::kTranspose:
      return a.transpose() * y;
    case Product::kNormal:
      break;
  }
  const Dense ay = a * y;
  return a.transpose() * ay;
}

double product_flops(const Array& a, Index cols, Product product) {
  const double entries = a.is_sparse() ? double(a.sparse().nonZeros()) : double(a.numel());
  return 2 * entries * double(cols) * (product == Product::kNormal ? 2 : 1);
}

// atamult(Y, A, auxArg, flag) -> V.
Array atamult_body(frame::Args& args) {
  const Array& a = args[1];
  if (!a.is_numeric()) {
    host::raise_format("atamult needs the Jacobian matrix as Jacobian information, not a %s value.",
                       a.class_name());
  }
  const Product product = product_of(args);
  Dense scratch;
  const Dense& y = dense_of(args[0], scratch);
  check_sizes(a, y, product);
  host::add_flops(product_flops(a, y.cols(), product));
  if (a.is_sparse()) return Array(apply(a.sparse(), y, product));
  return Array(apply(a.dense(), y, product));
}

}  // namespace

const frame::Row atamult_row{"atamult", 4, 1, 1, &atamult_body};

}  // namespace largescale
