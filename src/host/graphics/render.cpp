// The Cairo renderer of the headless figures. Coordinates: the object model keeps positions
// with the origin at the bottom left; Cairo's origin is the top left, so every y is flipped
// against the figure height. Font sizes are in points (96 pixels per inch).
#include "host/render.hpp"

#include <cairo-svg.h>
#include <cairo.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <sstream>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace host::render {
namespace {

using graphics::Handle;
using graphics::Root;
using graphics::Type;

// A point is 1/72 inch and a pixel 1/96 inch, so a 12 point font comes out 16 pixels high.
constexpr double kPixelsPerPoint = 96.0 / 72.0;
constexpr double kTickLength = 5;  // pixels, drawn inwards
constexpr double kLabelGap = 4;    // pixels between ticks, tick labels and axis labels
constexpr double kSuperscriptScale = 0.7;
constexpr double kLineSpacing = 1.25;
constexpr const char* kFontFamily = "DejaVu Sans";

// Components run from 0 to 1, the range Cairo takes; the default is black.
struct Rgb {
  double r = 0, g = 0, b = 0;
};

struct Box {
  double x, y, w, h;  // Cairo pixels: top-left corner, width, height
};

// Turns a property value into a colour. A value that is not three numbers, such as text in place
// of a colour, gives `fallback`. Array elements are counted from 1.
Rgb color_of(const Array& value, Rgb fallback = {}) {
  if (!value.is_numeric() || value.numel() != 3) return fallback;
  return {value.at(1), value.at(2), value.at(3)};
}

// The colour stays the source of the context until the next call, so callers set it before drawing
// shapes or texts. The painter's SVG path reads it back from there too.
void use(cairo_t* cr, Rgb c) { cairo_set_source_rgb(cr, c.r, c.g, c.b); }

// A value that is not text reads as the empty string, so comparisons such as `== "off"` simply
// fail and the caller takes its default branch.
std::string text_property(const Root& root, Handle h, std::string_view name) {
  const Array v = root.get(h, name);
  return v.is_char() ? v.text() : std::string();
}

double number_property(const Root& root, Handle h, std::string_view name) {
  return root.get(h, name).scalar();
}

// The rows of a character matrix share one length, so short ones end in blanks. Left in, the
// blanks would count in the measured width and push centred or right-aligned text to the left.
std::string trim_right(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// --- text with TeX-style superscripts and subscripts ------------------------------------------
struct Piece {
  std::string text;
  int shift;  // +1 superscript, -1 subscript, 0 baseline
};

// Splits `s` at `^` and `_`, which raise or lower the next character or the next group in braces.
// "10^{3}x" gives "10" at the baseline, "3" raised and "x" at the baseline. Concatenated in order,
// the pieces are what gets measured and drawn.
std::vector<Piece> tex_pieces(std::string_view s) {
  std::vector<Piece> pieces{{"", 0}};
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    // A `^` or `_` that ends the string has nothing to shift and falls through to be kept as an
    // ordinary character.
    if ((c == '^' || c == '_') && i + 1 < s.size()) {
      const int shift = c == '^' ? 1 : -1;
      std::string group;
      if (s[i + 1] == '{') {
        const std::size_t close = s.find('}', i + 2);
        // Without a closing brace the group takes the rest of the string; `i = end` then ends the
        // loop.
        const std::size_t end = close == std::string_view::npos ? s.size() : close;
        group = std::string(s.substr(i + 2, end - i - 2));
        i = end;
      } else {
        group = std::string(1, s[i + 1]);
        i += 1;
      }
      pieces.push_back({group, shift});
      // Opens a fresh baseline piece so that following characters do not join the shifted group.
      // It may stay empty, which adds no width and is skipped when drawing.
      pieces.push_back({"", 0});
    } else {
      pieces.back().text += c;
    }
  }
  return pieces;
}

// Measures and places single lines of text on a borrowed Cairo context. Call `font` first:
// `width`, `line_height` and `text` work from the size it stored. The colour comes from the
// context's current source, not from this class.
class Painter {
 public:
  // With `svg_texts`, texts are not drawn but written there as SVG <text> elements, so that
  // an SVG figure keeps them as text (Cairo's SVG surface draws glyphs as outlines).
  explicit Painter(cairo_t* cr, std::string* svg_texts = nullptr) : cr_(cr), svg_texts_(svg_texts) {
    cairo_select_font_face(cr_, kFontFamily, CAIRO_FONT_SLANT_NORMAL, CAIRO_FONT_WEIGHT_NORMAL);
  }

