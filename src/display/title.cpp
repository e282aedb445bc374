// title: sets the title text of the current axes in the axes' font, upright, then applies
// any further property name and value pairs to it.
#include "display/title.hpp"

#include "display/common.hpp"

namespace display {
namespace {

Array title_body(frame::Args& args) { return set_axes_label(args, "Title", true); }

}  // namespace

const frame::Row title_row{"title", -2, 1, 1, &title_body};

}  // namespace display
