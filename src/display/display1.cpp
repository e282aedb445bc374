#include "display/display1.hpp"

namespace display {
namespace {

frame::Array display1_body(frame::Args&) { host::raise("display1 is not built yet"); }

}  // namespace

const frame::Row display1_row{"numkit/private/display1", -2, -1, 1, &display1_body};

}  // namespace display

namespace display {

bool stop_requested() { return false; }

}  // namespace display
