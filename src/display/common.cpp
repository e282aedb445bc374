/*
 * Passes graphics requests to the current session's root object, viewing braced name/value lists
 * as spans on the way. Cell selection and the three text helpers go through function rows instead.
 * The root is fetched again on each use, so no state is kept here between calls.
 */
#include "display/common.hpp"

#include <span>

#include "display/subplot.hpp"
#include "display/title.hpp"
#include "display/xlabel.hpp"
#include "display/ylabel.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace display {
namespace {

// The span borrows the list's backing array, which dies with the caller's full expression, so it
// must be used at once and not stored.
std::span<const Array> as_span(std::initializer_list<Array> list) {
  return {list.begin(), list.size()};
}

void label(const frame::Row& row, std::string_view text) { frame::call(row, {}, {Array(text)}); }

}  // namespace

host::graphics::Root& graphics() { return host::session().graphics(); }

Array find(const Array& starts, std::initializer_list<Array> pairs) {
  return graphics().find(starts, as_span(pairs));
}

Array find_all(std::initializer_list<Array> pairs) { return graphics().find_all(as_span(pairs)); }

Array find_figures(std::string_view name) {
  return find_all({Array("Type"), Array("figure"), Array("Name"), Array(name)});
}

void set(const Array& handles, std::initializer_list<Array> pairs) {
  graphics().set(handles, as_span(pairs));
}

Array plot(std::initializer_list<Array> args, host::graphics::Scale scale) {
  return graphics().plot(as_span(args), scale);
}

Handle uicontrol(Handle figure, std::initializer_list<Array> pairs) {
  return graphics().new_uicontrol(figure, as_span(pairs));
}

// With three inputs subplot also deletes axes that overlap the cell without matching its position.
Handle select_cell(double m, double n, double p) {
  return frame::call(subplot_row, {}, {Array(m), Array(n), Array(p)}).scalar();
}

void title(std::string_view text) { label(title_row, text); }
void xlabel(std::string_view text) { label(xlabel_row, text); }
void ylabel(std::string_view text) { label(ylabel_row, text); }

Array set_axes_label(frame::Args& args, std::string_view which, bool upright) {
  auto& g = graphics();
  const Handle axes = g.current_axes();
  const Handle text = g.label(axes, which);
  const std::span<const Array> further = args.extra_list();
  // Further inputs must pair up as name and value; an odd count is rejected before any property is
  // written.
  if (args.nin > 1 && further.size() % 2 != 0) host::raise("Incorrect number of input arguments");
  for (const char* font : {"FontAngle", "FontName", "FontSize", "FontWeight"}) {
    g.set(Array(text), font, g.get(axes, font));
  }
  if (upright) g.set(Array(text), "Rotation", Array(0.0));
  g.set(Array(text), "string", args.get(0, Array("")));
  // Applied last, so the caller's pairs override the copied font, the rotation and the text.
  g.set(Array(text), further);
  return handle_if_asked(args, text);
}

Array handle_if_asked(const frame::Args& args, Handle h) {
  return args.nout > 0 ? Array(h) : Array::absent();
}

// A mask of false, true, true gives 2, 3.
Array indices_where(const std::vector<bool>& mask) {
  std::vector<double> v(mask.size());
  for (std::size_t i = 0; i < v.size(); ++i) v[i] = static_cast<double>(i + 1);
  return values_where(v, mask);
}

// The mask must be at least as long as `v`, since its elements are read unchecked.
Array values_where(const std::vector<double>& v, const std::vector<bool>& mask) {
  std::vector<double> picked;
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (mask[i]) picked.push_back(v[i]);
  }
  // With nothing picked the result is still a row, 1-by-0.
  return host::reshape(Array::column(picked), 1, static_cast<host::Index>(picked.size()));
}

// Below 1 the result is an empty 0-by-1 column.
Array counting(double n) { return n < 1 ? Array::zeros(0, 1) : host::transpose(host::range(1, n)); }

}  // namespace display
