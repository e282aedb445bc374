// Options: the defaults in order, the merge, lookup without regard to case, and the numeric
// readers with the default expressions in the number of variables.
#include "driver/options.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "host/maths.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

// GoogleTest builds a new fixture for each test, so each one starts with its own captured session.
class Options : public ::testing::Test {
 protected:
  support::CapturedSession session_;
};

TEST_F(Options, DefaultsHoldThe18KeysInOrder) {
  // Defaults that depend on the number of variables are held as text, such as
  // 100*numberOfVariables; they become numbers only when a numeric reader is given n.
  const struct {
    const char* key;
    Array value;
  } expected[] = {
      {"display", Array("final")},
      {"LargeScale", Array("on")},
      {"TolX", Array(1e-6)},
      {"TolFun", Array(1e-6)},
      {"DerivativeCheck", Array("off")},
      {"Diagnostics", Array("off")},
      {"Jacobian", Array("off")},
      {"MaxFunEvals", Array("100*numberOfVariables")},
      {"DiffMaxChange", Array(0.1)},
      {"DiffMinChange", Array(1e-8)},
      {"PrecondBandWidth", Array(0.0)},
      {"TypicalX", Array("ones(numberOfVariables,1)")},
      {"MaxPCGIter", Array("max(1,floor(numberOfVariables/2))")},
      {"TolPCG", Array(0.1)},
      {"MaxIter", Array(400.0)},
      {"JacobPattern", Array()},
      {"LineSearchType", Array("quadcubic")},
      {"LevenbergMarq", Array("on")},
  };
  const Array defaults = driver::default_options();
  // A wrong count stops the test here, before the loop can index past the end of the names.
  ASSERT_EQ(defaults.field_names().size(), std::size(expected));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    SCOPED_TRACE(expected[i].key);
    EXPECT_EQ(defaults.field_names()[i], expected[i].key);
    // The kind is checked apart from the value, so that a default cannot change between text and
    // number unnoticed.
    EXPECT_EQ(defaults.field(expected[i].key).kind(), expected[i].value.kind());
    EXPECT_TRUE(host::isequal(defaults.field(expected[i].key), expected[i].value));
  }
}

// The defaults are made once and handed out as copies: changing one, or a merge of it, leaves
// the next defaults as they were.
TEST_F(Options, ChangingACopyOfTheDefaultsLeavesTheDefaults) {
  Array changed = driver::default_options();
  changed.set_field("TolX", Array(5.0));
  // One edit changes a key of the table and this one adds a key; a shared record would show the
  // first as a wrong value and the second as a 19th field.
  changed.set_field("Extra", Array(1.0));
  Array merged =
      driver::merge_options(driver::default_options(), support::record({{"maxiter", Array(7.0)}}));
  merged.set_field("display", Array("iter"));
  // This is fetched after the edits to both records, so a change that leaked from either would be
  // visible in it.
  const Array fresh = driver::default_options();
  EXPECT_EQ(fresh.field("TolX").scalar(), 1e-6);
  EXPECT_EQ(fresh.field("MaxIter").scalar(), 400);
  EXPECT_TRUE(fresh.field("display").is_text("final"));
  EXPECT_FALSE(fresh.has_field("Extra"));
  EXPECT_EQ(fresh.field_names().size(), 18u);
}

TEST_F(Options, MergeTakesNonEmptyUserValuesInAnyCaseAndKeepsUnknownKeys) {
  const Array defaults = driver::default_options();
  // Empty and absent options both mean that the user set nothing.
  EXPECT_TRUE(host::isequal(driver::merge_options(defaults, Array()), defaults));
  EXPECT_TRUE(host::isequal(driver::merge_options(defaults, Array::absent()), defaults));

  // Each field takes a different path: maxiter lands in the existing MaxIter, the empty Jacobian
  // leaves the default off in place, and showstatus, which is not among the defaults, is appended.
  // That makes 18 + 1 = 19 fields with showstatus last.
  const Array merged = driver::merge_options(
      defaults,
      support::record(
          {{"maxiter", Array(50)}, {"Jacobian", Array()}, {"showstatus", Array("iter")}}));
  EXPECT_EQ(merged.field_names().size(), 19u);
  EXPECT_EQ(merged.field("MaxIter").scalar(), 50);
  EXPECT_TRUE(merged.field("Jacobian").is_text("off"));
  EXPECT_TRUE(merged.field("showstatus").is_text("iter"));
  EXPECT_EQ(merged.field_names().back(), "showstatus");
}

