/*
 * Checks the host expression and command language, from source text to resulting values, displayed
 * output and error messages. Value cases evaluate two texts with the same variables and compare
 * the results, while error cases compare messages. Command cases run statements against a
 * Variables map or, when none is passed, against the current session, which a SessionScope sets
 * for the length of a block. Further tests turn texts and function objects into prepared functions
 * and call them through host::session(). Random and cut-off texts then go through preparing,
 * evaluating and running, with known texts checked after each one, and the last tests fix how
 * parse errors quote the source and where the nesting limit lies.
 */
#include "host/language.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <exception>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace {

using host::Array;
using host::lang::evaluate;
using host::lang::prepare_function;
using host::lang::run_commands;
using host::lang::Variables;

// Variables every expression case may use.
Variables sample_variables() {
  Variables vars;
  vars["v"] = Array::row({7, 8, 9});
  // `A` and `a` differ only in case, so the cases that use them also depend on case-sensitive
  // names.
  vars["A"] = evaluate("[1 2; 3 4]");
  vars["a"] = Array::row({1, 2});
  vars["b"] = Array::row({3, 4});
  vars["k"] = Array(2.0);
  // Two elements, so `c{2}` picks the text 'ab', while `c{:}` selects 2 elements and gives the
  // brace-indexing error.
  vars["c"] = Array::cell_row({Array(1.0), Array("ab")});
  Array s = Array::structure();
  s.set_field("a", Array(3.0));
  vars["s"] = s;
  return vars;
}

// Both members are source texts for evaluate. They are bare pointers, which works because the
// tables below fill them with string literals that live as long as the program.
struct Equivalence {
  const char* text;
  const char* same_as;  // a plain literal with the value `text` must have
};

// Test output shows the expression rather than dumping the case's bytes.
void PrintTo(const Equivalence& c, std::ostream* os) { *os << '\'' << c.text << '\''; }

// The fixture holds no state. Each case builds its own variables, so the order in which cases run
// does not matter.
class LanguageEvaluate : public ::testing::TestWithParam<Equivalence> {};

TEST_P(LanguageEvaluate, GivesTheValueOfTheLiteral) {
  const Variables vars = sample_variables();
  const Array got = evaluate(GetParam().text, &vars);
  const Array want = evaluate(GetParam().same_as, &vars);
  // isequal compares shapes as well as values and treats NaN as unequal to itself. That is why the
  // tables wrap NaN results in isnan, as in `isnan(sqrt(-1))` against `1`.
  EXPECT_TRUE(host::isequal(got, want))
      << GetParam().text << " gave " << host::display_text("got", got);
}

