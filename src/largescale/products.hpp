// The Jacobian-product and preconditioner functions of a run. Each is named by an option, so a
// user may replace it: the built-ins (atamult, aprecon) are called directly as typed kernels,
// any other function by name through the host with host values. The function is looked up
// once, when the object is made.
#pragma once

#include <vector>

#include "largescale/aprecon.hpp"
#include "largescale/common.hpp"
#include "largescale/precond_factor.hpp"

namespace largescale {

class JacobianProducts {
 public:
  // `fn`: the function's name or a function object.
  explicit JacobianProducts(const Array& fn);

  // w = J'·(J·Y), of the size of Y: the form (Y, info, aux). `w` may be the storage of Y
  // itself: Y is read in full before w is written.
  void normal(const Array& info, const Array& aux, const Eigen::Ref<const Dense>& y, Dense& w);
  // g = J'·r: the form (r, info, [], -1); a replacement's value comes back as all its elements.
  void transpose(const Array& info, const Eigen::Ref<const Vec>& r, Vec& g);
  // True for the built-in atamult, whose Jacobian information is the Jacobian itself.
  bool builtin() const { return builtin_; }

 private:
  bool builtin_;
  Array fn_;
  // Storage kept across the products of a run: J·Y for one and (of a dense J) for two columns.
  Dense forward_[2];
};

// What the preconditioner of M = D·J'J·D + Cdiag is handed: D and Cdiag by their diagonals.
struct PrecondInput {
  const Array* d_matrix = nullptr;  // D as the caller holds it, if it holds it as a value
  Eigen::Ref<const Vec> d, c;
  const Array& info;  // the Jacobian information
  const Array& band;  // the bandwidth option
};

class Preconditioner {
 public:
  // `fn`: the function's name or a function object.
  explicit Preconditioner(const Array& fn);

  // The factor for M = D·J'J·D + Cdiag: the form (D, Cdiag, info, band). The factor is held
  // until the next call.
  const PrecondFactor& jacobian(const PrecondInput& in);
  // The factor of the n-by-n matrix `m` itself: the form (M, band).
  const PrecondFactor& matrix(const Array& m, const Array& band, Index n);
  // Gives the factor's storage back once it is applied no more.
  void release() { factor_ = PrecondFactor(); }

 private:
  bool builtin_;
  Array fn_;
  PrecondFactor factor_;
  ApreconWork work_;
};

}  // namespace largescale