  // Stores the size in pixels and selects the face at once. The size reaches Cairo piece by piece,
  // since shifted pieces use a smaller one.
  void font(double points, bool bold = false) {
    size_ = points * kPixelsPerPoint;
    bold_ = bold;
    cairo_select_font_face(cr_,
                           kFontFamily,
                           CAIRO_FONT_SLANT_NORMAL,
                           bold ? CAIRO_FONT_WEIGHT_BOLD : CAIRO_FONT_WEIGHT_NORMAL);
  }
  // A 12 point font is 16 pixels high, so its lines are 20 pixels apart.
  double line_height() const { return size_ * kLineSpacing; }

  // Sums the advances of the pieces `text` would draw, so alignment and the room kept for tick
  // labels agree with the drawn result. It leaves the context's font size at that of the last
  // piece measured.
  double width(std::string_view s) {
    double total = 0;
    for (const Piece& p : tex_pieces(s)) total += piece_width(p);
    return total;
  }

  // Draws `s` with its anchor at (x, y): halign 0 left, 0.5 centre, 1 right; valign 0 top,
  // 0.5 middle, 1 baseline-ish bottom. `angle` in degrees, counter-clockwise.
  void text(
      std::string_view s, double x, double y, double halign, double valign, double angle = 0) {
    // The whole width is needed before the first piece is placed, because centring and right
    // alignment move the starting point back by a share of it.
    const double w = width(s);
    cairo_save(cr_);
    cairo_translate(cr_, x, y);
    // With y pointing down, a positive Cairo angle turns clockwise; the minus sign makes `angle`
    // counter-clockwise.
    cairo_rotate(cr_, -angle * M_PI / 180);
    double cursor = -halign * w;
    // Distance from the anchor down to the baseline. For a 10 pixel font it is 8 for valign 0, 3.5
    // for 0.5 and -1 for 1, so the text hangs below, straddles or sits above the anchor.
    const double baseline = size_ * (0.8 - 0.9 * valign);
    for (const Piece& p : tex_pieces(s)) {
      if (p.text.empty()) continue;
      cairo_set_font_size(cr_, p.shift == 0 ? size_ : size_ * kSuperscriptScale);
      if (svg_texts_ != nullptr) {
        // y grows downwards, so subtracting a positive shift raises a superscript by 0.4 of the
        // full font size, and a subscript drops by as much. The drawing branch below uses the same
        // position.
        record_text(p, cursor, baseline - p.shift * size_ * 0.4);
      } else {
        cairo_move_to(cr_, cursor, baseline - p.shift * size_ * 0.4);
        cairo_show_text(cr_, p.text.c_str());
      }
      cursor += piece_width(p);
    }
    cairo_restore(cr_);
  }

 private:
  // One piece of text at (x, y) of the current user space as an SVG <text> element.
  void record_text(const Piece& p, double x, double y) {
    // The current matrix holds the translation and rotation set up by `text`. Writing it into the
    // element puts the SVG text where Cairo would have drawn it, while x and y stay in the rotated
    // space.
    cairo_matrix_t m;
    cairo_get_matrix(cr_, &m);
    double r = 0, g = 0, b = 0, a = 1;
    // The source is a solid colour set through `use`, so its components can be read back. They are
    // scaled from 0..1 to 0..255 for the fill below.
    cairo_pattern_get_rgba(cairo_get_source(cr_), &r, &g, &b, &a);
    const double points = p.shift == 0 ? size_ : size_ * kSuperscriptScale;
    std::ostringstream element;
    // SVG's `matrix(a b c d e f)` lists its terms column by column, hence yx before xy. The
    // preserved white space keeps leading and repeated blanks, which the measured width also
    // counts.
    element << "<text transform=\"matrix(" << m.xx << ' ' << m.yx << ' ' << m.xy << ' ' << m.yy
            << ' ' << m.x0 << ' ' << m.y0 << ")\" x=\"" << x << "\" y=\"" << y
            << "\" font-family=\"" << kFontFamily << "\" font-size=\"" << points << '"'
            << (bold_ ? " font-weight=\"bold\"" : "") << " fill=\"rgb(" << std::lround(255 * r)
            << ',' << std::lround(255 * g) << ',' << std::lround(255 * b)
            << ")\" xml:space=\"preserve\">" << xml_escaped(p.text) << "</text>\n";
    *svg_texts_ += element.str();
  }

  // Replaces the characters that have a meaning in XML by entities. The cast to unsigned keeps
  // bytes from 0x80 up, which a signed char would hold as negative and the test would drop; UTF-8
  // text depends on them.
  static std::string xml_escaped(std::string_view text) {
    std::string out;
    for (const char c : text) {
      switch (c) {
        case '&':
          out += "&amp;";
          break;
        case '<':
          out += "&lt;";
          break;
        case '>':
          out += "&gt;";
          break;
        case '"':
          out += "&quot;";
          break;
        default:
          // Control characters have no place in XML text.
          if (static_cast<unsigned char>(c) >= 0x20 || c == '\t') out += c;
      }
    }
    return out;
  }

