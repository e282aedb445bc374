// FunctionTable and the subfunction tables: names, declared counts, lines and the count
// messages of every function of the system.
#include "entry/function_table.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "display/display1.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

// A negative count marks a variable list: each row with a negative count here has -1 for that
// count in kMessages, as "resmin" with -6 inputs does.
struct Expected {
  const char* name;
  int inputs;
  int outputs;
};

// clang-format off
const Expected kTable[] = {
    {"quadi", 2, 1}, {"ylabel", -2, 1}, {"xlabel", -2, 1}, {"title", -2, 1}, {"subplot", 3, 1},
    {"numkit/private/trust", 3, 5}, {"numkit/private/quad1d", 3, 2},
    {"numkit/private/pcgr", 10, 3}, {"numkit/private/xtrack", 5, 0}, {"cubici2", 3, 1},
    {"numkit/private/xplot", 7, 1}, {"numkit/private/trdog", 18, 6}, {"sfdnls", -8, 2},
    {"numkit/private/perturb", 6, 3}, {"numkit/private/display1", -2, -1},
    {"numkit/private/definev", 4, 2}, {"color", 2, 1}, {"searchq", 9, 6}, {"graderr", 3, 0},
    {"cubici3", 5, 2}, {"cubici1", 5, 1}, {"numkit/private/startx", 2, 1},
    {"numkit/private/snls", -13, 6}, {"numkit/private/nlsq", -9, 5},
    {"numkit/private/diagnose", 24, 1}, {"numkit/private/checkbounds", 4, 4}, {"atamult", 4, 1},
    {"aprecon", 4, 2}, {"resmin", -6, 7},
};

// The owner is written with its full registered name, the subfunction with only the last part of
// it as a prefix: "trust/rfzero" belongs to "numkit/private/trust". A lookup by owner and one by
// name therefore need different strings.
struct Subfunction {
  const char* owner;
  const char* name;
  int inputs;
  int outputs;
};
const Subfunction kSubfunctions[] = {
    {"resmin", "resmin/fprefcnchk", 4, 2},
    {"numkit/private/nlsq", "nlsq/lsinit", 4, 3},
    {"numkit/private/pcgr", "pcgr/preproj", 3, 1},
    {"numkit/private/trust", "trust/seceqn", 4, 1},
    {"numkit/private/trust", "trust/rfzero", 8, 3},
};

// Name in the message, line, output check (-1: none), input check (-1: none).
struct Message {
  const char* name;
  int line;
  // Outputs come before inputs here, the reverse of the two structs above: "quadi" is 2, 1 in
  // kTable and 1, 2 in kMessages.
  int outputs;
  int inputs;
};
const Message kMessages[] = {
    {"resmin", 1, 7, -1}, {"resmin/fprefcnchk", 254, 2, 4}, {"aprecon", 1, 2, 4},
    {"atamult", 1, 1, 4}, {"numkit/private/checkbounds", 1, 4, 4},
    {"numkit/private/diagnose", 1, 1, 24}, {"numkit/private/nlsq", 1, 5, -1},
    {"nlsq/lsinit", 413, 3, 4}, {"numkit/private/snls", 1, 6, -1},
    {"numkit/private/startx", 1, 1, 2}, {"cubici1", 1, 1, 5}, {"cubici3", 1, 2, 5},
    {"graderr", 1, 0, 3}, {"searchq", 1, 6, 9}, {"color", 1, 1, 2},
    {"numkit/private/definev", 1, 2, 4}, {"numkit/private/display1", 1, -1, -1},
    {"display1/displayProgress", 27, 0, 16}, {"display1/displayInit", 98, 1, 9},
    {"display1/displayFinal", 280, 0, 2}, {"numkit/private/perturb", 1, 3, 6},
    {"sfdnls", 1, 2, -1}, {"numkit/private/trdog", 1, 6, 18}, {"numkit/private/xplot", 1, 1, 7},
    {"cubici2", 1, 1, 3}, {"numkit/private/xtrack", 1, 0, 5}, {"numkit/private/pcgr", 1, 3, 10},
    {"pcgr/preproj", 74, 1, 3}, {"numkit/private/quad1d", 1, 2, 3},
    {"numkit/private/trust", 1, 5, 3}, {"trust/seceqn", 114, 1, 4},
    {"trust/rfzero", 138, 3, 8}, {"subplot", 1, 1, 3}, {"title", 1, 1, -1},
    {"xlabel", 1, 1, -1}, {"ylabel", 1, 1, -1}, {"quadi", 1, 1, 2},
};
// clang-format on

