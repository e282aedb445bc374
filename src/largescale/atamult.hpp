// atamult: see atamult.cpp.
#pragma once

#include "frame/function.hpp"
#include "largescale/common.hpp"

namespace largescale {

extern const frame::Row atamult_row;

// Which product of the Jacobian matrix A: A'·(A·Y), A·Y or A'·Y.
enum class Product { kNormal, kForward, kTranspose };

struct AtamultInput {
  const Array& a;             // the Jacobian matrix (dense or sparse)
  Eigen::Ref<const Dense> y;  // the columns to multiply
  Product product = Product::kNormal;
};

// The product, written into `v`; `ay` holds A·Y of the normal product (storage the caller
// keeps, so that repeated products reuse it). Raises when A is not numeric or Y has the wrong
// number of rows. A product of one column may be written straight into a vector.
void atamult(const AtamultInput& in, Dense& v, Dense& ay);
void atamult(const AtamultInput& in, Vec& v, Dense& ay);

}  // namespace largescale
