// The options check of every front, on records made directly: what it accepts and how it
// normalises it, what it warns about, and the message of each refusal; and the table it reads.
#include "frame/option_check.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <limits>
#include <string>
#include <vector>

#include "frame/options.hpp"
#include "host/maths.hpp"
#include "host/text.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// googletest builds a new fixture object for each TEST_F, so every test of this group starts with
// its own session and leaves nothing behind for the next. The plain TEST cases further down that
// use a session declare one as a local instead.
class OptionCheck : public ::testing::Test {
 protected:
  support::CapturedSession session_;
};

TEST_F(OptionCheck, TheDefaultsPassUnchanged) {
  const Array defaults = frame::defaults_record();
  // The number of variables is varied because some defaults are texts in numberOfVariables, whose
  // value depends on it; the check must pass them for a single variable as well as for many.
  for (const host::Index n : {1, 3, 1000}) {
    SCOPED_TRACE(n);
    const frame::OptionReview review = frame::review_options(defaults, n);
    EXPECT_EQ(review.refusal, "");
    EXPECT_TRUE(review.warnings.empty());
    // The names are compared as vectors, so a default that comes back respelt, dropped or in
    // another place fails here; the next line then compares the values.
    EXPECT_EQ(review.record.field_names(), defaults.field_names());
    EXPECT_TRUE(host::isequal(review.record, defaults));
  }
  // So do the defaults of the keys the defaults record leaves out.
  for (const frame::OptionRow& row : frame::option_table()) {
    SCOPED_TRACE(row.key);
    // Each default is checked in a record of its own, so a refusal points at one key. The key is
    // handed over as a bare character pointer without its length, which relies on the table's keys
    // being null-terminated.
    EXPECT_EQ(
        frame::review_options(support::record({{row.key.data(), row.default_value()}}), 2).refusal,
        "");
  }
}

// Key and value are normalised independently, so a case states both results: 'maxiter' with 5
// comes back as 'MaxIter' with 5, while 'LargeScale' keeps its spelling and its value "OFF" comes
// back as "off".
struct AcceptCase {
  const char* name;
  const char* key;
  Array given;
  const char* key_taken;  // as the checked record spells it
  Array taken;
};

TEST_F(OptionCheck, AcceptsAndNormalises) {
  const Array pattern = host::speye(3);
  const Array function = support::rosenbrock_jacobian_native();
  // An accepted expression comes back in the table's spelling, not simply in lower case: "MAX(1,"
  // turns into "max(1," but numberOfVariables keeps its capital V. An empty value is passed on
  // empty; the check does not put the default in its place.
  const AcceptCase cases[] = {
      {"text in capitals", "LargeScale", Array("OFF"), "LargeScale", Array("off")},
      {"key in another case", "maxiter", Array(5.0), "MaxIter", Array(5.0)},
      {"expression in another case",
       "MAXPCGITER",
       Array("MAX(1,floor(numberOfVariables/2))"),
       "MaxPCGIter",
       Array("max(1,floor(numberOfVariables/2))")},
      {"no limit", "MaxFunEvals", Array(kInf), "MaxFunEvals", Array(kInf)},
      {"zero limit", "MaxIter", Array(0.0), "MaxIter", Array(0.0)},
      {"zero tolerance", "TolFun", Array(0.0), "TolFun", Array(0.0)},
      {"complete preconditioner", "PrecondBandWidth", Array(kInf), "PrecondBandWidth", Array(kInf)},
      {"sparse pattern", "JacobPattern", pattern, "JacobPattern", pattern},
      {"logical pattern",
       "JacobPattern",
       Array::logical(true),
       "JacobPattern",
       Array::logical(true)},
      {"TypicalX as a row", "TypicalX", Array::row({1, 2, 3}), "TypicalX", Array::row({1, 2, 3})},
      {"function name", "JacobMult", Array("myproduct"), "JacobMult", Array("myproduct")},
      {"function object", "Preconditioner", function, "Preconditioner", function},
      {"empty value stands for the default", "TolX", Array(), "TolX", Array()},
      {"empty text stands for the default", "display", Array(""), "display", Array("")},
  };
  for (const AcceptCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The check runs for 3 variables, which is what lets the TypicalX case with its 3 values
    // through.
    const frame::OptionReview review =
        frame::review_options(support::record({{c.key, c.given}}), 3);
    EXPECT_EQ(review.refusal, "");
    EXPECT_TRUE(review.warnings.empty());
    // This must be an ASSERT, since the lines after it look the field up by the expected spelling.
    ASSERT_EQ(review.record.field_names(), std::vector<std::string>{c.key_taken});
    // The kind is compared separately, so that a logical true turned into the number 1 fails here
    // whatever isequal makes of the pair.
    EXPECT_EQ(review.record.field(c.key_taken).kind(), c.taken.kind());
    EXPECT_TRUE(host::isequal(review.record.field(c.key_taken), c.taken));
  }
}

