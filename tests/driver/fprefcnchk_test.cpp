// fprefcnchk: the function descriptor for each form of FUN and option Jacobian.
#include <gtest/gtest.h>

#include <string>

#include "driver/resmin.hpp"
#include "host/language.hpp"
#include "host/maths.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

// Compared as a whole text, so the newline and the space that starts the second line belong to the
// expectation.
constexpr const char* kWrongForm =
    "FUN must be a function name, valid string expression, or inline object;\n"
    " or, FUN may be a cell array that contains these type of objects.";
constexpr const char* kIgnoredWarning =
    "Warning: Jacobian function provided but OPTIONS.Jacobian='off';\n"
    "  ignoring Jacobian function and using finite-differencing.\n"
    "  Rerun with OPTIONS.Jacobian='on' to use Jacobian function.\n\n";

class Fprefcnchk : public ::testing::Test {
 protected:
  // Both names have to exist before a case refers to them as text; fprefcnchk turns them into
  // callables.
  Fprefcnchk() {
    session_.session().define_function("rosen", support::rosenbrock_native());
    session_.session().define_function("rosenjac", support::rosenbrock_jacobian_native());
  }
  // Returns the descriptor, and stores the second output in msg if the caller gives a place for
  // it. Otherwise the local m takes it, so the error cases need not declare one.
  static Array descriptor(const Array& fun, bool user_jacobian, Array* msg = nullptr) {
    Array m;
    const Array d = frame::call(driver::fprefcnchk_row,
                                {msg ? msg : &m},
                                {fun, Array("resmin"), Array(0), Array::logical(user_jacobian)});
    return d;
  }
  support::CapturedSession session_;
};

// Which callable an element holds: "residual", "jacobian", "same" (as element 3) or "empty".
std::string element4(const Array& d) {
  // Element 4 is tested for emptiness first, because an empty element has no callable to compare
  // or to ask for its text.
  const Array& e = d.cell_at(4);
  if (e.is_empty()) return "empty";
  // The identity test comes before the text. When one function serves as residual and Jacobian,
  // its text alone would read "rosen" and would not show that both elements hold the same
  // callable.
  if (e.callable() == d.cell_at(3).callable()) return "same";
  return e.callable()->text();
}

// The call type follows from the form and the flag together. With the Jacobian on, a single
// function gives "fungrad" and a full pair "fun_then_grad"; with it off, each form gives "fun". A
// bare name with the flag on repeats the callable in element 4, but a cell of one leaves that
// element empty. A pair with the flag off keeps its second function in the descriptor and warns
// that it is ignored.
TEST_F(Fprefcnchk, DescriptorForEachForm) {
  const Array rosen("rosen");
  const Array pair = Array::cell_row({rosen, Array("rosenjac")});
  struct Case {
    const char* name;
    Array fun;
    bool user_jacobian;
    const char* calltype;
    std::string element4;
    const char* warnings;
  };
  const Case cases[] = {
      {"name, Jacobian on", rosen, true, "fungrad", "same", ""},
      {"name, Jacobian off", rosen, false, "fun", "empty", ""},
      {"expression", support::rosenbrock_expression(), false, "fun", "empty", ""},
      {"cell of one, on", Array::cell_row({rosen}), true, "fungrad", "empty", ""},
      {"cell with empty second, on",
       Array::cell_row({rosen, Array()}),
       true,
       "fungrad",
       "empty",
       ""},
      {"cell with empty second, off", Array::cell_row({rosen, Array()}), false, "fun", "empty", ""},
      {"cell of two, on", pair, true, "fun_then_grad", "rosenjac", ""},
      {"cell of two, off", pair, false, "fun", "rosenjac", kIgnoredWarning},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    session_.clear();
    // Starts as absent, so the later check for an empty text proves that the call itself wrote
    // msg.
    Array msg = Array::absent();
    const Array d = descriptor(c.fun, c.user_jacobian, &msg);
    // Stops the test before elements 1 to 5 are read from a cell of another size.
    ASSERT_EQ(d.numel(), 5);
    EXPECT_TRUE(d.cell_at(1).is_text(c.calltype));
    EXPECT_TRUE(d.cell_at(2).is_text("resmin"));
    EXPECT_TRUE(d.cell_at(3).is_function());
    EXPECT_EQ(element4(d), c.element4);
    EXPECT_TRUE(d.cell_at(5).is_empty());
    EXPECT_TRUE(msg.is_char() && msg.is_empty());
    EXPECT_EQ(session_.warnings(), c.warnings);
  }
}

TEST_F(Fprefcnchk, WrongFormsAndPreparationMessagesAreErrors) {
  const Array bad_expression("x(1) +* 2");
  // The expected message is taken from prepare_function instead of being written out. The cases
  // then check that fprefcnchk passes it on unchanged, and still hold if its wording is edited.
  const std::string preparation = host::lang::prepare_function(bad_expression, 0).message;
  // An empty message would mean that the expression was accepted, and the three cases built on it
  // would prove nothing.
  ASSERT_FALSE(preparation.empty());
  struct Case {
    const char* name;
    Array fun;
    std::string message;
  };
  // The cell must hold one or two functions, so zero and three are refused. The bad expression is
  // tried in both places of a pair, as each element is prepared and can fail by itself.
  const Case cases[] = {
      {"empty cell", Array::cell(0, 0), kWrongForm},
      {"cell of three",
       Array::cell_row({Array("rosen"), Array("rosen"), Array("rosen")}),
       kWrongForm},
      {"bad expression", bad_expression, preparation},
      {"bad first of two", Array::cell_row({bad_expression, Array("rosenjac")}), preparation},
      {"bad second of two", Array::cell_row({Array("rosen"), bad_expression}), preparation},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(support::error_of([&] { descriptor(c.fun, true); }), c.message);
  }
}

TEST_F(Fprefcnchk, IsReachedByNameFromItsFile) {
  // Calls by name through the table of resmin's subfunctions, not through the C++ row. The flag is
  // the number 1 here and not a logical, and it still selects "fungrad".
  const std::vector<Array> outs = session_.session().call(
      Array("fprefcnchk"),
      std::vector<Array>{Array("rosen"), Array("resmin"), Array(0), Array(1)},
      2,
      driver::resmin_subfunctions());
  EXPECT_TRUE(outs[0].cell_at(1).is_text("fungrad"));
  // Three outputs are one more than the two declared. The call also has no inputs, yet the error
  // is about the outputs, so that count is checked before any input is missed.
  EXPECT_EQ(support::error_of([&] {
              session_.session().call(Array("fprefcnchk"), {}, 3, driver::resmin_subfunctions());
            }),
            "Run-time Error: File: resmin/fprefcnchk Line: 254 Column: 0 The function "
            "\"resmin/fprefcnchk\" was called with more than the declared number of outputs (2)");
}

}  // namespace
