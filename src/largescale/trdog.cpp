// trdog: the step of one iteration of the trust-region reflective method. On the quadratic
// model of the scaled problem, with M = D·J'J·D + Cdiag, it compares up to three candidates,
// each shortened to stay strictly inside the bounds: the trust-region minimiser in the span of
// a Newton-like direction (preconditioned CG) and the scaled gradient; the reflected step,
// which continues the first from the bound it meets with the blocking component reversed; and
// the minimiser along the scaled gradient alone. The subspace basis is returned so that a
// rejected step can be retried with a smaller radius without a new CG solve.
#include "largescale/trdog.hpp"

#include <cmath>

#include "host/maths.hpp"
#include "largescale/common.hpp"
#include "largescale/pcgr.hpp"
#include "largescale/quad1d.hpp"
#include "largescale/trust.hpp"

namespace largescale {
namespace {

const double kDropTol = std::sqrt(kEps);  // a second direction this close to the first is dropped
constexpr double kReflectFraction = 0.9;  // reflect only from a bound met well inside the region
constexpr double kDefaultCgTol = 0.1;

// The scaled model: gradient D·g, the products with M and the value of a step.
struct Model {
  explicit Model(const TrdogInput& in)
      : x(in.x),
        g(in.g),
        l(in.l),
        u(in.u),
        d(in.d),
        c(g.cwiseAbs().cwiseProduct(in.dv)),
        products(in.products),
        info(in.info),
        aux(in.aux),
        theta(in.theta) {}

  const Eigen::Ref<const Vec>&x, &g, &l, &u;  // the caller's views
  const Eigen::Ref<const Vec>& d;
  Vec c;  // the diagonal |g|∘dv of Cdiag
  JacobianProducts& products;
  const Array &info, &aux;
  double theta = 0;

