// checkbounds and startx: bound columns, surplus warnings, the infeasibility message, the
// infinite-bound errors, and the start point for each kind of component.
#include "driver/checkbounds.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "driver/startx.hpp"
#include "host/maths.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

constexpr double kInf = std::numeric_limits<double>::infinity();

// The expected bounds are columns of n values even where the case gives a side empty: a missing
// lower bound reads as -Inf and a missing upper bound as Inf. The message stays empty unless
// bounds cross.
struct BoundsCase {
  const char* name;
  Array lb;
  Array ub;
  double n;
  Array expected_lb;
  Array expected_ub;
  std::string msg;
  std::string warnings;
};

class Checkbounds : public ::testing::Test {
 protected:
  support::CapturedSession session_;
};

TEST_F(Checkbounds, BoundColumnsWarningsAndMessages) {
  const BoundsCase cases[] = {
      {"no bounds",
       Array(),
       Array(),
       3,
       Array::column({-kInf, -kInf, -kInf}),
       Array::column({kInf, kInf, kInf}),
       "",
       ""},
      {"short rows are padded",
       Array::row({1}),
       Array::row({5, 6}),
       3,
       Array::column({1, -kInf, -kInf}),
       Array::column({5, 6, kInf}),
       "",
       ""},
      {"surplus lower bound",
       Array::column({0, 0, 0, 9}),
       Array(),
       3,
       Array::column({0, 0, 0}),
       Array::column({kInf, kInf, kInf}),
       "",
       "Warning: Length of lower bounds is > length(x); ignoring extra bounds\n"},
      {"surplus upper bound",
       Array(),
       Array::column({1, 2}),
       1,
       Array::column({-kInf}),
       Array::column({1}),
       "",
       "Warning: Length of upper bounds is > length(x); ignoring extra bounds\n"},
      {"one crossed pair",
       Array::column({2, 0}),
       Array::column({1, 1}),
       2,
       Array::column({2, 0}),
       Array::column({1, 1}),
       "\nExiting due to infeasibility:  1 lower bound exceeds the corresponding upper bound.\n",
       ""},
      {"two crossed pairs",
       Array::column({2, 2}),
       Array::column({1, 1}),
       2,
       Array::column({2, 2}),
       Array::column({1, 1}),
       "\nExiting due to infeasibility:  2 lower bounds exceed the corresponding upper bounds.\n",
       ""},
  };
  for (const BoundsCase& c : cases) {
    SCOPED_TRACE(c.name);
    // Warnings pile up in the captured session, so they are cleared before each call whose
    // warnings are compared in full.
    session_.clear();
    Array lb, ub, msg;
    // The point goes in as a row of n values and must come back as a column.
    const Array x =
        frame::call(driver::checkbounds_row,
                    {&lb, &ub, &msg},
                    {Array::row({1, 2, 3}).index(host::range(1, c.n)), c.lb, c.ub, Array(c.n)});
    EXPECT_EQ(x.cols(), 1);
    EXPECT_TRUE(host::isequal(lb, c.expected_lb));
    EXPECT_TRUE(host::isequal(ub, c.expected_ub));
    EXPECT_EQ(msg.text(), c.msg);
    EXPECT_EQ(session_.warnings(), c.warnings);

    // The typed kernel the driver calls gives the same columns, count and warnings; a side
    // given empty stays empty instead of n infinities.
    session_.clear();
    const auto n = static_cast<host::Index>(c.n);
    // The last argument fills up a short bound: an upper bound of 5, 6 with n = 3 becomes 5, 6,
    // Inf. A surplus entry is dropped with the same warning the row gives.
    const host::Dense typed_lb = driver::fitted_bound(c.lb, n, -kInf);
    const host::Dense typed_ub = driver::fitted_bound(c.ub, n, kInf);
    EXPECT_EQ(typed_lb.size() == 0, c.lb.is_empty());
    EXPECT_EQ(typed_ub.size() == 0, c.ub.is_empty());
    // bound_column expands an empty side to n infinities again, which makes it comparable with the
    // row's output.
    EXPECT_TRUE(host::isequal(Array(driver::bound_column(typed_lb, n, -kInf)), c.expected_lb));
    EXPECT_TRUE(host::isequal(Array(driver::bound_column(typed_ub, n, kInf)), c.expected_ub));
    // The map reads n values straight from the bound's storage, so a side that is not empty must
    // already be fitted to n; an empty one has no storage to read and is stated as infinite
    // instead.
    const auto side = [n](const host::Dense& b, double infinity) {
      return b.size() == 0 ? largescale::Bound::none(infinity, n)
                           : largescale::Bound(Eigen::Map<const largescale::Vec>(b.data(), n));
    };
    const driver::CheckedBounds typed =
        driver::checkbounds(side(typed_lb, -kInf), side(typed_ub, kInf));
    // The count is the number of components whose lower bound exceeds the upper: 2, 0 against 1, 1
    // gives 1, and 2, 2 against 1, 1 gives 2. A message is built only for a positive count.
    EXPECT_EQ(typed.crossed > 0 ? driver::infeasibility_message(typed.crossed) : "", c.msg);
    EXPECT_EQ(session_.warnings(), c.warnings);
  }
}