const frame::Row* find_row(host::Table table, std::string_view name) {
  for (const host::Registered* r : table) {
    // The downcast is unchecked, so every entry of a table searched here must really be a
    // frame::Row.
    if (r->registered_name() == name) return static_cast<const frame::Row*>(r);
  }
  return nullptr;
}

// Any function of the system by its registered name: the function table, a file's
// subfunction table, or the subfunctions of display1, which are called only directly.
const frame::Row* find_anywhere(std::string_view name) {
  if (const frame::Row* r = find_row(entry::function_table(), name)) return r;
  for (const entry::SubfunctionTable& t : entry::subfunction_tables()) {
    // The owner is ignored here, so a subfunction name must be unique across all the tables; the
    // first match wins.
    if (const frame::Row* r = find_row(t.rows, name)) return r;
  }
  for (const frame::Row* r :
       {&display::display_progress_row, &display::display_init_row, &display::display_final_row}) {
    if (r->registered_name() == name) return r;
  }
  return nullptr;
}

// The count is the declared one, not the number passed: for "trust/rfzero" called with 4 outputs
// the text ends in "outputs (3)".
std::string count_message(const Message& m, const char* what, int count) {
  return std::string("Run-time Error: File: ") + m.name + " Line: " + std::to_string(m.line) +
         " Column: 0 The function \"" + m.name +
         "\" was called with more than the declared number of " + what + " (" +
         std::to_string(count) + ")";
}

// Calls the row with empty inputs and absent outputs and returns the error text. The arguments are
// only placeholders, so the count check has to fire before the body uses them. At least one output
// slot exists even when nout is 0.
std::string raised(const frame::Row& row, int nout, int nin) {
  std::vector<Array> ins(static_cast<std::size_t>(nin), Array());
  std::vector<Array> outs(static_cast<std::size_t>(std::max(nout, 1)), Array::absent());
  return support::error_of([&] { row.host_call(nout, outs.data(), nin, ins.data()); });
}

TEST(FunctionTable, HoldsThe29FunctionsWithTheirCounts) {
  const host::Table table = entry::function_table();
  // The names in kTable are distinct, so equal sizes together with a hit for each name also prove
  // that the table holds no further function.
  EXPECT_EQ(table.size(), std::size(kTable));
  for (const Expected& e : kTable) {
    SCOPED_TRACE(e.name);
    const frame::Row* row = find_row(table, e.name);
    // ASSERT ends the whole test here, because the next lines dereference the row.
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->declared_inputs(), e.inputs);
    EXPECT_EQ(row->declared_outputs(), e.outputs);
  }
}

TEST(FunctionTable, SubfunctionTablesOfTheirFiles) {
  for (const Subfunction& s : kSubfunctions) {
    SCOPED_TRACE(s.name);
    const frame::Row* row = nullptr;
    for (const entry::SubfunctionTable& t : entry::subfunction_tables()) {
      // A subfunction filed under the wrong owner leaves the row null and fails the assertion
      // below.
      if (t.owner == s.owner) row = find_row(t.rows, s.name);
    }
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->declared_inputs(), s.inputs);
    EXPECT_EQ(row->declared_outputs(), s.outputs);
    // Subfunctions must stay out of the main table, where a lookup by name would otherwise find
    // them.
    EXPECT_EQ(find_row(entry::function_table(), s.name), nullptr);
  }
}

TEST(FunctionTable, CountMessagesOfEveryFunction) {
  support::CapturedSession session;
  for (const Message& m : kMessages) {
    SCOPED_TRACE(m.name);
    const frame::Row* row = find_anywhere(m.name);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->line(), m.line);
    // The row's flags must agree with the -1 marks, otherwise a variable list would be checked
    // against a fixed count or the reverse.
    EXPECT_EQ(row->has_variable_outputs(), m.outputs < 0);
    EXPECT_EQ(row->has_further_inputs(), m.inputs < 0);
    if (m.outputs >= 0) {
      // One output too many and no inputs, so only the output check can fire: "graderr" declares 0
      // outputs and is called with 1.
      EXPECT_EQ(raised(*row, m.outputs + 1, 0), count_message(m, "outputs", m.outputs));
    }
    if (m.inputs >= 0) {
      EXPECT_EQ(raised(*row, 0, m.inputs + 1), count_message(m, "inputs", m.inputs));
      if (m.outputs >= 0) {
        // With both counts exceeded the outputs are reported, which fixes the order of the two
        // checks: "numkit/private/trust" called with 6 outputs and 4 inputs complains of "outputs
        // (5)".
        EXPECT_EQ(raised(*row, m.outputs + 1, m.inputs + 1),
                  count_message(m, "outputs", m.outputs));
      }
    }
  }
}

}  // namespace