  // Uses the advance rather than the ink width, so blanks count and the next piece starts where
  // Cairo's own pen would stand. It sets the font size itself, so it can be called in any order.
  double piece_width(const Piece& p) {
    cairo_set_font_size(cr_, p.shift == 0 ? size_ : size_ * kSuperscriptScale);
    cairo_text_extents_t extents;
    cairo_text_extents(cr_, p.text.c_str(), &extents);
    return extents.x_advance;
  }

  cairo_t* cr_;
  // Null means draw with Cairo; otherwise elements are appended here. The string belongs to the
  // caller and must outlive the painter.
  std::string* svg_texts_;
  // In pixels, already converted from points.
  double size_ = 10;
  bool bold_ = false;
};

// --- the figure --------------------------------------------------------------------------------
class FigurePainter {
 public:
  // Keeps a reference to `root` and borrows `cr`, so both must outlive this object. The rectangle
  // is left, bottom, width, height; the height is what `box_of` needs to flip y.
  FigurePainter(const Root& root, Handle figure, cairo_t* cr, std::string* svg_texts)
      : root_(root), figure_(figure), cr_(cr), painter_(cr, svg_texts) {
    const auto rect = root.pixel_rectangle(figure);
    width_ = rect[2];
    height_ = rect[3];
  }

  // Fills the background, then paints the figure's axes, legends and controls. A legend is an axes
  // object tagged "legend". An object that is switched off is skipped together with its children,
  // and other types are ignored.
  void paint() {
    use(cr_, color_of(root_.get(figure_, "Color"), {0.8, 0.8, 0.8}));
    cairo_paint(cr_);
    // A copy, because the reversal must not touch the order kept in the object model.
    std::vector<Handle> children = root_.object(figure_).children;
    std::reverse(children.begin(), children.end());  // oldest first: newer objects on top
    for (const Handle child : children) {
      if (text_property(root_, child, "Visible") == "off") continue;
      switch (root_.type(child)) {
        case Type::kAxes:
          if (text_property(root_, child, "Tag") == "legend") {
            paint_legend(child);
          } else {
            paint_axes(child);
          }
          break;
        case Type::kUicontrol:
          paint_control(child);
          break;
        default:
          break;
      }
    }
  }

 private:
  // Flips from a bottom-left to a top-left origin. In a figure 420 high, an object at bottom 30
  // with height 100 has its top edge at 420 - 30 - 100 = 290.
  Box box_of(Handle h) const {
    const auto p = root_.pixel_rectangle(h);
    return {p[0], height_ - p[1] - p[3], p[2], p[3]};
  }

  void fill(const Box& b, Rgb c) {
    use(cr_, c);
    cairo_rectangle(cr_, b.x, b.y, b.w, b.h);
    cairo_fill(cr_);
  }

  // A one pixel line is centred on its path, so on a whole coordinate it would smear over two
  // pixel rows. The half pixel offset puts it inside one: x = 10.3 becomes 10.5 and covers the
  // column from 10 to 11.
  void outline(const Box& b, Rgb c, double line_width = 1) {
    use(cr_, c);
    cairo_set_line_width(cr_, line_width);
    cairo_rectangle(
        cr_, std::round(b.x) + 0.5, std::round(b.y) + 0.5, std::round(b.w), std::round(b.h));
    cairo_stroke(cr_);
  }

  // --- controls --------------------------------------------------------------------------
  void paint_control(Handle h) {
    const Box b = box_of(h);
    const std::string style = text_property(root_, h, "Style");
    const Rgb background = color_of(root_.get(h, "BackgroundColor"), {0.8, 0.8, 0.8});
    const Rgb foreground = color_of(root_.get(h, "ForegroundColor"));
    const bool disabled = text_property(root_, h, "Enable") == "off";
    // A disabled control shows its text in mid grey whatever its own foreground colour is.
    const Rgb ink = disabled ? Rgb{0.5, 0.5, 0.5} : foreground;
    painter_.font(number_property(root_, h, "FontSize"));
    fill(b, background);
    if (style == "frame") {
      outline(b, {0.55, 0.55, 0.55});
      return;
    }
    if (style == "pushbutton") {
      // A raised button: light top-left edges, dark bottom-right edges.
      use(cr_, {1, 1, 1});
      cairo_set_line_width(cr_, 1);
      cairo_move_to(cr_, b.x + 0.5, b.y + b.h - 0.5);
      cairo_line_to(cr_, b.x + 0.5, b.y + 0.5);
      cairo_line_to(cr_, b.x + b.w - 0.5, b.y + 0.5);
      cairo_stroke(cr_);
      // The source colour must change between the two strokes; stroking also clears the path, so
      // the light edges are not drawn again in the dark colour.
      use(cr_, {0.35, 0.35, 0.35});
      cairo_move_to(cr_, b.x + b.w - 0.5, b.y + 0.5);
      cairo_line_to(cr_, b.x + b.w - 0.5, b.y + b.h - 0.5);
      cairo_line_to(cr_, b.x + 0.5, b.y + b.h - 0.5);
      cairo_stroke(cr_);
      use(cr_, ink);
      const std::vector<std::string> rows = text_rows(root_.get(h, "String"));
      if (!rows.empty())
        painter_.text(trim_right(rows.front()), b.x + b.w / 2, b.y + b.h / 2, 0.5, 0.5);
      return;
    }
    paint_text_rows(h, b, ink);
  }

