// The host session: everything mutable that the host keeps lives here (output streams,
// warnings, workspace globals, functions registered by name, graphics objects, the running
// operation count). One session is current per thread, so independent solves can run side by
// side on different threads.
//
// The host error service: `raise` throws the one host error type; only the plug-in entry
// point catches it.
#pragma once

#include <array>
#include <iosfwd>
#include <map>
#include <memory>
#include <span>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "host/array.hpp"
#include "host/memory.hpp"
#include "host/text.hpp"

namespace host {

namespace graphics {
class Root;
}

// The one host error type: a message for the user.
class Error : public std::runtime_error {
 public:
  explicit Error(const std::string& message) : std::runtime_error(message) {}
  std::string message() const { return what(); }
};

// The host error service: ends the current call of the entry point with this message.
[[noreturn]] void raise(std::string message);
template <typename... T>
[[noreturn]] void raise_format(std::string_view fmt, const T&... args) {
  raise(format(fmt, args...));
}

// Something the host can call by name, with the host-call form of the entry point:
// requested output count, output slots (at least max(nout, 1)), input count, inputs.
class Registered {
 public:
  virtual ~Registered() = default;
  virtual std::string_view registered_name() const = 0;
  virtual void host_call(int nout, Array* outs, int nin, const Array* ins) const = 0;
};
using Table = std::span<const Registered* const>;

// The deepest nesting of calls in progress on a thread, in levels: a call by name or object
// takes kCallLevels, and a body that walks an expression tree takes the tree's height. (It is
// above the deepest chain an anonymous function may capture, so any chain that could be made
// can be called.)
inline constexpr int kMaxCallLevels = 4000;
inline constexpr int kCallLevels = 4;

class Session {
 public:
  Session();
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  // The session current on this thread (a per-thread default one when none was made current).
  static Session& current();
  // The session a scope made current on this thread, or null (never creates one).
  static Session* scoped();

  // --- output and warnings -----------------------------------------------------------------
  void print(std::string_view text);           // to the output stream, as is
  void warning(std::string_view message);      // "Warning: " + message + "\n" to the warning stream
  void set_output(std::ostream* out);          // nullptr restores stdout
  void set_warning_output(std::ostream* out);  // nullptr restores stderr
  std::ostream& output();
  std::ostream& warning_output();

  // --- workspace globals ---------------------------------------------------------------------
  Array global(std::string_view name) const;  // empty when never set
  void set_global(std::string_view name, Array value);
  // The global `name` itself (made empty when never set), to read and write it many times in
  // a run without a lookup each time; it stays where it is for the session's lifetime.
  Array& global_slot(std::string_view name);

  // --- functions by name ------------------------------------------------------------------
  // The system's function table, registered by the entry point for the length of a call.
  void register_table(Table table);
  void unregister_table();
  bool table_registered() const { return !table_.empty(); }
  const Registered* find_in_table(std::string_view name) const;
  // Functions defined in the session (by the host language or natively by the host
  // application); a function object Array.
  void define_function(std::string_view name, Array function);
  const Array* find_function(std::string_view name) const;

  // --- built-ins and function preparation ---------------------------------------------------
  // The host parts above the core register here what the core reaches without linking them:
  // the language and graphics their built-ins (searched in the order registered; a lookup
  // registered again is not added twice), the language the preparation of functions.
  using BuiltinLookup = const Callable* (*)(std::string_view name);
  void add_builtins(BuiltinLookup lookup);
  const Callable* find_builtin(std::string_view name) const;  // null when none has `name`
  using FunctionPreparation = Array (*)(const Array& object, int extra_count);
  void set_function_preparation(FunctionPreparation prepare) { prepare_ = prepare; }
  // `object` made callable: a function object as it is; a function name or an expression in
  // x and P1..Pk (k = extra_count) through the registered preparation. Raises what the
  // preparation finds wrong, or, with none registered, for anything but a function object.
  Array prepare_function(const Array& object, int extra_count) const;

  // Call by name or object: `fn` is a function name (text) or a function object. A name is
  // looked up in `subfunctions` (the calling file's own table), then the system's function
  // table, then the session's functions, then the registered built-ins. Returns exactly
  // max(nout, 1) values. Raises when the name is unknown or the function gives fewer outputs
  // than requested.
  std::vector<Array> call(const Array& fn,
                          std::span<const Array> args,
                          int nout,
                          Table subfunctions = {});
  Array call1(const Array& fn, std::span<const Array> args, Table subfunctions = {});
  // The same as `call` for a function object, with the max(nout, 1) values written into
  // `outs` (at least that long): a CallableInto writes them there itself, so a call repeated
  // many times in a run (the user's residual) makes no list of outputs.
  void call_into(const Array& fn, std::span<const Array> args, int nout, std::span<Array> outs);
  // The function `fn` names, looked up now by the rules of `call`, as a function object that
  // later calls reach without a search; a function object or an unknown name comes back as
  // it is. For names called many times in one run (JacobMult, Preconditioner).
  Array resolve(const Array& fn, Table subfunctions = {}) const;

  // Levels of nested calls in progress (see CallLevels).
  int call_levels() const { return call_levels_; }

  // The command workspace: variables of command texts (button callbacks, --eval scripts).
  std::map<std::string, Array, std::less<>>& variables() { return variables_; }

  // --- graphics ---------------------------------------------------------------------------
  // The session's graphics objects, made on first use (by the graphics library, which then
  // registers its built-ins).
  graphics::Root& graphics();
  // True once the graphics objects have been made (before that no figure exists).
  bool has_graphics() const { return graphics_ != nullptr; }