// clang-format off
const Equivalence kPrecedence[] = {
    {"2+3*4", "14"},           {"-2^2", "-4"},            {"2^-1", "0.5"},
    {"2^3^2", "64"},           {"1-2-3", "-4"},           {"8/2/2", "2"},
    {"2\\8", "4"},             {"[1 2 3].*[2 2 2]", "[2 4 6]"},
    {"1 + 2 == 3", "1"},       {"3 > 2 > 1", "0"},        {"~0 & 1 | 0", "1"},
    {"~1 == 0", "1"},          {"0 && error('not reached')", "0"},
    {"1 || error('not reached')", "1"},
    {"A'", "[1 3; 2 4]"},      {"A * [1; 1]", "[3; 7]"},  {"-A(1, 2)^2", "-4"},
    {"1.5e1 + .5", "15.5"},    {"2.*3", "6"},             {"'it''s'", "['it' '''' 's']"},
};
// The colon binds tighter than a comparison: `1:3 == 1:3` builds both ranges first and gives three
// ones. An empty range is still a row, so `size(1:0)` is [1 0] and not [0 0]. A negative step
// counts down, with 5:-2:1 giving 5, 3, 1.
const Equivalence kRanges[] = {
    {"1:3", "[1 2 3]"},        {"1:2:7", "[1 3 5 7]"},    {"5:-2:1", "[5 3 1]"},
    {"(1:3) + 1", "[2 3 4]"},  {"size(1:0)", "[1 0]"},    {"1:3 == 1:3", "[1 1 1]"},
};
// Inside brackets a space can separate elements. A sign with a space before it and none after
// starts a new element, so `[1 -2]` has two, while `[1 - 2]` and `[1-2]` are both -1. Parentheses
// follow suit: `[v (2)]` appends 2 to v and gives [7 8 9 2], but `[v(2)]` is the second element,
// 8. In `[a' b']` the quotes have to be read as transposes and not as the start of a text.
const Equivalence kBrackets[] = {
    {"[1 -2]", "[1, -2]"},     {"[1 - 2]", "-1"},         {"[1-2]", "-1"},
    {"[1 +2]", "[1, 2]"},      {"[1 + 2]", "3"},          {"[1 , 2]", "[1 2]"},
    {"[a' b']", "[1 3; 2 4]"}, {"[v (2)]", "[7 8 9 2]"},  {"[v(2)]", "8"},
    {"['ab' 'cd']", "'abcd'"}, {"[1 2\n 3 4]", "[1 2; 3 4]"},
    {"[1, 2 ...\n 3]", "[1 2 3]"}, {"[a; b]", "[1 2; 3 4]"}, {"[]", "zeros(0, 0)"},
    {"[a, []]", "[1 2]"},      {"[k -k]", "[2, -2]"},     {"[k - k]", "0"},
};
// `end` depends on the number of indices. In `A(end)` it is the element count 4, in `A(end, end)`
// it is the size of each dimension, 2 and 2, and both reach the value 4. A single index counts
// down the columns, so `A(:)` is 1, 3, 2, 4. In `v(min(end, 5))` the `end` still belongs to v
// although it stands inside a call: min(3, 5) is 3, which picks 9.
const Equivalence kIndexing[] = {
    {"v(2:end)", "[8 9]"},     {"v(end)", "9"},           {"A(:, 2)", "[2; 4]"},
    {"A(2, :)", "[3 4]"},      {"A(:)", "[1; 3; 2; 4]"},  {"A(end, end)", "4"},
    {"v(v > 7)", "[8 9]"},     {"v(min(end, 5))", "9"},   {"c{2}", "'ab'"},
    {"s.a", "3"},              {"v([1 1])", "[7 7]"},     {"A(end)", "4"},
};
// Some expected values need working out. mod takes the sign of the divisor and rem that of the
// dividend, hence 2 and -1. The rounding sum is 2 - 1 + 1 + 2 + 3 - 1 = 6. Text counts as its
// character codes: 'abc' sums to 97 + 98 + 99 = 294, and prod('ab') is 97 * 98 = 9506, to which
// cumsum adds 97 and 195. `repmat('a', 1e12, 0)` has no elements, so the huge row count must not
// trip the size limit.
const Equivalence kBuiltins[] = {
    {"max([3 1 4])", "4"},     {"sum([1 2; 3 4])", "[4 6]"}, {"numel(zeros(2, 3))", "6"},
    {"size(ones(2, 3))", "[2 3]"}, {"isnan(sqrt(-1))", "1"}, {"isnan(log(-1))", "1"},
    {"mod(-1, 3)", "2"},       {"rem(-1, 3)", "-1"},      {"norm([3 4])", "5"},
    {"linspace(0, 1, 3)", "[0 0.5 1]"}, {"repmat([1 2], 2, 1)", "[1 2; 1 2]"},
    {"reshape(1:4, 2, 2)", "[1 3; 2 4]"}, {"mean([1 2 3])", "2"}, {"find([0 1 1])", "[2 3]"},
    {"feval(@max, [1 5])", "5"}, {"num2str(3)", "'3'"},   {"sprintf('%d-%d', 1, 2)", "'1-2'"},
    {"str2double('2.5')", "2.5"}, {"isfield(struct('a', 1), 'a')", "1"},
    {"full(sparse([1 2], [1 2], [3 4]))", "[3 0; 0 4]"},
    {"full(spdiags([1; 2; 3], 0, 3, 3))", "[1 0 0; 0 2 0; 0 0 3]"},
    {"eye(2)", "[1 0; 0 1]"},  {"Inf(2, 1)", "[Inf; Inf]"}, {"atan2(1, 1) * 4", "pi"},
    {"length(ones(3, 2))", "3"}, {"cumsum([1 2 3])", "[1 3 6]"}, {"prod([2 3])", "6"},
    {"any([0 1])", "1"},       {"all([0 1])", "0"},       {"sort([3 1 2])", "[1 2 3]"},
    {"isempty([])", "1"},      {"fieldnames(s)", "{'a'}"}, {"numel(cell(2, 3))", "6"},
    {"abs(-2) + sign(-3) + floor(1.5) + ceil(1.5) + round(2.5) + fix(-1.5)", "6"},
    {"exp(0) + log(1) + sin(0) + cos(0) + tanh(0)", "2"},
    // Special functions at points where their values are exact.
    {"[erf(0) erfc(0) expm1(0) log1p(0) hypot(3, 4) gamma(5) gammaln(1) gammaln(2)]",
     "[0 1 0 0 5 24 0 0]"},
    {"erf([-Inf Inf]) + erfc([Inf -Inf])", "[-1 3]"},
    {"isnan([gamma(0) gamma(-2) gamma(NaN) gamma(-Inf)])", "[1 1 1 1]"},
    {"[gamma(Inf) gamma(200) gammaln(0)]", "[Inf Inf Inf]"},
    {"[v'; pause(0)]", "[7; 8; 9]"}, {"size(pause(0.001))", "[0 0]"},
    // A text's character codes are summed from a copy of them that lives through the sum.
    {"sum('abc')", "294"}, {"sum(repmat('a', 1, 100000))", "9700000"},
    {"repmat([1; 2], 3, 5)", "[1 1 1 1 1; 2 2 2 2 2; 1 1 1 1 1; 2 2 2 2 2; 1 1 1 1 1; 2 2 2 2 2]"},
    {"size(repmat('a', 1e12, 0))", "[0 0]"}, {"size(repmat([], 1e4, 1e4))", "[0 0]"},
    {"sum(['ab'; 'cd'], 2)", "[195; 199]"}, {"prod('ab') + cumsum('ab')", "[9603 9701]"},
};
// `k` is 2 in the sample variables, so `@(t) t * k` applied to 3 gives 6. In the nested case the
// outer call sets t to 5, and the inner function must see that t when it runs with u = 2, giving
// 10.
const Equivalence kFunctions[] = {
    {"feval(@(t) t + 1, 2)", "3"}, {"feval(@(t) t * k, 3)", "6"},
    {"feval(@(p, q) p - q, 5, 2)", "3"}, {"feval(@() k)", "2"},
    {"feval(@(t) feval(@(u) u * t, 2), 5)", "10"},
    // Inside a literal the body follows the parameter list without becoming a new element.
    {"feval([@(t) t + 1], 2)", "3"}, {"numel({@(t) t * 2, 7})", "2"},
};
// clang-format on