  // Text controls: rows from the top, aligned as the control says.
  void paint_text_rows(Handle h, const Box& b, Rgb ink) {
    const std::string align = text_property(root_, h, "HorizontalAlignment");
    // Any alignment other than "left" or "right" is taken as centred.
    const double halign = align == "left" ? 0 : align == "right" ? 1 : 0.5;
    // Leaves a margin of 2 pixels on both sides. In a control 100 wide the anchor is at 2, 50 or
    // 98 pixels from its left edge for left, centre and right.
    const double x = b.x + 2 + halign * (b.w - 4);
    // The clip region can only be undone by restoring the saved state; without the pair it would
    // cut off whatever is drawn after this control.
    cairo_save(cr_);
    cairo_rectangle(cr_, b.x, b.y, b.w, b.h);
    cairo_clip(cr_);
    use(cr_, ink);
    double y = b.y + 1;
    for (const std::string& row : text_rows(root_.get(h, "String"))) {
      painter_.text(trim_right(row), x, y, halign, 0);
      y += painter_.line_height();
    }
    cairo_restore(cr_);
  }

  // --- axes --------------------------------------------------------------------------------
  struct Scale {
    double low, high;
    bool log;
    double from, to;  // pixel coordinates of low and high
    double operator()(double v) const {
      const double t =
          log ? (std::log10(v) - std::log10(low)) / (std::log10(high) - std::log10(low))
              : (v - low) / (high - low);
      return from + t * (to - from);
    }
    // Ask this before mapping a data point: infinities and NaN have no position, nor do zero and
    // negative values on a log axis.
    bool shows(double v) const { return std::isfinite(v) && (!log || v > 0); }
  };

  // `dim` is "X" or "Y" and forms the property names, such as "XLim" and "XScale". `from` is the
  // pixel for the lower limit, `to` the one for the upper.
  Scale scale_of(Handle axes, std::string_view dim, double from, double to) const {
    const Array lim = root_.get(axes, std::string(dim) + "Lim");
    const bool log = text_property(root_, axes, std::string(dim) + "Scale") == "log";
    return {lim.at(1), lim.at(2), log, from, to};
  }

  // Order matters here: the border goes over the clipped contents and the ticks over both. The
  // labels come last because they are placed beyond the room that the tick labels turned out to
  // need.
  void paint_axes(Handle axes) {
    const Box b = box_of(axes);
    fill(b, color_of(root_.get(axes, "Color"), {1, 1, 1}));
    const Scale sx = scale_of(axes, "X", b.x, b.x + b.w);
    // The lower limit belongs at the bottom edge, which has the larger Cairo y. With limits 0 to
    // 10 and a box from y = 20 to 120, the value 5 lands at 70 and 10 at 20.
    const Scale sy = scale_of(axes, "Y", b.y + b.h, b.y);
    paint_children(axes, b, sx, sy);
    outline(b, {0, 0, 0});
    const double font_size = number_property(root_, axes, "FontSize");
    // Must come before `paint_ticks`, which measures and draws its labels in this font.
    painter_.font(font_size);
    const double below = paint_ticks(axes, "X", sx, sy, b);
    const double left = paint_ticks(axes, "Y", sx, sy, b);
    paint_labels(axes, b, below, left);
  }

  // Draws the visible lines and texts of an axes or a legend, clipped to the box. The child list
  // is reversed as in `paint`, so newer children cover older ones.
  void paint_children(Handle axes, const Box& clip, const Scale& sx, const Scale& sy) {
    cairo_save(cr_);
    cairo_rectangle(cr_, clip.x, clip.y, clip.w, clip.h);
    cairo_clip(cr_);
    std::vector<Handle> children = root_.object(axes).children;
    std::reverse(children.begin(), children.end());
    for (const Handle child : children) {
      if (text_property(root_, child, "Visible") == "off") continue;
      if (root_.type(child) == Type::kLine) paint_line(child, sx, sy);
      if (root_.type(child) == Type::kText) paint_data_text(child, sx, sy);
    }
    cairo_restore(cr_);
  }