// The message is the whole text of the refusal. It names the key as the user spelt it, so 'tolfun'
// stays in lower case even though the table has 'TolFun'.
struct RefuseCase {
  const char* key;
  Array value;
  const char* message;
};

TEST_F(OptionCheck, RefusalsNameKeyValueAndWhatIsAllowed) {
  // The number cases probe the edges of each range: 0 is refused for DiffMaxChange, which must be
  // > 0, and NaN and -Inf are refused even where Inf is allowed. The TypicalX message is written
  // for 3 variables, the count the loop below passes.
  const RefuseCase cases[] = {
      {"Jacobian", Array("yes"), "option 'Jacobian=yes': the value must be one of on, off"},
      {"showstatus",
       Array(2.0),
       "option 'showstatus=2': the value must be one of off, none, final, iter, iterplusbounds"},
      {"LineSearchType",
       Array("cubic"),
       "option 'LineSearchType=cubic': the value must be one of quadcubic, cubicpoly"},
      {"tolfun", Array(-1e-3), "option 'tolfun=-0.001': the value must be a number >= 0"},
      {"TolX", Array(kNaN), "option 'TolX=NaN': the value must be a number >= 0"},
      {"TolPCG", Array::row({1, 2}), "option 'TolPCG=[1 2]': the value must be a number >= 0"},
      {"DiffMaxChange", Array(0.0), "option 'DiffMaxChange=0': the value must be a number > 0"},
      {"DiffMinChange",
       Array(-kInf),
       "option 'DiffMinChange=-Inf': the value must be a number >= 0"},
      {"ActiveConstrTol",
       Array("tight"),
       "option 'ActiveConstrTol=tight': the value must be a number >= 0"},
      {"MaxIter", Array(-1.0), "option 'MaxIter=-1': the value must be a whole number >= 0 or Inf"},
      {"MaxIter", Array(1.5), "option 'MaxIter=1.5': the value must be a whole number >= 0 or Inf"},
      {"MaxIter",
       Array(-kInf),
       "option 'MaxIter=-Inf': the value must be a whole number >= 0 or Inf"},
      {"MaxFunEvals",
       Array("100*n"),
       "option 'MaxFunEvals=100*n': the value must be a whole number >= 0, Inf, or the text "
       "'100*numberOfVariables'"},
      {"PrecondBandWidth",
       Array(kNaN),
       "option 'PrecondBandWidth=NaN': the value must be a whole number >= 0 or Inf"},
      {"TypicalX",
       host::ones(4, 1),
       "option 'TypicalX=[1 1 1 1]': the value must be 3 numbers (one per variable), or the text "
       "'ones(numberOfVariables,1)'"},
      {"TypicalX",
       Array::row({1, kNaN, 1}),
       "option 'TypicalX=[1 NaN 1]': the value must be 3 numbers (one per variable), or the text "
       "'ones(numberOfVariables,1)'"},
      {"JacobPattern",
       Array("abc"),
       "option 'JacobPattern=abc': the value must be a numeric or logical matrix"},
      {"JacobMult",
       Array(5.0),
       "option 'JacobMult=5': the value must be the name of a function, or a function"},
      {"Diagnostics",
       host::ones(3, 3),
       "option 'Diagnostics=a 3-by-3 double': the value must be one of on, off"},
  };
  for (const RefuseCase& c : cases) {
    SCOPED_TRACE(c.message);
    const Array record = support::record({{c.key, c.value}});
    // The same refusal has two ways out: review_options returns it as text in its result, and
    // check_options raises it as an error. Both must carry the same words.
    EXPECT_EQ(frame::review_options(record, 3).refusal, c.message);
    EXPECT_EQ(support::error_of([&] { frame::check_options(record, 3); }), c.message);
  }
}

