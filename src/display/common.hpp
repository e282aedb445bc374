// Helpers shared by the progress-reporting functions: graphics lookups and settings in the
// forms the window code uses, grid-cell selection and axes labels.
#pragma once

#include <initializer_list>
#include <string_view>
#include <vector>

#include "frame/display_names.hpp"
#include "frame/function.hpp"
#include "host/graphics.hpp"

namespace display {

using host::Array;
using host::graphics::Handle;

// The graphics objects of the current session.
host::graphics::Root& graphics();

// findobj(starts, name, value, ...) and findobj(name, value, ...) from the root.
Array find(const Array& starts, std::initializer_list<Array> pairs);
Array find_all(std::initializer_list<Array> pairs);
// The figures of "Type" "figure" whose "Name" is `name` (a column, empty when none).
Array find_figures(std::string_view name);
// set(handles, name, value, ...): an empty set of handles is left alone.
void set(const Array& handles, std::initializer_list<Array> pairs);
// plot / semilogy in the current axes.
Array plot(std::initializer_list<Array> args,
           host::graphics::Scale scale = host::graphics::Scale::kLinear);
Handle uicontrol(Handle figure, std::initializer_list<Array> pairs);

// subplot(m, n, p): selects (or creates) the axes of a grid cell and returns them.
Handle select_cell(double m, double n, double p);
void title(std::string_view text);
void xlabel(std::string_view text);
void ylabel(std::string_view text);

// The shared body of title, xlabel and ylabel: sets the text of the current axes' label
// object `which` ("Title", "XLabel" or "YLabel") in the axes' font, then the further pairs.
// Returns the label's handle when the caller asks for a result.
Array set_axes_label(frame::Args& args, std::string_view which, bool upright);

// A graphics handle as the result of a call: delivered only when the caller asks for one.
Array handle_if_asked(const frame::Args& args, Handle h);

// 1-based indices where `mask` holds, and the values of `v` there, as rows.
Array indices_where(const std::vector<bool>& mask);
Array values_where(const std::vector<double>& v, const std::vector<bool>& mask);
// 1, 2, ..., n as a column.
Array counting(double n);

}  // namespace display