  void paint_line(Handle line, const Scale& sx, const Scale& sy) {
    const std::vector<double> xs = root_.get(line, "XData").values();
    const std::vector<double> ys = root_.get(line, "YData").values();
    const Rgb c = color_of(root_.get(line, "Color"));
    const std::string style = text_property(root_, line, "LineStyle");
    const std::string marker = text_property(root_, line, "Marker");
    const double marker_size = number_property(root_, line, "MarkerSize") * kPixelsPerPoint;
    // If the coordinate lists differ in length, the surplus values are ignored.
    const std::size_t n = std::min(xs.size(), ys.size());
    use(cr_, c);
    // A line style of "none" leaves out the curve but still lets the markers below be drawn.
    if (style != "none") {
      cairo_set_line_width(
          cr_, std::max(1.0, number_property(root_, line, "LineWidth") * kPixelsPerPoint));
      set_dashes(style);
      // False means the next usable point starts a new stretch. Points 1, 2, NaN, 4, 5 therefore
      // give two stretches, 1 to 2 and 4 to 5, with a gap instead of a bridge across the missing
      // value.
      bool pen_down = false;
      for (std::size_t i = 0; i < n; ++i) {
        if (!sx.shows(xs[i]) || !sy.shows(ys[i])) {
          pen_down = false;
          continue;
        }
        if (pen_down) {
          cairo_line_to(cr_, sx(xs[i]), sy(ys[i]));
        } else {
          cairo_move_to(cr_, sx(xs[i]), sy(ys[i]));
          pen_down = true;
        }
      }
      // Stroking the path in one go lets a dash pattern run on through the data points; a stroke
      // per segment would restart it at each of them.
      cairo_stroke(cr_);
      // Back to solid, since the dash setting stays on the context and would otherwise break up
      // the markers and later outlines.
      cairo_set_dash(cr_, nullptr, 0, 0);
    }
    if (marker == "none") return;
    cairo_set_line_width(cr_, 1);
    for (std::size_t i = 0; i < n; ++i) {
      if (sx.shows(xs[i]) && sy.shows(ys[i]))
        paint_marker(marker, sx(xs[i]), sy(ys[i]), marker_size);
    }
  }

  // Lengths are in pixels, on and off in turn: "--" draws 6 and skips 4. Any other style sets
  // nothing and relies on the context being solid already, which `paint_line` restores after its
  // stroke.
  void set_dashes(const std::string& style) {
    static const double kDashed[] = {6, 4};
    static const double kDotted[] = {1, 3};
    static const double kDashDot[] = {6, 3, 1, 3};
    if (style == "--") cairo_set_dash(cr_, kDashed, 2, 0);
    if (style == ":") cairo_set_dash(cr_, kDotted, 2, 0);
    if (style == "-.") cairo_set_dash(cr_, kDashDot, 4, 0);
  }

  // Draws one marker centred on (x, y), chosen by the first character of `marker`, which must not
  // be empty. `size` is the full width in pixels. Apart from the filled point, the shapes are
  // outlines in the line's colour.
  void paint_marker(const std::string& marker, double x, double y, double size) {
    const double r = size / 2;
    switch (marker.front()) {
      case '.':
        // The point marker is drawn at a third of the marker size.
        cairo_arc(cr_, x, y, std::max(1.0, size / 6), 0, 2 * M_PI);
        cairo_fill(cr_);
        break;
      case 'o':
        // An arc is joined by a straight line to any current point, such as one left behind by
        // text drawn before. Starting a new sub-path avoids that stray line.
        cairo_new_sub_path(cr_);
        cairo_arc(cr_, x, y, r, 0, 2 * M_PI);
        cairo_stroke(cr_);
        break;
      case 'x':
        cairo_move_to(cr_, x - r, y - r);
        cairo_line_to(cr_, x + r, y + r);
        cairo_move_to(cr_, x - r, y + r);
        cairo_line_to(cr_, x + r, y - r);
        cairo_stroke(cr_);
        break;
      case '+':
      case '*':
        cairo_move_to(cr_, x - r, y);
        cairo_line_to(cr_, x + r, y);
        cairo_move_to(cr_, x, y - r);
        cairo_line_to(cr_, x, y + r);
        // The star is the plus sign with two diagonals added. The factor 0.7 is close to 1/√2, so
        // the diagonal arms are about as long as the straight ones.
        if (marker.front() == '*') {
          cairo_move_to(cr_, x - r * 0.7, y - r * 0.7);
          cairo_line_to(cr_, x + r * 0.7, y + r * 0.7);
          cairo_move_to(cr_, x - r * 0.7, y + r * 0.7);
          cairo_line_to(cr_, x + r * 0.7, y - r * 0.7);
        }
        cairo_stroke(cr_);
        break;
      case 'd':
        cairo_move_to(cr_, x, y - r);
        cairo_line_to(cr_, x + r, y);
        cairo_line_to(cr_, x, y + r);
        cairo_line_to(cr_, x - r, y);
        cairo_close_path(cr_);
        cairo_stroke(cr_);
        break;
      case '^':
      case 'v':
      case '<':
      case '>': {
        // With s = 1 the apex lies at y - r, above the centre because y grows downwards; s = -1
        // turns the triangle over.
        const double s = marker.front() == '^' ? 1 : -1;
        cairo_move_to(cr_, x, y - s * r);
        cairo_line_to(cr_, x + r, y + s * r);
        cairo_line_to(cr_, x - r, y + s * r);
        cairo_close_path(cr_);
        cairo_stroke(cr_);
        break;
      }
      default:  // squares, pentagrams and hexagrams as squares
        cairo_rectangle(cr_, x - r, y - r, size, size);
        cairo_stroke(cr_);
    }
  }

