// The progress line: a bar of the fraction done, the count, the rate, the time left at that
// rate, and the failures so far.
#include "progress.hpp"

#include <cmath>
#include <cstdio>

namespace cli {
namespace {

constexpr std::size_t kBarWidth = 24;
constexpr long kSecondsPerMinute = 60;
constexpr long kSecondsPerHour = 3600;

// m:ss, or h:mm:ss from an hour on.
std::string duration_text(double seconds) {
  const long whole = std::lround(std::ceil(seconds));
  const long hours = whole / kSecondsPerHour;
  const long minutes = whole % kSecondsPerHour / kSecondsPerMinute;
  const long rest = whole % kSecondsPerMinute;
  char text[32];
  if (hours > 0) {
    std::snprintf(text, sizeof text, "%ld:%02ld:%02ld", hours, minutes, rest);
  } else {
    std::snprintf(text, sizeof text, "%ld:%02ld", minutes, rest);
  }
  return text;
}

std::string bar(std::size_t done, std::size_t total) {
  const std::size_t filled = total == 0 ? kBarWidth : done * kBarWidth / total;
  return "[" + std::string(filled, '#') + std::string(kBarWidth - filled, '.') + "]";
}

}  // namespace

std::string progress_line(std::size_t done, std::size_t total, std::size_t failed, double seconds) {
  std::string line =
      bar(done, total) + " " + std::to_string(done) + "/" + std::to_string(total) + " fits  ";
  if (done == 0 || seconds <= 0) {
    line += "- fits/s  -:-- left";
  } else {
    const double rate = static_cast<double>(done) / seconds;
    char rate_text[32];
    std::snprintf(rate_text, sizeof rate_text, "%.0f", rate);
    line += std::string(rate_text) + " fits/s  " +
            duration_text(static_cast<double>(total - done) / rate) + " left";
  }
  return line + "  " + std::to_string(failed) + " failed";
}

}  // namespace cli
