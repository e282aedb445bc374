// The plug-in's own stop inputs, defined in host terms, as sources of every session's stop
// channel (frame/observer.hpp). Each is asked at the stop points of the one method that reads it,
// and only there, so that a run stops exactly where its method has always read the input:
// - the progress window's stop flag, the "Value" of its "GRIX frame" control, which the window's
//   STOP button sets to 1: read by the large-scale method at the top of each pass, whether or not
//   the run opened the window (a window left by an earlier run with its flag at 1 stops a run in
//   its first pass);
// - the workspace global OPT_STOP: read by the medium-scale method before every pass and before
//   every line-search evaluation (the method sets it to 0 when it starts).
#pragma once

#include <string_view>

#include "frame/observer.hpp"

namespace frame {

inline constexpr std::string_view kStopGlobal = "OPT_STOP";

// True when a "Progress Information" window exists whose stop flag holds a true "Value". The
// window and its control are found through the graphics built-ins registered with the session,
// so that nothing below the displays links graphics; without them, or before the session has
// made any graphics object, there is no window to ask.
bool stop_flag_set();

// The progress window's stop flag, for the large-scale method.
class StopFlagSource final : public Observer {
 public:
  bool on_iteration(const IterationRecord&) override { return true; }
  bool wants_stop(Method running) override;
};

// The global OPT_STOP, for the medium-scale method.
class StopGlobalSource final : public Observer {
 public:
  bool on_iteration(const IterationRecord&) override { return true; }
  bool wants_stop(Method running) override;
};

// Gives `watch` the two sources above.
void add_plugin_stop_sources(RunWatch& watch);

}  // namespace frame
