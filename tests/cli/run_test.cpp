// The command line's texts as host values.
#include "run.hpp"

#include <gtest/gtest.h>

#include "host/language.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

// One command-line text and what option_value must make of it; the kind is compared in every case,
// the text only where the result is text.
struct OptionCase {
  const char* name;
  const char* text;
  host::Kind kind;
  const char* shown;  // the text of a text value, or empty
};

// Arithmetic alone does not decide the kind: 2*50 becomes a double, while 100*numberOfVariables
// comes back as the text it was. Quotes are taken off, so 'on' gives the two letters on.
TEST(option_value, NumbersAndMatricesAreNumericTheRestText) {
  support::CapturedSession session;
  // Defined before the cases run, so the last one shows that a name the session knows as a
  // function still comes back as its name.
  session.session().define_function("myproduct", host::lang::evaluate("@(a, b, c) a"));
  const OptionCase cases[] = {
      {"number", "1e-10", host::Kind::kDouble, ""},
      {"expression", "2*50", host::Kind::kDouble, ""},
      {"sparse matrix", "spdiags(ones(4,3),-1:1,4,4)", host::Kind::kSparse, ""},
      {"bare word", "iter", host::Kind::kChar, "iter"},
      {"default expression", "100*numberOfVariables", host::Kind::kChar, "100*numberOfVariables"},
      {"quoted text", "'on'", host::Kind::kChar, "on"},
      {"name of a defined function", "myproduct", host::Kind::kChar, "myproduct"},
  };
  for (const OptionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const Array value = cli::option_value(c.text);
    EXPECT_EQ(value.kind(), c.kind);
    if (value.is_char()) {
      EXPECT_EQ(value.text(), c.shown);
    }
  }
}

TEST(option_value, KeepsTheNumber) {
  support::CapturedSession session;
  EXPECT_EQ(cli::option_value("2*50").scalar(), 100);
}

// The first spelling and place of a name stay while the last value wins: TolFun=1e-10 followed by
// tolfun=1e-4 leaves a single field TolFun, still ahead of display, holding 1e-4.
TEST(options_record, LaterEntriesReplaceEarlierOnesInAnyCase) {
  support::CapturedSession session;
  const Array record = cli::options_record({"TolFun=1e-10", "display=iter", "tolfun=1e-4"}, 1);
  EXPECT_EQ(record.field_names(), (std::vector<std::string>{"TolFun", "display"}));
  EXPECT_EQ(record.field("TolFun").scalar(), 1e-4);
}

struct AssignmentCase {
  const char* text;
  const char* name;
  const char* value;
};

// Blanks around the name and the value are dropped, and later equals signs belong to the value, so
// f=@(x) x==1 keeps its comparison whole.
TEST(split_assignment, SplitsAtTheFirstEquals) {
  const AssignmentCase cases[] = {
      {"display=iter", "display", "iter"},
      {" TolFun = 1e-10 ", "TolFun", "1e-10"},
      {"f=@(x) x==1", "f", "@(x) x==1"},
  };
  for (const AssignmentCase& c : cases) {
    SCOPED_TRACE(c.text);
    const auto [name, value] = cli::split_assignment(c.text, "option");
    EXPECT_EQ(name, c.name);
    EXPECT_EQ(value, c.value);
  }
}

TEST(split_assignment, RejectsWhatIsNoAssignment) {
  const std::pair<const char*, const char*> cases[] = {
      {"display", "option 'display' is not of the form NAME=VALUE"},
      {"2x=1", "option '2x=1': '2x' is not a name (a letter, then letters, digits or '_')"},
  };
  for (const auto& [text, message] : cases) {
    SCOPED_TRACE(text);
    try {
      cli::split_assignment(text, "option");
      // Reached only when the call returns normally; without it a text wrongly accepted would pass
      // unnoticed.
      ADD_FAILURE() << "no error";
    } catch (const cli::UsageError& e) {
      EXPECT_STREQ(e.what(), message);
    }
  }
}

TEST(fun_value, PreparesTextsAndValues) {
  support::CapturedSession session;
  const Array x = Array::column({1, 2});
  const Array p1 = Array::column({10, 20});
  // The expression finds the second argument under the name P1, the function text by position as
  // its own p: 1 + 10 and 2 + 20, then 1 - 10 and 2 - 20.
  const Array args[] = {x, p1};
  EXPECT_EQ(host::session().call1(cli::fun_value("x + P1", 1), args).values(),
            (std::vector<double>{11, 22}));
  EXPECT_EQ(host::session().call1(cli::fun_value("@(x, p) x - p", 1), args).values(),
            (std::vector<double>{-9, -18}));
  const Array cell = cli::fun_value("{@sin, []}", 0);
  // Stops the test on any other kind, before an element is read; cell_at counts from 1, so the
  // next line looks at @sin.
  ASSERT_TRUE(cell.is_cell());
  EXPECT_TRUE(cell.cell_at(1).is_function());
}

TEST(numeric_argument, RejectsOtherKinds) {
  support::CapturedSession session;
  // The message quotes the label and the text as given, then names the kind it evaluated to: {1}
  // is a cell even though it holds a number.
  EXPECT_EQ(support::error_of([] { cli::numeric_argument("LB", "{1}"); }),
            "LB '{1}' must be numeric, not a cell value");
}

}  // namespace
