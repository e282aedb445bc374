/*
 * Checks the scaling vector v and its derivative flag dv, one scalar component per case.
 */
#include "largescale/definev.hpp"

#include <cmath>

#include "fixture.hpp"

namespace largescale::testing {
namespace {
using definev = LargeScaleTest;

TEST_F(definev, Cases) {
  struct Case {
    const char* name;
    double g, x, l, u, v, dv;
  };
  // The gradient's sign picks the bound. A finite one gives v = x - bound and dv = 1, such as 0.5
  // - 2 = -1.5; an infinite one gives v = -1 or 1 and dv = 0.
  const Case cases[] = {
      {"DescentToFiniteUpper", -1, 0.5, 0, 2, -1.5, 1},
      {"DescentToFiniteLower", 1, 0.5, 0, 2, 0.5, 1},
      {"ZeroGradientUsesLower", 0, 0.5, 0, 2, 0.5, 1},
      {"ZeroGradientNoLower", 0, 0.5, -kInf, 2, 1, 0},
      {"NoUpperAhead", -1, 0.5, 0, kInf, -1, 0},
      {"NoLowerAhead", 1, 0.5, -kInf, 2, 1, 0},
      {"OnActiveBound", 1, 0, 0, 2, 0, 1},
      {"NaNGradient", kNaN, 0.5, 0, 2, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array dv;
    const Array v =
        frame::call(definev_row, {&dv}, {Array(c.g), Array(c.x), Array(c.l), Array(c.u)});
    EXPECT_EQ(v.scalar(), c.v);
    EXPECT_EQ(dv.scalar(), c.dv);
  }
}

}  // namespace
}  // namespace largescale::testing
