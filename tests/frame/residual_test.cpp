// The counted evaluation path of the user's residual: each calltype, the extra arguments, the
// subtraction of target data, the count, and the message of an unknown calltype.
#include "frame/residual.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/language.hpp"
#include "support/problems.hpp"

namespace {

using frame::CallType;
using frame::ResidualFunction;
using host::Array;

// F(x) = x * P1 (so the extra argument shows), J = P1 * I; with two outputs also J.
Array scaled_residual() {
  return host::lang::native_function("scaled", [](std::span<const Array> a, int nout) {
    const double s = a[1].scalar();
    std::vector<Array> out{Array::column({s * a[0].at(1), s * a[0].at(2)})};
    if (nout >= 2) out.push_back(Array(host::Dense(s * host::Dense::Identity(2, 2))));
    return out;
  });
}
Array scaled_jacobian() {
  return host::lang::native_function("scaled_jacobian", [](std::span<const Array> a, int) {
    return std::vector<Array>{Array(host::Dense(2 * a[1].scalar() * host::Dense::Identity(2, 2)))};
  });
}

Array descriptor(const char* calltype) {
  return Array::cell_row(
      {Array(calltype), Array("resmin"), scaled_residual(), scaled_jacobian(), Array()});
}

TEST(ResidualFunction, EachCalltypeCountsOneEvaluation) {
  struct Case {
    const char* calltype;
    CallType kind;
    double jacobian_entry;  // J(1,1), or 0 when no Jacobian comes back
  };
  const Case cases[] = {{"fun", CallType::kFun, 0},
                        {"fungrad", CallType::kFunGrad, 3},
                        {"fun_then_grad", CallType::kFunThenGrad, 6}};
  support::CapturedSession captured;
  const Array extra[] = {Array(3.0)};
  const Array target = Array::column({1, 1});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.calltype);
    ResidualFunction f = ResidualFunction::from_descriptor(descriptor(c.calltype), target, extra);
    EXPECT_EQ(f.calltype(), c.kind);
    const auto e = f.value_and_jacobian(Array::column({1, 2}), "resmin");
    EXPECT_EQ(e.value.values(), (std::vector<double>{3, 6}));
    EXPECT_EQ(e.residual.values(), (std::vector<double>{2, 5}));
    EXPECT_EQ(e.jacobian.is_empty() ? 0.0 : e.jacobian.at(1, 1), c.jacobian_entry);
    EXPECT_EQ(f.residual(Array::column({2, 2})).values(), (std::vector<double>{5, 5}));
    EXPECT_EQ(f.evaluations(), 2);
  }
}

TEST(ResidualFunction, UnknownCalltypeRaisesBeforeAnyCall) {
  support::CapturedSession captured;
  ResidualFunction f = ResidualFunction::from_descriptor(descriptor("fungradient"), Array(), {});
  EXPECT_EQ(f.calltype(), CallType::kUndefined);
  EXPECT_EQ(support::error_of([&] {
              f.value_and_jacobian(Array::column({1, 2}), "RESMIN");
            }),
            "Undefined calltype in RESMIN");
  EXPECT_EQ(f.evaluations(), 0);
}

}  // namespace
