/*
 * Checks how a session turns a name or a function object into a call, and what the caller gets
 * back. The fixture makes one session current, registers a table of rows, defines session
 * functions and keeps a separate subfunction table that some tests pass in. The same names appear
 * at several of these levels under different tags. The stubs answer with their tag and the number
 * of arguments they received, so "table:2" shows both which definition was reached and that two
 * arguments arrived. Some stubs give fewer outputs than are requested, which drives the error
 * tests.
 */
#include "host/call.hpp"

#include <gtest/gtest.h>

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "host/language.hpp"
#include "host/session.hpp"

namespace {

using host::Array;

// A row that answers with its own tag, filling `outputs` output slots.
class TaggedRow final : public host::Registered {
 public:
  TaggedRow(std::string name, std::string tag, int outputs = 1)
      : name_(std::move(name)), tag_(std::move(tag)), outputs_(outputs) {}
  std::string_view registered_name() const override { return name_; }
  // The first argument is ignored: the row fills `outputs_` slots whatever was requested and
  // leaves the others untouched, so the caller has to notice the gap. `outs` needs room for at
  // least `outputs_` values.
  void host_call(int, Array* outs, int nin, const Array*) const override {
    for (int k = 0; k < outputs_; ++k) outs[k] = Array(tag_ + ":" + std::to_string(nin));
  }

 private:
  std::string name_;
  std::string tag_;
  int outputs_;
};

Array tagged_native(const std::string& tag, int outputs = 1) {
  // The lambda captures by value because the function object outlives this call. With `outputs` 0
  // it returns an empty vector, which the error test uses as a function that gives nothing.
  return host::lang::native_function(tag, [tag, outputs](auto args, int) {
    return std::vector<Array>(outputs, Array(tag + ":" + std::to_string(args.size())));
  });
}

// A function object that writes its tag into `outputs` of the slots it is handed.
class TaggedInto final : public host::CallableInto {
 public:
  TaggedInto(std::string tag, int outputs) : tag_(std::move(tag)), outputs_(outputs) {}
  // Leaves slots from `outputs_` on as they were, so one output written into two slots keeps the
  // old second value. `outputs_` must not exceed the size of `outs`.
  void call_into(std::span<const Array> args, int, std::span<Array> outs) const override {
    for (int k = 0; k < outputs_; ++k) outs[k] = Array(tag_ + ":" + std::to_string(args.size()));
  }
  std::string text() const override { return tag_; }
  std::string name() const override { return tag_; }

 private:
  std::string tag_;
  int outputs_;
};

Array tagged_into(const std::string& tag, int outputs) {
  return Array::function(std::make_shared<const TaggedInto>(tag, outputs));
}

class SessionCall : public ::testing::Test {
 protected:
  // The rows and `table_` have default initialisers, so they exist before this body registers
  // them. "seceqn" and "atamult" are defined here as well as in the table, so a test can see which
  // level wins.
  SessionCall() : scope_(session_) {
    host::lang::install(session_);
    session_.register_table(table_);
    session_.define_function("seceqn", tagged_native("session"));
    session_.define_function("atamult", tagged_native("session"));
    session_.define_function("sin", tagged_native("session"));
    session_.define_function("myfun", tagged_native("myfun"));
  }
  // This body runs before the members are destroyed, so the table is unregistered while the
  // session and its rows still exist.
  ~SessionCall() override { session_.unregister_table(); }

  std::string called(const char* name, host::Table subfunctions = {}) {
    const Array args[] = {Array(1.0), Array(2.0)};
    return session_.call1(Array(name), args, subfunctions).text();
  }

  // Calls without arguments. A call that does not throw gives "no error", which then fails the
  // comparison with the expected message instead of passing unnoticed.
  std::string error_of(const Array& fn, int nout, host::Table subfunctions = {}) {
    try {
      session_.call(fn, {}, nout, subfunctions);
    } catch (const host::Error& e) {
      return e.message();
    }
    return "no error";
  }

