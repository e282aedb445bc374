// The four interpolation formulas on hand-checked cubics and parabolas, and their guards.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "host/array.hpp"
#include "host/session.hpp"
#include "mediumscale/common.hpp"
#include "mediumscale/cubici1.hpp"
#include "mediumscale/cubici2.hpp"
#include "mediumscale/cubici3.hpp"
#include "mediumscale/quadi.hpp"

namespace {

using host::Array;
constexpr double kTol = 1e-12;
constexpr double kInf = std::numeric_limits<double>::infinity();

double cubici1(double f_new, double f_old, double slope_new, double slope_old, double alpha) {
  return frame::call(mediumscale::cubici1_row, {}, {f_new, f_old, slope_new, slope_old, alpha})
      .scalar();
}

std::pair<double, double> cubici3(
    double f_new, double f_old, double slope_new, double slope_old, double alpha) {
  Array f_best;
  const double t =
      frame::call(mediumscale::cubici3_row, {&f_best}, {f_new, f_old, slope_new, slope_old, alpha})
          .scalar();
  return {t, f_best.scalar()};
}

double cubici2(double g0, const Array& f, const Array& x) {
  return frame::call(mediumscale::cubici2_row, {}, {g0, f, x}).scalar();
}

double quadi(const Array& x, const Array& y) {
  return frame::call(mediumscale::quadi_row, {}, {x, y}).scalar();
}

// f(t) = t^3/3 - t sampled at 0 and 2: values 0 and 2/3, slopes -1 and 3; minimum at 1.
TEST(cubici1, MinimiserOfTwoPointCubic) { EXPECT_NEAR(cubici1(2.0 / 3, 0, 3, -1, 2), 1, kTol); }

TEST(cubici1, InfiniteValueIsCappedAtOneOverEps) {
  for (const double f : {kInf, -kInf}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(cubici1(f, 0, 3, -1, 2), cubici1(1 / mediumscale::kEps, 0, 3, -1, 2));
  }
}

TEST(cubici1, ZeroDenominatorIsPassedOn) { EXPECT_TRUE(std::isnan(cubici1(1, 1, 0, 0, 1))); }

TEST(cubici3, MinimiserAndModelValue) {
  const auto [t, f_best] = cubici3(2.0 / 3, 0, 3, -1, 2);
  EXPECT_NEAR(t, 1, kTol);
  EXPECT_NEAR(f_best, -2.0 / 3, kTol);
}

// m(t) = 1 - 2t + t^2 sampled at 0 and 3: the cubic term vanishes and -slopeOld/b = 1.
TEST(cubici3, QuadraticModel) {
  const auto [t, f_best] = cubici3(4, 1, 4, -2, 3);
  EXPECT_NEAR(t, 1, kTol);
  EXPECT_NEAR(f_best, 0, kTol);
}

// m(t) = t^3/3 + 2t^2 + 3t has its minimum at t = -1; the step is mirrored to 1 and the
// model's value is taken there, m(1) = 16/3.
TEST(cubici3, NegativeMinimiserIsMirrored) {
  const auto [t, f_best] = cubici3(50.0 / 3, 0, 15, 3, 2);
  EXPECT_NEAR(t, 1, kTol);
  EXPECT_NEAR(f_best, 16.0 / 3, kTol);
}

TEST(cubici3, InfiniteValueIsCappedAtOneOverEps) {
  for (const double f : {kInf, -kInf}) {
    SCOPED_TRACE(f);
    EXPECT_EQ(cubici3(f, 0, 3, -1, 2), cubici3(1 / mediumscale::kEps, 0, 3, -1, 2));
  }
}

TEST(quadi, StationaryPointOfParabola) {
  EXPECT_NEAR(quadi(Array::column({0, 1, 2}), Array::column({1, 0, 1})), 1, kTol);
  EXPECT_NEAR(quadi(Array::row({0, 1, 2}), Array::row({1, 0, 1})), 1, kTol);
}

TEST(InterpolationRows, HostCallsNeedThreeStepsAndThreeValues) {
  struct Case {
    const char* message;
    double (*call)();
  };
  const Case cases[] = {
      {"quadi's x must hold 3 numbers, not a 2-by-1 double",
       [] {
         return quadi(Array::column({0, 1}), Array::column({1, 0, 1}));
       }},
      {"quadi's y must hold 3 numbers, not a 1-by-3 char",
       [] {
         return quadi(Array::column({0, 1, 2}), Array("abc"));
       }},
      {"cubici2's f must hold 3 numbers, not a 4-by-1 double",
       [] {
         return cubici2(-1, Array::column({1, 0, 1, 2}), Array::column({0, 1, 2}));
       }},
      {"cubici2's x must hold 3 numbers, not a 0-by-0 double",
       [] {
         return cubici2(-1, Array::column({1, 0, 1}), Array());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    try {
      c.call();
      ADD_FAILURE() << "no error";
    } catch (const host::Error& e) {
      EXPECT_EQ(e.message(), c.message);
    }
  }
}

TEST(cubici2, Cases) {
  struct Case {
    const char* name;
    double g0;
    Array f;
    Array x;
    double expected;
  };
  const Case cases[] = {
      // m(t) = t^3/3 - t + 1 at steps 0, 0.5, 2: minimum at 1.
      {"cubic minimum", -1, Array::column({1, 13.0 / 24, 5.0 / 3}), Array::column({0, 0.5, 2}), 1},
      // a = -1, b = -3: the cubic's minimiser is -2, so the parabola's |4/15| decides.
      {"negative minimiser falls back on the parabola",
       -2,
       Array::column({0, -23.0 / 6, -38.0 / 3}),
       Array::column({0, 1, 2}),
       4.0 / 15},
      // m(t) = t^3/3 - t^2/2 + t: m' never vanishes; both candidates are -b/(2a) = 1/2.
      {"negative radicand", 1, Array::column({0, 5.0 / 6, 8.0 / 3}), Array::column({0, 1, 2}), 0.5},
      // A constant: cubic and parabola give NaN, so half the middle step is taken.
      {"no minimiser at all", 0, Array::column({1, 1, 1}), Array::column({0, 1, 2}), 0.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_NEAR(cubici2(c.g0, c.f, c.x), c.expected, kTol);
  }
}

}  // namespace
