// The Jacobian-product and preconditioner functions of a run.
#include "largescale/products.hpp"

#include <string>

#include "frame/function.hpp"
#include "host/maths.hpp"
#include "largescale/aprecon.hpp"
#include "largescale/atamult.hpp"
#include "largescale/workspace.hpp"

namespace largescale {
namespace {

// True when `fn` names the built-in row itself: a name the host would find in the function
// table there (a calling file's subfunctions do not apply to these calls).
bool names_row(const Array& fn, const frame::Row& row) {
  return fn.is_char() && fn.rows() <= 1 && host::session().find_in_table(fn.text()) == &row;
}

}  // namespace

// A built-in is called directly, so only a replacement is looked up.
JacobianProducts::JacobianProducts(const Array& fn)
    : builtin_(names_row(fn, atamult_row)), fn_(builtin_ ? Array() : host::session().resolve(fn)) {}

void JacobianProducts::normal(const Array& info,
                              const Array& aux,
                              const Eigen::Ref<const Dense>& y,
                              Dense& w) {
  if (builtin_) {
    const frame::LeftByException activity(atamult_row);
    // A sparse Jacobian's products go one column at a time: one column of J·Y is all they keep.
    Dense& ay = forward_[y.cols() == 1 || info.is_sparse() ? 0 : 1];
    atamult({.a = info, .y = y, .product = Product::kNormal}, w, ay);
    return;
  }
  const Index rows = y.rows(), cols = y.cols();
  const Array args[] = {Array(Dense(y)), info, aux};
  const Array product = call_by_name(fn_, args, 1)[0];
  // J'·(J·Y) has the size of Y; a user's product function may return anything.
  if (product.rows() != rows || product.cols() != cols) {
    host::raise("the Jacobian-product function returned a " + host::size_text(product) +
                " value for J'*(J*Y) with Y of " + std::to_string(rows) + "-by-" +
                std::to_string(cols));
  }
  w = product.to_dense();
}

void JacobianProducts::transpose(const Array& info, const Eigen::Ref<const Vec>& r, Vec& g) {
  if (builtin_) {
    const frame::LeftByException activity(atamult_row);
    atamult({.a = info, .y = r, .product = Product::kTranspose}, g, forward_[0]);
    return;
  }
  const Array args[] = {column(r), info, Array(), Array(-1.0)};
  g = vec(call_by_name(fn_, args, 1)[0]);
}

Preconditioner::Preconditioner(const Array& fn)
    : builtin_(names_row(fn, aprecon_row)), fn_(builtin_ ? Array() : host::session().resolve(fn)) {}

const PrecondFactor& Preconditioner::jacobian(const PrecondInput& in) {
  if (builtin_) {
    const frame::LeftByException activity(aprecon_row);
    const Array& d = in.d_matrix != nullptr ? *in.d_matrix : Array();
    aprecon({.d = in.d,
             .c = in.c,
             .a = in.info,
             .band = in.band,
             .d_rows = in.d_matrix != nullptr ? d.rows() : -1,
             .d_cols = in.d_matrix != nullptr ? d.cols() : -1},
            factor_,
            work_);
    StepWorkspace(in.d.size()).end(StepPhase::kPreconditioner, work_);
    return factor_;
  }
  const Array args[] = {in.d_matrix != nullptr ? *in.d_matrix : sparse_diagonal_array(in.d),
                        sparse_diagonal_array(in.c),
                        in.info,
                        in.band};
  const auto out = call_by_name(fn_, args, 2);
  factor_ = PrecondFactor::from_host(out[0], out[1], in.d.size());
  return factor_;
}

const PrecondFactor& Preconditioner::matrix(const Array& m, const Array& band, Index n) {
  const Array args[] = {m, band};
  const auto out = call_by_name(fn_, args, 2);
  factor_ = PrecondFactor::from_host(out[0], out[1], n);
  return factor_;
}

}  // namespace largescale