  // Places the first row of a text at its data position, vertically centred on it. In a legend the
  // same code works in the unit square, as the scales passed in decide what a position means.
  void paint_data_text(Handle text, const Scale& sx, const Scale& sy) {
    const Array position = root_.get(text, "Position");
    use(cr_, color_of(root_.get(text, "Color")));
    painter_.font(number_property(root_, text, "FontSize"));
    const std::string align = text_property(root_, text, "HorizontalAlignment");
    const double halign = align == "left" ? 0 : align == "right" ? 1 : 0.5;
    const std::vector<std::string> rows = text_rows(root_.get(text, "String"));
    if (!rows.empty())
      painter_.text(trim_right(rows.front()), sx(position.at(1)), sy(position.at(2)), halign, 0.5);
  }

  // Tick marks inside the box and their labels outside; returns the room the labels take.
  double paint_ticks(
      Handle axes, std::string_view dim, const Scale& sx, const Scale& sy, const Box& b) {
    // `s` is the scale along the axis being ticked. The box supplies the fixed edges, so the marks
    // appear on both opposite sides.
    const bool horizontal = dim == "X";
    const Scale& s = horizontal ? sx : sy;
    const std::vector<double> ticks = root_.get(axes, std::string(dim) + "Tick").values();
    const bool manual_labels =
        text_property(root_, axes, std::string(dim) + "TickLabelMode") == "manual";
    const std::vector<std::string> labels =
        manual_labels ? text_rows(root_.get(axes, std::string(dim) + "TickLabel"))
                      : std::vector<std::string>();
    use(cr_, {0, 0, 0});
    cairo_set_line_width(cr_, 1);
    double room = 0;
    for (std::size_t k = 0; k < ticks.size(); ++k) {
      const double t = ticks[k];
      // Limits may come in either order, hence min and max. The small tolerance keeps a tick that
      // rounding has put just past a limit.
      if (!s.shows(t) || t < std::min(s.low, s.high) - 1e-12 || t > std::max(s.low, s.high) + 1e-12)
        continue;
      // Rounded to the middle of a pixel, like the outline, so that marks are sharp and line up
      // with the border.
      const double p = std::round(s(t)) + 0.5;
      if (horizontal) {
        cairo_move_to(cr_, p, b.y + b.h);
        cairo_line_to(cr_, p, b.y + b.h - kTickLength);
        cairo_move_to(cr_, p, b.y);
        cairo_line_to(cr_, p, b.y + kTickLength);
      } else {
        cairo_move_to(cr_, b.x, p);
        cairo_line_to(cr_, b.x + kTickLength, p);
        cairo_move_to(cr_, b.x + b.w, p);
        cairo_line_to(cr_, b.x + b.w - kTickLength, p);
      }
      cairo_stroke(cr_);
      std::string label;
      if (manual_labels) {
        // Labels are reused in turn when there are fewer than ticks: two labels on three ticks
        // give first, second, first. `k` also counts the ticks skipped above, so a label stays
        // with its tick when the limits hide others.
        if (!labels.empty()) label = trim_right(labels[k % labels.size()]);
      } else if (s.log) {
        // The braces make `tex_pieces` raise the whole exponent, minus sign included. A tick at
        // 1000 has the logarithm 3 and reads as 10 with a raised 3.
        label = "10^{" + num2str(std::round(std::log10(t))) + "}";
      } else {
        label = num2str(t);
      }
      if (horizontal) {
        painter_.text(label, p, b.y + b.h + kLabelGap, 0.5, 0);
        // Below the axis the room is one line height, with 30 percent more for the raised
        // exponents; beside it, the width of the widest label. It stays 0 when no tick is shown.
        room = std::max(room, painter_.line_height() * (s.log && !manual_labels ? 1.3 : 1.0));
      } else {
        painter_.text(label, b.x - kLabelGap, p, 1, 0.5);
        room = std::max(room, painter_.width(label));
      }
    }
    return room;
  }

