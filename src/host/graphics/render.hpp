// Pictures of the headless figures: any figure of the graphics object model drawn with Cairo
// to SVG or PNG — axes with ticks and tick labels on linear or logarithmic scales, lines and
// markers, titles and labels, legends, and the user-interface controls as boxes with their
// texts.
#pragma once

#include <string>
#include <vector>

#include "host/graphics.hpp"

namespace host {
class Session;
}

namespace host::render {

enum class Format { kPng, kSvg };

// Draws figure `figure` of `root` into the file `path`. Raises when the handle is not a
// figure or the file cannot be written.
void render_figure(const graphics::Root& root,
                   graphics::Handle figure,
                   const std::string& path,
                   Format format);

// The rows of a text property as the renderer draws them: a character matrix gives its rows, a
// cell its texts, numbers their num2str texts.
std::vector<std::string> text_rows(const Array& value);

// The SVG document of figure `figure` of `root`, as render_figure writes it. Raises when the
// handle is not a figure.
std::string svg_text(const graphics::Root& root, graphics::Handle figure);

// The file stem of a figure: its name in lower case with every run of other characters
// than letters and digits turned into one '-' ("Progress Information" gives
// "progress-information"); "figure-<handle>" for a figure without a name.
std::string file_stem(const graphics::Root& root, graphics::Handle figure);

// Saves every open figure of the session as <stem>.png and <stem>.svg in `directory`
// (created when missing); a stem used twice gets "-<handle>" appended. Returns the paths
// written, in figure order.
std::vector<std::string> save_figures(Session& session, const std::string& directory);

}  // namespace host::render
