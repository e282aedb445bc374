#include "largescale/quad1d.hpp"

#include <cmath>

#include "fixture.hpp"

namespace largescale::testing {
namespace {

struct Quad1dCase {
  const char* name;
  std::vector<double> dir, s0;
  double delta, tau;
};

// Test output names the case rather than dumping its bytes.
void PrintTo(const Quad1dCase& c, std::ostream* os) { *os << c.name; }

class quad1d : public LargeScaleTest, public ::testing::WithParamInterface<Quad1dCase> {};

TEST_P(quad1d, FractionOfDirectionInsideRegion) {
  const Quad1dCase& c = GetParam();
  Array tau;
  const Array step = frame::call(quad1d_row, {&tau}, {col(c.dir), col(c.s0), Array(c.delta)});
  EXPECT_DOUBLE_EQ(tau.scalar(), c.tau);
  EXPECT_TRUE(host::isequal(step, host::times(tau, col(c.dir))));
}

// Hand-solved: |s0 + t·dir| = delta.
INSTANTIATE_TEST_SUITE_P(
    quad1d,
    quad1d,
    ::testing::Values(Quad1dCase{"ZeroDirection", {0, 0}, {0.1, 0}, 1, 1},
                      // b = +0: r1 = -0 and r2 = c/(-0) = +Inf, so the whole direction is taken.
                      Quad1dCase{"OrthogonalSignedZero", {0, 5}, {0.5, 0}, 1, 1},
                      Quad1dCase{"CrossingForward", {1, 0}, {0.5, 0}, 1, 0.5},
                      Quad1dCase{"CrossingBackward", {-2, 0}, {0.5, 0}, 1, 0.75},
                      Quad1dCase{"BeyondOne", {0.1, 0}, {0.1, 0}, 1, 1},
                      // dir'dir underflows to 0 while s0'dir does not: r1 = +Inf, r2 = NaN.
                      Quad1dCase{"UnderflowingDirection", {1e-200, 0}, {0.5, 0}, 1, 1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(quad1d, StartOnBoundaryMovingOutRaises) {
  expect_error(
      [] {
        frame::call(quad1d_row, {}, {col({1, 0}), col({1, 0}), Array(1.0)});
      },
      "square root error in function deljust");
}

}  // namespace
}  // namespace largescale::testing
