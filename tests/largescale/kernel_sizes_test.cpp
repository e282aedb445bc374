// The kernels that read several user-sized inputs together refuse inputs whose sizes disagree
// with a clear error before they read them (release builds do not check Eigen's sizes).
#include <functional>

#include "fixture.hpp"
#include "largescale/aprecon.hpp"
#include "largescale/atamult.hpp"
#include "largescale/color.hpp"
#include "largescale/definev.hpp"
#include "largescale/perturb.hpp"
#include "largescale/products.hpp"
#include "largescale/sfdnls.hpp"

namespace largescale::testing {
namespace {

// Takes the inputs as a vector so that cases can list them in braces, and asks for no outputs
// beyond the return value.
Array call(const frame::Row& row, std::vector<Array> in) {
  return frame::call(row, std::span<Array* const>(), in);
}

TEST_F(LargeScaleTest, KernelsRefuseInputsWhoseSizesDisagree) {
  const Array a = dense(3, 2, {1, 2, 0, 1, 3, -1});
  const Array x2 = col({0.5, 0.5}), l2 = col({0, 0}), u2 = col({1, 1});
  // At x = {0.5, 0.5} this residual is {-0.5, -0.5}, the value the sfdnls cases pass in, so only
  // the size under test is wrong.
  const Array residual("x - 1");
  const Array group2 = col({1, 2});
  struct Case {
    const char* name;
    // Deferred because the call must raise inside expect_error. That helper calls it and then
    // passes it on to error_of, so a case must stand being run again.
    std::function<Array()> run;
    std::string message;
  };
  const Case cases[] = {
      {"atamult: A·Y with Y too short",
       [&] {
         // A is 3-by-2 and needs two rows in Y; the positive flag asks for A·Y.
         return call(atamult_row, {col({1}), a, Array(), Array(1.0)});
       },
       "Inner matrix dimensions must agree for mtimes: 3-by-2 and 1-by-1"},
      {"atamult: A'·Y with Y of the column count",
       [&] {
         // A' is 2-by-3, so Y needs three rows here. The length that suits A·Y is the wrong one
         // for this flag.
         return call(atamult_row, {col({1, 2}), host::sparse(a), Array(), Array(-1.0)});
       },
       "Inner matrix dimensions must agree for mtimes: 2-by-3 and 2-by-1"},
      {"atamult: A'·(A·Y) with Y of the row count",
       [&] {
         // Without a flag the inner product A·Y comes first, so the message names A's own size
         // rather than that of A'.
         return call(atamult_row, {col({1, 2, 3}), a, Array()});
       },
       "Inner matrix dimensions must agree for mtimes: 3-by-2 and 3-by-1"},
      {"definev: a gradient of another length",
       [&] {
         return call(definev_row, {col({1, 2, 3}), x2, l2, u2});
       },
       "definev: g has 3 elements, not 2"},
      {"definev: short upper bounds",
       [&] {
         return call(definev_row, {col({1, 2}), x2, l2, col({1})});
       },
       "definev: u has 1 elements, not 2"},
      {"perturb: short lower bounds",
       [&] {
         return call(perturb_row, {x2, col({0}), u2});
       },
       "perturb: l has 1 elements, not 2"},
      {"perturb: a companion without factors",
       [&] {
         // The first component lies on its lower bound, so the point has to move and the companion
         // with it. The sixth argument, the companion's factors, is left out and counts as 0
         // elements.
         return call(perturb_row, {col({0, 0.5}), l2, u2, Array(1e-3), col({1, 1})});
       },
       "perturb: sigma has 0 elements, not 2"},
      {"sfdnls: a pattern with too few columns",
       [&] {
         // The 1-by-1 pattern is wrong in both dimensions; the column count is the one reported.
         return call(sfdnls_row, {x2, col({-0.5, -0.5}), Array(1.0), col({1}), Array(), residual});
       },
       "sfdnls: the pattern's column count has 1 elements, not 2"},
      {"sfdnls: a pattern with too many rows",
       [&] {
         return call(sfdnls_row,
                     {x2, col({-0.5, -0.5}), host::ones(3, 2), group2, Array(), residual});
       },
       "sfdnls: the pattern's row count has 3 elements, not 2"},
      {"sfdnls: a group numbered 0",
       [&] {
         // Groups count from 1, so 0 is refused even though the vector has the right length.
         return call(sfdnls_row,
                     {x2, col({-0.5, -0.5}), host::eye(2), col({0, 1}), Array(), residual});
       },
       "sfdnls: the group of every column must be a number of at least 1"},
      {"sfdnls: fewer steps than groups",
       [&] {
         // Two groups need two steps, and only one is given.
         return call(sfdnls_row,
                     {x2, col({-0.5, -0.5}), host::ones(2, 2), group2, col({1e-6}), residual});
       },
       "sfdnls: alpha has 1 elements, not 2"},
      {"aprecon: a scaling of another size than A's columns",
       [&] {
         return call(aprecon_row, {host::speye(3), host::speye(2), a});
       },
       "Inner matrix dimensions must agree for mtimes: 3-by-2 and 3-by-3"},
      {"aprecon: C of another size",
       [&] {
         // The scaling fits A's two columns, which lets the call get as far as the check on C.
         return call(aprecon_row, {host::speye(2), host::speye(3), a});
       },
       "aprecon: the diagonal of C has 3 elements, not 2"},
      {"a product function whose J'*(J*Y) is not of Y's size",
       [&] {
         // Registered in the fixture's session so that the product object can find it by name. It
         // returns a 1-by-1 value whatever it is given, while Y has two rows.
         session_.define_function(
             "shortmult", host::lang::native_function("shortmult", [](std::span<const Array>, int) {
               return std::vector<Array>{col({1})};
             }));
         Dense w;
         JacobianProducts(Array("shortmult")).normal(a, Array(), Dense::Ones(2, 1), w);
         // Gives the lambda the result type the table needs; the expected error is raised before
         // this point.
         return Array(w);
       },
       "the Jacobian-product function returned a 1-by-1 value for J'*(J*Y) with Y of 2-by-1"},
      {"color: an order of the wrong length",
       [&] {
         return call(color_row, {host::eye(3), col({1, 2})});
       },
       "color: the column order has 2 elements, not 3"},
      {"color: an order naming a column that does not exist",
       [&] {
         // The length is right, so this reaches the range check: column 7 does not exist among 2.
         return call(color_row, {host::eye(2), col({1, 7})});
       },
       "color: the column order must hold column numbers from 1 to 2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    expect_error(c.run, c.message);
  }
}

}  // namespace
}  // namespace largescale::testing
