/*
 * Solves small least-squares problems with known answers through the snls row and checks the
 * solution, multipliers, counters, printed text and errors. Most tests fill an SnlsSetup, and
 * run_snls evaluates the start residual, builds the descriptor and the Jacobian pattern and makes
 * the call. The setup chooses between finite differences and a Jacobian from the user's function,
 * and the calltype has to agree with that choice. One test makes the typed call directly and
 * compares it with the row. Replacement products and preconditioners are found by name, so a test
 * defines them in the session before the run that names them.
 */
#include "largescale/snls.hpp"

#include <cmath>

#include "snls_problems.hpp"

namespace largescale::testing {
namespace {

class snls : public LargeScaleTest {
 protected:
  // Serves both kinds of run: the residual is the first output, and the Jacobian is computed only
  // when a second output is requested.
  Array rosen_ =
      residual_function(rosenbrock, [](const Vec& x) { return Array(rosenbrock_jacobian(x)); });
};

TEST_F(snls, UnboundedRosenbrockByFiniteDifferences) {
  const SnlsRun r = run_snls({.fun = rosen_, .x0 = col({-1.2, 1})});
  EXPECT_EQ(r.exit_flag.scalar(), 1);
  EXPECT_LT((vec(r.x) - Vec::Ones(2)).norm(), 1e-4);
  // With no bounds there is nothing to hold a multiplier, so the zeros are compared exactly and
  // not within a tolerance.
  EXPECT_TRUE(r.multipliers.field("lower").values() == std::vector<double>(2, 0.0));
  // Comparing vectors fixes the order of the fields as well as their names.
  EXPECT_EQ(r.output.field_names(),
            (std::vector<std::string>{
                "firstorderopt", "iterations", "funcCount", "cgiterations", "algorithm"}));
  EXPECT_EQ(r.output.field("algorithm").text(), "large-scale: trust-region reflective Newton");
  // run_snls passes a sparse pattern of ones when the setup has none, and the estimate has to stay
  // sparse even though that pattern rules out no entry.
  EXPECT_TRUE(r.jac.is_sparse());
}

// The free minimum (1, 1) violates x1 <= 0.5, so the bound must hold at the solution. With x1 =
// 0.5 the best x2 is 0.5² = 0.25, which leaves 1 - x1 = 0.5 as the only nonzero residual.
TEST_F(snls, BoundedRosenbrockEndsOnBoundWithMultiplier) {
  const SnlsRun r = run_snls({.fun = rosen_, .x0 = col({-1.2, 1}), .u = col({0.5, kInf})});
  EXPECT_EQ(r.exit_flag.scalar(), 1);
  EXPECT_NEAR(r.x.at(1), 0.5, 1e-8);
  EXPECT_NEAR(r.x.at(2), 0.25, 1e-6);
  // g = J'F = [-0.5; 0] at (0.5, 0.25): the upper bound of x1 holds with multiplier 0.5.
  EXPECT_NEAR(r.multipliers.field("upper").at(1), 0.5, 1e-4);
  // x2 has an infinite upper bound, so its multiplier is exactly zero, while that of x1 is only
  // approached.
  EXPECT_EQ(r.multipliers.field("upper").at(2), 0);
  EXPECT_EQ(r.multipliers.field("lower").values(), std::vector<double>(2, 0.0));
}

// A side given as an empty value bounds nothing: the run is the one with that side given as
// infinities, to the last bit, multipliers included.
TEST_F(snls, ASideNotGivenIsTheSideOfInfinities) {
  struct Case {
    const char* name;
    Array l, u;            // the sides as given, empty for none
    Array l_full, u_full;  // the same sides as infinities
  };
  // Each side cuts off the free minimum (1, 1): the lower one by x2 >= 1.5, the upper one by x1 <=
  // 0.5. The first two cases therefore compare runs in which a bound matters. The start uses x2 =
  // 2 because the usual 1 would lie below 1.5.
  const Array lower = col({-2, 1.5}), upper = col({0.5, kInf});
  const Case cases[] = {
      {"lower only", lower, Array(), lower, col({kInf, kInf})},
      {"upper only", Array(), upper, col({-kInf, -kInf}), upper},
      {"neither", Array(), Array(), col({-kInf, -kInf}), col({kInf, kInf})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SnlsRun absent = run_snls({.fun = rosen_, .x0 = col({-1.2, 2}), .l = c.l, .u = c.u});
    const SnlsRun full =
        run_snls({.fun = rosen_, .x0 = col({-1.2, 2}), .l = c.l_full, .u = c.u_full});
    // Values are compared with ==, so an absent side must lead to the same arithmetic as an
    // infinite one; a result that is merely close fails.
    EXPECT_EQ(absent.x.values(), full.x.values());
    EXPECT_EQ(absent.res.values(), full.res.values());
    EXPECT_EQ(absent.func_count(), full.func_count());
    EXPECT_EQ(absent.iterations(), full.iterations());
    EXPECT_EQ(absent.multipliers.field("lower").values(), full.multipliers.field("lower").values());
    EXPECT_EQ(absent.multipliers.field("upper").values(), full.multipliers.field("upper").values());
    EXPECT_EQ(absent.exit_flag.scalar(), 1);
  }
}

TEST_F(snls, UserJacobianConvergingInFirstPass) {
  // F = x - 1 is zero at the start (1, 1), hence J'F = 0 and the first pass already meets the
  // optimality test.
  const Array linear =
      residual_function([](const Vec& x) { return Vec(x - Vec::Ones(2)); },
                        [](const Vec&) { return Array(Dense(Dense::Identity(2, 2))); });
  const SnlsRun r = run_snls({.fun = linear,
                              .calltype = "fungrad",
                              .x0 = col({1, 1}),
                              .options = options({{"Jacobian", Array("on")}})});
  EXPECT_EQ(r.exit_flag.scalar(), 1);
  // No second point is evaluated: the 2 is the start point counted twice. The pass that finds
  // convergence counts as an iteration, so iterations is 1 and not 0.
  EXPECT_EQ(r.func_count(), 2);
  EXPECT_EQ(r.iterations(), 1);
}

// The typed call gives the run of the row. Its result counts every call of F in the run, the
// start residual's included; funcCount counts the start point once more.
TEST_F(snls, TypedRunCountsEveryCallOfTheResidual) {
  for (const bool user_jacobian : {false, true}) {
    SCOPED_TRACE(user_jacobian ? "user Jacobian" : "finite differences");
    int calls = 0;
    const Array fun = residual_function(
        [&calls](const Vec& x) {
          // Only the residual is counted here. A call that asks for the Jacobian too still adds
          // one, because both outputs come from the same call.
          ++calls;
          return rosenbrock(x);
        },
        [](const Vec& x) { return Array(rosenbrock_jacobian(x)); });
    const char* calltype = user_jacobian ? "fungrad" : "fun";
    const Array opts = options({{"Jacobian", Array(user_jacobian ? "on" : "off")}});
    const Array x0 = col({-1.2, 1});
    const SnlsRun by_row = run_snls({.fun = fun, .calltype = calltype, .x0 = x0, .options = opts});

    // The row run above, including run_snls's own evaluations of the start, has already raised the
    // counter. The reset must come before value_and_jacobian, since that call of F is part of
    // r.evaluations.
    calls = 0;
    const Array desc = Array::cell_row({Array(calltype), Array("resmin"), fun, Array(), Array()});
    frame::ResidualFunction f = frame::ResidualFunction::from_descriptor(desc, Array(), {});
    const frame::ResidualFunction::ValueAndJacobian start = f.value_and_jacobian(x0, "resmin");
    const SnlsBox box = snls_box(Array(), Array(), 2);
    const frame::RunOptions options(opts);
    const SnlsProducts products = snls_products(options);
    // These inputs mirror what run_snls passes: a user Jacobian goes with an empty pattern, finite
    // differences with a full pattern and a zero matrix of the right size.
    const Array pattern = user_jacobian ? Array() : host::sparse(host::ones(2, 2));
    const Array j0 = user_jacobian ? start.jacobian : Array::zeros(2, 2);
    const SnlsResult r = largescale::snls({.fun = f,
                                           .x0 = x0,
                                           .box = box,
                                           .res0 = start.residual,
                                           .jacobian0 = j0,
                                           .pattern = pattern,
                                           .products = products,
                                           .want_multipliers = true},
                                          snls_settings(options, 0, 2));
    EXPECT_EQ(r.x.values(), by_row.x.values());
    EXPECT_EQ(r.iterations, by_row.iterations());
    EXPECT_EQ(r.func_count, by_row.func_count());
    EXPECT_EQ(r.evaluations, calls);
    EXPECT_EQ(r.func_count, calls + 1);
    EXPECT_EQ(r.exit_flag, by_row.exit_flag.scalar());
  }
}

TEST_F(snls, LimitsEndTheRun) {
  // An iteration limit stops the run after exactly that many iterations; the evaluation limit
  // is checked after a pass, so the run stops once the count has gone past it.
  enum class Limit { kIterations, kEvaluations };
  struct Case {
    const char* name;
    Array options;
    Limit limit;
    double value;
  };
  // MaxIter 0 is a valid limit that ends the run before any iteration. The second case spells the
  // option in lower case, which must be recognised too, or its limit of two would not apply.
  const Case cases[] = {
      {"MaxIterZero", options({{"MaxIter", Array(0.0)}}), Limit::kIterations, 0},
      {"MaxIterTwo", options({{"maxiter", Array(2.0)}}), Limit::kIterations, 2},
      {"MaxFunEvals", options({{"MaxFunEvals", Array(9.0)}}), Limit::kEvaluations, 9}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const SnlsRun r = run_snls({.fun = rosen_, .x0 = col({-1.2, 1}), .options = c.options});
    EXPECT_EQ(r.exit_flag.scalar(), 0);
    if (c.limit == Limit::kIterations) {
      EXPECT_EQ(r.iterations(), c.value);
    }
    if (c.limit == Limit::kEvaluations) {
      // The exact count is not fixed because one pass adds several evaluations; the first pass
      // alone brings the count to 4 by finite differences.
      EXPECT_GT(r.func_count(), c.value);
    }
  }
}

TEST_F(snls, IterationTableAndMessages) {
  run_snls({.fun = rosen_, .x0 = col({-1.2, 1}), .display = 2});
  const std::string text = out_.str();
  const std::string header =
      "\n                                         Norm of      First-order \n"
      " Iteration  Func-count     f(x)          step          optimality   CG-iterations\n";
  EXPECT_EQ(text.substr(0, header.size()), header);
  // First row: iteration 1, 1 + 1 + 2 evaluations (two groups of the dense pattern), step 1,
  // 0 CG iterations.
  const Vec f = rosenbrock(vec(col({-1.2, 1})));
  // The f(x) column is the plain sum of squares, without a factor one half: 24.2 at this start.
  // The optimality value is passed as 0 only to fill the format, and that column is not compared.
  const std::string row1 = host::format(
      " %5.0f      %5.0f   %13.6g  %13.6g   %12.3g      %7.0f", 1, 4, f.squaredNorm(), 1, 0, 0);
  const std::string first =
      text.substr(header.size(), text.find('\n', header.size()) - header.size());
  // The columns with their gaps take 6 + 11 + 16 + 15 = 48 characters, which ends the prefix just
  // after the step and before the optimality.
  EXPECT_EQ(first.substr(0, 48), row1.substr(0, 48));  // up to the step column
  EXPECT_EQ(first.substr(first.size() - 7), "      0");
  EXPECT_NE(text.find("Optimization terminated successfully:\n"), std::string::npos);
}

// Jacobian information that is no matrix: the diagonal of J as a struct field, with the
// products and the preconditioner supplied by the user.
TEST_F(snls, MatrixFreeJacobianInformation) {
  // F_i = x_i² - i, J = diag(2x).
  const Index n = 5;
  const auto f = [](const Vec& x) {
    Vec r(x.size());
    for (Index i = 0; i < x.size(); ++i) r(i) = x(i) * x(i) - double(i + 1);
    return r;
  };
  const auto info = [](const Vec& x) {
    Array s = Array::structure();
    s.set_field("diagonal", column(2 * x));
    return s;
  };
  session_.define_function(
      "diagmult", host::lang::native_function("diagmult", [](std::span<const Array> a, int) {
        // A negative fourth argument asks for J'Y, which is DY for a diagonal J; otherwise, also
        // when the argument is absent, the result is J'JY = D²Y. At the start x = 3 the diagonal
        // is 6, so the factors are 6 and 36.
        const Vec d = vec(a[1].field("diagonal"));
        const Dense y = a[0].to_dense();
        const bool transpose_only = a.size() > 3 && a[3].scalar() < 0;
        const Dense v =
            transpose_only ? Dense(d.asDiagonal() * y) : Dense(d.cwiseAbs2().asDiagonal() * y);
        return std::vector<Array>{Array(v)};
      }));
  session_.define_function("noprecon",
                           host::lang::native_function("noprecon", [](std::span<const Array>, int) {
                             // Two empty outputs mean no factor and no permutation, which makes
                             // the preconditioning step the identity.
                             return std::vector<Array>{Array(), Array()};
                           }));
  // Starting at 3 in every component keeps the run on the side of the positive roots, 1 to about
  // 2.24; the negative roots solve the equations equally well.
  const SnlsRun r = run_snls({.fun = residual_function(f, info),
                              .calltype = "fungrad",
                              .x0 = Array(Dense(Dense::Constant(n, 1, 3.0))),
                              .options = options({{"Jacobian", Array("on")},
                                                  {"JacobMult", Array("diagmult")},
                                                  {"Preconditioner", Array("noprecon")}})});
  EXPECT_EQ(r.exit_flag.scalar(), 1);
  for (Index i = 0; i < n; ++i) EXPECT_NEAR(r.x.at(i + 1), std::sqrt(double(i + 1)), 1e-4);
  // The struct supplied by the user comes back as the Jacobian output, not converted to a matrix.
  EXPECT_TRUE(r.jac.is_struct());
}

// The built-in product and preconditioner are called directly; replacements that forward to
// them through the host are called by name. Both roads give the same run, to the last bit.
TEST_F(snls, ForwardingReplacementsGiveTheBuiltInRun) {
  for (const char* name : {"atamult", "aprecon"}) {
    session_.define_function(
        std::string("forward_") + name,
        host::lang::native_function(name, [name](std::span<const Array> a, int nout) {
          // The captured name is that of the built-in, not the forward_ name, so the wrapper does
          // not call itself. Passing nout on lets a caller that asks for several outputs receive
          // them all.
          return host::session().call(Array(name), a, nout);
        }));
  }
  const SnlsSetup bounded{.fun = rosen_, .x0 = col({-1.2, 1}), .u = col({0.5, kInf})};
  SnlsSetup forwarded = bounded;
  forwarded.options = options(
      {{"JacobMult", Array("forward_atamult")}, {"Preconditioner", Array("forward_aprecon")}});
  const SnlsRun direct = run_snls(bounded), by_name = run_snls(forwarded);
  EXPECT_TRUE(host::isequal(direct.x, by_name.x));
  EXPECT_TRUE(host::isequal(direct.res, by_name.res));
  // The algorithm field is left out because it holds text and scalar() compares numbers.
  for (const char* field : {"firstorderopt", "iterations", "funcCount", "cgiterations"}) {
    SCOPED_TRACE(field);
    EXPECT_EQ(direct.output.field(field).scalar(), by_name.output.field(field).scalar());
  }
}

TEST_F(snls, Errors) {
  const Array x0 = col({-1.2, 1});
  struct Case {
    const char* name;
    SnlsSetup setup;
    std::string message;
  };
  // The first function returns the right number of values, all NaN; the second returns one
  // equation for two unknowns. Each can therefore trigger only its own check.
  const Array nan_fun = residual_function([](const Vec& x) { return Vec(x * kNaN); });
  const Array short_fun = residual_function([](const Vec& x) { return Vec(x.head(1)); });
  // In the first two cases just x2 breaks the rule (0 = 0, then 2 > 1) while x1 has a proper
  // interval, so one bad component must be enough. The last case promises a gradient through its
  // calltype but leaves the Jacobian option unset.
  const Case cases[] = {
      {"EqualBounds",
       {.fun = rosen_, .x0 = x0, .l = col({0, 0}), .u = col({1, 0})},
       "Equal upper and lower bounds not permitted."},
      {"Inconsistent",
       {.fun = rosen_, .x0 = x0, .l = col({0, 2}), .u = col({1, 1})},
       "Inconsistent bounds."},
      {"NaNBound",
       {.fun = rosen_, .x0 = x0, .l = col({kNaN, 0})},
       "Bounds must be numbers or infinite, not NaN."},
      {"NaNResiduals",
       {.fun = nan_fun, .x0 = x0},
       "resmin cannot continue: user function is returning Inf or NaN values."},
      {"FewerEquations",
       {.fun = short_fun, .x0 = x0},
       "The number of equations must not be less than n"},
      {"CalltypeForFiniteDifferences",
       {.fun = rosen_, .calltype = "fungrad", .x0 = x0},
       "Undefined calltype in resmin"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error([&] { run_snls(c.setup); }, c.message);
  }
}

}  // namespace
}  // namespace largescale::testing