  Vec scaled_gradient() const { return d.cwiseProduct(g); }
  Dense jtj(const Dense& y) const {
    Dense w;
    products.normal(info, aux, y, w);
    return w;
  }
  // M·Z for the columns of Z.
  Dense times(const Dense& z) const {
    return d.asDiagonal() * jtj(d.asDiagonal() * z) + c.asDiagonal() * z;
  }
  // The step in x of a scaled step.
  Vec unscaled(const Vec& w) const { return d.cwiseAbs().cwiseProduct(w); }
};

// A one- or two-dimensional reduced problem: Mred = Z'·M·Z, gRed = Z'·gr.
struct Reduced {
  Dense mred;
  Vec gred;
  double value(const Vec& coef) const { return gred.dot(coef) + 0.5 * coef.dot(mred * coef); }
};

Reduced reduce(const Model& model, const Dense& z, const Vec& gr) {
  return {z.transpose() * model.times(z), z.transpose() * gr};
}

Vec trust_step(const Reduced& r, double delta) { return trust(r.gred, r.mred, delta).s; }

// Where a step s from `from` first meets a bound it moves towards, and the fraction of s that
// stays within theta of that distance.
struct BoundHit {
  double shrink = 1;
  double min_mult = kInf;
  Index index = -1;  // none when s has no non-zero entry
};

BoundHit first_bound(const Model& model, const Eigen::Ref<const Vec>& from, const Vec& s) {
  BoundHit hit;
  for (Index i = 0; i < s.size(); ++i) {
    if (!(std::abs(s(i)) > 0)) continue;
    const double dis = nanmax((model.l(i) - from(i)) / s(i), (model.u(i) - from(i)) / s(i));
    if (hit.index < 0 || dis < hit.min_mult) hit.min_mult = dis, hit.index = i;
  }
  if (hit.index >= 0) hit.shrink = std::min(1.0, model.theta * hit.min_mult);
  return hit;
}

void check_finite(const Vec& s, const char* message) {
  if (s.size() && s.array().isNaN().all()) host::raise(message);
}

struct Candidate {
  Vec s;       // step in x
  Vec scaled;  // step in scaled coordinates
  double q = kInf;
};

// The basis of the step subspace: the CG direction and, for n > 1, the scaled gradient (or
// D·sign(gScaled) after negative curvature) orthogonalised against it.
struct Basis {
  Dense z;
  double pos_curv = 1;
  int cg_iters = 0;
};

// The preconditioner of M: from D, Cdiag and the Jacobian information, or of D·H·D + Cdiag
// when H is the Hessian itself.
const PrecondFactor& preconditioner_factor(const Model& model, const TrdogInput& in) {
  switch (in.precond_kind) {
    case PrecondKind::kJacobian:
      return in.precond.jacobian({.d_matrix = in.d_matrix,
                                  .d = model.d,
                                  .c = model.c,
                                  .info = model.info,
                                  .band = in.band});
    case PrecondKind::kHessian: {
      const Array d = in.d_matrix != nullptr ? *in.d_matrix : sparse_diagonal_array(model.d);
      host::check_product_sizes(d.rows(), d.cols(), model.info.rows(), model.info.cols());
      host::check_product_sizes(d.rows(), model.info.cols(), d.rows(), d.cols());
      const Sparse dhd = d.to_sparse() * model.info.to_sparse() * d.to_sparse();
      const Array hess = Array(Sparse(dhd + sparse_diagonal(model.c)));
      return in.precond.matrix(hess, in.band, model.g.size());
    }
    case PrecondKind::kInvalid:
      break;
  }
  host::raise("Invalid string used for PRECONFLAG argument to TRDOG");
}

Basis new_basis(const Model& model, const TrdogInput& in, const Vec& gr) {
  Basis basis;
  Vec dir_cg = in.given_dir != nullptr ? *in.given_dir : Vec();
  if (dir_cg.size() == 0) {
    const PrecondFactor& factor = preconditioner_factor(model, in);
    const double tol = in.cg_tol <= 0 ? kDefaultCgTol : in.cg_tol;
    PcgrWork local_work;
    PcgrWork& work = in.cg_work != nullptr ? *in.cg_work : local_work;
    const PcgrResult cg = pcgr({.d = model.d,
                                .c = model.c,
                                .g = gr,
                                .tol = tol,
                                .max_iter = in.cg_max_iter,
                                .products = model.products,
                                .info = model.info,
                                .aux = model.aux,
                                .factor = factor},
                               work);
    dir_cg = work.p;
    basis.pos_curv = cg.pos_curv;
    basis.cg_iters = cg.iterations;
  }
  if (dir_cg.norm() > 0) dir_cg /= dir_cg.norm();
  const Index n = gr.size();
  basis.z = dir_cg;
  if (n > 1) {
    Vec dir_grad = basis.pos_curv < 1 ? Vec(model.d.cwiseProduct(gr.array().sign().matrix())) : gr;
    if (dir_grad.norm() > 0) dir_grad /= dir_grad.norm();
    dir_grad -= dir_cg * dir_cg.dot(dir_grad);
    if (dir_grad.norm() > kDropTol) {
      basis.z.conservativeResize(n, 2);
      basis.z.col(1) = dir_grad / dir_grad.norm();
    }
  }
  return basis;
}

// The gradient step: the trust-region minimiser along the scaled gradient, shortened.
Candidate gradient_step(const Model& model, const Vec& gr, double delta) {
  if (!(gr.norm() > 0)) return {};  // no descent direction: no candidate
  const Vec zone = gr / gr.norm();
  const Reduced r = reduce(model, zone, gr);
  Vec coef = trust_step(r, delta);
  Vec scaled = zone * coef;
  Vec s = model.unscaled(scaled);
  check_finite(s, "Gradient step contains NaN's.");
  const double shrink = first_bound(model, model.x, s).shrink;
  coef *= shrink;
  return {shrink * s, shrink * scaled, r.value(coef)};
}

// The reflected step: from the point where the subspace path meets its first bound, along the
// path's direction with the blocking component reversed, up to the trust-region boundary.
Candidate reflected_step(const Model& model,
                         const Reduced& sub,
                         const Vec& coef_full,
                         const Vec& step_x,
                         const Vec& step_s,
                         const BoundHit& hit,
                         double delta) {
  const Vec hit_point = hit.min_mult * step_s;
  if (!(hit_point.norm() < kReflectFraction * delta)) return {};
  const Vec r = hit.min_mult * step_x;
  const Vec x_hit = model.x + r;
  const double q_hit = sub.value(hit.min_mult * coef_full);
  // The scaled model gradient at the bound point.
  const Dense jtj_r = model.jtj(r);
  const Vec g_hit = model.d.cwiseProduct(jtj_r.col(0) + model.g) + model.c.cwiseProduct(hit_point);
  Vec refl_dir = step_s;
  refl_dir(hit.index) = -refl_dir(hit.index);
  const Vec zone = refl_dir / refl_dir.norm();
  const Reduced refl = reduce(model, zone, g_hit);
  Vec refl_step = quad1d(refl_dir, hit_point, delta).step;
  // The coefficient along the unit direction zone is the length of the reflected part.
  Vec refl_coef = Vec::Constant(1, refl_step.norm());
  Vec refl_x = model.unscaled(refl_step);
  check_finite(refl_x, "Reflected trust region step contains NaN's.");
  const double shrink = first_bound(model, x_hit, refl_x).shrink;
  refl_x *= shrink, refl_coef *= shrink, refl_step *= shrink;
  return {refl_x + r, refl_step + hit_point, q_hit + refl.value(refl_coef)};
}

}  // namespace

PrecondKind precond_kind_of(const Array& text) {
  if (text.is_text("hessprecon")) return PrecondKind::kHessian;
  if (text.is_text("jacobprecon")) return PrecondKind::kJacobian;
  return PrecondKind::kInvalid;
}

TrdogResult trdog(const TrdogInput& in) {
  const Model model(in);
  const double delta = in.delta;
  const Index n = model.g.size();
  const Vec gr = model.scaled_gradient();

  Basis basis;
  if (in.z != nullptr && in.z->size() > 0) {
    basis.z = *in.z;  // a rejected step's subspace, reused
  } else {
    basis = new_basis(model, in, gr);
  }

  // Subspace step.
  const Reduced sub = reduce(model, basis.z, gr);
  const Vec coef_full = trust_step(sub, delta);
  const Vec step_s = basis.z * coef_full;
  const Vec step_x = model.unscaled(step_s);
  check_finite(step_x, "Trust region step contains NaN's.");
  const BoundHit hit = first_bound(model, model.x, step_x);
  const Candidate subspace{
      hit.shrink * step_x, hit.shrink * step_s, sub.value(hit.shrink * coef_full)};

  Candidate reflected, gradient;
  if (n > 1) {
    if (hit.index >= 0) {
      reflected = reflected_step(model, sub, coef_full, step_x, step_s, hit, delta);
    }
    gradient = gradient_step(model, gr, delta);
  }

  // The lowest model value wins; ties go to the gradient step, then the subspace step.
  const Candidate& best = gradient.q <= std::min(subspace.q, reflected.q)   ? gradient
                          : subspace.q <= std::min(gradient.q, reflected.q) ? subspace
                                                                            : reflected;
  return {best.s, best.scaled, best.q, basis.pos_curv, basis.cg_iters, std::move(basis.z)};
}

namespace {

// trdog(x, g, H, auxArg, D, delta, dv, productFcn, precondFcn, precondBand, tol, cgMaxIter,
//       theta, l, u, Z, givenDir, precondKind) -> s, stepScaled, qBest, posCurv, cgIters, Z.
Array trdog_body(frame::Args& args) {
  const ColumnView x(args[0]), g(args[1]), dv(args[6]), l(args[13]), u(args[14]);
  const Dense z = args.given(15) ? args[15].to_dense() : Dense();
  const Vec given_dir = args.given(16) ? vec(args[16]) : Vec();
  const Vec d = diagonal_of(args[4]);
  JacobianProducts products(args[7]);
  Preconditioner precond(args[8]);
  TrdogResult r = trdog({.x = x,
                         .g = g,
                         .info = args[2],
                         .aux = args.get(3, Array()),
                         .d = d,
                         .d_matrix = &args[4],
                         .delta = args[5].scalar(),
                         .dv = dv,
                         .products = products,
                         .precond = precond,
                         .band = args[9],
                         .cg_tol = args[10].scalar(),
                         .cg_max_iter = int(args[11].scalar()),
                         .theta = args[12].scalar(),
                         .l = l,
                         .u = u,
                         .z = &z,
                         .given_dir = &given_dir,
                         .precond_kind = precond_kind_of(args[17])});
  args.set_out(2, column(r.scaled));
  args.set_out(3, Array(r.q));
  args.set_out(4, Array(r.pos_curv));
  args.set_out(5, Array(r.cg_iters));
  args.set_out(6, matrix(r.z));
  return column(r.s);
}

}  // namespace

const frame::Row trdog_row{"numkit/private/trdog", 18, 6, 1, &trdog_body};

}  // namespace largescale