// Whatever the order and case of the fields, a key reads the first field of its name in any
// case, for options of the table and other keys alike; the merge carries the first spelling.
TEST_F(Options, TheFirstFieldOfANameInAnyCaseCounts) {
  const Array given = support::record({{"Custom", Array(1)},
                                       {"TOLX", Array(2)},
                                       {"tolx", Array(3)},
                                       {"CUSTOM", Array(4)},
                                       {"display", Array("iter")}});
  const frame::OptionRecord record(given);
  // The second argument is the number of variables, not a fallback. TOLX = 2 comes before tolx =
  // 3, so 2 is read.
  EXPECT_EQ(record.number("TolX", 1), 2);
  EXPECT_EQ(record.find("custom")->scalar(), 1);
  EXPECT_TRUE(record.is("DISPLAY", "iter"));
  // A missing key gives a null pointer, so a caller must test the result before dereferencing it.
  EXPECT_EQ(record.find("missing"), nullptr);

  const Array merged = driver::merge_options(driver::default_options(), given);
  EXPECT_EQ(merged.field("TolX").scalar(), 2);
  EXPECT_TRUE(merged.field("display").is_text("iter"));
  // Of the five fields given, TOLX and display go into existing fields, tolx and CUSTOM are
  // dropped as repeats, and Custom is added: 18 + 1 = 19.
  ASSERT_EQ(merged.field_names().size(), 19u);
  EXPECT_EQ(merged.field_names().back(), "Custom");
  EXPECT_EQ(merged.field("Custom").scalar(), 1);
}

TEST_F(Options, MergeRejectsAValueThatIsNotARecord) {
  // Only an empty or absent value passes as no options; any other value that is not a record is
  // refused, with its size and class in the message. The second check shows that the typed route
  // refuses it too.
  EXPECT_EQ(support::error_of([] { driver::merge_options(driver::default_options(), Array(3)); }),
            "Options must be a structure of named settings; got a 1-by-1 double");
  EXPECT_EQ(support::error_of([] { driver::merged_run_options(Array("x")); }),
            "Options must be a structure of named settings; got a 1-by-1 char");
}

TEST_F(Options, LookupIgnoresCaseAndFallsBackOnAbsentOrEmpty) {
  const Array r = support::record({{"LargeScale", Array("off")}, {"JacobPattern", Array()}});
  EXPECT_TRUE(driver::option(r, "largescale").is_text("off"));
  // JacobPattern is present but empty, which counts as not set, so the fallback 7 is returned.
  EXPECT_TRUE(driver::option(r, "JACOBPATTERN", Array(7)).scalar() == 7);
  EXPECT_TRUE(driver::option(r, "showstatus", Array("off")).is_text("off"));
  // With neither a field nor a fallback the result is empty, not an error.
  EXPECT_TRUE(driver::option(r, "showstatus").is_empty());
  EXPECT_TRUE(driver::option(Array(), "display", Array("final")).is_text("final"));
  // Texts compare exactly.
  EXPECT_TRUE(driver::option_is(r, "LARGESCALE", "off"));
  // Case is ignored in the key but not in the value, so Off does not match off.
  EXPECT_FALSE(
      driver::option_is(support::record({{"LargeScale", Array("Off")}}), "largescale", "off"));
}

