/*
 * Checks that the sign of an optional fourth argument selects A'·(A·Y), A·Y or A'·Y, for dense and
 * sparse A alike.
 */
#include "largescale/atamult.hpp"

#include "fixture.hpp"

namespace largescale::testing {
namespace {
using atamult = LargeScaleTest;

TEST_F(atamult, ProductsByFlag) {
  const Array a = dense(3, 2, {1, 2, 0, 1, 3, -1});
  const Dense ad = a.dense();
  // A is 3-by-2, so products starting with A take two rows of Y and A'·Y takes three.
  const Dense y2 = Dense::Constant(2, 1, 1.5), y3 = Dense::Constant(3, 1, -2);
  struct Case {
    const char* name;
    std::vector<Array> flag;
    Dense y, expected;
  };
  const Case cases[] = {
      {"ThreeArguments", {}, y2, ad.transpose() * (ad * y2)},
      {"FlagZero", {Array(0.0)}, y2, ad.transpose() * (ad * y2)},
      {"FlagPositive", {Array(1.0)}, y2, ad * y2},
      {"FlagNegative", {Array(-1.0)}, y3, ad.transpose() * y3},
  };
  for (const Case& c : cases) {
    for (const Array& info : {a, host::sparse(a)}) {
      SCOPED_TRACE(std::string(c.name) + " " + info.class_name());
      std::vector<Array> in = {Array(c.y), info, Array()};
      // An empty flag list leaves a three-argument call, which must behave like flag zero.
      in.insert(in.end(), c.flag.begin(), c.flag.end());
      const Array v = frame::call(atamult_row, std::span<Array* const>(), in);
      EXPECT_TRUE(v.to_dense().isApprox(c.expected));
    }
  }
}

}  // namespace
}  // namespace largescale::testing
