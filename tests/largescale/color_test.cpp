/*
 * Checks that columns sharing a row get different groups, assigned greedily in the given order.
 */
#include "largescale/color.hpp"

#include "fixture.hpp"

namespace largescale::testing {
namespace {
using color = LargeScaleTest;

TEST_F(color, GroupsForAGivenOrder) {
  // Rows {1: columns 1, 2} and {2: columns 2, 3}; column 4 of the last case is empty.
  const Array chain = host::sparse(dense(2, 3, {1, 1, 0, 0, 1, 1}));
  struct Case {
    const char* name;
    Array pattern, order;
    std::vector<double> group;
  };
  // The result is indexed by column, not by position in the order. In the chain, column 2 clashes
  // with both neighbours: taken first it gets group 1 and columns 1 and 3 share group 2, hence {2,
  // 1, 2}.
  const Case cases[] = {
      {"NaturalOrder", chain, Array::row({1, 2, 3}), {1, 2, 1}},
      {"SwappedOrder", chain, Array::row({2, 1, 3}), {2, 1, 2}},
      {"AbsentOrder", chain, Array::absent(), {1, 2, 1}},
      {"Diagonal", host::speye(4), Array::row({4, 3, 2, 1}), {1, 1, 1, 1}},
      {"Dense", host::ones(3, 3), Array::row({1, 2, 3}), {1, 2, 3}},
      {"EmptyColumnJoinsFirst",
       dense(2, 4, {1, 1, 0, 0, 1, 1, 1, 0}),
       Array::row({1, 2, 3, 4}),
       {1, 2, 3, 1}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(frame::call(color_row, {}, {c.pattern, c.order}).values(), c.group);
  }
}

}  // namespace
}  // namespace largescale::testing
