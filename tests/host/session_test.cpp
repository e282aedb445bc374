/*
 * Checks the state a Session holds for running code: output streams, global values, the function
 * table, the operation count and spare storage for large arrays. Free functions such as print and
 * plus find their session through a SessionScope, which makes one current for the calling thread
 * until the scope ends. Tests that call methods on the session directly need no scope.
 */
#include "host/session.hpp"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

#include "host/maths.hpp"

namespace host {
namespace {

TEST(SessionOutput, PrintShowWarningAreCaptured) {
  Session s;
  SessionScope scope(s);
  std::ostringstream out;
  std::ostringstream warn;
  s.set_output(&out);
  s.set_warning_output(&warn);
  print("a");
  show("b");
  // The format contains a backslash and an n, not a line break, so printf has to translate the
  // escape itself.
  printf("%d-%s\\n", 3, "x");
  warning("careful");
  // print adds nothing and show ends its text with a line break, which is why "ab" shares a line.
  EXPECT_EQ(out.str(), "ab\n3-x\n");
  EXPECT_EQ(warn.str(), "Warning: careful\n");
}

TEST(SessionOutput, DisplayUsesTheStandardLayout) {
  Session s;
  SessionScope scope(s);
  std::ostringstream out;
  s.set_output(&out);
  display("x", Array(2));
  EXPECT_EQ(out.str(), display_text("x", Array(2)));
}

TEST(SessionGlobals, UnsetIsEmpty) {
  Session s;
  EXPECT_TRUE(s.global("OPT_STOP").is_empty());
  s.set_global("OPT_STOP", 1);
  EXPECT_EQ(s.global("OPT_STOP").scalar(), 1);
}

// The smallest callable object that can stand in a table: a name to be found by and a call that
// sets one result.
class Named : public Registered {
 public:
  std::string_view registered_name() const override { return "snls"; }
  void host_call(int, Array* outs, int, const Array*) const override { outs[0] = Array(1); }
};

TEST(SessionFunctions, TableAndDefinedFunctions) {
  Session s;
  const Named row;
  const Registered* const rows[] = {&row};
  s.register_table(rows);
  // The lookup gives back the registered object itself, so the row has to outlive its
  // registration.
  EXPECT_EQ(s.find_in_table("snls"), &row);
  EXPECT_EQ(s.find_in_table("trdog"), nullptr);
  s.unregister_table();
  EXPECT_FALSE(s.table_registered());
  EXPECT_EQ(s.find_function("f"), nullptr);
  try {
    s.define_function("f", Array(1));
    // Reached only when the definition was accepted without an error.
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "define_function: 'f' needs a function object, not a 1-by-1 double");
  }
}

TEST(SessionScope, MakesASessionCurrentPerThread) {
  Session outer;
  Session inner;
  {
    SessionScope a(outer);
    EXPECT_EQ(&Session::current(), &outer);
    {
      SessionScope b(inner);
      EXPECT_EQ(&Session::current(), &inner);
    }
    // Ending the inner scope brings back the outer session, so scopes nest.
    EXPECT_EQ(&Session::current(), &outer);
    const Session* other_thread = nullptr;
    std::thread t([&] { other_thread = &Session::current(); });
    t.join();
    // A new thread does not inherit the scope of the thread that started it.
    EXPECT_NE(other_thread, &outer);
  }
  EXPECT_NE(&Session::current(), &outer);
}

TEST(SessionFlops, Accumulate) {
  Session s;
  s.add_flops(2);
  s.add_flops(3);
  EXPECT_EQ(s.flops(), 5);
}

TEST(SessionSpares, LargeTemporariesReuseStorage) {
  // About a million doubles, 8 MiB, made before the session exists so that its buffer does not
  // come from there.
  const Array big = ones(1 << 20, 1);
  Session s;
  SessionScope scope(s);
  // Kept only to compare addresses; it is not read through after the buffer is released.
  const double* released = nullptr;
  {
    const Array t = plus(big, big);
    released = t.dense().data();
  }
  // big is a named value and cannot be overwritten, so the result needs another buffer of the same
  // size and gets the one t gave up.
  const Array u = minus(big, Array(3));
  EXPECT_EQ(u.dense().data(), released);
  EXPECT_EQ(u.at(1), -2);
  EXPECT_EQ(big.at(1), 1);
  s.set_global("kept", plus(big, big));  // released with the session, not handed back to it
}

TEST(Raise, ThrowsTheHostError) {
  try {
    raise_format("bad %s of %d", "size", 3);
    ADD_FAILURE();
  } catch (const Error& e) {
    EXPECT_EQ(e.message(), "bad size of 3");
  }
}

}  // namespace
}  // namespace host
