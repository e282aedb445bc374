// The solver libraries on their own: this program links the host core and the solver folders
// whole (every object, so an undefined reference to the host language, graphics, Cairo or the
// progress displays fails its link) and solves with a native residual. Without the displays
// the large-scale method runs without windows; without the language only function objects
// can be solved.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <sstream>
#include <vector>

#include "driver/resmin.hpp"
#include "driver/rows.hpp"
#include "host/session.hpp"
#include "largescale/rows.hpp"
#include "mediumscale/rows.hpp"

namespace {

using host::Array;

// Rosenbrock's residual F(x) = (10 (x2 - x1^2), 1 - x1), zero at (1, 1).
class Rosenbrock final : public host::Callable {
 public:
  std::vector<Array> call(std::span<const Array> args, int) const override {
    const double x1 = args[0].at(1);
    const double x2 = args[0].at(2);
    return {Array::column({10 * (x2 - x1 * x1), 1 - x1})};
  }
  std::string text() const override { return "rosenbrock"; }
};

class SolversAlone : public ::testing::Test {
 protected:
  SolversAlone() {
    for (const auto folder : {driver::rows(), largescale::rows(), mediumscale::rows()}) {
      table_.insert(table_.end(), folder.begin(), folder.end());
    }
    session_.register_table(table_);
    session_.set_output(&out_);
    session_.set_warning_output(&out_);
  }
  ~SolversAlone() override { session_.unregister_table(); }

  // resmin(fun, x0, [], [], options): x, sumSquares, residual, exitFlag.
  std::vector<Array> solve(const Array& fun, const Array& options) {
    const Array ins[] = {fun, Array::column({-1.2, 1}), Array(), Array(), options};
    std::vector<Array> outs(4, Array::absent());
    driver::resmin_row.host_call(4, outs.data(), 5, ins);
    return outs;
  }

  host::Session session_;
  host::SessionScope scope_{session_};
  std::vector<const host::Registered*> table_;
  std::ostringstream out_;
};

TEST_F(SolversAlone, EachMethodSolvesANativeResidual) {
  for (const char* large_scale : {"on", "off"}) {
    SCOPED_TRACE(large_scale);
    Array options = Array::structure();
    options.set_field("LargeScale", Array(large_scale));
    const std::vector<Array> outs = solve(Array::function(std::make_shared<Rosenbrock>()), options);
    EXPECT_GT(outs[3].scalar(), 0) << "exit flag";
    EXPECT_LT(outs[1].scalar(), 1e-10) << "sum of squares";
    EXPECT_NEAR(outs[0].at(1), 1, 1e-5);
  }
}

TEST_F(SolversAlone, TextNeedsTheHostLanguage) {
  try {
    solve(Array("[10*(x(2)-x(1)^2); 1-x(1)]"), Array::structure());
    FAIL() << "a text function was solved without the language";
  } catch (const host::Error& e) {
    EXPECT_EQ(e.message(),
              "FUN must be a function object here: this program has no host language to read a "
              "function name or an expression");
  }
}

}  // namespace
