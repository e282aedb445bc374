// The properties each kind of graphics object starts with, and the canonical spelling of the
// enumerated property values ("Units", "NextPlot", "Style", ...). Internal to the object model
// and plotting.
#pragma once

#include <string>
#include <vector>

#include "host/graphics.hpp"

namespace host::graphics {

Array rgb(double r, double g, double b);

// `value` for `property` of `object`: an enumerated value matched without regard to case, or
// by an unambiguous prefix, in its canonical spelling; any other property's value as it is.
// Raises for a value that is no text or none of the property's values.
Array canonical_value(const Object& object, const std::string& property, const Array& value);

std::vector<Property> root_defaults();
std::vector<Property> figure_defaults(const Array& screen);  // centred on the screen
std::vector<Property> axes_defaults(const Array& position, const Array& units);
std::vector<Property> line_defaults();
std::vector<Property> text_defaults();
std::vector<Property> uicontrol_defaults();

// True for the axes object of a legend (tag "legend").
bool is_legend(const Object& object);

}  // namespace host::graphics