  // `below` and `left` are the rooms returned by `paint_ticks`; the axis labels go beyond them
  // with a gap on either side.
  void paint_labels(Handle axes, const Box& b, double below, double left) {
    // Besides returning the first row, this sets the font and colour of that label. Each call must
    // therefore come directly before the text it belongs to is drawn.
    const auto label_text = [&](std::string_view which) {
      const Handle h = root_.label(axes, which);
      const std::vector<std::string> rows = text_rows(root_.get(h, "String"));
      painter_.font(number_property(root_, h, "FontSize"),
                    text_property(root_, h, "FontWeight") == "bold");
      use(cr_, color_of(root_.get(h, "Color")));
      return rows.empty() ? std::string() : trim_right(rows.front());
    };
    const std::string title = label_text("Title");
    // 0.8 line heights are exactly one font size (0.8 * 1.25 = 1), so the title's top is set one
    // font size and a gap above the box.
    painter_.text(title, b.x + b.w / 2, b.y - kLabelGap - painter_.line_height() * 0.8, 0.5, 0);
    const std::string xlabel = label_text("XLabel");
    painter_.text(xlabel, b.x + b.w / 2, b.y + b.h + kLabelGap + below + kLabelGap, 0.5, 0);
    const std::string ylabel = label_text("YLabel");
    // Turned by 90 degrees the text reads upwards and its bottom faces the axes. Valign 1
    // therefore keeps the label to the left of its anchor, clear of the tick labels.
    painter_.text(ylabel, b.x - kLabelGap - left - kLabelGap, b.y + b.h / 2, 0.5, 1, 90);
  }

  // A legend: a framed box with one sample and one text per entry, its children placed in
  // the unit square.
  void paint_legend(Handle legend) {
    // With both scales running from 0 to 1 over the box, a child at (0.5, 0.5) is drawn in its
    // centre, and `paint_children` needs no special case for legends.
    const Box b = box_of(legend);
    fill(b, {1, 1, 1});
    const Scale sx{0, 1, false, b.x, b.x + b.w};
    const Scale sy{0, 1, false, b.y + b.h, b.y};
    paint_children(legend, b, sx, sy);
    outline(b, {0, 0, 0});
  }

  const Root& root_;
  Handle figure_;
  cairo_t* cr_;
  Painter painter_;
  double width_ = 0, height_ = 0;
};

// Turns a Cairo status into an error naming the target. Cairo reports failures through status
// values, so they have to be asked for.
void check(cairo_status_t status, const std::string& path) {
  if (status != CAIRO_STATUS_SUCCESS) {
    raise_format(
        "Cannot write the figure to '%s': %s", path, std::string(cairo_status_to_string(status)));
  }
}

using SurfacePtr = std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)>;

// The figure's size in whole pixels (at least one each way). Raises when `figure` is none.
std::pair<int, int> pixel_size(const Root& root, Handle figure) {
  // The handle test comes first, so the type is not looked up for a number that is no handle.
  if (!root.is_handle(figure) || root.type(figure) != Type::kFigure) {
    raise_format("render: %g is not a figure", figure);
  }
  const auto rect = root.pixel_rectangle(figure);
  return {std::max(1, static_cast<int>(std::lround(rect[2]))),
          std::max(1, static_cast<int>(std::lround(rect[3])))};
}

// Paints the figure onto a surface of its size; `target` names where it goes in messages.
// Texts go to `svg_texts` as SVG elements when it is given.
void paint(const Root& root,
           Handle figure,
           cairo_surface_t* surface,
           const std::string& target,
           std::string* svg_texts = nullptr) {
  // Creating a surface yields an object even on failure, with the error in its status; checking
  // here reports it before any drawing.
  check(cairo_surface_status(surface), target);
  cairo_t* cr = cairo_create(surface);
  const std::unique_ptr<cairo_t, decltype(&cairo_destroy)> owned_cr(cr, &cairo_destroy);
  FigurePainter(root, figure, cr, svg_texts).paint();
  // Completes pending drawing, so that the surface's contents are ready for whoever reads them
  // next.
  cairo_surface_flush(surface);
}

// Cairo's write callback: `closure` is the string to extend. Output may arrive in several chunks,
// so each is appended.
cairo_status_t append_to_string(void* closure, const unsigned char* data, unsigned int length) {
  static_cast<std::string*>(closure)->append(reinterpret_cast<const char*>(data), length);
  return CAIRO_STATUS_SUCCESS;
}

}  // namespace

