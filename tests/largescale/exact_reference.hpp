// An independent answer to min g'w + ½·w'(A'A)w over ‖w‖ <= delta, with no eigen-decomposition:
// the Newton step (or the shortest minimiser, by a pseudo-inverse) when it lies inside;
// otherwise bisection on lambda for ‖(A'A + lambda·I)⁻¹g‖ = delta, each trial solved by a
// Cholesky factorisation.
#pragma once

#include <Eigen/Cholesky>
#include <Eigen/QR>
#include <algorithm>

#include "largescale/common.hpp"

namespace largescale::testing {

struct ReferenceStep {
  Vec w;
  double lambda;
};

inline ReferenceStep reference_step(const Dense& a, const Vec& g, double delta) {
  const Dense h = a.transpose() * a;
  const Index n = h.rows();
  const Vec inside = -h.completeOrthogonalDecomposition().pseudoInverse() * g;
  const bool consistent = (h * inside + g).norm() <= 1e-10 * std::max(1.0, g.norm());
  if (consistent && inside.norm() <= delta) return {inside, 0};
  const auto step = [&](double lambda) -> Vec {
    return (h + lambda * Dense::Identity(n, n)).llt().solve(-g);
  };
  double lo = 0, hi = 1;
  while (step(hi).norm() > delta) hi *= 2;
  for (int k = 0; k < 200; ++k) {
    const double mid = 0.5 * (lo + hi);
    (step(mid).norm() > delta ? lo : hi) = mid;
  }
  return {step(hi), hi};
}

}  // namespace largescale::testing