TEST_F(Options, DefaultExpressionsTakeTheCurrentNumberOfVariables) {
  const Array d = driver::default_options();
  struct Case {
    const char* key;
    host::Index n;
    Array expected;
  };
  // The value of n is put into the default at the time of reading. MaxFunEvals is 100 * 3 = 300.
  // MaxPCGIter is max(1, floor(n/2)): 7 gives 3, and 1 gives floor(0.5) = 0, which is raised to 1.
  // MaxIter is a plain number and ignores n.
  const Case cases[] = {
      {"maxFunEvals", 3, Array(300.0)},
      {"MaxFunEvals", 1, Array(100.0)},
      {"typicalx", 3, host::ones(3, 1)},
      {"MaxPCGIter", 3, Array(1.0)},
      {"MaxPCGIter", 1, Array(1.0)},
      {"MaxPCGIter", 7, Array(3.0)},
      {"maxiter", 3, Array(400.0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.key) + " n=" + std::to_string(c.n));
    EXPECT_TRUE(host::isequal(driver::numeric_option(d, c.key, c.n), c.expected));
  }
  // This option is not in the record, so the fallback passed by the caller is used.
  EXPECT_EQ(driver::number_option(support::record({}), "ActiveConstrTol", 3, Array(0.5)), 0.5);
}

TEST_F(Options, ANumericOptionGivenAnotherTextIsAnError) {
  struct Case {
    Array record;
    const char* key;
    const char* message;
  };
  // The only text a numeric option accepts is its own default expression; other formulas are not
  // evaluated, however close, as 100*n shows. The message names the option as the record spells
  // it, so a lookup of maxfunevals reports MaxFunEvals. An option without such an expression, like
  // maxiter, is only said to need a number.
  const Case cases[] = {
      {support::record({{"maxiter", Array("abc")}}),
       "maxiter",
       "Option 'maxiter' must be a number; got the text 'abc'"},
      {support::record({{"MaxFunEvals", Array("100*n")}}),
       "maxfunevals",
       "Option 'MaxFunEvals' must be a number or the text '100*numberOfVariables'; got the text "
       "'100*n'"},
      {support::record({{"TolPCG", Array::row({1, 2})}}),
       "TolPCG",
       "Option 'TolPCG' must be a single number; got a 1-by-2 double"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(support::error_of([&] { driver::number_option(c.record, c.key, 3); }), c.message);
  }
}

}  // namespace

namespace {

// A record without the key reads the option table's default; one with it reads its value.
TEST(OptionRecord, MissingKeysTakeTheTableDefaults) {
  support::CapturedSession session;
  const frame::OptionRecord empty(support::record({}));
  // The default is the square root of the spacing of doubles at 1, 2^-52, which is about 1.5e-8.
  EXPECT_EQ(empty.number_or_default("ActiveConstrTol", 3), std::sqrt(2.220446049250313e-16));
  EXPECT_EQ(empty.number_or_default("maxfunevals", 3), 300);
  EXPECT_EQ(empty.number_or_default("MaxPCGIter", 7), 3);
  EXPECT_EQ(empty.number_or_default("TolPCG", 7), 0.1);
  // The option table also has defaults for keys that default_options() does not list, such as
  // JacobMult and ShowStatus.
  EXPECT_TRUE(empty.get_or_default("JacobMult").is_text("atamult"));
  EXPECT_TRUE(empty.get_or_default("preconditioner").is_text("aprecon"));
  EXPECT_TRUE(empty.get_or_default("ShowStatus").is_text("off"));
  const frame::OptionRecord given(support::record({{"MAXPCGITER", Array(5.0)}}));
  EXPECT_EQ(given.number_or_default("MaxPCGIter", 7), 5);
  // The default stands in for a missing key only; a field with a bad value raises an error and is
  // not replaced by 0.1.
  EXPECT_EQ(support::error_of([] {
              frame::OptionRecord(support::record({{"tolpcg", Array("x")}}))
                  .number_or_default("TolPCG", 3);
            }),
            "Option 'tolpcg' must be a number; got the text 'x'");
}

}  // namespace

