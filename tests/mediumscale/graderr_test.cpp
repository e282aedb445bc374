// The derivative comparison: the discrepancy line always, the full comparison beyond the
// tolerance 1e-6*||analytic||_2 + 1e-5.
#include "mediumscale/graderr.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace {

using host::Array;

// Members are built in this order: the session must exist before the scope makes it current, and
// out before the constructor body hands over its address.
struct Captured {
  host::Session session;
  host::SessionScope scope{session};
  std::ostringstream out;
  Captured() { session.set_output(&out); }
};

// Calls graderr through its host-call adapter with no output requested.
void graderr(const Array& fd, const Array& analytic, const Array& fname) {
  const Array ins[] = {fd, analytic, fname};
  Array slot;
  mediumscale::graderr_row.host_call(0, &slot, 3, ins);
}

std::string discrepancy_line(double err) {
  return host::format("Maximum discrepancy between derivatives  = %g", err) + "\n";
}

// The name myfun is fixed in the text, so it matches only calls that pass that name. The
// difference is analytic minus finite-difference; the reverse would flip the printed signs.
std::string full_comparison(double err, const Array& fd, const Array& analytic) {
  return discrepancy_line(err) + "Warning: Derivatives do not match within tolerance\n" +
         "Derivative from finite difference calculation:\n" +
         host::display_text("finite_diff_deriv", fd) + "User-supplied derivative, myfun : \n" +
         host::display_text("analytic_deriv", analytic) + "Difference:\n" +
         host::display_text("", analytic - fd);
}

// A user Jacobian of 2-norm 1 and a finite-difference one that differs in one element.
Array analytic() { return host::eye(2); }
// Only element (2, 1), counted from one, leaves the identity, so the largest difference is delta
// itself and can be compared with the printed number.
Array perturbed(double delta) {
  Array fd = host::eye(2);
  fd.set(2, 1, delta);
  return fd;
}

// The analytic norm is 1, so the tolerance is 1e-6 + 1e-5 = 1.1e-5: 1e-5 stays below it, while the
// 2e-5 of the next tests exceeds it.
TEST(graderr, WithinTolerancePrintsOnlyTheDiscrepancy) {
  for (const double delta : {0.0, 1e-5}) {
    SCOPED_TRACE(delta);
    Captured c;
    graderr(perturbed(delta), analytic(), Array("myfun"));
    EXPECT_EQ(c.out.str(), discrepancy_line(delta));
  }
}

TEST(graderr, BeyondTolerancePrintsTheFullComparison) {
  Captured c;
  graderr(perturbed(2e-5), analytic(), Array("myfun"));
  EXPECT_EQ(c.out.str(), full_comparison(2e-5, perturbed(2e-5), analytic()));
}

// The expected text is built from the dense matrix, so storage must not show in the output.
TEST(graderr, SparseUserJacobianIsShownDense) {
  Captured c;
  graderr(perturbed(2e-5), host::sparse(analytic()), Array("myfun"));
  EXPECT_EQ(c.out.str(), full_comparison(2e-5, perturbed(2e-5), analytic()));
}

TEST(graderr, DerivativesOfTwoSizesAreAnError) {
  Captured c;
  try {
    graderr(host::eye(2), host::zeros(3, 2), Array("myfun"));
    ADD_FAILURE() << "no error";
  } catch (const host::Error& e) {
    EXPECT_EQ(e.message(),
              "graderr compares two derivatives of one size, not a 2-by-2 and a 3-by-2 one");
  }
  // The sizes are compared before anything is printed, so a failed call leaves no partial output.
  EXPECT_EQ(c.out.str(), "");
}

// graderr declares no outputs, so even one requested output is refused, although the inputs are
// valid and equal.
TEST(graderr, AskingForAnOutputIsAnError) {
  const Array ins[] = {analytic(), analytic(), Array("myfun")};
  Array slot;
  EXPECT_THROW(
      {
        try {
          mediumscale::graderr_row.host_call(1, &slot, 3, ins);
        } catch (const host::Error& e) {
          EXPECT_EQ(e.message(),
                    "Run-time Error: File: graderr Line: 1 Column: 0 The function \"graderr\" was "
                    "called with more than the declared number of outputs (0)");
          throw;
        }
      },
      host::Error);
}

}  // namespace
