#include "largescale/atamult.hpp"

#include <cmath>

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

// A sparse Jacobian's normal product of several columns goes one column at a time, with the
// storage of one column of J·Y: each column equals, bit for bit, that of the product of all
// columns at once, also when the product is written over Y itself.
TEST_F(atamult, SparseNormalProductByColumnsEqualsTheWholeProduct) {
  const Index m = 7, n = 5;
  Dense ad(m, n);
  for (Index i = 0; i < m; ++i)
    for (Index j = 0; j < n; ++j) ad(i, j) = (i + 2 * j) % 3 == 0 ? 0.0 : std::sin(1.0 + i * n + j);
  const Sparse as = ad.sparseView();
  Dense y(n, 3);
  for (Index k = 0; k < y.size(); ++k) y.data()[k] = std::cos(0.7 * double(k)) / 3;
  const Dense whole = Dense(as.transpose() * Dense(as * y));
  const Array a{Sparse(as)};
  Dense v, ay;
  largescale::atamult({.a = a, .y = y, .product = Product::kNormal}, v, ay);
  EXPECT_EQ(v, whole);
  EXPECT_EQ(ay.cols(), 1);
  Dense in_place = y;
  largescale::atamult({.a = a, .y = in_place, .product = Product::kNormal}, in_place, ay);
  EXPECT_EQ(in_place, whole);
}

}  // namespace
}  // namespace largescale::testing
