// trdog: the step of one iteration of the trust-region reflective method. On the quadratic
// model of the scaled problem, with M = D·J'J·D + Cdiag, it compares up to three candidates,
// each shortened to stay strictly inside the bounds: the trust-region minimiser in the span of
// a Newton-like direction (preconditioned CG) and the scaled gradient; the reflected step,
// which continues the first from the bound it meets with the blocking component reversed; and
// the minimiser along the scaled gradient alone. The subspace basis is returned so that a
// rejected step can be retried with a smaller radius without a new CG solve. A caller may ask
// for the first candidate to be the exact minimiser of the model over the whole region instead
// (exact_subproblem.cpp), for a Jacobian held as a matrix; the other candidates and the choice
// are the same.
#include "largescale/trdog.hpp"

#include <cmath>
#include <utility>

#include "host/maths.hpp"
#include "largescale/common.hpp"
#include "largescale/pcgr.hpp"
#include "largescale/quad1d.hpp"
#include "largescale/trust.hpp"
#include "largescale/workspace.hpp"

namespace largescale {
namespace {

const double kDropTol = std::sqrt(kEps);  // a second direction this close to the first is dropped
constexpr double kReflectFraction = 0.9;  // reflect only from a bound met well inside the region
constexpr double kDefaultCgTol = 0.1;

// The scaled model: gradient D·g, the products with M and the value of a step. Its vectors
// live in the caller's work storage.
struct Model {
  Model(const TrdogInput& in, TrdogWork& work)
      : in(in), work(work), x(in.x), g(in.g), l(in.l), u(in.u), d(in.d), theta(in.theta) {
    work.c = g.cwiseAbs().cwiseProduct(in.dv);
  }

  const TrdogInput& in;
  TrdogWork& work;
  const Eigen::Ref<const Vec>&x, &g;  // the caller's views
  const Bound &l, &u;
  const Eigen::Ref<const Vec>& d;
  const Vec& c() const { return work.c; }  // the diagonal |g|∘dv of Cdiag
  double theta = 0;

