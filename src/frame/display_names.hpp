// What the large-scale method knows of the progress displays without linking them: the
// registered names by which it calls display1 and xplot through the session's function table;
// and the window and control through which the stop button asks a run to stop, which the stop
// channel's source reads (frame/stop_sources.hpp). The method, the displays and the source
// include it; it sits below them so that neither reaches the other's folder.
#pragma once

#include <string_view>

namespace display {

inline constexpr const char* kDisplay1Name = "numkit/private/display1";
inline constexpr const char* kXplotName = "numkit/private/xplot";

inline constexpr std::string_view kProgressWindow = "Progress Information";
inline constexpr std::string_view kStatisticsWindow = "Algorithm Performance Statistics";
// The control of the progress window whose "Value" the stop button sets to 1.
inline constexpr std::string_view kStopFlagHolder = "GRIX frame";

}  // namespace display
