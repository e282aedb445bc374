/*
 * Collects the display functions' rows in one constant table and returns a view of it.
 */
#include "display/rows.hpp"

#include "display/display1.hpp"
#include "display/subplot.hpp"
#include "display/title.hpp"
#include "display/xlabel.hpp"
#include "display/xplot.hpp"
#include "display/xtrack.hpp"
#include "display/ylabel.hpp"

namespace display {
namespace {

// The subfunctions of display1 are absent because it reaches them directly.
const frame::Row* const kRows[] = {
    &display1_row, &xplot_row, &xtrack_row, &subplot_row, &title_row, &xlabel_row, &ylabel_row};

}  // namespace

std::span<const frame::Row* const> rows() { return kRows; }

}  // namespace display