  // --- running count of floating-point operations -------------------------------------------
  void add_flops(double count) { flops_ += count; }
  double flops() const { return flops_; }

  // --- memory budget -----------------------------------------------------------------------
  // What the session's large values hold against its limit (see memory.hpp); values keep the
  // budget they were charged to alive.
  MemoryBudget& memory() { return *memory_; }
  const std::shared_ptr<MemoryBudget>& shared_memory() const { return memory_; }
  // Gives spare storage back when `bytes` more would not fit otherwise; true when they fit.
  bool make_room(double bytes);
  // What waits for the residual count of the run being started (see StorageAhead).
  StorageAhead::Reserve& storage_ahead() { return storage_ahead_; }

  // --- spare storage of large dense results -------------------------------------------------
  // Large temporaries are handed back here when their last Array goes and handed out again for
  // the next result of that size, so long element-by-element expressions do not make the heap
  // return memory to the system and fault it in again on every step.
  void keep_spare(Dense&& storage);
  bool take_spare(Index rows, Index cols, Dense& storage);

  // --- sessions of worker threads ---------------------------------------------------------
  // A session in which a worker thread calls functions of this session's run beside it: the
  // same functions by name (table, session functions, built-ins, preparation) and the same
  // memory budget, its call depth counted on from this one's. What it prints and warns is kept
  // for this session to show in an order of its choosing (take_output, take_warnings), and its
  // operations are counted apart (flops). Its globals, command workspace and graphics are its
  // own. Made on the thread that holds this session, while no other thread changes it.
  static std::unique_ptr<Session> worker_of(const Session& parent);
  // The text printed (warned) since the last call, taken out; empty but for a worker's session.
  std::string take_output();
  std::string take_warnings();
  // True for a worker's session.
  bool is_worker() const { return kept_output_ != nullptr; }
  // The workspace globals take the values `from` holds now (shared, copy on write): a worker
  // handed work sees the globals as the solving session has them. Called while neither
  // session is used by another thread.
  void take_globals(const Session& from) { globals_ = from.globals_; }

  // --- what watches a run ----------------------------------------------------------------
  // The solver frame keeps here the observers of a run and its stop request (frame/observer.hpp);
  // the core holds them without knowing their type.
  std::shared_ptr<void>& run_observers() { return run_observers_; }

  // --- what a failed call was doing ---------------------------------------------------------
  // The names of the registered functions an exception has left since the last clear,
  // innermost first (at most kMaxLeftNames; noting never allocates, as it runs during
  // unwinding). An allocation failure names them as what the run was doing.
  static constexpr int kMaxLeftNames = 8;
  void note_left_by_exception(std::string_view name) noexcept;
  std::span<const std::string_view> left_by_exception() const {
    return {left_.data(), left_count_};
  }
  void clear_left_by_exception() noexcept { left_count_ = 0; }

 private:
  std::ostream* out_ = nullptr;
  std::ostream* warn_ = nullptr;
  std::map<std::string, Array, std::less<>> globals_;
  std::map<std::string, Array, std::less<>> functions_;
  std::map<std::string, Array, std::less<>> variables_;
  Table table_;
  std::vector<BuiltinLookup> builtins_;
  FunctionPreparation prepare_ = nullptr;
  std::shared_ptr<graphics::Root> graphics_;
  double flops_ = 0;
  std::shared_ptr<MemoryBudget> memory_;
  StorageAhead::Reserve storage_ahead_;
  std::vector<Dense> spares_;
  std::shared_ptr<void> run_observers_;
  std::array<std::string_view, kMaxLeftNames> left_{};
  std::size_t left_count_ = 0;
  int call_levels_ = 0;
  // A worker's session: where its output and warnings are kept.
  std::unique_ptr<std::ostringstream> kept_output_, kept_warnings_;
  friend class CallLevels;
  friend class SessionScope;
};

// Takes `levels` of the session's call depth for the lifetime of the scope. Every road by which
// a call nests (a function calling itself by name, anonymous functions calling each other, a
// solve nested in a user function through the API) passes here, so recursion ends in a clear
// error before the stack runs out; a thread whose stack is nearly full refuses the call too.
class CallLevels {
 public:
  CallLevels(Session& session, int levels);
  ~CallLevels() { session_.call_levels_ -= levels_; }
  CallLevels(const CallLevels&) = delete;
  CallLevels& operator=(const CallLevels&) = delete;

 private:
  Session& session_;
  int levels_;
};

// Makes a session current on this thread for the lifetime of the scope. A session made current
// inside a call of another (a solve nested in a user function) counts its call depth on from
// the outer session's.
class SessionScope {
 public:
  explicit SessionScope(Session& session);
  ~SessionScope();
  SessionScope(const SessionScope&) = delete;
  SessionScope& operator=(const SessionScope&) = delete;

 private:
  Session* session_;
  Session* previous_;
  int own_levels_;
};

namespace detail {
// The session current on this thread; null until a scope makes one current.
extern constinit thread_local Session* current_session;
Session& thread_default_session();
}  // namespace detail

// Read inline: the flop counter and the evaluations ask for it on every product and call.
inline Session& Session::current() {
  Session* const current = detail::current_session;
  return current != nullptr ? *current : detail::thread_default_session();
}

// Shorthands on the current session.
inline Session& session() { return Session::current(); }
void print(std::string_view text);
void warning(std::string_view message);
template <typename... T>
void printf(std::string_view fmt, const T&... args) {
  print(format(fmt, args...));
}
// Shows a text: prints it followed by a line break (the host's display routine).
void show(std::string_view text);

}  // namespace host
