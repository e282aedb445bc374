// xlabel: sets the x-axis label of the current axes in the axes' font, then applies any
// further property name and value pairs to it.
#include "display/xlabel.hpp"

#include "display/common.hpp"

namespace display {
namespace {

Array xlabel_body(frame::Args& args) { return set_axes_label(args, "XLabel", false); }

}  // namespace

const frame::Row xlabel_row{"xlabel", -2, 1, 1, &xlabel_body};

}  // namespace display