INSTANTIATE_TEST_SUITE_P(Precedence, LanguageEvaluate, ::testing::ValuesIn(kPrecedence));
// The prefix becomes part of the test name, as in
// Ranges/LanguageEvaluate.GivesTheValueOfTheLiteral/0 for the first entry. Adding entries at the
// end of a table therefore leaves the earlier names unchanged.
INSTANTIATE_TEST_SUITE_P(Ranges, LanguageEvaluate, ::testing::ValuesIn(kRanges));
INSTANTIATE_TEST_SUITE_P(Brackets, LanguageEvaluate, ::testing::ValuesIn(kBrackets));
INSTANTIATE_TEST_SUITE_P(Indexing, LanguageEvaluate, ::testing::ValuesIn(kIndexing));
INSTANTIATE_TEST_SUITE_P(Builtins, LanguageEvaluate, ::testing::ValuesIn(kBuiltins));
INSTANTIATE_TEST_SUITE_P(Functions, LanguageEvaluate, ::testing::ValuesIn(kFunctions));

// The parts are read through the Array interface, since the literal syntax itself is under test.
// In a cell literal [2 3] stays one element and the empty `{}` still takes a place, whereas `[a,
// []]` drops the empty part. Row two therefore has two columns like row one.
TEST(LanguageEvaluate, CellLiteralHoldsItsElements) {
  const Array c = evaluate("{1, 'a'; [2 3], {}}");
  ASSERT_TRUE(c.is_cell());
  EXPECT_EQ(c.rows(), 2);
  EXPECT_EQ(c.cols(), 2);
  EXPECT_TRUE(c.cell_at(1, 2).is_text("a"));
  EXPECT_TRUE(host::isequal(c.cell_at(2, 1), Array::row({2, 3})));
}

// `message` is compared with the whole of Error::message(), so a change of wording in the
// evaluator has to be repeated in the table.
struct Failure {
  const char* text;
  const char* message;
};

// gtest finds this overload by argument-dependent lookup, so it has to stay in the namespace of
// Failure.
void PrintTo(const Failure& c, std::ostream* os) { *os << '\'' << c.text << '\''; }

class LanguageErrors : public ::testing::TestWithParam<Failure> {};

// Columns in the expected messages count from 1. When the text ends too early the last character
// is named: `[1 2; 3` has 7 characters, so the missing bracket is reported at column 7. The size
// messages give the element count, so `zeros(1e5)` reports 1e+10, a square of 1e5 by 1e5.
TEST_P(LanguageErrors, RaisesTheMessage) {
  const Variables vars = sample_variables();
  try {
    // If this returns normally, the next line records the failure. An exception of another type
    // passes the handler below and fails the test in gtest itself.
    evaluate(GetParam().text, &vars);
    ADD_FAILURE() << GetParam().text << " did not raise";
  } catch (const host::Error& e) {
    EXPECT_EQ(e.message(), GetParam().message);
  }
}

