// The session's memory budget: a charge per large value, checks before large allocations.

#include "host/memory.hpp"

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <utility>

#include "host/session.hpp"

namespace host {

// Share of physical memory a session may hold by default.
constexpr double kDefaultShareOfMemory = 1.0 / 2.0;
// How a refusal says to raise the budget, from each front.
constexpr const char* kRaiseTheBudget =
    "raise the budget with --memory-limit SIZE (the tool), memory_limit= (Python) or option "
    "MemoryLimit (C++)";
// 2^62 is exact as a double and half of the int64 range, so the cast of a clamped size is defined,
// and as much room again is left for adding the bytes already in use.
constexpr double kLargestReservation = 0x1p62;
// Assumed when the machine does not say how much memory it has.
constexpr double kFallbackPhysicalMemory = 8.0 * (1 << 30);

// Compared in double, so an estimate beyond the int64 range gives false instead of overflowing.
// The answer is only a snapshot: nothing is charged, and another thread on the same budget may
// take the room before try_charge runs.
bool MemoryBudget::fits(double bytes) const {
  return static_cast<double>(in_use()) + bytes <= static_cast<double>(limit());
}

bool MemoryBudget::try_charge(std::int64_t bytes) {
  // The bytes are added before the test, so two threads cannot both pass on the same free room.
  // With a limit of 100 and 60 in use, two charges of 30 see 60 and 90 as `before`: the first
  // total, 90, is accepted, and the second, 120, is taken back below.
  const std::int64_t before = in_use_.fetch_add(bytes, std::memory_order_relaxed);
  if (before + bytes <= limit()) {
    std::int64_t peak = peak_.load(std::memory_order_relaxed);
    // A failed exchange reloads `peak`, so the loop ends once this total is stored or another
    // thread has stored one at least as high. Refused charges never get here and leave the peak
    // alone.
    while (before + bytes > peak &&
           !peak_.compare_exchange_weak(peak, before + bytes, std::memory_order_relaxed)) {
    }
    return true;
  }
  in_use_.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

std::int64_t default_memory_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  // sysconf returns -1 for a value it cannot tell, hence the tests for above 0. The product is
  // formed in double, so it cannot overflow a long.
  const double physical = pages > 0 && page_size > 0
                              ? static_cast<double>(pages) * static_cast<double>(page_size)
                              : kFallbackPhysicalMemory;
  return static_cast<std::int64_t>(physical * kDefaultShareOfMemory);
}

std::string bytes_text(double bytes) {
  constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
  constexpr int kLastUnit = 6;
  int unit = 0;
  // Stopping at the last unit keeps the index inside kUnits however large the size is. 1536
  // becomes 1.5 after one step and prints as "1.5 KB"; sizes below 1024 print as whole bytes.
  while (bytes >= 1024 && unit < kLastUnit) {
    bytes /= 1024;
    ++unit;
  }
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, unit == 0 ? "%.0f %s" : "%.3g %s", bytes, kUnits[unit]);
  return buffer;
}

void check_memory(double bytes, std::string_view what) {
  Session& s = session();
  const MemoryBudget& budget = s.memory();
  // Spare buffers are given up only when the size does not fit as things stand. Passing charges
  // nothing, so a caller that needs the room held must still charge it.
  if (budget.fits(bytes) || s.make_room(bytes)) return;
  raise("out of memory: " + std::string(what) + " needs " + bytes_text(bytes) +
        ", more than the session's memory budget of " + bytes_text(budget.limit()) + " allows (" +
        bytes_text(budget.in_use()) + " already in use); " + kRaiseTheBudget);
}

MemoryReservation::MemoryReservation(double bytes, std::string_view what) {
  Session& s = session();
  // Clamped below the int64 range: a size that large fits no budget short of "Inf" anyway.
  const auto need = static_cast<std::int64_t>(std::clamp(bytes, 0.0, kLargestReservation));
  // check_memory returns only when room was made (spare storage given back), or raises.
  while (!s.memory().try_charge(need)) check_memory(bytes, what);
  // Sharing ownership of the budget lets the destructor release to the one that was charged,
  // whichever session is current by then. If the loop above raises, no object exists and nothing
  // stays charged.
  budget_ = s.shared_memory();
  bytes_ = need;
}

MemoryReservation::~MemoryReservation() { budget_->release(bytes_); }

// The exchange installs the new callback and keeps the outer one in a single step, so scopes nest;
// they must end in reverse order for the right one to come back.
StorageAhead::StorageAhead(Reserve reserve)
    : before_(std::exchange(session().storage_ahead(), std::move(reserve))) {}

// Restores the outer callback even if reserve_for_residuals has already emptied the slot.
StorageAhead::~StorageAhead() { session().storage_ahead() = std::move(before_); }

bool storage_waits() { return static_cast<bool>(session().storage_ahead()); }

double reserve_for_residuals(std::int64_t residuals) {
  // Taken out first: the reservation is made once, and a run it starts waits for its own.
  const StorageAhead::Reserve reserve = std::exchange(session().storage_ahead(), nullptr);
  return reserve ? reserve(residuals) : 0;
}

std::int64_t memory_size(double bytes, std::string_view what) {
  // Written as a negation so that NaN, for which every comparison is false, is refused along with
  // zero and negative sizes.
  if (!(bytes > 0)) {
    raise(std::string(what) + " must be a number of bytes above 0 (Inf for no limit), not " +
          std::to_string(bytes));
  }
  // The int64 maximum rounds up to 2^63 as a double, so >= catches every value that the cast below
  // could not hold, infinity included.
  if (bytes >= static_cast<double>(std::numeric_limits<std::int64_t>::max())) {
    return std::numeric_limits<std::int64_t>::max();
  }
  // A fraction such as 0.5 would truncate to 0; the smallest limit is 1 byte.
  return std::max<std::int64_t>(1, static_cast<std::int64_t>(bytes));
}

std::int64_t memory_size(std::string_view text, std::string_view what) {
  // strtod needs a terminated string, which a string_view does not promise, and `end` points into
  // this copy while the unit is read.
  const std::string given(text);
  const auto refuse = [&] {
    raise(std::string(what) + " must be a size such as 4G, 512M or 1000000 (bytes; K, M, G, T " +
          "are powers of 1024) or Inf, not '" + given + "'");
  };
  std::string lower;
  for (const char c : given)
    lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  // Only this spelling means no limit. Others that strtod reads as infinite or NaN, such as
  // "infinity", are refused by the isfinite test below.
  if (lower == "inf") return std::numeric_limits<std::int64_t>::max();
  char* end = nullptr;
  const double number = std::strtod(given.c_str(), &end);
  if (end == given.c_str()) refuse();
  std::string_view unit(end);
  // One trailing B is dropped, so "4GB" and "4G" leave the same unit and "100B" leaves none. More
  // than one character left over, as in "4 G" with its space, is refused.
  if (unit.ends_with('b') || unit.ends_with('B')) unit.remove_suffix(1);
  double scale = 1;
  if (unit.size() > 1) refuse();
  if (unit.size() == 1) {
    constexpr std::string_view kUnits = "kmgt";
    const std::size_t k = kUnits.find(static_cast<char>(std::tolower(unit[0])));
    if (k == std::string_view::npos) refuse();
    // The position in kUnits gives the power: for "4G", k is 2, the scale is 1024^3 and the result
    // 4294967296 bytes.
    scale = std::pow(1024.0, static_cast<double>(k + 1));
  }
  if (!std::isfinite(number) || !(number > 0)) refuse();
  return memory_size(number * scale, what);
}

}  // namespace host
