// Option lookup of the medium-scale method: keys without regard to case, fallback for absent
// and empty values, exact text comparison, and the default expression of MaxFunEvals.
#include "mediumscale/common.hpp"

#include <gtest/gtest.h>

#include "host/session.hpp"

namespace {

using host::Array;

// TolX is left out on purpose and Jacobian is present but empty, to cover both ways of having no
// value.
Array record() {
  Array o = Array::structure();
  o.set_field("MaxFunEvals", "100*numberOfVariables");
  o.set_field("MaxIter", 50.0);
  o.set_field("Jacobian", Array());
  o.set_field("LineSearchType", "Cubicpoly");
  return o;
}

TEST(option, LookupIgnoresCaseAndFallsBackOnAbsentOrEmpty) {
  EXPECT_EQ(mediumscale::option(record(), "maxiter").scalar(), 50);
  EXPECT_EQ(mediumscale::option(record(), "Jacobian", "off").text(), "off");
  EXPECT_EQ(mediumscale::option(record(), "tolx", 7.0).scalar(), 7);
  // An empty options argument counts as a record without keys: no error, and an empty result when
  // no fallback is given.
  EXPECT_TRUE(mediumscale::option(Array(), "tolx").is_empty());
}

TEST(option, TextsCompareExactly) {
  EXPECT_FALSE(mediumscale::option_is(record(), "linesearchtype", "cubicpoly"));
  EXPECT_TRUE(mediumscale::option_is(record(), "linesearchtype", "Cubicpoly"));
}

TEST(option, NumbersAndDefaultExpression) {
  // The stored text equals the default expression, so the number supplied for it, 300, is returned
  // and the text is not evaluated.
  EXPECT_EQ(mediumscale::number_option(record(), "maxfunevals", "100*numberOfVariables", 300), 300);
  EXPECT_EQ(mediumscale::number_option(record(), "MAXITER"), 50);
  EXPECT_THROW(
      {
        try {
          // Cubicpoly is neither a number nor a default expression given here. The message repeats
          // the key as the caller spelled it, not as stored.
          mediumscale::number_option(record(), "linesearchtype");
        } catch (const host::Error& e) {
          EXPECT_EQ(e.message(), "Option linesearchtype must be one number.");
          // Rethrown so that EXPECT_THROW still sees the error after its text is checked.
          throw;
        }
      },
      host::Error);
}

}  // namespace