  // J'J·Y into w.
  void jtj(const Eigen::Ref<const Dense>& y, Dense& w) const {
    in.products.normal(in.info, in.aux, y, w);
  }
  // M·Z for the columns of Z, into r.mz: D·Z is replaced by J'J·D·Z, which is then scaled.
  void times(const Dense& z, ReducedWork& r) const {
    r.mz.noalias() = d.asDiagonal() * z;
    jtj(r.mz, r.mz);
    r.mz = d.asDiagonal() * r.mz + c().asDiagonal() * z;
  }
};

// A one- or two-dimensional reduced problem: Mred = Z'·M·Z, gRed = Z'·gr.
struct Reduced {
  SubspaceMat mred;
  SubspaceVec gred;
  double value(const SubspaceVec& coef) const {
    return gred.dot(coef) + 0.5 * coef.dot(mred * coef);
  }
};

Reduced reduce(const Model& model, const Dense& z, const Vec& gr) {
  ReducedWork& w = z.cols() == 1 ? model.work.line : model.work.plane;
  model.times(z, w);
  w.mred.noalias() = z.transpose() * w.mz;
  w.gred.noalias() = z.transpose() * gr;
  return {w.mred, w.gred};
}

SubspaceVec trust_step(const Reduced& r, double delta) { return trust(r.gred, r.mred, delta).s; }

// The step in x of a scaled step: |D|·w.
template <typename W>
auto unscaled(const Model& model, const W& w) {
  return model.d.cwiseAbs().cwiseProduct(w);
}

// The exact minimiser of the scaled model over the trust region, in the form of a subspace
// candidate: result.z the unit column along it (a zero column for a zero step) and the length
// returned as its coefficient, so that the bound, the reflection and the choice read it as they
// read the subspace step. The spectral form of M = A'A, A = [J·D; diag(sqrt(Cdiag))], is made
// for each new model and kept for a retry of the same model (`same_model`) with a smaller
// radius.
double exact_basis(
    const Model& model, const TrdogInput& in, const Vec& gr, bool same_model, TrdogResult& result) {
  TrdogWork::Exact& w = model.work.exact;
  const Index n = gr.size();
  if (!same_model || w.form.v.rows() != n) {
    if (!in.products.builtin() || in.precond_kind != PrecondKind::kJacobian ||
        !in.info.is_numeric() || in.info.cols() != n) {
      host::raise(
          "The exact trust-region subproblem needs the Jacobian as an m-by-n matrix with the "
          "built-in Jacobian products; use the two-dimensional subspace otherwise.");
    }
    Dense scratch;
    const Dense& j = dense_of(in.info, scratch);
    const Index m = j.rows();
    w.a.resize(m + n, n);
    w.a.topRows(m).noalias() = j * model.d.asDiagonal();
    w.a.bottomRows(n) = model.c().cwiseSqrt().asDiagonal();
    gram_spectral_form(w.a, w.form);
  }
  exact_subproblem(w.form, gr, in.delta, w.step);
  const double length = w.step.w.norm();
  result.z = length > 0 ? Dense(w.step.w / length) : Dense(Dense::Zero(n, 1));
  result.pos_curv = 1;  // M = A'A is positive semidefinite
  result.cg_iters = 0;
  return length;
}

// Where a step s from `from` first meets a bound it moves towards, and the fraction of s that
// stays within theta of that distance.
struct BoundHit {
  double shrink = 1;
  double min_mult = kInf;
  Index index = -1;  // none when s has no non-zero entry
};

template <typename From, typename Step>
BoundHit first_bound(const Model& model, const From& from, const Step& s) {
  BoundHit hit;
  for (Index i = 0; i < s.size(); ++i) {
    const double si = s(i);
    if (!(std::abs(si) > 0)) continue;
    const double fi = from(i);
    const double dis = nanmax((model.l(i) - fi) / si, (model.u(i) - fi) / si);
    if (hit.index < 0 || dis < hit.min_mult) hit.min_mult = dis, hit.index = i;
  }
  if (hit.index >= 0) hit.shrink = std::min(1.0, model.theta * hit.min_mult);
  return hit;
}

template <typename Step>
void check_finite(const Step& s, const char* message) {
  if (s.size() && s.array().isNaN().all()) host::raise(message);
}

// A candidate's model value and the fraction of its step that is taken; its vectors stay in
// the work storage.
struct Candidate {
  double q = kInf;
  double shrink = 1;
  bool present = false;  // false: no such candidate (its model value is Inf)
};

// The preconditioner of M: from D, Cdiag and the Jacobian information, or of D·H·D + Cdiag
// when H is the Hessian itself.
const PrecondFactor& preconditioner_factor(const Model& model, const TrdogInput& in) {
  switch (in.precond_kind) {
    case PrecondKind::kJacobian:
      return in.precond.jacobian(
          {.d_matrix = in.d_matrix, .d = in.d, .c = model.c(), .info = in.info, .band = in.band});
    case PrecondKind::kHessian: {
      const Array d = in.d_matrix != nullptr ? *in.d_matrix : sparse_diagonal_array(in.d);
      host::check_product_sizes(d.rows(), d.cols(), in.info.rows(), in.info.cols());
      host::check_product_sizes(d.rows(), in.info.cols(), d.rows(), d.cols());
      const Sparse dhd = d.to_sparse() * in.info.to_sparse() * d.to_sparse();
      const Array hess = Array(Sparse(dhd + sparse_diagonal(model.c())));
      return in.precond.matrix(hess, in.band, model.g.size());
    }
    case PrecondKind::kInvalid:
      break;
  }
  host::raise("Invalid string used for PRECONFLAG argument to TRDOG");
}

// v scaled to unit length, unless it is zero (or its length is not a number).
void normalise(Vec& v) {
  const double norm = v.norm();
  if (norm > 0) v /= norm;
}

// The basis of the step subspace, into result.z: the CG direction and, for n > 1, the scaled
// gradient (or D·sign(gScaled) after negative curvature) orthogonalised against it.
void new_basis(const Model& model, const TrdogInput& in, const Vec& gr, TrdogResult& result) {
  TrdogWork::Basis& w = model.work.basis;
  result.pos_curv = 1;
  result.cg_iters = 0;
  Vec& dir_cg = w.dir_cg;
  if (in.given_dir != nullptr && in.given_dir->size() > 0) {
    dir_cg = *in.given_dir;
  } else {
    const PrecondFactor& factor = preconditioner_factor(model, in);
    const double tol = in.cg_tol <= 0 ? kDefaultCgTol : in.cg_tol;
    const PcgrResult cg = pcgr({.d = in.d,
                                .c = model.c(),
                                .g = gr,
                                .tol = tol,
                                .max_iter = in.cg_max_iter,
                                .products = in.products,
                                .info = in.info,
                                .aux = in.aux,
                                .factor = factor},
                               w.cg);
    std::swap(dir_cg, w.cg.p);
    result.pos_curv = cg.pos_curv;
    result.cg_iters = cg.iterations;
    // Before the second direction is made.
    const StepWorkspace policy(gr.size());
    policy.end(StepPhase::kCgSolve, w.cg);
    if (policy.gives_back(StepPhase::kCgSolve)) in.precond.release();
  }
  normalise(dir_cg);
  const Index n = gr.size();
  bool second = false;
  double grad_norm = 0;  // of the second direction once orthogonalised
  if (n > 1) {
    Vec& dir_grad = w.dir_grad;
    if (result.pos_curv < 1) {
      dir_grad = model.d.cwiseProduct(gr.array().sign().matrix());
    } else {
      dir_grad = gr;
    }
    normalise(dir_grad);
    dir_grad -= dir_cg * dir_cg.dot(dir_grad);
    grad_norm = dir_grad.norm();
    second = grad_norm > kDropTol;
  }
  result.z.resize(n, second ? 2 : 1);
  result.z.col(0) = dir_cg;
  if (second) result.z.col(1) = w.dir_grad / grad_norm;
  StepWorkspace(n).end(StepPhase::kBasis, w);
}

// The gradient step: the trust-region minimiser along the scaled gradient, shortened. Its
// scaled step before shortening is left in work.grad_scaled.
Candidate gradient_step(const Model& model, const Vec& gr, double delta) {
  const double gr_norm = gr.norm();
  if (!(gr_norm > 0)) return {};  // no descent direction: no candidate
  TrdogWork& w = model.work;
  w.zone = gr / gr_norm;
  const Reduced r = reduce(model, w.zone, gr);
  SubspaceVec coef = trust_step(r, delta);
  w.grad_scaled.noalias() = w.zone * coef;
  const auto s = unscaled(model, w.grad_scaled);
  check_finite(s, "Gradient step contains NaN's.");
  const double shrink = first_bound(model, model.x, s).shrink;
  coef *= shrink;
  return {.q = r.value(coef), .shrink = shrink, .present = true};
}

// The reflected step: from the point where the subspace path meets its first bound, along the
// path's direction with the blocking component reversed, up to the trust-region boundary. The
// bound point is left in work.hit_point (scaled) and work.r (in x), the reflected part before
// shortening in work.refl_step.
Candidate reflected_step(const Model& model,
                         const Reduced& sub,
                         const SubspaceVec& coef_full,
                         const BoundHit& hit,
                         double delta) {
  TrdogWork& w = model.work;
  w.hit_point = hit.min_mult * w.step_s;
  if (!(w.hit_point.norm() < kReflectFraction * delta)) return {};
  w.r = hit.min_mult * unscaled(model, w.step_s);
  const auto x_hit = model.x + w.r;
  const double q_hit = sub.value(hit.min_mult * coef_full);
  // The scaled model gradient at the bound point.
  Dense& jtj_r = w.line.mz;
  model.jtj(w.r, jtj_r);
  w.g_hit = model.d.cwiseProduct(jtj_r.col(0) + model.g) + model.c().cwiseProduct(w.hit_point);
  Vec& refl = w.refl_step;  // the reflected direction, made the step below
  refl = w.step_s;
  refl(hit.index) = -refl(hit.index);
  w.zone = refl / refl.norm();
  const Reduced reduced = reduce(model, w.zone, w.g_hit);
  StepWorkspace(model.g.size()).end(StepPhase::kCandidates, w.g_hit);  // read no more
  refl *= quad1d_fraction(refl, w.hit_point, delta);
  // The coefficient along the unit direction zone is the length of the reflected part: a
  // coefficient of a unit vector is a length, not a ratio of the fraction to that length.
  SubspaceVec refl_coef = SubspaceVec::Constant(1, refl.norm());
  const auto refl_x = unscaled(model, refl);
  check_finite(refl_x, "Reflected trust region step contains NaN's.");
  const double shrink = first_bound(model, x_hit, refl_x).shrink;
  refl_coef *= shrink;
  return {.q = q_hit + reduced.value(refl_coef), .shrink = shrink, .present = true};
}

// The winning candidate's step, in x and scaled, formed in the result's own storage. A large
// problem first gives back the candidates' work (the losers' vectors and the products of the
// reduced problems), so that the step is made in the memory they held and the step's peak
// stays that of its candidates.
void form_winner(const Model& model, CandidateKind kind, double shrink, TrdogResult& result) {
  TrdogWork& w = model.work;
  const StepWorkspace policy(model.g.size());
  switch (kind) {
    case CandidateKind::kGradient:
      policy.end(StepPhase::kCandidates, w.step_s, w.hit_point, w.r, w.g_hit, w.refl_step);
      result.s = shrink * unscaled(model, w.grad_scaled);
      result.scaled = shrink * w.grad_scaled;
      break;
    case CandidateKind::kSubspace:
      policy.end(StepPhase::kCandidates, w.grad_scaled, w.hit_point, w.r, w.g_hit, w.refl_step);
      result.s = shrink * unscaled(model, w.step_s);
      result.scaled = shrink * w.step_s;
      break;
    case CandidateKind::kReflected:
      policy.end(StepPhase::kCandidates, w.step_s, w.grad_scaled);
      result.s = unscaled(model, w.refl_step) * shrink + w.r;
      result.scaled = w.refl_step * shrink + w.hit_point;
      break;
  }
  policy.end(StepPhase::kCandidates, w.zone, w.line);
}

}  // namespace

CandidateKind best_candidate(CandidateValue gradient,
                             CandidateValue subspace,
                             CandidateValue reflected) {
  // A number ranks first, then NaN, then no candidate; within a rank, the lower value.
  const auto rank = [](CandidateValue c) { return !c.present ? 2 : std::isnan(c.q) ? 1 : 0; };
  const auto no_worse = [&](CandidateValue a, CandidateValue b) {
    return rank(a) != rank(b) ? rank(a) < rank(b) : rank(a) != 0 || a.q <= b.q;
  };
  CandidateKind best = CandidateKind::kGradient;
  CandidateValue best_value = gradient;
  if (!no_worse(best_value, subspace)) best = CandidateKind::kSubspace, best_value = subspace;
  if (!no_worse(best_value, reflected)) best = CandidateKind::kReflected;
  return best;
}

PrecondKind precond_kind_of(const Array& text) {
  if (text.is_text("hessprecon")) return PrecondKind::kHessian;
  if (text.is_text("jacobprecon")) return PrecondKind::kJacobian;
  return PrecondKind::kInvalid;
}

void trdog(const TrdogInput& in, TrdogWork& work, TrdogResult& result) {
  const Model model(in, work);
  const double delta = in.delta;
  const Index n = model.g.size();
  work.gr = model.d.cwiseProduct(model.g);
  const Vec& gr = work.gr;

  const bool retry = in.z != nullptr && in.z->size() > 0;
  const bool exact = in.subproblem == TrustSubproblem::kExact;
  double exact_length = 0;
  if (exact) {
    exact_length = exact_basis(model, in, gr, retry, result);
  } else if (retry) {
    if (in.z != &result.z) result.z = *in.z;  // a rejected step's subspace, reused
    result.pos_curv = 1;
    result.cg_iters = 0;
  } else {
    new_basis(model, in, gr, result);
  }

  // Subspace step (or the exact one, along its own direction). The plane's products are read
  // no more once it is reduced.
  const Reduced sub = reduce(model, result.z, gr);
  StepWorkspace(n).end(StepPhase::kCandidates, work.plane);
  const SubspaceVec coef_full =
      exact ? SubspaceVec::Constant(1, exact_length) : trust_step(sub, delta);
  work.step_s.noalias() = result.z * coef_full;
  const auto step_x = unscaled(model, work.step_s);
  check_finite(step_x, "Trust region step contains NaN's.");
  const BoundHit hit = first_bound(model, model.x, step_x);
  const Candidate subspace{
      .q = sub.value(hit.shrink * coef_full), .shrink = hit.shrink, .present = true};

  Candidate reflected, gradient;
  if (n > 1) {
    if (hit.index >= 0) reflected = reflected_step(model, sub, coef_full, hit, delta);
    gradient = gradient_step(model, gr, delta);
  }

  const CandidateKind kind = best_candidate({gradient.q, gradient.present},
                                            {subspace.q, subspace.present},
                                            {reflected.q, reflected.present});
  const Candidate& best = kind == CandidateKind::kGradient   ? gradient
                          : kind == CandidateKind::kSubspace ? subspace
                                                             : reflected;
  result.q = best.q;
  if (!best.present) {
    result.s.resize(0);
    result.scaled.resize(0);
    return;
  }
  form_winner(model, kind, best.shrink, result);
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
  TrdogWork work;
  TrdogResult r;
  trdog({.x = x,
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
         .cg_max_iter = iteration_limit(args[11].scalar()),
         .theta = args[12].scalar(),
         .l = l,
         .u = u,
         .z = &z,
         .given_dir = &given_dir,
         .precond_kind = precond_kind_of(args[17])},
        work,
        r);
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