TEST_F(OptionCheck, QuotesTheValueAsTheUserWroteIt) {
  const Array record = support::record({{"MaxIter", Array(-5.0)}});
  // The third argument gives the source text of a value by key. The text -2-3 evaluates to -5, so
  // without it the message would read 'MaxIter=-5', which the user never typed.
  EXPECT_EQ(frame::review_options(record, 2, {{"MaxIter", "-2-3"}}).refusal,
            "option 'MaxIter=-2-3': the value must be a whole number >= 0 or Inf");
}

TEST_F(OptionCheck, RefusesARecordThatIsNotAStructure) {
  EXPECT_EQ(frame::review_options(Array(3.0), 2).refusal,
            "Options must be a structure of named settings; got a 1-by-1 double");
  // An empty array is the one value here that is not a structure and still passes: it means that
  // no options were given.
  EXPECT_EQ(frame::review_options(Array(), 2).refusal, "");
}

// Unknown keys and later spellings of a key are left out with a warning; the solver would
// never read them. The rest keeps its order.
TEST_F(OptionCheck, LeavesOutWhatTheSolverNeverReads) {
  const frame::OptionReview review =
      frame::review_options(support::record({{"TolFunn", Array(1e-3)},
                                             {"MaxIter", Array(5.0)},
                                             {"maxiter", Array(6.0)},
                                             {"display", Array("iter")}}),
                            2);
  EXPECT_EQ(review.record.field_names(), (std::vector<std::string>{"MaxIter", "display"}));
  // The first spelling wins: MaxIter keeps its 5, and the 6 given under 'maxiter' is dropped, not
  // merged over it.
  EXPECT_EQ(review.record.field("MaxIter").scalar(), 5);
  EXPECT_EQ(review.warnings,
            (std::vector<std::string>{
                "unknown option 'TolFunn' (did you mean 'TolFun'?); it is ignored",
                "option 'maxiter' repeats option 'MaxIter' in another case; it is ignored"}));
}

TEST(closest_key, SuggestsOnlyLikelySlips) {
  // A suggestion may come from a few wrong, missing or swapped letters ("tolfn", "Dispaly"), from
  // a key with more text after it ("MaxIterations"), or from the beginning of exactly one key
  // ("showstat"). A beginning shared by several keys gives none, as any pick would be a guess.
  const std::pair<const char*, const char*> cases[] = {
      {"TolFunn", "TolFun"},
      {"tolfn", "TolFun"},
      {"maxiters", "MaxIter"},
      {"MaxFunEval", "MaxFunEvals"},
      {"Dispaly", "display"},
      {"MaxIterations", "MaxIter"},
      {"TolFunction", "TolFun"},
      {"showstat", "showstatus"},
      {"Jacob", ""},    // begins three keys
      {"Precond", ""},  // begins two
      {"Colour", ""},
      {"x", ""},
  };
  for (const auto& [key, expected] : cases) {
    SCOPED_TRACE(key);
    EXPECT_EQ(frame::closest_key(key).value_or(""), expected);
  }
}

TEST(value_text, WritesValuesAsTheLanguageDoes) {
  support::CapturedSession session;
  // Short vectors are written out and larger arrays are described by size and class. The refusals
  // above show 4 values still written out and this table shows 7 described; no test here fixes the
  // exact limit between them.
  const std::pair<Array, const char*> cases[] = {
      {Array("iter"), "iter"},
      {Array(-5.0), "-5"},
      {Array(0.1), "0.1"},
      {Array(1e-10), "1e-10"},
      {Array(kNaN), "NaN"},
      {Array(-kInf), "-Inf"},
      {Array::row({1, 2.5}), "[1 2.5]"},
      {host::ones(7, 1), "a 7-by-1 double"},
      {host::speye(2), "a 2-by-2 sparse"},
  };
  for (const auto& [value, text] : cases) {
    SCOPED_TRACE(text);
    EXPECT_EQ(frame::value_text(value), text);
  }
}

TEST(bound_length_refusal, AllowsNoneOneOrN) {
  // With 3 variables, 0 stands for no bound, 1 for one value shared by all and 3 for one value
  // each.
  for (const host::Index given : {0, 1, 3}) {
    EXPECT_EQ(frame::bound_length_refusal("lb", given, "x0", 3, "[]"), "");
  }
  // The two names and the sign for "none" come from the caller and appear in the message as given,
  // so each front can speak in its own terms.
  EXPECT_EQ(frame::bound_length_refusal("LB", 2, "X0", 3, "[]"),
            "LB has 2 values but X0 has 3; give one value per variable, a single value for all, "
            "or [] for none");
}