// Turns a property value into lines of text: one per cell element, character row or number. A cell
// element that is not text becomes an empty row, which keeps later rows at their index. Other
// kinds of value give no rows, so callers test for that before taking the first.
std::vector<std::string> text_rows(const Array& value) {
  std::vector<std::string> rows;
  if (value.is_cell()) {
    for (const Array& e : value.cell_elements()) rows.push_back(e.is_char() ? e.text() : "");
  } else if (value.is_char()) {
    for (Index r = 1; r <= value.rows(); ++r) rows.push_back(value.row_text(r));
  } else if (value.is_numeric()) {
    for (const double v : value.values()) rows.push_back(num2str(v));
  }
  return rows;
}

void render_figure(const Root& root, Handle figure, const std::string& path, Format format) {
  if (format == Format::kSvg) {
    const std::string svg = svg_text(root, figure);
    // Binary mode writes the bytes as they are, with no translation of line ends.
    std::ofstream file(path, std::ios::binary);
    file << svg;
    // Closing flushes the buffer, so the test after it covers a failed open, write or final flush
    // alike.
    file.close();
    if (!file) raise_format("Cannot write the figure to '%s'", path);
    return;
  }
  const auto [width, height] = pixel_size(root, figure);
  const SurfacePtr surface(cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width, height),
                           &cairo_surface_destroy);
  paint(root, figure, surface.get(), path);
  check(cairo_surface_write_to_png(surface.get(), path.c_str()), path);
}

// Paints the shapes into an SVG document in memory while the texts are collected apart, then puts
// the texts just before the closing tag.
std::string svg_text(const Root& root, Handle figure) {
  const auto [width, height] = pixel_size(root, figure);
  // Declared before the surface so that it is destroyed after it. If painting raises, destroying
  // the unfinished surface can still send output to this string.
  std::string svg;
  std::string texts;
  const SurfacePtr surface(
      cairo_svg_surface_create_for_stream(&append_to_string, &svg, width, height),
      &cairo_surface_destroy);
  const std::string target = "memory";
  paint(root, figure, surface.get(), target, &texts);
  // The document is complete, closing tag included, only once the surface is finished. Both the
  // status check and the search for that tag depend on it.
  cairo_surface_finish(surface.get());
  check(cairo_surface_status(surface.get()), target);
  // The texts are drawn last, over the figure, as selectable text.
  const std::size_t end = svg.rfind("</svg>");
  if (end != std::string::npos) svg.insert(end, texts);
  return svg;
}

// Makes a file name from the figure's name: letters and digits in lower case, with each run of
// other characters between them as one hyphen. "My Plot (2)!" becomes "my-plot-2". A name without
// letters or digits falls back to "figure-" and the handle.
std::string file_stem(const Root& root, Handle figure) {
  const std::string name =
      root.get(figure, "Name").is_char() ? root.get(figure, "Name").text() : "";
  std::string stem;
  bool gap = false;
  // Unsigned, because the character functions are undefined for negative values other than EOF.
  for (const unsigned char c : name) {
    if (std::isalnum(c)) {
      // The hyphen is written when the next usable character arrives, and not at the very start,
      // so a stem neither begins nor ends with one.
      if (gap && !stem.empty()) stem += '-';
      stem += static_cast<char>(std::tolower(c));
      gap = false;
    } else {
      gap = true;
    }
  }
  return stem.empty() ? "figure-" + num2str(figure) : stem;
}

// Writes a PNG and an SVG for each figure and returns the paths in the order written. An error
// raised by one figure ends the loop and leaves the files already written in place.
std::vector<std::string> save_figures(Session& session, const std::string& directory) {
  const Root& root = session.graphics();
  std::error_code error;
  // A directory that already exists is no error here, so repeated saves can use the same one.
  std::filesystem::create_directories(directory, error);
  if (error) raise_format("Cannot create the plot directory '%s': %s", directory, error.message());
  std::vector<std::string> written;
  std::set<std::string> used;
  for (const Handle figure : root.figures()) {
    std::string stem = file_stem(root, figure);
    // Two figures with the same name would overwrite each other's files. The later one gets its
    // handle appended: a second "plot" with handle 2 is saved as "plot-2".
    if (!used.insert(stem).second) stem += "-" + num2str(figure);
    for (const auto& [format, extension] :
         {std::pair{Format::kPng, ".png"}, std::pair{Format::kSvg, ".svg"}}) {
      const std::string path = (std::filesystem::path(directory) / (stem + extension)).string();
      render_figure(root, figure, path, format);
      written.push_back(path);
    }
  }
  return written;
}

}  // namespace host::render
