// atamult: the default Jacobian-product function of the large-scale method. With the
// Jacobian matrix A (dense or sparse) as Jacobian information it forms A'·(A·Y), A·Y or A'·Y
// without ever building A'A.
#include "largescale/atamult.hpp"

#include <type_traits>

#include "host/maths.hpp"
#include "largescale/common.hpp"

namespace largescale {
namespace {

// A·Y and A'·(A·Y) need a row of Y for each column of A, A'·Y one for each row.
void check_sizes(const Array& a, const Eigen::Ref<const Dense>& y, Product product) {
  if (product == Product::kTranspose) {
    host::check_product_sizes(a.cols(), a.rows(), y.rows(), y.cols());
  } else {
    host::check_product_sizes(a.rows(), a.cols(), y.rows(), y.cols());
  }
}

// A'·(A·Y) for a sparse A, one column of Y at a time: the sparse products treat each column on
// its own, so every column is computed by the same operations as in one product of them all,
// and A·y needs the storage of one column only. Column j of Y is read in full before column j
// of V is written, so V may be the storage of Y.
template <typename Out>
void normal_by_columns(const Sparse& a, const Eigen::Ref<const Dense>& y, Out& v, Dense& ay) {
  if (v.rows() != a.cols() || v.cols() != y.cols()) v.resize(a.cols(), y.cols());
  for (Index j = 0; j < y.cols(); ++j) {
    ay.noalias() = a * y.col(j);
    v.col(j).noalias() = a.transpose() * ay;
  }
}

template <typename Matrix, typename Out>
void apply(const Matrix& a, const Eigen::Ref<const Dense>& y, Product product, Out& v, Dense& ay) {
  switch (product) {
    case Product::kForward:
      v.noalias() = a * y;
      return;
    case Product::kTranspose:
      v.noalias() = a.transpose() * y;
      return;
    case Product::kNormal:
      break;
  }
  if constexpr (std::is_same_v<Matrix, Sparse>) {
    normal_by_columns(a, y, v, ay);
  } else {
    ay.noalias() = a * y;
    v.noalias() = a.transpose() * ay;
  }
}

double product_flops(const Array& a, Index cols, Product product) {
  const double entries = a.is_sparse() ? double(a.sparse().nonZeros()) : double(a.numel());
  return 2 * entries * double(cols) * (product == Product::kNormal ? 2 : 1);
}

Product product_of(const frame::Args& args) {
  if (args.nin < 4) return Product::kNormal;
  const double flag = args[3].scalar();
  if (flag > 0) return Product::kForward;
  if (flag < 0) return Product::kTranspose;
  return Product::kNormal;
}

template <typename Out>
void product_into(const AtamultInput& in, Out& v, Dense& ay) {
  const Array& a = in.a;
  if (!a.is_numeric()) {
    host::raise_format("atamult needs the Jacobian matrix as Jacobian information, not a %s value.",
                       a.class_name());
  }
  check_sizes(a, in.y, in.product);
  host::add_flops(product_flops(a, in.y.cols(), in.product));
  if (a.is_sparse()) {
    apply(a.sparse(), in.y, in.product, v, ay);
  } else {
    apply(a.dense(), in.y, in.product, v, ay);
  }
}

// atamult(Y, A, auxArg, flag) -> V.
Array atamult_body(frame::Args& args) {
  Dense scratch, v, ay;
  atamult({.a = args[1], .y = dense_of(args[0], scratch), .product = product_of(args)}, v, ay);
  return Array(std::move(v));
}

}  // namespace

void atamult(const AtamultInput& in, Dense& v, Dense& ay) { product_into(in, v, ay); }
void atamult(const AtamultInput& in, Vec& v, Dense& ay) {
  if (in.y.cols() != 1) host::raise("atamult: a product written into a vector has one column");
  product_into(in, v, ay);
}

const frame::Row atamult_row{"atamult", 4, 1, 1, &atamult_body};

}  // namespace largescale
