// aprecon: see aprecon.cpp.
#pragma once

#include "frame/function.hpp"
#include "largescale/common.hpp"
#include "largescale/precond_factor.hpp"

namespace largescale {

extern const frame::Row aprecon_row;

using DenseRows = Eigen::Matrix<double, Eigen::Dynamic, Eigen::Dynamic, Eigen::RowMajor>;

// Storage the default preconditioner keeps across factorisations, so that the diagonal factor
// of a dense Jacobian allocates nothing once it has been made.
struct ApreconWork {
  Vec acc;
  std::vector<int> mark, touched;
  Dense jd;           // J·D of a dense J of a few columns
  DenseRows jd_rows;  // J·D of a dense J of more columns, by rows
  Dense normal;       // (J·D)'(J·D)
};

struct ApreconInput {
  Eigen::Ref<const Vec> d, c;  // the diagonals of Dscale and Cdiag
  const Array& a;              // the Jacobian matrix
  const Array& band;           // the upper bandwidth; absent or empty means 0
  // The shape of Dscale when it came as a matrix of its own; n-by-n (n = d.size()) otherwise.
  Index d_rows = -1, d_cols = -1;
};

// The factor R with R'R ≈ (D·J'J·D + Cdiag)(perm, perm), written into `factor`: diagonal for
// bandwidth 0, complete (sparse QR) for n - 1 or more, banded Cholesky between; the identity
// for an empty A. Raises when A has fewer rows than columns, D or C do not fit A, or the
// bandwidth is negative or NaN.
void aprecon(const ApreconInput& in, PrecondFactor& factor, ApreconWork& work);

}  // namespace largescale
