/*
 * Checks that a point too close to a bound is moved inward, that the return value reports whether
 * it moved, and that a companion vector follows.
 */
#include "largescale/perturb.hpp"

#include "fixture.hpp"

namespace largescale::testing {
namespace {

// The margin that applies when the call passes none.
constexpr double kMargin = 100 * kEps;
using perturb = LargeScaleTest;

TEST_F(perturb, Cases) {
  struct Case {
    const char* name;
    std::vector<double> x, l, u, moved_x;
    double moved;
  };
  // Values are compared exactly, so expectations repeat the additions and subtractions in the
  // order they happen instead of simplifying them.
  const Case cases[] = {
      {"Interior", {0.5, 0.5}, {0, 0}, {1, 1}, {0.5, 0.5}, 0},
      {"NearUpper", {1 - kMargin / 4, 0.5}, {0, 0}, {1, 1}, {1 - kMargin / 4 - kMargin, 0.5}, 1},
      {"NearLower", {0.5, kMargin / 4}, {0, 0}, {1, 1}, {0.5, kMargin / 4 + kMargin}, 1},
      // Bounds closer than 2·margin: down by margin, then back up.
      {"BothBoundsClose",
       {0.25 * kMargin, 0.5},
       {0, 0},
       {0.5 * kMargin, 1},
       {0.25 * kMargin - kMargin + kMargin, 0.5},
       1},
      // Far outside: moves by margin only because another component is near a bound.
      {"FarOutsideWithNearNeighbour", {2, 1}, {0, 0}, {1, 1}, {2 - kMargin, 1 - kMargin}, 1},
      {"FarOutsideAlone", {2, 0.5}, {0, 0}, {1, 1}, {2, 0.5}, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Array x;
    const Array moved = frame::call(perturb_row, {&x}, {col(c.x), col(c.l), col(c.u)});
    EXPECT_EQ(moved.scalar(), c.moved);
    EXPECT_EQ(x.values(), col(c.moved_x).values());
  }
}

TEST_F(perturb, MovesCompanionByItsFactors) {
  Array x, y;
  // With margin 0.5, x goes from 1 down to 0.5 and from 0 up to 0.5. The companion moves by margin
  // times factor: 10 - 0.5 · 2 = 9 and 10 + 0.5 · 4 = 12.
  frame::call(perturb_row,
              {&x, &y},
              {col({1, 0}), col({0, 0}), col({1, 1}), Array(0.5), col({10, 10}), col({2, 4})});
  EXPECT_EQ(x.values(), col({0.5, 0.5}).values());
  EXPECT_EQ(y.values(), col({9, 12}).values());
}

}  // namespace
}  // namespace largescale::testing
