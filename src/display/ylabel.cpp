// ylabel: sets the y-axis label of the current axes in the axes' font, then applies any
// further property name and value pairs to it.
#include "display/ylabel.hpp"

#include "display/common.hpp"

namespace display {
namespace {

Array ylabel_body(frame::Args& args) { return set_axes_label(args, "YLabel", false); }

}  // namespace

const frame::Row ylabel_row{"ylabel", -2, 1, 1, &ylabel_body};

}  // namespace display
