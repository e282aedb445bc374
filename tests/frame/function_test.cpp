// The generic host-call adapter and direct-call helper, on a small fixture table.
#include "frame/function.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/maths.hpp"
#include "support/problems.hpp"

namespace {

using frame::Args;
using frame::Row;
using host::Array;

// Returns the input count; output 2 lists which named inputs were given; output 3 is `extra`.
Array describe_body(Args& args) {
  // One flag per named position, given or not, so a row declared with -3 inputs yields two flags
  // however many inputs the call passes.
  std::vector<Array> given;
  for (std::size_t i = 0; i < args.in.size(); ++i) given.push_back(Array::logical(args.given(i)));
  args.set_out(2, Array::cell_row(given));
  args.set_out(3, args.extra);
  // The count comes from the call and not from the declaration: one input to kFixed returns 1
  // although it declares three.
  return Array(args.nin);
}
// Returns its outputs as a cell: 1, 2, 3.
Array variable_body(Args&) { return Array::cell_row({Array(1), Array(2), Array(3)}); }
// Has no outputs: records that it ran.
Array silent_body(Args&) {
  // With no output to inspect, this global is the only trace the tests have that the body ran.
  host::session().set_global("SILENT_RAN", Array(1));
  return Array::absent();
}
// Sets output 2 but never output 3.
Array lazy_body(Args& args) {
  args.set_out(2, Array(2));
  return Array(1);
}

// After the name come the declared inputs, the declared outputs, the line quoted in messages and
// the body. A negative count -n means n - 1 named positions followed by a variable number more: -3
// inputs are two named plus further ones, and -1 outputs are all taken from the cell the body
// returns.
const Row kFixed{"fixture/fixed", 3, 3, 12, &describe_body};
const Row kFurther{"fixture/further", -3, 3, 1, &describe_body};
const Row kVariable{"fixture/variable", -2, -1, 1, &variable_body};
const Row kSilent{"fixture/silent", 1, 0, 40, &silent_body};
const Row kLazy{"fixture/lazy", 1, 3, 1, &lazy_body};
const Row* const kRows[] = {&kFixed, &kFurther, &kVariable, &kSilent, &kLazy};

std::string count_message(const Row& row, const char* what, int count) {
  const std::string name(row.registered_name());
  return "Run-time Error: File: " + name + " Line: " + std::to_string(row.line()) +
         " Column: 0 The function \"" + name +
         "\" was called with more than the declared number of " + what + " (" +
         std::to_string(count) + ")";
}

// Returns the message, or "<no error>" when the call succeeds. The output buffer keeps at least
// one slot because the adapter hands back output 1 even when `nout` is 0.
std::string raised_by_host_call(const Row& row, int nout, int nin) {
  std::vector<Array> ins(static_cast<std::size_t>(nin), Array(0.0));
  std::vector<Array> outs(static_cast<std::size_t>(std::max(nout, 1)), Array::absent());
  return support::error_of([&] { row.host_call(nout, outs.data(), nin, ins.data()); });
}

// GoogleTest constructs the fixture anew for each test, so each one runs with its own `session_`.
class Adapter : public ::testing::Test {
 protected:
  support::CapturedSession session_;
};

TEST_F(Adapter, CountChecksOnEveryRow) {
  for (const Row* row : kRows) {
    SCOPED_TRACE(std::string(row->registered_name()));
    const int o = row->declared_outputs();
    const int i = row->declared_inputs();
    if (!row->has_variable_outputs()) {
      // A negative declaration gives no upper limit to exceed, hence the guard. For kFixed this
      // asks for four outputs, for kSilent one.
      EXPECT_EQ(raised_by_host_call(*row, o + 1, 0), count_message(*row, "outputs", o));
      // The output check wins when both counts are exceeded.
      if (!row->has_further_inputs()) {
        EXPECT_EQ(raised_by_host_call(*row, o + 1, i + 1), count_message(*row, "outputs", o));
      }
    }
    if (!row->has_further_inputs()) {
      EXPECT_EQ(raised_by_host_call(*row, 0, i + 1), count_message(*row, "inputs", i));
      // The clamp keeps the count valid for a row that declares no inputs. Asking for 0 outputs
      // also keeps kLazy from failing over its unset output 3.
      EXPECT_EQ(raised_by_host_call(*row, 0, std::max(i - 1, 0)), "<no error>");  // fewer is fine
    } else {
      EXPECT_EQ(raised_by_host_call(*row, 0, 20), "<no error>");
    }
  }
}

TEST_F(Adapter, MarksMissingInputsAbsentAndPacksFurtherInputs) {
  struct Case {
    const char* name;
    const Row* row;
    std::vector<Array> ins;
    Array given;
    Array extra;
  };
  // The flags cover named positions only, and inputs beyond them go to `extra` in call order. A
  // row with a fixed input count is expected to leave `extra` an empty double, while one that
  // accepts further inputs gets a cell, empty if none came.
  const Case cases[] = {
      {"fixed, one of three", &kFixed, {Array(7)}, Array::cell_row({1, 0, 0}), Array()},
      {"further, one named", &kFurther, {Array(7)}, Array::cell_row({1, 0}), Array::cell_row({})},
      {"further, two named",
       &kFurther,
       {Array(7), Array(8)},
       Array::cell_row({1, 1}),
       Array::cell_row({})},
      {"further, two more",
       &kFurther,
       {Array(7), Array(8), Array(9), Array("a")},
       Array::cell_row({1, 1}),
       Array::cell_row({Array(9), Array("a")})},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Array> outs(3, Array::absent());
    // Three outputs are requested because the body reports its flags and further inputs through
    // outputs 2 and 3.
    c.row->host_call(3, outs.data(), static_cast<int>(c.ins.size()), c.ins.data());
    EXPECT_EQ(outs[0].scalar(), static_cast<double>(c.ins.size()));
    EXPECT_TRUE(host::isequal(outs[1], c.given));
    EXPECT_TRUE(host::isequal(outs[2], c.extra));
  }
}

TEST_F(Adapter, HandsBackTheFirstOutputAlwaysAndOnlyRequestedOthers) {
  for (int nout : {0, 1, 2}) {
    SCOPED_TRACE(nout);
    // Slots start out absent, so a slot the adapter does not write can be told from one it fills.
    // The body sets output 3 each time, yet it must not appear at these counts.
    std::vector<Array> outs(3, Array::absent());
    const Array ins[] = {Array(5)};
    kFixed.host_call(nout, outs.data(), 1, ins);
    EXPECT_EQ(outs[0].scalar(), 1);
    EXPECT_EQ(outs[1].is_absent(), nout < 2);
    EXPECT_TRUE(outs[2].is_absent());
  }
}

TEST_F(Adapter, DistributesAVariableOutputCell) {
  for (int nout : {0, 1, 3}) {
    SCOPED_TRACE(nout);
    std::vector<Array> outs(3, Array::absent());
    kVariable.host_call(nout, outs.data(), 0, nullptr);
    for (int k = 1; k <= 3; ++k) {
      // The first element is delivered even for `nout` 0; with 3, the whole cell is spread over
      // the slots.
      const bool delivered = k <= std::max(nout, 1);
      EXPECT_EQ(outs[k - 1].is_absent(), !delivered);
      if (delivered) {
        EXPECT_EQ(outs[k - 1].scalar(), k);
      }
    }
  }
}

TEST_F(Adapter, NoOutputsHandsNothingBack) {
  Array out = Array::absent();
  kSilent.host_call(0, &out, 0, nullptr);
  EXPECT_TRUE(out.is_absent());
  EXPECT_EQ(host::session().global("SILENT_RAN").scalar(), 1);
}

TEST_F(Adapter, ARequestedOutputLeftUnsetIsAnError) {
  std::vector<Array> outs(3, Array::absent());
  // Two requested outputs succeed because output 3 may stay unset until a caller asks for it.
  kLazy.host_call(2, outs.data(), 0, nullptr);
  EXPECT_EQ(outs[1].scalar(), 2);
  EXPECT_EQ(raised_by_host_call(kLazy, 3, 0),
            "The function \"fixture/lazy\" did not assign a value to its output 3, which the "
            "caller requested");
  Array a, b;
  // The return value is output 1 and the slot list starts at output 2, so `{&a}` requests two
  // outputs and `{&a, &b}` requests the missing third.
  EXPECT_EQ(frame::call(kLazy, {&a}, {}).scalar(), 1);
  EXPECT_EQ(support::error_of([&] {
              frame::call(kLazy, {&a, &b}, {});
            }),
            "The function \"fixture/lazy\" did not assign a value to its output 3, which the "
            "caller requested");
}

TEST_F(Adapter, DirectCallCountsOutputsUpToTheLastSlotAndPacksFurtherInputs) {
  Array given, extra;
  // Output 2 is not wanted, output 3 is: the body is asked for three outputs.
  const Array nin =
      frame::call(kFurther, {nullptr, &extra}, {Array(1)}, std::vector<Array>{Array(3), Array(4)});
  EXPECT_EQ(nin.scalar(), 4);  // two named positions (one absent) and two further inputs
  EXPECT_TRUE(host::isequal(extra, Array::cell_row({Array(3), Array(4)})));

  // An absent input in the middle still counts as a position, giving 3, but its flag is 0.
  const Array count = frame::call(kFixed, {&given}, {Array(1), Array::absent(), Array(3)});
  EXPECT_EQ(count.scalar(), 3);
  EXPECT_TRUE(host::isequal(given, Array::cell_row({1, 0, 1})));

  // Element 1 of the returned cell becomes the return value and element 2 goes to the first slot.
  Array first_only;
  EXPECT_EQ(frame::call(kVariable, {&first_only}, {}).scalar(), 1);
  EXPECT_EQ(first_only.scalar(), 2);
}

TEST_F(Adapter, DirectCallChecksTheCounts) {
  EXPECT_EQ(support::error_of([] {
              frame::call(kSilent, {}, {Array(1), Array(2)});
            }),
            count_message(kSilent, "inputs", 1));
  // An empty slot list is within the limit even for a row that declares no outputs.
  EXPECT_EQ(support::error_of([] { frame::call(kSilent, {}, {Array(1)}); }), "<no error>");
  Array a, b, c;
  // Three slots plus the return value make four outputs, one more than kFixed declares.
  EXPECT_EQ(support::error_of([&] {
              frame::call(kFixed, {&a, &b, &c}, {});
            }),
            count_message(kFixed, "outputs", 3));
}

}  // namespace
