// The memory budget of a session: the bytes that the session's large values hold, against a
// limit (by default a fraction of physical memory; settable). Storage is charged when a value
// is made and released when its last copy goes, and sizes are checked before large results
// are allocated, so that many values together cannot exhaust the machine either.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace host {

class MemoryBudget {
 public:
  explicit MemoryBudget(std::int64_t limit) : limit_(limit) {}
  MemoryBudget(const MemoryBudget&) = delete;
  MemoryBudget& operator=(const MemoryBudget&) = delete;

  std::int64_t limit() const { return limit_.load(std::memory_order_relaxed); }
  void set_limit(std::int64_t bytes) { limit_.store(bytes, std::memory_order_relaxed); }
  std::int64_t in_use() const { return in_use_.load(std::memory_order_relaxed); }
  // True when `bytes` more stay within the limit.
  bool fits(double bytes) const;
  // Charges `bytes` when they fit; false (and nothing charged) otherwise.
  bool try_charge(std::int64_t bytes);
  void release(std::int64_t bytes) { in_use_.fetch_sub(bytes, std::memory_order_relaxed); }
  // The most that was charged at once since the budget was made.
  std::int64_t peak() const { return peak_.load(std::memory_order_relaxed); }

 private:
  std::atomic<std::int64_t> limit_;
  std::atomic<std::int64_t> in_use_{0};
  std::atomic<std::int64_t> peak_{0};
};

// Bytes that a run holds outside the session's values (a method's work storage), charged to
// the current session's budget for as long as the reservation lives. Raises "out of memory"
// naming `what` when they do not fit.
class MemoryReservation {
 public:
  MemoryReservation(double bytes, std::string_view what);
  ~MemoryReservation();
  MemoryReservation(const MemoryReservation&) = delete;
  MemoryReservation& operator=(const MemoryReservation&) = delete;

 private:
  std::shared_ptr<MemoryBudget> budget_;
  std::int64_t bytes_ = 0;
};

// The storage a run will hold once it knows how many residuals it has, reserved as soon as a
// function of the run learns the count. The driver waits with one of these around its first
// evaluation; a function whose costly part comes after its value (exact derivatives, whose
// tangents take n columns for each residual) finds the count first and calls
// reserve_for_residuals, so that a run that cannot fit is refused before that part runs.
class StorageAhead {
 public:
  // Reserves what the run needs for that many residuals (raising when it does not fit) and
  // returns the bytes reserved.
  using Reserve = std::function<double(std::int64_t residuals)>;
  // Waits in the current session until the scope ends.
  explicit StorageAhead(Reserve reserve);
  ~StorageAhead();
  StorageAhead(const StorageAhead&) = delete;
  StorageAhead& operator=(const StorageAhead&) = delete;

 private:
  Reserve before_;  // what waited when this began (a run nested in a residual)
};

// True while the current session waits for a run's residual count.
bool storage_waits();
// Hands the count to what waits, which then waits no more; returns the bytes it reserved (0
// when nothing waited).
double reserve_for_residuals(std::int64_t residuals);

// The default limit of a new session: half of the machine's physical memory. The budget counts
// the values a session holds and the work storage its methods reserve for a run, so a problem
// that fits in half the machine is not refused, and one that can never fit is refused before
// it is built.
std::int64_t default_memory_limit();

// A limit as a user writes it: a number of bytes, optionally with K, M, G or T (powers of 1024,
// with or without a B), or "Inf" for no limit. Raises naming `what` for anything else.
std::int64_t memory_size(std::string_view text, std::string_view what);
// A limit given as a number of bytes (Inf: no limit). Raises naming `what` unless it is above 0.
std::int64_t memory_size(double bytes, std::string_view what);

// "2.9 GB", "512 MB", "64 KB", "100 bytes".
std::string bytes_text(double bytes);

// Raises "out of memory: <what> needs <bytes>, more than the session's memory budget of <limit>
// allows (<bytes> already in use); raise the budget with ..." unless `bytes` more fit the budget of
// the current session.
void check_memory(double bytes, std::string_view what);

}  // namespace host