namespace {

// What a reader gives: the value (with its class and size), or the message it raises.
struct Reading {
  std::string message;
  Array value;
};

// The callable must return something that can be assigned to an Array, so callers wrap numbers and
// truth values themselves.
template <typename Read>
Reading reading(Read read) {
  Reading r;
  // When the read raises, the assignment does not happen and the value stays as constructed. Two
  // failing reads therefore agree on the value, and their messages decide.
  r.message = support::error_of([&] { r.value = read(); });
  return r;
}

void expect_same(const Reading& typed, const Reading& record) {
  EXPECT_EQ(typed.message, record.message);
  EXPECT_TRUE(host::isequal(typed.value, record.value));
  // Class and size are compared as well, so that a logical true and a double 1 are not taken for
  // the same reading.
  EXPECT_EQ(typed.value.class_name(), record.value.class_name());
  EXPECT_EQ(typed.value.rows(), record.value.rows());
  EXPECT_EQ(typed.value.cols(), record.value.cols());
}

// The typed options of a run read every option of the table as the record they come from reads
// it: the same values, fallbacks, defaults and messages; merged setting by setting over the
// defaults they read as the merged record does. (A key outside the table, which no part of the
// solver reads, is not held.)
TEST(RunOptions, ReadAsTheRecordTheyComeFrom) {
  support::CapturedSession session;
  // The records cover the ways a setting can be odd: the same key in two spellings, text where a
  // number belongs, default expressions given as text, a value that is not scalar, a logical, a
  // sparse matrix, empty values, and keys outside the table.
  const Array records[] = {
      support::record({}),
      support::record({{"maxiter", Array(50.0)}, {"MaxIter", Array(7.0)}}),
      support::record({{"TOLFUN", Array("abc")}, {"display", Array("iter")}}),
      support::record({{"MaxFunEvals", Array("100*numberOfVariables")},
                       {"MaxPCGIter", Array("max(1,floor(numberOfVariables/2))")}}),
      support::record({{"TolPCG", Array::row({1, 2})}, {"Jacobian", Array::logical(true)}}),
      support::record({{"JacobPattern", host::sparse(host::ones(3, 3))},
                       {"JacobMult", Array("mymult")},
                       {"PrecondBandWidth", Array(2.0)}}),
      support::record({{"Jacobian", Array()}, {"LargeScale", Array("")}, {"showstatus", Array()}}),
      support::record({{"activeconstrtol", Array(1e-3)}, {"unknown", Array(1.0)}}),
      support::record({{"ShowStatus", Array("iter")},
                       {"showstatus", Array("off")},
                       {"Unknown", Array(1.0)},
                       {"unknown", Array(2.0)}}),
  };
  using Key = frame::OptionKey;
  // The spellings vary in case on purpose, since a lookup must not depend on it.
  const Key keys[] = {Key("display"),
                      Key("largescale"),
                      Key("tolx"),
                      Key("TolFun"),
                      Key("Jacobian"),
                      Key("maxFunEvals"),
                      Key("maxiter"),
                      Key("MaxPCGIter"),
                      Key("TolPCG"),
                      Key("JacobPattern"),
                      Key("JacobMult"),
                      Key("PrecondBandWidth"),
                      Key("ActiveConstrTol"),
                      Key("showstatus")};
  // With three variables the default expressions read as 300 for MaxFunEvals and 1 for MaxPCGIter.
  constexpr host::Index n = 3;
  for (const Array& given : records) {
    const Array merged = driver::merge_options(driver::default_options(), given);
    // A key counts in its first spelling only.
    frame::RunOptions merged_typed = frame::RunOptions::defaults();
    // Rows of the table merged so far. The row stands for the option whatever the spelling, so it
    // serves to detect repeats.
    std::vector<const frame::OptionRow*> seen;
    for (const std::string& key : given.field_names()) {
      const frame::OptionRow* row = frame::option_row(key);
      // Without this skip a later spelling would overwrite the first: maxiter = 50 followed by
      // MaxIter = 7 would end up as 7, while the merged record holds 50.
      if (std::find(seen.begin(), seen.end(), row) != seen.end()) continue;
      seen.push_back(row);
      merged_typed.merge(key, frame::setting_of(given.field(key)));
    }
    // Each pair joins a record with typed options that must read like it: the given record
    // converted directly, the merged record converted, the defaults merged setting by setting, and
    // the route the driver offers. The first pair has no defaults merged in, so it also exercises
    // the fallbacks. All pairs need the same type for the braced list to compile.
    for (const auto& [record, typed] : {std::pair{given, frame::RunOptions(given)},
                                        std::pair{merged, frame::RunOptions(merged)},
                                        std::pair{merged, merged_typed},
                                        std::pair{merged, driver::merged_run_options(given)}}) {
      const frame::OptionRecord reader(record);
      for (const Key& k : keys) {
        const std::string_view key = k.spelling();
        SCOPED_TRACE(key);
        // Named while compiling or by its text, an option reads the same.
        for (const frame::OptionName name : {frame::OptionName(k), frame::OptionName(key)}) {
          // Both sides get the same fallback, so a missing or empty option must be recognised by
          // both to agree.
          expect_same(reading([&] { return typed.get(name, Array("fallback")); }),
                      reading([&] { return reader.get(key, Array("fallback")); }));
          expect_same(reading([&] { return typed.get_or_default(name); }),
                      reading([&] { return reader.get_or_default(key); }));
          // The fallback equals the text compared with, so an option that is not set reads as true
          // and one that is set is judged by its value.
          expect_same(reading([&] { return Array::logical(typed.is(name, "on", Array("on"))); }),
                      reading([&] { return Array::logical(reader.is(key, "on", Array("on"))); }));
          // No fallback is passed here, so this compares how both sides treat a value that is
          // missing or not numeric, including any message raised.
          expect_same(reading([&] { return typed.numeric(name, n); }),
                      reading([&] { return reader.numeric(key, n); }));
          expect_same(reading([&] { return Array(typed.number(name, n, Array(1.0))); }),
                      reading([&] { return Array(reader.number(key, n, Array(1.0))); }));
          expect_same(reading([&] { return Array(typed.number_or_default(name, n)); }),
                      reading([&] { return Array(reader.number_or_default(key, n)); }));
        }
      }
    }
  }
}

// The defaults are the same for every run: what one run's options take over them leaves those of
// the next unchanged.
TEST(RunOptions, ASettingOverTheDefaultsLeavesTheDefaults) {
  support::CapturedSession session;
  frame::RunOptions first = frame::RunOptions::defaults();
  first.merge("TOLX", 0.5);
  first.set("display", std::string("off"));
  // A merge stores the text 7 without checking or converting it; the error comes only when the
  // option is read as a number.
  first.merge("maxfunevals", std::string("7"));
  // The copy is taken after the changes, so it must carry them just as the original does.
  const frame::RunOptions copy = first;
  // The defaults are asked for again only after the first run's options were changed, so a change
  // to shared storage would show up here.
  const frame::RunOptions next = frame::RunOptions::defaults();
  const frame::OptionRecord defaults(driver::default_options());
  // as_const gives both pointers the same type, which the braced list needs, and makes the reads
  // go through the const interface.
  for (const frame::RunOptions* options : {&std::as_const(first), &copy}) {
    EXPECT_EQ(options->number("tolx", 3), 0.5);
    EXPECT_TRUE(options->is("Display", "off"));
    EXPECT_EQ(support::error_of([&] { options->number_or_default("MaxFunEvals", 3); }),
              "Option 'MaxFunEvals' must be a number or the text '100*numberOfVariables'; got "
              "the text '7'");
  }
  EXPECT_EQ(next.number("tolx", 3), defaults.number("tolx", 3));
  EXPECT_TRUE(next.is("display", "final"));
  // The unchanged default expression gives 100 * 3 = 300, whereas a leaked text 7 would raise an
  // error.
  EXPECT_EQ(next.number_or_default("MaxFunEvals", 3), 300);
}

}  // namespace
