#include "largescale/pcgr.hpp"

#include <cmath>

#include "fixture.hpp"

namespace largescale::testing {
namespace {

struct CgResult {
  Vec p;
  double pos_curv, k;
};

class pcgr : public LargeScaleTest {
 protected:
  // Leaving out r and perm passes empty values, which means no preconditioning. The product
  // function is given by name and is found through the table the fixture registers.
  CgResult run(const Array& j,
               const Array& c,
               double max_iter,
               double tol,
               const Array& r = Array(),
               const Array& perm = Array()) {
    Array pos_curv, k;
    const Array p = frame::call(
        pcgr_row,
        {&pos_curv, &k},
        {d_, c, g_, Array(max_iter), Array(tol), Array("atamult"), Array(), j, r, perm});
    return {vec(p), pos_curv.scalar(), k.scalar()};
  }
  // A well-conditioned 6-by-4 Jacobian; D = I.
  Array j_ = dense(6, 4, {2, 1, 0, 0, 0, 3, 1, 0, 1, 0, 2, 1, 0, 0, 1, 4, 1, 1, 1, 1, 0, 2, 0, 1});
  Array d_ = host::speye(4);
  Array g_ = col({1, -2, 0.5, 3});
};

TEST_F(pcgr, SolvesNewtonSystemWithinNIterations) {
  const CgResult r = run(j_, host::spdiag(col({0, 0, 0, 0})), 10, 1e-12);
  const Dense jd = j_.dense();
  EXPECT_EQ(r.pos_curv, 1);
  // In exact arithmetic conjugate gradients need at most as many steps as unknowns, here 4,
  // although 10 are allowed.
  EXPECT_LE(r.k, 4);
  // The system solved is M·p = -g, hence the plus sign in the residual.
  EXPECT_LT((jd.transpose() * jd * r.p + vec(g_)).norm(), 1e-9);
}

TEST_F(pcgr, IterationCounts) {
  const Array c = host::spdiag(col({0, 0, 0, 0}));
  struct Case {
    const char* name;
    double max_iter, tol, k;
  };
  // Tolerance 0 leaves the limit to decide the count; limits of zero or below still run one
  // iteration.
  const Case cases[] = {
      {"LimitReached", 2, 0, 2}, {"ZeroLimitRunsOne", 0, 0, 1}, {"NegativeLimitRunsOne", -3, 0, 1}};
  for (const Case& c2 : cases) {
    SCOPED_TRACE(c2.name);
    const CgResult r = run(j_, c, c2.max_iter, c2.tol);
    EXPECT_EQ(r.k, c2.k);
    EXPECT_EQ(r.pos_curv, 1);
  }
}

// A limit of Inf, or one beyond the int range, sets no limit (it is not wrapped to one
// iteration): CG runs to its tolerance as with a limit it never reaches; NaN runs one.
TEST_F(pcgr, LimitsBeyondIntRangeSetNoLimit) {
  const Array c = host::spdiag(col({0, 0, 0, 0}));
  const CgResult unlimited = run(j_, c, 10, 1e-12);
  ASSERT_GT(unlimited.k, 1);
  for (const double max_iter : {kInf, 1e10, 2147483648.0, 1e300}) {
    SCOPED_TRACE(max_iter);
    const CgResult r = run(j_, c, max_iter, 1e-12);
    EXPECT_EQ(r.k, unlimited.k);
    EXPECT_EQ(r.p, unlimited.p);
  }
  EXPECT_EQ(run(j_, c, kNaN, 0).k, 1);
  EXPECT_EQ(run(j_, c, -kInf, 0).k, 1);
}

TEST_F(pcgr, NegativeCurvatureInFirstIteration) {
  // J = 0 and a negative Cdiag: d'Md < 0 at once; with R = diag(2) the direction is z/|z|.
  const Array r = host::spdiag(col({2, 2, 2, 2}));
  const CgResult res = run(Array::zeros(6, 4),
                           host::spdiag(col({-1, -1, -1, -1})),
                           10,
                           0.1,
                           r,
                           Array::row({1, 2, 3, 4}));
  EXPECT_EQ(res.pos_curv, 0);
  EXPECT_EQ(res.k, 1);
  // The factor 2 divides the gradient by 4, which normalizing cancels.
  EXPECT_TRUE(res.p.isApprox(-vec(g_) / vec(g_).norm()));
}

TEST_F(pcgr, PreprojAppliesPermutedFactor) {
  const Array r = host::sparse(dense(3, 3, {2, 1, 0, 0, 3, -1, 0, 0, 4}));
  const Array perm = Array::row({3, 1, 2});
  const Vec rhs = vec(col({1, 2, 3}));
  const Vec w = vec(frame::call(preproj_row, {}, {column(rhs), r, perm}));
  // R'R·w(perm) = rhs(perm)
  Vec wp(3), rp(3);
  // Both vectors are put in the factor's order: perm starts with 3, so wp(0) is w(2).
  for (Index i = 0; i < 3; ++i)
    wp(i) = w(Index(perm.at(i + 1)) - 1), rp(i) = rhs(Index(perm.at(i + 1)) - 1);
  const Dense rd = r.to_dense();
  EXPECT_TRUE((rd.transpose() * rd * wp).isApprox(rp));
  // Diagonal factor, natural order: division by the squared diagonal.
  const Vec wd =
      vec(frame::call(preproj_row, {}, {column(rhs), host::spdiag(col({2, 1, 4})), Array()}));
  // The squares are 4, 1 and 16, giving 1/4, 2/1 and 3/16.
  EXPECT_TRUE(wd.isApprox(vec(col({0.25, 2, 3.0 / 16}))));
  // Neither factor nor permutation: the identity.
  EXPECT_EQ(vec(frame::call(preproj_row, {}, {column(rhs)})), rhs);
}

}  // namespace
}  // namespace largescale::testing
