// The preconditioner factor that aprecon and a user's preconditioner function produce and pcgr
// applies.
#pragma once

#include <vector>

#include "largescale/common.hpp"

namespace largescale {

// The preconditioner R'R ≈ M(perm, perm) in the form pcgr applies it.
struct PrecondFactor {
  enum class Kind { kIdentity, kDiagonal, kTriangular };
  Kind kind = Kind::kIdentity;
  Vec diagonal;             // kDiagonal: the entries of R
  Array r;                  // kTriangular: R, sparse or dense
  std::vector<Index> perm;  // 0-based; empty for the natural order

  // From the values a preconditioner function returned for n variables: both empty is the
  // identity, a sparse R with only its diagonal stored is diagonal. Raises when R is not
  // n-by-n or the permutation has fewer than n entries.
  static PrecondFactor from_host(const Array& r, const Array& perm, Index n);

  // w(perm) = R \ (R' \ v(perm)), written into w (which must not be v).
  void apply(const Eigen::Ref<const Vec>& v, Vec& w) const;

 private:
  mutable Vec vp_, wp_;  // permuted copies, kept for the next application
};

}  // namespace largescale
