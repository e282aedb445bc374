// Where the text of solves goes, for callers that print through their own streams (a Python
// interpreter's sys.stdout, a GUI's log pane) instead of the process's standard streams.
//
//   resmin::OutputScope scope([&](std::string_view lines) { log << lines; },
//                             [&](std::string_view message) { warnings.push_back(...); });
//   resmin::Result r = resmin::solve(...);   // its iteration table goes to `log`
//
// While the scope lives, every solve that runs on the thread that made it (resmin::solve, and
// solves nested in a residual) hands its output to `print` and its warnings to `warn`. The
// scope belongs to its thread: solves on other threads, and the fits of a batch (which keep
// their text in their outcomes), are not affected. Scopes nest; the innermost one receives.
#pragma once

#include <functional>
#include <memory>
#include <string_view>

#include "resmin/resmin.hpp"

namespace resmin {

class RESMIN_API OutputScope {
 public:
  using Sink = std::function<void(std::string_view)>;

  // `print` receives the output in whole lines, each piece ending in a line break, and what is
  // left of a last unfinished line when the scope ends; `warn` receives the message of each
  // warning, without the "Warning: " prefix and the line break the standard streams show.
  OutputScope(Sink print, Sink warn);
  ~OutputScope();
  OutputScope(const OutputScope&) = delete;
  OutputScope& operator=(const OutputScope&) = delete;

 private:
  struct Streams;
  std::unique_ptr<Streams> streams_;
};

}  // namespace resmin
