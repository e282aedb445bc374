#include "display/xplot.hpp"

namespace display {
namespace {

frame::Array xplot_body(frame::Args&) { host::raise("xplot is not built yet"); }

}  // namespace

const frame::Row xplot_row{"numkit/private/xplot", 7, 1, 1, &xplot_body};

}  // namespace display
