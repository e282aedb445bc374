// The progress line of a batch of fits, drawn on a terminal's standard error:
//   [#########...............] 375/1000 fits  1250 fits/s  0:01 left  2 failed
#pragma once

#include <cstddef>
#include <string>

namespace cli {

// The line after `seconds` of a batch of `total` fits of which `done` have finished, `failed`
// of those with an error. The rate and the time left are dashes until a fit has finished.
std::string progress_line(std::size_t done, std::size_t total, std::size_t failed, double seconds);

}  // namespace cli