// clang-format off
const Failure kErrors[] = {
    {"1:1e9", "A range would have 1e+09 elements; the limit is 1e+08 elements"},
    {"zeros(1e5)", "'zeros' would have 1e+10 elements; the limit is 1e+08 elements"},
    {"y + 1", "Unknown variable 'y' in expression 'y + 1'"},
    {"foo(1)", "Unknown function 'foo' in expression 'foo(1)'"},
    {"[1 2; 3", "Parse error at column 7 of '[1 2; 3': missing ']'"},
    {"1 +", "Parse error at column 3 of '1 +': unexpected end of text"},
    {"end + 1", "Parse error at column 1 of 'end + 1': 'end' is only allowed inside an index"},
    {"(1))", "Parse error at column 4 of '(1))': unbalanced ')'"},
    {"'abc", "Parse error at column 1 of ''abc': unterminated string"},
    {"1 $ 2", "Parse error at column 3 of '1 $ 2': unexpected character '$'"},
    {"feval(@(t) t, 1, 2)", "Too many input arguments for '@(t) t': 2 given, 1 expected"},
    {"feval(@(t, u) u, 1)", "Not enough input arguments: 'u' has no value"},
    {"sin(1, 2)", "Too many input arguments for 'sin'"},
    {"c{:}", "Brace indexing must select exactly one cell element; it selected 2"},
    {"error('stop %d', 3)", "stop 3"},
    {"pause(-1)", "'pause' expects a number of seconds from 0 to 3600"},
    {"pause(NaN)", "'pause' expects a number of seconds from 0 to 3600"},
    {"pause(1e9)", "'pause' expects a number of seconds from 0 to 3600"},
    {"pause([1 2])", "'pause' expects a number here"},
};
// clang-format on
INSTANTIATE_TEST_SUITE_P(Messages, LanguageErrors, ::testing::ValuesIn(kErrors));

// Following such texts to the bottom by recursion could exhaust the stack, so the evaluator must
// stop at a depth limit and raise host::Error. The cases reach the limit by different routes:
// parentheses, unary signs, brackets, a run of postfix transposes, and the body of an anonymous
// function.
TEST(LanguageErrors, DeepNestingIsRefusedCleanly) {
  const int n = 100000;
  const std::string cases[] = {
      std::string(n, '(') + "1" + std::string(n, ')'),
      std::string(n, '-') + "1",
      std::string(n, '[') + "1" + std::string(n, ']'),
      "1" + std::string(n / 2, '\''),
      "@() " + std::string(n, '(') + "1",
  };
  for (const std::string& text : cases) {
    // The texts are up to 200001 characters long, so just the first 20 go into the trace.
    SCOPED_TRACE(text.substr(0, 20));
    EXPECT_THROW(evaluate(text), host::Error);
  }
  // A long flat sum is not deep: it evaluates.
  std::string sum = "0";
  // Each pass adds one term, so the total must be n, and a lost term would show in the value.
  for (int k = 0; k < n; ++k) sum += "+1";
  EXPECT_EQ(evaluate(sum).scalar(), n);
}

// --- command texts --------------------------------------------------------------------------

TEST(RunCommands, AssignsVariablesAndTargets) {
  // After `code` has run, the variable `name` must equal the evaluated literal `value`. Some cases
  // fix rules that are easy to miss: `v = []; v(3) = 1` fills the gap with zeros, `v(end + 1)`
  // appends, and `@(t) t * k` keeps the k = 2 it was created with, so f(3) is 6 even after k
  // becomes 5.
  struct Case {
    const char* code;
    const char* name;
    const char* value;
  };
  // clang-format off
  const Case cases[] = {
      {"x = 3; y = x + 1;", "y", "4"},
      {"v = []; v(3) = 1;", "v", "[0 0 1]"},
      {"v = [1 2]; v(end + 1) = 5;", "v", "[1 2 5]"},
      {"v = 1:5; v(v > 3) = 0;", "v", "[1 2 3 0 0]"},
      {"A = zeros(2); A(2, :) = [1 2];", "A", "[0 0; 1 2]"},
      {"s.a = 2; s.b.c = 'x'; t = s.b.c;", "t", "'x'"},
      {"c = {}; c{2} = 5; n = numel(c);", "n", "2"},
      {"[m, i] = max([3 9 2]);", "i", "2"},
      {"[~, i] = max([3 9 2]);", "i", "2"},
      {"[r, c] = size(ones(2, 3));", "c", "3"},
      {"k = 2; f = @(t) t * k; k = 5; r = f(3);", "r", "6"},
      {"x = 1, y = 2; z = x + y", "z", "3"},
      {"m = [1 2 3] > 1; w = [4 5 6]; r = w(m);", "r", "[5 6]"},
      {"% a comment\nx = 4; % another\n y = x;", "y", "4"},
  };
  // clang-format on
  for (const Case& c : cases) {
    SCOPED_TRACE(c.code);
    host::Session session;
    // Declared after the session, so it is destroyed first and the session outlives its time as
    // the current one.
    host::SessionScope scope(session);
    std::ostringstream out;
    // A statement without a closing semicolon, such as the final `z = x + y`, shows its value. The
    // stream keeps that text out of the test log.
    session.set_output(&out);
    Variables vars;
    run_commands(c.code, &vars);
    // The check has to come before `vars[c.name]`, which would insert an empty entry for a missing
    // name and hide the cause. As an ASSERT it also ends the test, so later cases do not run.
    ASSERT_TRUE(vars.count(c.name));
    EXPECT_TRUE(host::isequal(vars[c.name], evaluate(c.value)))
        << host::display_text(c.name, vars[c.name]);
  }
}

