// Robust losses as SciPy's least_squares defines them, in the square-root form a sum-of-squares
// method minimises (resmin/loss.hpp has the derivation), and the host function that applies it.
#include "entry/loss.hpp"

#include <algorithm>
#include <cmath>
#include <memory>
#include <span>
#include <string>

#include "host/call.hpp"
#include "host/session.hpp"
#include "resmin/resmin.hpp"

namespace resmin {
namespace {

struct Rho {
  double value;  // ρ(z)
  double slope;  // ρ'(z)
};

// ρ and ρ' at z = t² >= 0, written to keep their digits for small z (2z/(sqrt(1+z)+1) rather
// than 2(sqrt(1+z)-1)).
Rho rho(LossKind kind, double z) {
  switch (kind) {
    case LossKind::kLinear:
      return {z, 1};
    case LossKind::kSoftL1: {
      const double root = std::sqrt(1 + z);
      return {2 * z / (root + 1), 1 / root};
    }
    case LossKind::kHuber:
      if (z <= 1) return {z, 1};
      return {2 * std::sqrt(z) - 1, 1 / std::sqrt(z)};
    case LossKind::kCauchy:
      return {std::log1p(z), 1 / (1 + z)};
    case LossKind::kArctan:
      return {std::atan(z), 1 / (1 + z * z)};
  }
  return {z, 1};
}

struct Named {
  std::string_view name;
  LossKind kind;
};

constexpr Named kLosses[] = {
    {"linear", LossKind::kLinear},
    {"soft_l1", LossKind::kSoftL1},
    {"huber", LossKind::kHuber},
    {"cauchy", LossKind::kCauchy},
    {"arctan", LossKind::kArctan},
};

}  // namespace

Loss loss_named(std::string_view name, double f_scale) {
  if (!(f_scale > 0) || !std::isfinite(f_scale)) {
    throw Error("f_scale must be a positive finite number, not " + std::to_string(f_scale));
  }
  for (const Named& loss : kLosses) {
    if (loss.name == name) return {.kind = loss.kind, .f_scale = f_scale};
  }
  throw Error("unknown loss '" + std::string(name) +
              "'; expected linear, soft_l1, huber, cauchy or arctan");
}

std::string loss_name(LossKind kind) {
  for (const Named& loss : kLosses) {
    if (loss.kind == kind) return std::string(loss.name);
  }
  return "linear";
}

double robust_cost(const Loss& loss, const Eigen::VectorXd& f) {
  const double s = loss.f_scale;
  double sum = 0;
  for (const double fi : f) sum += rho(loss.kind, (fi / s) * (fi / s)).value;
  return 0.5 * s * s * sum;
}

void robust_residual(const Loss& loss,
                     const Eigen::VectorXd& f,
                     Eigen::VectorXd& f_tilde,
                     Eigen::VectorXd& weights) {
  const double s = loss.f_scale;
  f_tilde.resize(f.size());
  weights.resize(f.size());
  for (Eigen::Index i = 0; i < f.size(); ++i) {
    const double fi = f[i];
    // Case 1: not a number the loss can weigh; the method meets it as it is.
    if (!std::isfinite(fi)) {
      f_tilde[i] = fi;
      weights[i] = std::nan("");
      continue;
    }
    // Case 2: a zero residual; every ρ is z to first order there, so w = ρ'(0) = 1.
    const double t = std::abs(fi) / s;
    if (t == 0) {
      f_tilde[i] = 0;
      weights[i] = 1;
      continue;
    }
    // Case 3: F̃ = s·sign(f)·sqrt(ρ(t²)) and w = ρ'(t²)·t / sqrt(ρ(t²)).
    const Rho r = rho(loss.kind, t * t);
    const double root = std::sqrt(r.value);
    f_tilde[i] = std::copysign(s * root, fi);
    weights[i] = r.slope * (t / root);
  }
}

}  // namespace resmin

namespace entry {
namespace {

using host::Array;

Eigen::VectorXd values_of(const Array& a) {
  if (a.is_double()) return Eigen::Map<const Eigen::VectorXd>(a.dense().data(), a.numel());
  return a.to_dense().reshaped();
}

// J̃ = diag(w)·J, in J's kind; J must have a row for each residual.
Array scaled_rows(const Array& jacobian, const Eigen::VectorXd& w) {
  if (!jacobian.is_numeric() || jacobian.rows() != w.size()) {
    host::raise(
        "a robust loss scales the Jacobian's rows, so the Jacobian must be a matrix with "
        "a row for each of the " +
        std::to_string(w.size()) + " residuals, not " + host::size_text(jacobian));
  }
  if (jacobian.is_sparse()) {
    host::Sparse scaled = jacobian.sparse();
    for (Eigen::Index k = 0; k < scaled.outerSize(); ++k) {
      for (host::Sparse::InnerIterator it(scaled, k); it; ++it) it.valueRef() *= w[it.row()];
    }
    return Array(std::move(scaled));
  }
  return Array::copy_of(w.asDiagonal() * jacobian.dense());
}

class LossFunction final : public host::CallableInto {
 public:
  LossFunction(Array inner, resmin::Loss loss) : inner_(std::move(inner)), loss_(loss) {}

  void call_into(std::span<const Array> args, int nout, std::span<Array> outs) const override {
    host::session().call_into(inner_, args, std::max(nout, 1), outs);
    const Array& value = outs[0];
    if (!value.is_numeric()) return;  // the method reports a residual of the wrong kind
    resmin::robust_residual(loss_, values_of(value), f_tilde_, weights_);
    Array transformed = Array::copy_of(f_tilde_);
    outs[0] = value.rows() == f_tilde_.size() ? transformed : Array::copy_of(f_tilde_.transpose());
    if (nout >= 2 && !outs[1].is_absent()) outs[1] = scaled_rows(outs[1], weights_);
  }
  // It shows as the user's function does.
  std::string text() const override { return inner_.callable()->text(); }
  std::string name() const override { return inner_.callable()->name(); }
  bool is_inline() const override { return inner_.callable()->is_inline(); }
  std::shared_ptr<const host::Callable> for_worker() const override {
    Array inner = host::worker_copy(inner_);
    if (inner.is_absent()) return nullptr;
    return std::make_shared<const LossFunction>(std::move(inner), loss_);
  }

 private:
  Array inner_;
  resmin::Loss loss_;
  mutable Eigen::VectorXd f_tilde_, weights_;
};

}  // namespace

Array with_loss(Array fun, const resmin::Loss& loss) {
  if (loss.is_linear()) return fun;
  if (!fun.is_function()) host::raise("a robust loss needs the residual as a function");
  return Array::function(std::make_shared<const LossFunction>(std::move(fun), loss));
}

}  // namespace entry
