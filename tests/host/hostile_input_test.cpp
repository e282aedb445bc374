// Inputs an attacker or a careless user may give the host language: each ends in a clear
// error or a sound value, never in undefined behaviour, a hang or a huge allocation.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/memory.hpp"
#include "host/session.hpp"
#include "host/text.hpp"
#include "resmin/resmin.hpp"
#include "support/problems.hpp"

namespace {

using host::Array;
using host::lang::evaluate;

// An expression in the host language and the complete message it must raise. The comparison is
// exact, so rewording an error means editing its rows here.
struct Refused {
  const char* text;
  const char* message;
};

// GoogleTest finds this overload through the argument's namespace and prints the expression for a
// failing parameter instead of the struct's raw bytes.
void PrintTo(const Refused& c, std::ostream* os) { *os << '\'' << c.text << '\''; }

class HostileInput : public ::testing::TestWithParam<Refused> {};

// An exception of another type isn't caught here; it reaches GoogleTest and fails the test, so the
// type of the error is checked along with its text.
TEST_P(HostileInput, IsRefusedWithTheMessage) {
  try {
    evaluate(GetParam().text);
    ADD_FAILURE() << GetParam().text << " did not raise";
  } catch (const host::Error& e) {
    EXPECT_EQ(e.message(), GetParam().message);
  }
}

// clang-format off
const Refused kFormatFields[] = {
    {"sprintf('%*d', 1e10, 1)", "format: a field width of 10000000000 is not allowed (at most 1000000)"},
    {"sprintf('%.*f', 1e10, 1)", "format: a precision of 10000000000 is not allowed (at most 1000000)"},
    {"sprintf('%99999999999d', 1)", "format: a field width of 99999999999 is not allowed (at most 1000000)"},
    {"sprintf('%.999999999f', 1)", "format: a precision of 999999999 is not allowed (at most 1000000)"},
    {"sprintf('%*d', NaN, 1)", "format: a field width of NaN is not allowed (at most 1000000)"},
    {"sprintf('%*d', -Inf, 1)", "format: a field width of -Inf is not allowed (at most 1000000)"},
};
// Sizes and subscripts arrive as doubles and must be checked before they become integers. The
// limit 9007199254740992 is 2^53, up to which a double holds every whole number, and 2147483646 is
// 2^31 - 2. A dimension of 2^32 + 1 is reported as 3, not taken for the valid 1 that cutting it to
// 32 bits would give. NaN and fractions are refused by the same checks as huge values.
const Refused kIndicesAndSizes[] = {
    {"feval(@(x) x(1e19), [1 2])", "Indexing: index 1e+19 is too large (at most 9007199254740992)"},
    {"feval(@(x) x(NaN), [1 2])", "Indexing: index must be a positive integer, not NaN"},
    {"sparse(1, 1, 1, 1e12, 1e12)",
     "sparse: a 1000000000000-by-1000000000000 sparse matrix is too large (each size at most 2147483646)"},
    {"sparse(1e12, 1e12, 1)",
     "sparse: a 1000000000000-by-1000000000000 sparse matrix is too large (each size at most 2147483646)"},
    {"speye(3e9)", "speye: a 3000000000-by-3000000000 sparse matrix is too large (each size at most 2147483646)"},
    {"speye(3e9, 2)", "sparse: a 3000000000-by-2 sparse matrix is too large (each size at most 2147483646)"},
    {"zeros(1e300)", "'zeros' expects sizes of at most 9007199254740992, not 1e+300"},
    {"sum([1 2], 1e300)", "'sum' expects a whole number here, not 1e+300"},
    {"sum([1 2], 2^32 + 1)", "sum: dimension must be 1 or 2, not 3"},
    {"triu(ones(2), -1e300)", "'triu' expects a whole number here, not -1e+300"},
    {"full(-spdiags([0; 2; 3], 5e40, 3, 197))", "'spdiags' expects a whole number here, not 5e+40"},
    {"spdiags([1 2], [0 NaN], 3, 3)", "'spdiags' expects a whole number here, not NaN"},
    {"spdiags(1, 0.5, 3, 3)", "'spdiags' expects a whole number here, not 0.5"},
    {"1:1e300", "A range would have 1e+300 elements; the limit is 1e+08 elements"},
};
// `end` stands for a size of the array being indexed. Here the parentheses follow a function
// handle, so there is no size to take.
const Refused kEndOutsideAnArray[] = {
    {"feval(@() @sin(end))", "'end' has no value here: what is indexed is not an array"},
};
// Joining text and numbers gives text, so each number has to be a whole code from 0 to 255. The
// rows cover a value above, one below, NaN and a fraction, and both directions of joining.
const Refused kCharacterCodes[] = {
    {"['a' 300]", "horizontal concatenation: 300 is not a character code (an integer from 0 to 255)"},
    {"['a'; -1]", "vertical concatenation: -1 is not a character code (an integer from 0 to 255)"},
    {"['a' NaN]", "horizontal concatenation: NaN is not a character code (an integer from 0 to 255)"},
    {"['a' 97.5]", "horizontal concatenation: 97.5 is not a character code (an integer from 0 to 255)"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(FormatFields, HostileInput, ::testing::ValuesIn(kFormatFields));
// The first argument prefixes the test names, which lets several tables feed the same test body
// without their names clashing.
INSTANTIATE_TEST_SUITE_P(IndicesAndSizes, HostileInput, ::testing::ValuesIn(kIndicesAndSizes));
INSTANTIATE_TEST_SUITE_P(CharacterCodes, HostileInput, ::testing::ValuesIn(kCharacterCodes));
INSTANTIATE_TEST_SUITE_P(EndOutsideAnArray, HostileInput, ::testing::ValuesIn(kEndOutsideAnArray));

// Indexed assignment is a different road into a character array from the concatenations above, and
// its message starts with "Assignment" to say so. A plain TEST may share the suite name because
// the parameterised tests carry a prefix.
TEST(HostileInput, CharacterAssignmentChecksTheCode) {
  // The commands assign into this local table, so `t` doesn't stay behind in a session's
  // variables.
  host::lang::Variables vars;
  try {
    host::lang::run_commands("t = 'abc'; t(2) = 1e6;", &vars);
    ADD_FAILURE() << "did not raise";
  } catch (const host::Error& e) {
    EXPECT_EQ(e.message(),
              "Assignment: 1000000 is not a character code (an integer from 0 to 255)");
  }
}

TEST(HostileInput, CodesUpTo255AreCharacters) {
  const Array t = evaluate("['a' 255 0]");
  ASSERT_TRUE(t.is_char());
  // The length argument and the separately added '\0' build the three bytes 'a', 255 and 0.
  // Building the text from one C string would stop at the zero byte and lose it.
  EXPECT_EQ(t.text(), std::string("a\xff", 2) + '\0');
}

TEST(HostileInput, NegativeStarPrecisionCountsAsNone) {
  // A negative precision taken from the arguments acts as if none were given: %s prints the whole
  // of 'abc' instead of cutting it, and %f falls back to six decimals, giving 0.500000.
  EXPECT_TRUE(evaluate("sprintf('%.*s|%.*f', -1, 'abc', -3, 0.5)").is_text("abc|0.500000"));
}

// Both members are expressions. The expected one goes through the same evaluator as the tested
// one, so it should stay simple, such as a literal matrix.
struct Sound {
  const char* text;
  const char* same_as;
};

void PrintTo(const Sound& c, std::ostream* os) { *os << '\'' << c.text << '\''; }

// A second fixture is needed because a parameterised suite has a single parameter type, and these
// rows hold a value to match instead of a message.
class HostileValue : public ::testing::TestWithParam<Sound> {};

TEST_P(HostileValue, GivesTheSoundValue) {
  const Array got = evaluate(GetParam().text);
  const Array want = evaluate(GetParam().same_as);
  // On a mismatch the computed value is printed as the host language would display it.
  EXPECT_TRUE(host::isequal(got, want)) << host::display_text("got", got);
}

// clang-format off
const Sound kSoundValues[] = {
    // A huge integer power returns: overflow gives Inf, never the NaN of 0 * Inf.
    {"[1 1; 1 1]^1e300", "[Inf Inf; Inf Inf]"},
    {"[1 0; 0 1]^1e300", "[1 0; 0 1]"},
    {"[1 1; 0 1]^5", "[1 5; 0 1]"},
    // A sparse identity holds only its diagonal: large ones are cheap.
    {"nnz(speye(1e6))", "1e6"},
    {"full(speye(2, 3))", "[1 0 0; 0 1 0]"},
    {"[1 1; 1 1]^0", "[1 0; 0 1]"},
    // Left division with no equations or no unknowns: the minimum-norm solution, zeros.
    {"size(zeros(3, 0) \\ ones(3, 2))", "[0 2]"},
    {"zeros(0, 3) \\ zeros(0, 2)", "zeros(3, 2)"},
    {"size([1 2 3 4] \\ zeros(1, 0))", "[4 0]"},
    {"size(zeros(0, 4) / ones(1, 4))", "[0 1]"},
    {"size(sparse(zeros(3, 0)) \\ ones(3, 1))", "[0 1]"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Powers, HostileValue, ::testing::ValuesIn(kSoundValues));

TEST(HostileInput, TheDisplayOfAVeryLargeValueIsASummary) {
  // The range is summarised by its element count. The sparse matrix below counts its 200000 stored
  // elements, not the 4e10 positions of its full shape, and the short range at the end is still
  // written out.
  EXPECT_EQ(host::display_text("x", evaluate("1:100001")),
            "x =\n\n    [1-by-100001 double, 100001 elements not shown]\n\n");
  EXPECT_EQ(host::display_text("s", evaluate("speye(200000)")),
            "s =\n\n    [200000-by-200000 sparse, 200000 elements not shown]\n\n");
  EXPECT_EQ(host::display_text("y", evaluate("1:3")), "y =\n\n    1    2    3\n\n");
}

// --- one call depth for every road -----------------------------------------------------------

constexpr const char* kTooDeep =
    "Calls nest too deeply (more than 4000 levels, or the stack is nearly full); does a function "
    "call itself without end?";

TEST(CallDepth, RecursionByNameEndsInAClearError) {
  host::Session session;
  const host::SessionScope scope(session);
  // The body names 'f' as text, which is looked up when the call runs; that is why it can refer to
  // a function not yet defined when the expression is evaluated.
  session.define_function("f", evaluate("@(x) feval('f', x)"));
  EXPECT_EQ(support::error_of([] { evaluate("f(1)"); }), kTooDeep);
  // The session is usable afterwards, its depth back at zero.
  EXPECT_EQ(session.call_levels(), 0);
  // An ordinary evaluation must work after the error, which shows that unwinding the nested calls
  // gave their levels back.
  EXPECT_EQ(evaluate("1 + 1").scalar(), 2);
}

TEST(CallDepth, MutualRecursionThroughNamedAndAnonymousFunctions) {
  host::Session session;
  const host::SessionScope scope(session);
  // Each round passes through a name, an anonymous function and `feval`, so a count kept
  // separately for one kind of call would miss part of the depth. `ping` may mention 'pong' before
  // it exists, as the name is resolved at the call.
  session.define_function("ping", evaluate("@(x) feval(@(y) feval('pong', y), x)"));
  session.define_function("pong", evaluate("@(x) ping(x + 1)"));
  EXPECT_EQ(support::error_of([] { evaluate("ping(1)"); }), kTooDeep);
  EXPECT_EQ(session.call_levels(), 0);
}

TEST(CallDepth, NativeRecursionThroughNestedSessions) {
  // A native function that opens a session of its own for each nested call, as a solve
  // through the API does: the depth counts on across the sessions.
  host::Session outer;
  const host::SessionScope scope(outer);
  // Captured by reference in the native function below, so it counts the calls made across all the
  // nested sessions.
  int calls = 0;
  outer.define_function("nest", host::lang::native_function("nest", [&](auto args, int) {
                          ++calls;
                          host::Session inner;
                          // The function has to be copied from the caller's session before
                          // `inner_scope` makes `inner` current. After that, `Session::current()`
                          // would be the new session, which doesn't have it yet.
                          inner.define_function("nest",
                                                *host::Session::current().find_function("nest"));
                          const host::SessionScope inner_scope(inner);
                          // Calling by name in the inner session enters this same function again,
                          // one session deeper.
                          return std::vector<Array>{inner.call1(Array("nest"), args)};
                        }));
  EXPECT_EQ(support::error_of([&] { outer.call1(Array("nest"), {}); }), kTooDeep);
  // A call by name takes `kCallLevels` of the `kMaxCallLevels` available, so the quotient is the
  // exact number of entries before the refusal. A count that restarted in each inner session would
  // never reach the limit.
  EXPECT_EQ(calls, host::kMaxCallLevels / host::kCallLevels);
  EXPECT_EQ(outer.call_levels(), 0);
}

TEST(CallDepth, DeepButFiniteChainsRun) {
  host::Session session;
  const host::SessionScope scope(session);
  // f1 .. f200, each calling the one before it by name: 200 nested calls by name and 200
  // anonymous bodies are within the limit.
  const int n = 200;
  // The chain ends here: `f1` returns its argument unchanged.
  session.define_function("f1", evaluate("@(x) x"));
  for (int k = 2; k <= n; ++k) {
    // For k = 2 the text is "@(x) f1(x) + 1". Each link adds 1 to the result of the one before, so
    // 199 links above `f1` turn 0 into 199.
    session.define_function("f" + std::to_string(k),
                            evaluate("@(x) f" + std::to_string(k - 1) + "(x) + 1"));
  }
  EXPECT_EQ(evaluate("f200(0)").scalar(), n - 1);
}

TEST(CallDepth, SolvesNestedThroughTheApiEndInAClearError) {
  // A residual that starts a solve of its own, without end: each solve runs in a session of
  // its own, and the depth counts on across them.
  int solves = 0;
  // Declared before it is assigned so that the lambda can capture it by reference and pass itself
  // on. It must outlive the solves that call it.
  std::function<Eigen::VectorXd(const Eigen::VectorXd&)> nested;
  nested = [&](const Eigen::VectorXd& x) -> Eigen::VectorXd {
    ++solves;
    resmin::solve(nested, x, {}, {}, {{"display", "off"}});
    return x;
  };
  const Eigen::VectorXd x0 = Eigen::VectorXd::Ones(1);
  try {
    resmin::solve(nested, x0, {}, {}, {{"display", "off"}});
    ADD_FAILURE() << "no error";
  } catch (const resmin::Error& e) {
    // The API raises its own error type, but the text of the host's depth error arrives unchanged,
    // even from the innermost solve.
    EXPECT_EQ(std::string(e.what()), kTooDeep);
  }
  // A lower bound and not an exact count, since the limit may come from the levels or from the
  // stack filling up, and the stack used by a solve depends on the build.
  EXPECT_GT(solves, 50);
  // The thread solves again as usual.
  const resmin::Result r =
      resmin::solve([](const Eigen::VectorXd& x) { return Eigen::VectorXd(x.array() - 2); },
                    x0,
                    {},
                    {},
                    {{"display", "off"}});
  // The residual x - 2 is zero at 2, and the solve starts from 1, so it has to make real progress
  // to pass.
  EXPECT_NEAR(r.x(0), 2, 1e-6);
}

// --- one memory budget per session -----------------------------------------------------------

TEST(MemoryBudget, CapsTheSumOfLiveValues) {
  host::Session session;
  const host::SessionScope scope(session);
  // Shifting left by 20 multiplies by 1048576, which makes this 64 MB.
  session.memory().set_limit(std::int64_t{64} << 20);
  host::lang::Variables vars;
  // Each 2000-by-2000 matrix is 30.5 MB: two fit, a third does not.
  host::lang::run_commands("a = ones(2000); b = a + 1;", &vars);
  // 2000*2000 doubles of 8 bytes are 32000000 bytes, or 30.5 MB. With `a` and `b` alive 61 MB are
  // in use, and a third matrix would bring the total to about 91.5 MB.
  EXPECT_EQ(support::error_of([&] { host::lang::run_commands("c = a + 2;", &vars); }),
            "out of memory: a 2000-by-2000 double needs 30.5 MB, more than the session's memory "
            "budget of 64 MB allows (61 MB already in use); raise the budget with "
            "--memory-limit SIZE (the tool), memory_limit= (Python) or option MemoryLimit (C++)");
  // Values that go give their storage back.
  vars.clear();
  // Would be refused if the cleared variables were still charged, because not even one more matrix
  // fits on top of 61 MB.
  host::lang::run_commands("c = ones(2000) * 3;", &vars);
  EXPECT_EQ(vars.at("c").at(1), 3);
}

// Work storage held outside the session's values is charged while its reservation lives, shows
// in the budget's peak, and is refused with the budget, the size asked and the remedy.
TEST(MemoryBudget, ReservesWorkStorageWhileItIsHeld) {
  host::Session session;
  const host::SessionScope scope(session);
  host::MemoryBudget& budget = session.memory();
  budget.set_limit(std::int64_t{64} << 20);
  // The checks below are relative to this figure, so they don't depend on what the session already
  // holds.
  const std::int64_t before = budget.in_use();
  {
    // The charge lasts as long as this object, so the inner block sets the moment at which it is
    // given back.
    const host::MemoryReservation work(40 << 20, "the work storage");
    EXPECT_EQ(budget.in_use(), before + (40 << 20));
    // 40 MB held and 30 MB asked make 70 MB, above the 64 MB budget.
    EXPECT_EQ(support::error_of([] { host::MemoryReservation more(30 << 20, "more storage"); }),
              "out of memory: more storage needs 30 MB, more than the session's memory budget of "
              "64 MB allows (40 MB already in use); raise the budget with --memory-limit SIZE "
              "(the tool), memory_limit= (Python) or option MemoryLimit (C++)");
    // A refused reservation must leave the count as it was; otherwise each failed attempt would
    // shrink the budget for good.
    EXPECT_EQ(budget.in_use(), before + (40 << 20));
  }
  EXPECT_EQ(budget.in_use(), before);
  // The peak stays up after the release. It is a lower bound because other values in the session
  // may have added to it.
  EXPECT_GE(budget.peak(), before + (40 << 20));
  // A size beyond any budget is refused, not wrapped.
  EXPECT_THAT(support::error_of([] { host::MemoryReservation huge(1e300, "a huge reservation"); }),
              ::testing::StartsWith("out of memory: a huge reservation needs "));
}

// A limit as a user writes it, from every front.
TEST(MemoryBudget, SizesAsUsersWriteThem) {
  host::Session session;
  const host::SessionScope scope(session);
  constexpr std::int64_t kNoLimit = std::numeric_limits<std::int64_t>::max();
  // Suffixes are powers of 1024, in either case and with an optional B: "1.5k" is 1.5*1024 = 1536.
  // A number too large for 64 bits, such as 1e30, means no limit instead of wrapping. The 64-bit
  // casts matter for "4G", as 4 << 30 doesn't fit a 32-bit int.
  const std::pair<const char*, std::int64_t> sizes[] = {
      {"1000000", 1000000},
      {"4G", std::int64_t{4} << 30},
      {"512M", 512 << 20},
      {"1.5k", 1536},
      {"2TB", std::int64_t{2} << 40},
      {"8gb", std::int64_t{8} << 30},
      {"Inf", kNoLimit},
      {"1e30", kNoLimit},
  };
  for (const auto& [text, bytes] : sizes) {
    SCOPED_TRACE(text);
    EXPECT_EQ(host::memory_size(text, "--memory-limit"), bytes);
  }
  // Covers empty text, zero, a negative size, unknown suffixes, a suffix without a number, and
  // NaN. "1e400" lies beyond the range of a double and is refused, although "Inf" and "1e30" are
  // accepted.
  for (const char* bad : {"", "0", "-1G", "4X", "4GiB", "nan", "G", "1e400"}) {
    SCOPED_TRACE(bad);
    EXPECT_THAT(support::error_of([&] { host::memory_size(bad, "--memory-limit"); }),
                ::testing::StartsWith("--memory-limit must be a size such as 4G"));
  }
  // Numbers take a second overload that reads them as bytes. The other argument is the name under
  // which the message reports the setting, so each front can show its own.
  EXPECT_EQ(host::memory_size(std::numeric_limits<double>::infinity(), "MemoryLimit"), kNoLimit);
  EXPECT_THAT(support::error_of([] { host::memory_size(0.0, "option MemoryLimit"); }),
              ::testing::StartsWith("option MemoryLimit must be a number of bytes above 0"));
}

TEST(MemoryBudget, LargeRequestsAreRefusedBeforeAllocating) {
  host::Session session;
  const host::SessionScope scope(session);
  session.memory().set_limit(std::int64_t{512} << 20);
  // Sizes follow from the element count: 1e4 by 1e4 at 8 bytes is 763 MB, and 1e5 by 1e5 is 74.5
  // GB. The 5000-by-5000 cell works out at about 48 bytes per element, 1.12 GB. An almost empty
  // sparse matrix is refused too, since 2e9 rows or columns at 4 bytes each already need 7.45 GB.
  const std::pair<const char*, const char*> cases[] = {
      {"cell(1e4, 1e4)", "out of memory: 'cell' needs 763 MB"},
      {"cell(5e3, 5e3)", "out of memory: a 5000-by-5000 cell needs 1.12 GB"},
      {"zeros(1e4)", "out of memory: 'zeros' needs 763 MB"},
      {"sparse(1, 1, 1, 1, 2e9)", "out of memory: a 1-by-2000000000 sparse matrix needs 7.45 GB"},
      {"speye(2e9, 2)", "out of memory: a 2000000000-by-2 sparse matrix needs 7.45 GB"},
      {"full(speye(1e5))", "out of memory: a full copy of a 100000-by-100000 sparse needs 74.5 GB"},
      {"nnz(1)(speye(1e5))",
       "out of memory: a full copy of a 100000-by-100000 sparse needs 74.5 GB"},
      {"sprintf('%999999d', 1:1000)", "out of memory: the formatted text needs"},
      {"ones(1e5, 1) * ones(1, 1e5)", "out of memory: a 100000-by-100000 product needs 74.5 GB"},
      {"ones(1e5, 1) * speye(1, 1e5)", "out of memory: a 100000-by-100000 product needs 74.5 GB"},
  };
  for (const auto& [text, start] : cases) {
    SCOPED_TRACE(text);
    // Just the start is compared, because the rest of the message reports the budget and the
    // memory in use at that moment.
    EXPECT_THAT(support::error_of([&] { evaluate(text); }), ::testing::StartsWith(start));
  }
}

}  // namespace