TEST(RunCommands, ShowsUnsilencedStatements) {
  host::Session session;
  host::SessionScope scope(session);
  std::ostringstream out;
  session.set_output(&out);
  // No map is passed, so the names live in the session. `x = 3` shows x, `1 + 1;` stays silent, `2
  // * x` shows its value under the name `ans`, and disp writes its text despite the semicolon.
  run_commands("x = 3\n1 + 1;\n2 * x\ndisp('hi');");
  // The expected text is built with display_text, so this fixes which values appear and in what
  // order, but not their layout.
  EXPECT_EQ(out.str(),
            host::display_text("x", Array(3.0)) + host::display_text("ans", Array(6.0)) + "hi\n");
  EXPECT_EQ(session.variables().at("ans").scalar(), 6.0);
}

// Names in a command text are looked up when their statement runs, because earlier statements may
// create them. The wording therefore differs from the one evaluate gives for an unknown variable.
TEST(RunCommands, UnknownNamesFailWhenTheyRun) {
  host::Session session;
  host::SessionScope scope(session);
  Variables vars;
  EXPECT_THROW(
      {
        try {
          run_commands("a = 1; b = nothere + 1;", &vars);
        } catch (const host::Error& e) {
          EXPECT_EQ(e.message(), "Undefined function or variable 'nothere'");
          // EXPECT_THROW needs to see the exception leave the block. Without the rethrow the block
          // would end normally and the check would fail.
          throw;
        }
      },
      host::Error);
  EXPECT_EQ(vars.at("a").scalar(), 1.0);  // statements before the failing one ran
}

TEST(RunCommands, ChainsOfAnonymousFunctionsAreBounded) {
  std::string code = "f = @(t) t;";
  // Each new f captures the one before it, so every assignment makes the chain one level deeper,
  // up to 5000 if nothing stopped it.
  for (int k = 0; k < 5000; ++k) code += " f = @(t) f(t);";
  Variables vars;
  try {
    // No statement calls f, so the error arises while a function is being created, once its chain
    // would pass 3000 levels. The failed assignment leaves the previous f in `vars`, where the
    // check below finds it.
    run_commands(code, &vars);
    ADD_FAILURE() << "no error";
  } catch (const host::Error& e) {
    EXPECT_EQ(e.message(),
              "Anonymous function '@(t) f(t)' nests calls too deeply (more than 3000 levels)");
  }
  // Each level passes t on unchanged, so 3 must come back. This also shows that the deepest chain
  // accepted at creation can be called to the bottom.
  const Array three[] = {Array(3.0)};
  EXPECT_EQ(host::session().call1(vars.at("f"), three).scalar(), 3.0);  // the last chain built
}

// The progress window's callbacks, run against recording stand-ins of the graphics calls.
TEST(RunCommands, RunsTheProgressWindowCallbacks) {
  host::Session session;
  host::SessionScope scope(session);
  std::vector<std::string> calls;
  // Defines `name` in the session as a function that logs its call and returns the fixed `result`.
  // The inner lambda outlives this call, so it copies `name` and `result`, and it refers only to
  // `calls`, which lasts for the whole test.
  const auto record = [&](const std::string& name, Array result) {
    session.define_function(
        name, host::lang::native_function(name, [&calls, name, result](auto args, int) {
          std::string line = name + "(";
          // A comma follows every argument, the last one included, which explains the trailing
          // commas in the expected lines. Text is logged as it is and other values through
          // num2str.
          for (const Array& a : args) line += (a.is_char() ? a.text() : host::num2str(a)) + ",";
          calls.push_back(line + ")");
          return std::vector<Array>{result};
        }));
  };
  record("gcf", Array(1.0));
  record("findobj", Array(7.0));
  record("set", Array::absent());
  record("close", Array::absent());
  // Arguments run before the call that takes them, so the log starts with gcf, whose 1 goes to
  // findobj, whose 7 goes to set. `gcf` has no parentheses but is still a call.
  run_commands("set(findobj(gcf,'Userdata','GRIX frame'),'Value',1);");
  // The adjacent literals join into one text without line breaks, so the semicolons alone separate
  // the statements. Both findobj calls return 7, so close receives the row [7 7], logged as `7
  // 7`.
  run_commands(
      "figtr = findobj('type','figure','Name','Algorithm Performance Statistics') ;"
      "figps = findobj('type','figure','Name', 'Progress Information') ;"
      "close([figtr, figps])");
  const std::vector<std::string> expected = {
      "gcf()",
      "findobj(1,Userdata,GRIX frame,)",
      "set(7,Value,1,)",
      "findobj(type,figure,Name,Algorithm Performance Statistics,)",
      "findobj(type,figure,Name,Progress Information,)",
      "close(7  7,)",
  };
  EXPECT_EQ(calls, expected);
}