// Each row of the table is coherent: a fixed set holds its default, a kind with a default
// expression has its value for n, and a key is spelt once.
TEST(option_table, RowsAreCoherent) {
  support::CapturedSession session;
  for (const frame::OptionRow& row : frame::option_table()) {
    SCOPED_TRACE(row.key);
    EXPECT_FALSE(row.meaning.empty());
    if (row.kind == frame::OptionKind::kTexts) {
      // For a key with a fixed set of texts, row.text is its default, which must itself be one of
      // the accepted texts.
      EXPECT_NE(std::find(row.texts.begin(), row.texts.end(), row.text), row.texts.end());
    }
    if (row.of_n != nullptr) {
      EXPECT_FALSE(row.text.empty());
    }
    // The addresses are compared, not the contents: if two rows had keys differing only in case,
    // the lookup could return just one of them and the other row would fail here.
    EXPECT_EQ(frame::option_row(host::lower(row.key)), &row);
  }
}

// A key finds its row in any case, and a text that is no key of the table (one letter more or
// less, another letter, another byte) finds none; the oracle compares with every key in turn.
TEST(option_row, FindsEveryKeyInAnyCaseAndNothingElse) {
  // A plain search through the table, slow but obviously right, serves as the reference for the
  // lookup under test.
  const auto scanned = [](std::string_view key) -> const frame::OptionRow* {
    for (const frame::OptionRow& row : frame::option_table()) {
      if (host::lower(row.key) == host::lower(key)) return &row;
    }
    return nullptr;
  };
  EXPECT_EQ(frame::option_row(""), nullptr);
  for (const frame::OptionRow& row : frame::option_table()) {
    SCOPED_TRACE(row.key);
    const std::string key(row.key);
    std::string upper = key, toggled = key;
    for (char& c : upper) c = char(std::toupper(c));
    // Swapping the case of every letter gives a mixed spelling that neither the table nor a user
    // is likely to have, such as "tOLx" for "TolX".
    for (char& c : toggled) c = std::islower(c) ? char(std::toupper(c)) : char(std::tolower(c));
    for (const std::string& spelling : {key, host::lower(key), upper, toggled}) {
      EXPECT_EQ(frame::option_row(spelling), &row);
    }
    std::string other_letter = key, other_byte = key;
    // The replacement is 'z' unless the key already ends in 'z', so the changed text always
    // differs from the key.
    other_letter.back() = other_letter.back() == 'z' ? 'y' : 'z';
    other_byte[0] = '_';
    // The last text is the key with a null byte counted in its length; a comparison that stopped
    // at the null would wrongly accept it.
    for (const std::string& near : {key.substr(0, key.size() - 1),
                                    key + "s",
                                    "x" + key,
                                    other_letter,
                                    other_byte,
                                    key + std::string(1, '\0')}) {
      // The expected value comes from the search and not from a fixed nullptr, so the test stays
      // right if a changed key happens to be another key of the table.
      EXPECT_EQ(frame::option_row(near), scanned(near)) << near;
    }
  }
}

// A key named in the code finds its row while compiling and keeps its spelling for messages.
TEST(OptionKey, NamesTheRowOfItsKey) {
  using Key = frame::OptionKey;
  for (const Key key : {Key("display"),
                        Key("TOLX"),
                        Key("maxFunEvals"),
                        Key("JacobPattern"),
                        Key("levenbergmarq"),
                        Key("showstatus"),
                        Key("DiffThreads")}) {
    SCOPED_TRACE(key.spelling());
    // row() is an index into the table, so this checks that the row found while compiling is the
    // very one the lookup finds at run time.
    EXPECT_EQ(&frame::option_table()[key.row()], frame::option_row(key.spelling()));
    EXPECT_TRUE(frame::same_key(frame::option_table()[key.row()].key, key.spelling()));
  }
  // The spelling is the one written in the code, "TOLX", although the row it leads to spells the
  // key "TolX".
  EXPECT_EQ(Key("TOLX").spelling(), "TOLX");
}

}  // namespace
