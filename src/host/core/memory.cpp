// The session's memory budget: a charge per large value, checks before large allocations.

#include "host/memory.hpp"

#include <unistd.h>

#include <cstdio>

#include "host/session.hpp"

namespace host {

// Share of physical memory a session may hold by default.
constexpr double kDefaultShareOfMemory = 1.0 / 8.0;
// Assumed when the machine does not say how much memory it has.
constexpr double kFallbackPhysicalMemory = 8.0 * (1 << 30);

bool MemoryBudget::fits(double bytes) const {
  return static_cast<double>(in_use()) + bytes <= static_cast<double>(limit());
}

bool MemoryBudget::try_charge(std::int64_t bytes) {
  const std::int64_t before = in_use_.fetch_add(bytes, std::memory_order_relaxed);
  if (before + bytes <= limit()) return true;
  in_use_.fetch_sub(bytes, std::memory_order_relaxed);
  return false;
}

std::int64_t default_memory_limit() {
  const long pages = sysconf(_SC_PHYS_PAGES);
  const long page_size = sysconf(_SC_PAGE_SIZE);
  const double physical = pages > 0 && page_size > 0
                              ? static_cast<double>(pages) * static_cast<double>(page_size)
                              : kFallbackPhysicalMemory;
  return static_cast<std::int64_t>(physical * kDefaultShareOfMemory);
}

std::string bytes_text(double bytes) {
  constexpr const char* kUnits[] = {"bytes", "KB", "MB", "GB", "TB", "PB", "EB"};
  constexpr int kLastUnit = 6;
  int unit = 0;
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
  if (budget.fits(bytes) || s.make_room(bytes)) return;
  raise("out of memory: " + std::string(what) + " needs " + bytes_text(bytes) +
        ", more than the session's memory budget of " + bytes_text(budget.limit()) + " allows (" +
        bytes_text(budget.in_use()) + " in use)");
}

}  // namespace host