// --- preparation ----------------------------------------------------------------------------

TEST(PrepareFunction, ReportsProblemsAtPreparation) {
  // `extra` is the number of arguments after x, which an expression may use as P1, P2 and so on.
  struct Case {
    Array object;
    int extra;
    const char* message;
  };
  // With no extras only `x` is known, so `P1` is refused just like `y`. A text of blanks counts as
  // empty.
  const Case cases[] = {
      {Array("y*x"), 0, "Unknown variable 'y' in expression 'y*x'"},
      {Array("x + P1"), 0, "Unknown variable 'P1' in expression 'x + P1'"},
      {Array("foo(x)"), 0, "Unknown function 'foo' in expression 'foo(x)'"},
      {Array("[1 2; 3"), 0, "Parse error at column 7 of '[1 2; 3': missing ']'"},
      {Array("x(1"), 0, "Parse error at column 3 of 'x(1': missing ')'"},
      {Array(1.0),
       0,
       "FUN must be a function name, an expression or a function object; got a 1-by-1 double"},
      {Array::structure(),
       0,
       "FUN must be a function name, an expression or a function object; got a 1-by-1 struct"},
      {Array("  "),
       0,
       "FUN must be a function name, an expression or a function object; got an empty text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    // These problems come back in `message` and not as an exception. An empty message means that
    // the function can be called.
    const host::lang::Prepared p = prepare_function(c.object, c.extra);
    EXPECT_EQ(p.message, c.message);
  }
}

TEST(PrepareFunction, ExpressionIsAnInlineFunctionOfXAndExtras) {
  const host::lang::Prepared p = prepare_function(Array("P2 - x(1)*(1-exp(-x(2)*P1))"), 2);
  // Ends the test on a problem, since the next line dereferences the callable.
  ASSERT_EQ(p.message, "");
  const auto& fn = *p.function.callable();
  EXPECT_TRUE(fn.is_inline());
  EXPECT_EQ(fn.text(), "P2 - x(1)*(1-exp(-x(2)*P1))");
  // Arguments go by name order and not by where the names appear in the text: x is [2; 0.5], P1 is
  // [1; 2] and P2 is [3; 4], although P2 is written first. The value is then P2 - 2*(1 -
  // exp(-0.5*P1)).
  const Array args[] = {Array::column({2, 0.5}), Array::column({1, 2}), Array::column({3, 4})};
  const Array got = host::session().call1(p.function, args);
  const Array want = evaluate("[3; 4] - 2*(1 - exp(-0.5*[1; 2]))");
  EXPECT_LT(host::norm(got - want), 1e-15);
}

TEST(PrepareFunction, NamesAndObjects) {
  // A text that is just the name of a function gives that function and not an inline expression,
  // so is_inline is false.
  const host::lang::Prepared by_name = prepare_function(Array("sin"), 0);
  ASSERT_EQ(by_name.message, "");
  EXPECT_EQ(by_name.function.callable()->text(), "sin");
  EXPECT_FALSE(by_name.function.callable()->is_inline());
  const Array zero[] = {Array(0.0)};
  EXPECT_EQ(host::session().call1(by_name.function, zero).scalar(), 0.0);

  const Array anonymous = evaluate("@(x, a) x + a");
  // Compares the callables themselves: a function object must come back as the same callable, not
  // as a new one with equal behaviour. The one extra matches the second parameter `a`.
  EXPECT_EQ(prepare_function(anonymous, 1).function.callable(), anonymous.callable());
  EXPECT_EQ(anonymous.callable()->text(), "@(x, a) x + a");

  const Array native = host::lang::native_function(
      "twice", [](auto args, int) { return std::vector<Array>{host::times(args[0], Array(2.0))}; });
  EXPECT_EQ(prepare_function(native, 0).function.callable(), native.callable());
}

TEST(PrepareFunction, ExpressionGivesSeveralOutputsThroughItsCall) {
  const host::lang::Prepared p = prepare_function(Array("max(x)"), 0);
  const Array args[] = {Array::row({3, 9, 2})};
  // The request for two outputs is passed on to max, whose second output is the position of the
  // maximum: 9 is element 2 of [3 9 2].
  const std::vector<Array> outs = host::session().call(p.function, args, 2);
  EXPECT_EQ(outs[1].scalar(), 2.0);
  // A sum is not a call, so there is nothing to pass the request on to. It yields one value, and
  // asking for two is an error.
  const host::lang::Prepared sum = prepare_function(Array("x + 1"), 0);
  try {
    host::session().call(sum.function, args, 2);
    ADD_FAILURE() << "no error";
  } catch (const host::Error& e) {
    EXPECT_EQ(e.message(), "Function 'x + 1' returned 1 output; 2 were requested");
  }
}

// --- robustness -----------------------------------------------------------------------------

// Runs `step` on a malformed text: a value or a host error are both fine; any other exception
// is a failure.
template <typename F>
void expect_value_or_host_error(const char* what, F&& step) {
  // The host::Error handler stands first so that a host error is accepted before the wider
  // handlers are tried.
  try {
    step();
  } catch (const host::Error&) {
  } catch (const std::exception& e) {
    ADD_FAILURE() << what << " threw " << e.what() << " instead of a host error";
  } catch (...) {
    ADD_FAILURE() << what << " threw something other than a host error";
  }
}

// Random and malformed texts give clean host errors (or values), never a crash or another
// exception type, and leave the session working: a known text still evaluates after each one.
TEST(LanguageFuzz, MalformedTextRaisesOnlyHostErrors) {
  // Drawing whole tokens and not single characters lets more of the texts get past the tokenizer
  // and reach the parser and the evaluator.
  const std::vector<std::string> vocabulary = {
      "1",   "2",   "0.5", "x",    "P1",    "v",   "s",    "c",  "+",   "-", "*",  "/",
      "^",   ".^",  "'",   ".'",   "==",    "~=",  "<",    "&",  "||",  "~", ":",  "(",
      ")",   "[",   "]",   "{",    "}",     ",",   ";",    "\n", " ",   "=", "@",  ".",
      "end", "sin", "max", "size", "zeros", "'t'", "@(t)", "a",  "...", "%", "\\", "e"};
  const std::vector<std::string> valid = {"P2 - x(1)*(1-exp(-x(2)*P1))",
                                          "[x' 2*x'; sum(x) -1 (2)]",
                                          "max(x(2:end), [], 2)",
                                          "feval(@(t, u) t.^u + numel({1, 'a'}), x, 2)",
                                          "s.a(end) + v(min(end, 2))"};
  // The seed is fixed and the raw output is reduced with %, because the C++ standard fixes the
  // mt19937 sequence but not the results of its distributions. The same texts therefore come up on
  // each run.
  std::mt19937 rng(12345);
  std::vector<std::string> texts;
  for (int k = 0; k < 3000; ++k) {
    std::string t;
    const int len = 1 + static_cast<int>(rng() % 16);
    for (int j = 0; j < len; ++j) t += vocabulary[rng() % vocabulary.size()];
    texts.push_back(t);
  }
  // Adds every prefix of each valid text. n starts at 0 for the empty text and runs to size()
  // inclusive, so the complete text is tried too.
  for (const std::string& v : valid)
    for (std::size_t n = 0; n <= v.size(); ++n) texts.push_back(v.substr(0, n));

  host::Session session;
  host::SessionScope scope(session);
  std::ostringstream sink;
  session.set_output(&sink);
  session.set_warning_output(&sink);
  // Prepared once, before any malformed text, and called again after each one. With x = [1; 2; 3]
  // and P1 = 2 it must give [3; 4; 5].
  const host::lang::Prepared known = prepare_function(Array("x + P1"), 1);
  ASSERT_EQ(known.message, "");
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    // Built anew for each text, since run_commands can assign to these variables and would
    // otherwise change the later cases.
    Variables vars = sample_variables();
    vars["x"] = Array::column({1, 2, 3});
    vars["P1"] = Array(2.0);
    vars["P2"] = Array::column({1, 1, 1});
    // Kept apart from `vars`, so an assignment to x or P1 in the text does not alter what the
    // known function is called with.
    const Array args[] = {vars["x"], vars["P1"]};
    expect_value_or_host_error("preparing and calling", [&] {
      const host::lang::Prepared p = prepare_function(Array(t), 1);
      if (p.message.empty()) host::session().call(p.function, args, 1);
    });
    expect_value_or_host_error("evaluating", [&] { evaluate(t, &vars); });
    expect_value_or_host_error("running as commands", [&] { run_commands(t, &vars); });
    EXPECT_TRUE(
        host::isequal(host::session().call(known.function, args, 1)[0], Array::column({3, 4, 5})));
    Variables fresh;
    EXPECT_EQ(evaluate("2 * 3", &fresh).scalar(), 6);
  }
}

}  // namespace