TEST_F(Checkbounds, BoundsNoPointCanMeetAreErrors) {
  struct Case {
    Array lb;
    Array ub;
    const char* message;
  };
  // Crossed bounds are reported through msg, but these raise an error. NaN needs its own test
  // because each ordering comparison with it is false, so it would never count as crossed.
  const Case cases[] = {
      // The upper-bound test comes first, even with a crossed pair.
      {Array::column({1, 2}),
       Array::column({-kInf, 3}),
       "-Inf detected in upper bound: upper bounds must be > -Inf."},
      {Array::column({kInf, 0}),
       Array::column({-kInf, 3}),
       "-Inf detected in upper bound: upper bounds must be > -Inf."},
      {Array::column({0, kInf}),
       Array(),
       "+Inf detected in lower bound: lower bounds must be < Inf."},
      {Array(std::nan("")),
       Array(),
       "NaN detected in lower bound: bounds must be numbers or infinite."},
      {Array(),
       Array::column({1, std::nan("")}),
       "NaN detected in upper bound: bounds must be numbers or infinite."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    Array lb, ub, msg;
    EXPECT_EQ(support::error_of([&] {
                frame::call(driver::checkbounds_row,
                            {&lb, &ub, &msg},
                            {Array::column({0, 0}), c.lb, c.ub, Array(2)});
              }),
              c.message);
  }
}

TEST(Startx, EachKindOfComponent) {
  support::CapturedSession session;
  struct Case {
    double u;
    double l;
    double x;
  };
  // With only an upper bound the start lies below it by half its size, but at least 0.5: 5 gives
  // 2.5, 0.2 gives -0.3, -3 gives -4.5. Two finite bounds give the midpoint and none gives 1. An
  // upper bound of 2e12 counts as no bound, so with l = 0 the result is 0.5 and not 1e12, while a
  // lower bound of -2e12 still counts. A NaN on either side gives 0.
  const Case cases[] = {
      {5, -kInf, 2.5},
      {0.2, -kInf, -0.3},
      {kInf, -4, -2},
      {4, 2, 3},
      {kInf, -kInf, 1},
      {2e12, 0, 0.5},
      {2e12, -kInf, 1},
      {-3, -kInf, -4.5},
      {kInf, -2e12, -1e12},
      {NAN, 0, 0},
      {1, NAN, 0},
  };
  Array ub, lb;
  for (const Case& c : cases) {
    // All kinds are stacked into one pair of columns, so a single call also shows that components
    // do not affect one another.
    ub = host::vertcat({ub, Array(c.u)});
    lb = host::vertcat({lb, Array(c.l)});
  }
  // The upper bound goes first here, unlike in checkbounds.
  const Array x = frame::call(driver::startx_row, {}, {ub, lb});
  // The loop below indexes x by case, so a wrong length must stop the test here.
  ASSERT_EQ(x.numel(), static_cast<host::Index>(std::size(cases)));
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    SCOPED_TRACE("u=" + std::to_string(cases[i].u) + " l=" + std::to_string(cases[i].l));
    EXPECT_DOUBLE_EQ(x.at(static_cast<host::Index>(i + 1)), cases[i].x);
  }
}

}  // namespace