  // Must stay declared before `scope_`, which is built from it and, in reverse order, is destroyed
  // first.
  host::Session session_;
  host::SessionScope scope_;
  TaggedRow seceqn_table_{"seceqn", "table"};
  TaggedRow atamult_{"atamult", "table"};
  TaggedRow short_row_{"numkit/private/short", "short", 1};
  // Holds pointers to the rows, not copies, so the rows must live as long as the table is
  // registered.
  const host::Registered* const table_[3] = {&seceqn_table_, &atamult_, &short_row_};
  TaggedRow seceqn_sub_{"numkit/private/trust/seceqn", "sub"};
  const host::Registered* const subs_[1] = {&seceqn_sub_};
};

TEST_F(SessionCall, ResolvesSubfunctionsThenTableThenSessionThenBuiltins) {
  struct Case {
    const char* name;
    bool with_subfunctions;
    const char* answer;
  };
  // "seceqn" is in the subfunctions, the table and the session. "atamult" is not a subfunction, so
  // it falls through to the table even when subfunctions are passed.
  const Case cases[] = {
      {"seceqn", true, "sub:2"},                       // last path component
      {"numkit/private/trust/seceqn", true, "sub:2"},  // full name
      {"seceqn", false, "table:2"},
      {"atamult", true, "table:2"},
      {"sin", false, "session:2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(called(c.name, c.with_subfunctions ? host::Table(subs_) : host::Table()), c.answer);
  }
  const Array zero[] = {Array(0.0)};
  EXPECT_EQ(session_.call1(Array("cos"), zero).scalar(), 1.0);  // a built-in of the language
}

TEST_F(SessionCall, ReturnsOneValueEvenWhenNoneIsRequested) {
  // Zero outputs are requested, yet one value comes back; the 0 in "myfun:0" is the argument
  // count.
  const std::vector<Array> outs = session_.call(Array("myfun"), {}, 0);
  ASSERT_EQ(outs.size(), 1u);
  EXPECT_TRUE(outs[0].is_text("myfun:0"));
  EXPECT_EQ(session_.call(Array("max"), std::vector<Array>{Array::row({4, 7})}, 2).size(), 2u);
}

TEST_F(SessionCall, CallsFunctionObjects) {
  const Array twice = host::lang::evaluate("@(t) 2 * t");
  const Array three[] = {Array(3.0)};
  EXPECT_EQ(session_.call1(twice, three).scalar(), 6.0);
  EXPECT_EQ(session_.call1(host::lang::evaluate("@cos"), std::vector<Array>{Array(0.0)}).scalar(),
            1.0);
}

TEST_F(SessionCall, ErrorsNameTheFunction) {
  struct Case {
    Array fn;
    int nout;
    const char* message;
  };
  // The cases also fix the grammar: "1 output" but "0 outputs", "1 was" but "2 were". The last one
  // passes a number, which is neither a name nor a function object.
  const Case cases[] = {
      {Array("foo"), 1, "Undefined function 'foo'"},
      {Array("myfun"), 2, "Function 'myfun' returned 1 output; 2 were requested"},
      {Array("numkit/private/short"),
       3,
       "Function 'numkit/private/short' returned 1 output; 3 were requested"},
      {tagged_native("none", 0), 1, "Function 'none' returned 0 outputs; 1 was requested"},
      {Array(1.0), 1, "Cannot call a 1-by-1 double: expected a function name or a function object"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    EXPECT_EQ(error_of(c.fn, c.nout), c.message);
  }
}

// Outputs written into kept slots are the values a call returns, whatever kind of function
// gives them; what the slots held before does not count as an output.
TEST_F(SessionCall, CallsIntoKeptSlotsWithTheValuesOfACall) {
  const Array args[] = {Array(1.0), Array(2.0)};
  for (const Array& fn : {tagged_into("into", 2), tagged_native("native", 2), Array("myfun")}) {
    // "myfun" is a name whose function gives a single output, so it is asked for one; the two
    // function objects give two.
    const int nout = fn.is_function() ? 2 : 1;
    SCOPED_TRACE(session_.call(fn, args, nout)[0].text());
    // The old text makes an unwritten slot visible, since "stale" differs from what the call
    // returns.
    std::array<Array, 2> slots = {Array("stale"), Array("stale")};
    session_.call_into(fn, args, nout, slots);
    const std::vector<Array> outs = session_.call(fn, args, nout);
    for (int k = 0; k < nout; ++k) EXPECT_EQ(slots[k].text(), outs[k].text());
  }
  std::array<Array, 2> slots = {Array("stale"), Array("stale")};
  try {
    session_.call_into(tagged_into("short", 1), args, 2, slots);
    ADD_FAILURE() << "no error";
  } catch (const host::Error& e) {
    EXPECT_EQ(e.message(), "Function 'short' returned 1 output; 2 were requested");
  }
  EXPECT_EQ(error_of(tagged_into("short", 1), 2),
            "Function 'short' returned 1 output; 2 were requested");
}

// A name resolved once reaches the function a call by name reaches, with the same messages.
TEST_F(SessionCall, ResolvedNamesCallTheSameFunctions) {
  const struct {
    const char* name;
    bool with_subfunctions;
  } names[] = {{"seceqn", true}, {"seceqn", false}, {"atamult", true}, {"sin", false}};
  const Array args[] = {Array(1.0), Array(2.0)};
  for (const auto& c : names) {
    SCOPED_TRACE(c.name);
    const host::Table subs = c.with_subfunctions ? host::Table(subs_) : host::Table();
    const Array resolved = session_.resolve(Array(c.name), subs);
    EXPECT_TRUE(resolved.is_function());
    // No subfunctions are passed with the resolved function, so the choice made by `resolve` must
    // already be part of it.
    EXPECT_EQ(session_.call1(resolved, args).text(), called(c.name, subs));
  }
  const Array zero[] = {Array(0.0)};
  EXPECT_EQ(session_.call1(session_.resolve(Array("cos")), zero).scalar(), 1.0);
  EXPECT_EQ(error_of(session_.resolve(Array("numkit/private/short")), 3),
            "Function 'numkit/private/short' returned 1 output; 3 were requested");
  // Resolving an unknown name is not an error: the text comes back unchanged and the error is
  // raised when it is called.
  EXPECT_TRUE(session_.resolve(Array("foo")).is_text("foo"));
  EXPECT_EQ(error_of(session_.resolve(Array("foo")), 1), "Undefined function 'foo'");
}

}  // namespace