namespace {

// Runs the code in a session of its own and returns the message of the host error it raises. A
// text that runs through gives "no error", so the caller's comparison fails with a readable value.
std::string message_of_commands(const std::string& code) {
  host::Session session;
  host::SessionScope scope(session);
  Variables vars;
  try {
    run_commands(code, &vars);
  } catch (const host::Error& e) {
    return e.message();
  }
  return "no error";
}

// A parse error quotes the faulty line, at most 80 characters of it around the fault, and
// names the line when the text has several.
TEST(ParseErrors, QuoteTheFaultyLineAroundTheFault) {
  const std::string tail(100, '1');  // "1111..." continues the expression past 80 characters
  // 4 characters, 50 spaces and `[1` make 56, so the ` $` added below puts the fault at column 58.
  const std::string head = "x = " + std::string(50, ' ') + "[1";
  // `message` is the full expected text. A missing ')' is reported at the last character, and a
  // final line break counts as one although it is not quoted: `y = (1` gives column 6, and with
  // the break column 7.
  struct Case {
    const char* name;
    std::string code;
    std::string message;
  };
  // The quoted part starts 40 characters before the fault and is shifted to stay within the line.
  // For a fault at column 106 in the middle it covers columns 66 to 145, hence substr(65, 80). At
  // the end of a 106-character line it covers 27 to 106. Dots mark each side that was cut.
  const Case cases[] = {
      {"one short line", "y = (1", "Parse error at column 6 of 'y = (1': missing ')'"},
      {"one short line and its line break",
       "y = (1\n",
       "Parse error at column 7 of 'y = (1': missing ')'"},
      {"fault near the start of a long line",
       "y = 1 $ " + tail,
       "Parse error at column 7 of '" + ("y = 1 $ " + tail).substr(0, 80) +
           "...': unexpected character '$'"},
      {"fault near the end of a long line",
       "y = " + tail + " $",
       "Parse error at column 106 of '..." + ("y = " + tail + " $").substr(26) +
           "': unexpected character '$'"},
      {"fault in the middle of a long line",
       "y = " + tail + " $ " + tail,
       "Parse error at column 106 of '..." + ("y = " + tail + " $ " + tail).substr(65, 80) +
           "...': unexpected character '$'"},
      {"second of three lines",
       "a = 1;\nb = a $ 2;\nc = 3;",
       "Parse error at line 2, column 7 of 'b = a $ 2;': unexpected character '$'"},
      {"unclosed bracket at the end of a script",
       "a = 1;\nb = (a\n",
       "Parse error at line 2, column 7 of 'b = (a': missing ')'"},
      {"long faulty line of a script",
       "a = 1;\n" + head + " $ " + tail + "\n",
       "Parse error at line 2, column 58 of '..." + (head + " $ " + tail).substr(17, 80) +
           "...': unexpected character '$'"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(message_of_commands(c.code), c.message);
  }
}

// The nesting limit counts the parentheses, brackets and unary operators as written.
TEST(ParseErrors, NestingLimitCountsWhatTheUserWrote) {
  // Puts `levels` copies of `open` before the 1 and as many of `close` after it. Unary minus has
  // nothing to close and passes an empty text.
  const auto nested = [](int levels, const char* open, const char* close) {
    std::string text;
    for (int k = 0; k < levels; ++k) text += open;
    text += "1";
    for (int k = 0; k < levels; ++k) text += close;
    return text;
  };
  // Only the end of the message is compared, because the column and the quoted part before it
  // differ from case to case.
  const std::string refused = "expression too deeply nested (more than 200 levels)";
  struct Case {
    const char* name;
    std::string text;
    bool accepted;
  };
  // The cases sit on both sides of the limit. `-(` counts as two levels, the sign and the
  // parenthesis, so 100 repeats make exactly 200 and pass, while 101 make 202 and are refused.
  const Case cases[] = {
      {"100 parentheses", nested(100, "(", ")"), true},
      {"200 parentheses", nested(200, "(", ")"), true},
      {"201 parentheses", nested(201, "(", ")"), false},
      {"200 brackets", nested(200, "[", "]"), true},
      {"201 brackets", nested(201, "[", "]"), false},
      {"200 minus signs", nested(200, "-", ""), true},
      {"201 minus signs", nested(201, "-", ""), false},
      {"100 negated parentheses", nested(100, "-(", ")"), true},
      {"101 negated parentheses", nested(101, "-(", ")"), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.accepted) {
      // The absolute value makes the check independent of whether the number of minus signs is
      // even or odd.
      EXPECT_EQ(std::abs(evaluate(c.text).scalar()), 1);
    } else {
      try {
        evaluate(c.text);
        ADD_FAILURE() << "no error";
      } catch (const host::Error& e) {
        EXPECT_TRUE(e.message().ends_with(refused)) << e.message();
      }
    }
  }
}

}  // namespace
