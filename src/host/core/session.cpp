// The host session: output and warning streams, workspace globals, the registered function
// table and the session's own functions, one session current per thread.

#include "host/session.hpp"

#include <pthread.h>

#include <algorithm>
#include <iostream>

namespace host {

namespace detail {

constinit thread_local Session* current_session = nullptr;

Session& thread_default_session() {
  thread_local Session default_session;
  return default_session;
}

}  // namespace detail

using detail::current_session;

namespace {

// The lowest address of this thread's stack, looked up once per thread (null when unknown).
const char* stack_end() {
  thread_local const char* const end = [] {
    pthread_attr_t attr;
    void* low = nullptr;
    std::size_t size = 0;
    if (pthread_getattr_np(pthread_self(), &attr) != 0) return static_cast<const char*>(nullptr);
    pthread_attr_getstack(&attr, &low, &size);
    pthread_attr_destroy(&attr);
    return static_cast<const char*>(low);
  }();
  return end;
}

// Stack kept free below the deepest call: room for one body of the deepest tree allowed, and
// for the larger frames of a sanitizer build.
constexpr std::ptrdiff_t kStackReserve = std::ptrdiff_t{2} << 20;

bool stack_nearly_full() {
  const char* const end = stack_end();
  const auto* here = static_cast<const char*>(__builtin_frame_address(0));
  return end != nullptr && here - end < kStackReserve;
}

}  // namespace

void raise(std::string message) { throw Error(message); }

CallLevels::CallLevels(Session& session, int levels) : session_(session), levels_(levels) {
  const int depth = session.call_levels_ + levels;
  if (depth > kMaxCallLevels || stack_nearly_full()) {
    raise("Calls nest too deeply (more than " + std::to_string(kMaxCallLevels) +
          " levels, or the stack is nearly full); does a function call itself without end?");
  }
  session.call_levels_ = depth;
}

// Spare storage kept per session: a few large buffers. Below this size the allocator keeps
// freed blocks itself; above it glibc maps fresh pages and returns them on release, so a
// vector of a million doubles would be faulted in again by every operation.
constexpr std::size_t kMaxSpares = 4;
constexpr Index kSmallestSpare = Index{1} << 16;

std::int64_t spare_bytes(const Dense& d) {
  return static_cast<std::int64_t>(d.size()) * static_cast<std::int64_t>(sizeof(double));
}

namespace {

// The machine's memory does not change while the program runs: it is read once, not by a
// system call for every session (a solve through the library makes one or two).
std::int64_t session_memory_limit() {
  static const std::int64_t limit = default_memory_limit();
  return limit;
}

}  // namespace

Session::Session() : memory_(std::make_shared<MemoryBudget>(session_memory_limit())) {}

Session::~Session() {
  // Arrays released while the session goes must not hand storage back to it.
  if (current_session == this) current_session = nullptr;
  for (const Dense& d : spares_) memory_->release(spare_bytes(d));
  spares_.clear();
  globals_.clear();
  functions_.clear();
  variables_.clear();
}

Session* Session::scoped() { return current_session; }

std::unique_ptr<Session> Session::worker_of(const Session& parent) {
  auto worker = std::make_unique<Session>();
  worker->memory_ = parent.memory_;
  worker->table_ = parent.table_;
  worker->functions_ = parent.functions_;
  worker->builtins_ = parent.builtins_;
  worker->prepare_ = parent.prepare_;
  worker->call_levels_ = parent.call_levels_;
  worker->kept_output_ = std::make_unique<std::ostringstream>();
  worker->kept_warnings_ = std::make_unique<std::ostringstream>();
  worker->out_ = worker->kept_output_.get();
  worker->warn_ = worker->kept_warnings_.get();
  return worker;
}

namespace {

std::string taken(std::ostringstream* kept) {
  if (kept == nullptr || kept->tellp() <= 0) return {};
  std::string text = std::move(*kept).str();
  kept->str({});
  return text;
}

}  // namespace

std::string Session::take_output() { return taken(kept_output_.get()); }
std::string Session::take_warnings() { return taken(kept_warnings_.get()); }

void Session::keep_spare(Dense&& storage) {
  if (storage.size() < kSmallestSpare || spares_.size() >= kMaxSpares) return;
  if (!memory_->try_charge(spare_bytes(storage))) return;
  spares_.push_back(std::move(storage));
}

void Session::note_left_by_exception(std::string_view name) noexcept {
  if (left_count_ < left_.size()) left_[left_count_++] = name;
}

bool Session::make_room(double bytes) {
  if (memory_->fits(bytes)) return true;
  for (const Dense& d : spares_) memory_->release(spare_bytes(d));
  spares_.clear();
  return memory_->fits(bytes);
}

bool Session::take_spare(Index rows, Index cols, Dense& storage) {
  for (std::size_t k = 0; k < spares_.size(); ++k) {
    if (spares_[k].size() == rows * cols) {
      storage = std::move(spares_[k]);
      memory_->release(spare_bytes(storage));
      storage.resize(rows, cols);
      spares_.erase(spares_.begin() + static_cast<std::ptrdiff_t>(k));
      return true;
    }
  }
  return false;
}

void Session::print(std::string_view text) { output() << text << std::flush; }

void Session::warning(std::string_view message) {
  warning_output() << "Warning: " << message << "\n" << std::flush;
}

void Session::set_output(std::ostream* out) { out_ = out; }
void Session::set_warning_output(std::ostream* out) { warn_ = out; }
std::ostream& Session::output() { return out_ != nullptr ? *out_ : std::cout; }
std::ostream& Session::warning_output() { return warn_ != nullptr ? *warn_ : std::cerr; }

Array Session::global(std::string_view name) const {
  const auto it = globals_.find(name);
  return it == globals_.end() ? Array() : it->second;
}

void Session::set_global(std::string_view name, Array value) {
  global_slot(name) = std::move(value);
}

Array& Session::global_slot(std::string_view name) {
  const auto it = globals_.find(name);
  return it != globals_.end() ? it->second
                              : globals_.emplace(std::string(name), Array()).first->second;
}

void Session::add_builtins(BuiltinLookup lookup) {
  if (std::find(builtins_.begin(), builtins_.end(), lookup) == builtins_.end())
    builtins_.push_back(lookup);
}

const Callable* Session::find_builtin(std::string_view name) const {
  for (const BuiltinLookup lookup : builtins_) {
    if (const Callable* builtin = lookup(name)) return builtin;
  }
  return nullptr;
}

Array Session::prepare_function(const Array& object, int extra_count) const {
  if (object.is_function()) return object;
  if (prepare_ == nullptr) {
    raise(
        "FUN must be a function object here: this program has no host language to read a "
        "function name or an expression");
  }
  return prepare_(object, extra_count);
}

void Session::register_table(Table table) { table_ = table; }
void Session::unregister_table() { table_ = {}; }

const Registered* Session::find_in_table(std::string_view name) const {
  for (const Registered* row : table_) {
    if (row->registered_name() == name) return row;
  }
  return nullptr;
}

void Session::define_function(std::string_view name, Array function) {
  if (!function.is_function()) {
    raise("define_function: '" + std::string(name) + "' needs a function object, not a " +
          size_text(function) + " " + function.class_name());
  }
  functions_.insert_or_assign(std::string(name), std::move(function));
}

const Array* Session::find_function(std::string_view name) const {
  const auto it = functions_.find(name);
  return it == functions_.end() ? nullptr : &it->second;
}

SessionScope::SessionScope(Session& session)
    : session_(&session), previous_(current_session), own_levels_(session.call_levels_) {
  if (previous_ != nullptr && previous_ != &session) {
    session.call_levels_ = std::max(session.call_levels_, previous_->call_levels_);
  }
  current_session = &session;
}

SessionScope::~SessionScope() {
  session_->call_levels_ = own_levels_;
  current_session = previous_;
}

void print(std::string_view text) { Session::current().print(text); }
void warning(std::string_view message) { Session::current().warning(message); }
void show(std::string_view text) { print(std::string(text) + "\n"); }

}  // namespace host
