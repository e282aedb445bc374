// Text services: the C-style formatter with the host's rules (format reuse, arguments
// flattened in column order, escapes, the %d fallback for non-integers), number and text
// conversions, comparisons, stacking rows into a character matrix, and the standard display
// of a named value.

#include "host/text.hpp"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <limits>
#include <optional>
#include <variant>

#include "host/memory.hpp"
#include "host/session.hpp"

namespace host {
namespace {

// --- the argument list of a format ------------------------------------------------------

// One argument as a conversion sees it: a number or a whole text.
using Item = std::variant<double, std::string>;

void flatten(const Array& a, std::vector<Item>& items) {
  if (a.is_absent()) return;
  if (a.is_char()) {
    if (a.numel() > 0) items.emplace_back(a.text());
    return;
  }
  if (a.is_cell()) {
    for (const Array& e : a.cell_elements()) flatten(e, items);
    return;
  }
  if (a.is_numeric()) {
    for (const double v : a.values()) items.emplace_back(v);
    return;
  }
  if (a.is_function()) {
    items.emplace_back(a.callable()->text());
    return;
  }
  raise("format cannot print a " + size_text(a) + " " + a.class_name() + " value");
}

class Arguments {
 public:
  explicit Arguments(std::span<const Array> args) {
    for (const Array& a : args) flatten(a, items_);
  }
  bool empty() const { return items_.empty(); }
  bool remaining() const { return next_ < items_.size(); }
  std::size_t position() const { return next_; }
  const Item& peek() const { return items_[next_]; }
  // The next argument as a number; a text met by a numeric conversion gives its codes.
  std::optional<double> number() {
    if (!remaining()) return std::nullopt;
    if (const auto* text = std::get_if<std::string>(&items_[next_])) {
      std::vector<Item> codes;
      for (const char c : *text)
        codes.emplace_back(static_cast<double>(static_cast<unsigned char>(c)));
      items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(next_));
      items_.insert(
          items_.begin() + static_cast<std::ptrdiff_t>(next_), codes.begin(), codes.end());
      if (!remaining()) return std::nullopt;
    }
    return std::get<double>(items_[next_++]);
  }
  std::optional<Item> item() {
    if (!remaining()) return std::nullopt;
    return items_[next_++];
  }

 private:
  std::vector<Item> items_;
  std::size_t next_ = 0;
};

// --- one conversion -----------------------------------------------------------------------

struct Spec {
  std::string flags;
  std::optional<int> width;
  std::optional<int> precision;
  char conversion = 0;
};

std::string c_format(const char* fmt, auto value) {
  const int n = std::snprintf(nullptr, 0, fmt, value);
  std::string out(static_cast<std::size_t>(std::max(n, 0)), '\0');
  std::snprintf(out.data(), out.size() + 1, fmt, value);
  return out;
}

std::string spec_text(const Spec& s, std::string_view length, char conversion) {
  std::string f = "%" + s.flags;
  if (s.width) f += std::to_string(*s.width);
  if (s.precision) f += "." + std::to_string(*s.precision);
  f += length;
  f += conversion;
  return f;
}

// A text placed in the field of a conversion (width and the '-' flag; no precision).
std::string padded(const Spec& s, const std::string& text) {
  Spec plain;
  plain.flags = s.flags.find('-') != std::string::npos ? "-" : "";
  plain.width = s.width;
  return c_format(spec_text(plain, "", 's').c_str(), text.c_str());
}

std::string non_finite(double v) {
  if (std::isnan(v)) return "NaN";
  return v < 0 ? "-Inf" : "Inf";
}

// A number as our messages quote it: up to 15 significant digits, Inf and NaN by name.
std::string shown_number(double v) {
  return std::isfinite(v) ? c_format("%.15g", v) : non_finite(v);
}

bool is_integer_conversion(char c) {
  return c == 'd' || c == 'i' || c == 'u' || c == 'x' || c == 'X' || c == 'o';
}

// Characters are bytes: codes 0 to 255.
constexpr double kLargestCharCode = 255;

// Largest magnitude printed through the C integer conversions.
constexpr double kIntegerLimit = 9.0e18;

std::string format_number(const Spec& s, double v) {
  if (!std::isfinite(v)) return padded(s, non_finite(v));
  char c = s.conversion;
  if (is_integer_conversion(c)) {
    if (v != std::floor(v)) {
      // A non-integer under an integer conversion prints in exponent form.
      Spec e = s;
      e.conversion = 'e';
      return c_format(spec_text(e, "", 'e').c_str(), v);
    }
    if (std::fabs(v) >= kIntegerLimit) {
      // Integer-valued but past the C integer range: all digits, no exponent.
      Spec f = s;
      f.precision = 0;
      return c_format(spec_text(f, "", 'f').c_str(), v);
    }
    if (c == 'u' || ((c == 'x' || c == 'X' || c == 'o') && v < 0)) c = 'd';
    if (c == 'i') c = 'd';
    return c_format(spec_text(s, "ll", c).c_str(), static_cast<long long>(v));
  }
  if (c == 'c' || c == 's') {
    if (v == std::floor(v) && v >= 0 && v < 256) {
      return padded(s, std::string(1, static_cast<char>(static_cast<int>(v))));
    }
    Spec e = s;
    e.precision = std::nullopt;
    return c_format(spec_text(e, "", 'e').c_str(), v);
  }
  return c_format(spec_text(s, "", c).c_str(), v);
}

std::string format_item(const Spec& s, const Item& item) {
  if (const auto* text = std::get_if<std::string>(&item)) {
    std::string t = *text;
    if (s.conversion == 's' && s.precision && *s.precision < static_cast<int>(t.size())) {
      t.resize(static_cast<std::size_t>(*s.precision));
    }
    return padded(s, t);
  }
  return format_number(s, std::get<double>(item));
}

// --- the format string --------------------------------------------------------------------

// The format with its escapes turned into the characters they stand for.
std::string unescape(std::string_view fmt) {
  std::string out;
  out.reserve(fmt.size());
  for (std::size_t k = 0; k < fmt.size(); ++k) {
    if (fmt[k] != '\\' || k + 1 == fmt.size()) {
      out += fmt[k];
      continue;
    }
    const char e = fmt[++k];
    switch (e) {
      case 'n':
        out += '\n';
        break;
      case 't':
        out += '\t';
        break;
      case 'r':
        out += '\r';
        break;
      case '\\':
        out += '\\';
        break;
      case '"':
        out += '"';
        break;
      case '\'':
        out += '\'';
        break;
      default:
        out += '\\';
        out += e;
    }
  }
  return out;
}

// A piece of a format: literal text or one conversion ('*' widths read from the arguments).
struct Piece {
  std::string literal;
  Spec spec;
  bool star_width = false;
  bool star_precision = false;
  bool is_conversion() const { return spec.conversion != 0; }
};

// Widths and precisions beyond this are refused: a field that wide is a mistake, and it would
// take that many bytes of output.
constexpr double kMaxField = 1e6;

// A width or precision as a field size, checked against kMaxField.
int field_size(double v, std::string_view what) {
  if (!(std::fabs(v) <= kMaxField)) {
    raise("format: a " + std::string(what) + " of " + shown_number(v) +
          " is not allowed (at most " + c_format("%.0f", kMaxField) + ")");
  }
  return static_cast<int>(v);
}

int read_int(std::string_view f, std::size_t& k, std::string_view what) {
  double v = 0;
  while (k < f.size() && std::isdigit(static_cast<unsigned char>(f[k])))
    v = v * 10 + (f[k++] - '0');
  return field_size(v, what);
}

constexpr std::string_view kConversions = "sdiucfeEgGxXo";

std::vector<Piece> parse(const std::string& f) {
  std::vector<Piece> pieces;
  std::string literal;
  auto flush = [&] {
    if (!literal.empty()) pieces.push_back(Piece{literal, {}});
    literal.clear();
  };
  for (std::size_t k = 0; k < f.size(); ++k) {
    if (f[k] != '%') {
      literal += f[k];
      continue;
    }
    if (k + 1 < f.size() && f[k + 1] == '%') {
      literal += '%';
      ++k;
      continue;
    }
    std::size_t p = k + 1;
    Piece piece;
    while (p < f.size() && std::string_view("-+ 0#").find(f[p]) != std::string_view::npos) {
      piece.spec.flags += f[p++];
    }
    if (p < f.size() && f[p] == '*') {
      piece.star_width = true;
      ++p;
    } else if (p < f.size() && std::isdigit(static_cast<unsigned char>(f[p]))) {
      piece.spec.width = read_int(f, p, "field width");
    }
    if (p < f.size() && f[p] == '.') {
      ++p;
      if (p < f.size() && f[p] == '*') {
        piece.star_precision = true;
        ++p;
      } else {
        piece.spec.precision = read_int(f, p, "precision");
      }
    }
    while (p < f.size() && (f[p] == 'l' || f[p] == 'h')) ++p;
    if (p >= f.size() || kConversions.find(f[p]) == std::string_view::npos) {
      // Not a conversion: the text stands as written.
      literal += f.substr(k, p - k);
      k = p - 1;
      continue;
    }
    piece.spec.conversion = f[p];
    flush();
    pieces.push_back(piece);
    k = p;
  }
  flush();
  return pieces;
}

// Formatted text is first checked against the memory budget at this size.
constexpr std::size_t kFirstTextCheck = std::size_t{1} << 20;

}  // namespace

std::string format(std::string_view fmt, std::span<const Array> args) {
  const std::vector<Piece> pieces = parse(unescape(fmt));
  Arguments list(args);
  const bool has_conversion =
      std::any_of(pieces.begin(), pieces.end(), [](const Piece& p) { return p.is_conversion(); });
  std::string out;
  // The text grows with every pass: its size is checked against the budget as it doubles.
  std::size_t next_check = kFirstTextCheck;
  auto check_size = [&] {
    if (out.size() < next_check) return;
    check_memory(2.0 * static_cast<double>(out.size()), "the formatted text");
    next_check = 2 * out.size();
  };
  // The first pass runs the whole format (missing arguments print nothing); later passes,
  // while arguments remain, stop at the first conversion without one.
  bool first = true;
  while (first || (has_conversion && list.remaining())) {
    const std::size_t start = list.position();
    for (const Piece& piece : pieces) {
      if (!piece.is_conversion()) {
        out += piece.literal;
        continue;
      }
      if (!first && !list.remaining()) return out;
      Spec spec = piece.spec;
      if (piece.star_width) {
        const std::optional<double> w = list.number();
        if (w) {
          spec.width = std::abs(field_size(*w, "field width"));
          if (*w < 0) spec.flags += '-';
        }
      }
      if (piece.star_precision) {
        const std::optional<double> p = list.number();
        // A negative precision counts as none, as in C.
        if (p && *p >= 0) spec.precision = field_size(*p, "precision");
      }
      if (!list.remaining()) continue;
      if (spec.conversion == 's' || spec.conversion == 'c') {
        out += format_item(spec, *list.item());
      } else {
        out += format_number(spec, *list.number());
      }
      check_size();
    }
    first = false;
    if (list.position() == start) break;  // nothing consumed: avoid looping forever
  }
  return out;
}

// --- numbers and texts ----------------------------------------------------------------------

std::string num2str(double value) {
  if (!std::isfinite(value)) return non_finite(value);
  if (value == std::floor(value) && std::fabs(value) < kIntegerLimit) {
    return c_format("%lld", static_cast<long long>(value));
  }
  if (value == std::floor(value)) return c_format("%.0f", value);
  // Four digits after the point for numbers of order one; more significant digits for larger.
  const int digits = std::max(static_cast<int>(std::ceil(std::log10(std::fabs(value)))), 1) + 4;
  return c_format(("%." + std::to_string(digits) + "g").c_str(), value);
}

std::string num2str(const Array& value) {
  if (value.is_char()) return value.text();
  if (!value.is_numeric()) {
    raise("num2str needs a number or a text, not a " + size_text(value) + " " + value.class_name());
  }
  std::string out;
  for (Index i = 1; i <= value.rows(); ++i) {
    if (i > 1) out += '\n';
    for (Index j = 1; j <= value.cols(); ++j) {
      if (j > 1) out += "  ";
      out += num2str(value.at(i, j));
    }
  }
  return out;
}

double str2double(std::string_view text) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  std::size_t b = 0;
  std::size_t e = text.size();
  while (b < e && std::isspace(static_cast<unsigned char>(text[b]))) ++b;
  while (e > b && std::isspace(static_cast<unsigned char>(text[e - 1]))) --e;
  std::string t(text.substr(b, e - b));
  if (t.empty()) return nan;
  std::string body = t;
  double sign = 1;
  if (body[0] == '+' || body[0] == '-') {
    sign = body[0] == '-' ? -1 : 1;
    body.erase(0, 1);
  }
  const std::string low = lower(body);
  if (low == "inf") return sign * std::numeric_limits<double>::infinity();
  if (low == "nan") return nan;
  // Only decimal digits, one point and an exponent make a number.
  if (body.empty() || body.find_first_not_of("0123456789.eEdD+-") != std::string::npos) return nan;
  if (body[0] == '+' || body[0] == '-') return nan;
  std::replace(body.begin(), body.end(), 'd', 'e');
  std::replace(body.begin(), body.end(), 'D', 'e');
  char* end = nullptr;
  const double v = std::strtod(body.c_str(), &end);
  if (end != body.c_str() + body.size()) return nan;
  return sign * v;
}

namespace {

bool is_single_text(const Array& a) { return a.is_char() && a.rows() <= 1; }

bool same_chars(std::string_view x, std::string_view y, bool ignore_case) {
  if (x.size() != y.size()) return false;
  for (std::size_t k = 0; k < x.size(); ++k) {
    const char a =
        ignore_case ? static_cast<char>(std::tolower(static_cast<unsigned char>(x[k]))) : x[k];
    const char b =
        ignore_case ? static_cast<char>(std::tolower(static_cast<unsigned char>(y[k]))) : y[k];
    if (a != b) return false;
  }
  return true;
}

}  // namespace

bool strcmp(const Array& a, const Array& b) {
  return a.is_char() && b.is_char() && a.rows() == b.rows() && a.cols() == b.cols() &&
         a.text() == b.text();
}

bool strcmpi(const Array& a, const Array& b) {
  return a.is_char() && b.is_char() && a.rows() == b.rows() && a.cols() == b.cols() &&
         same_chars(a.text(), b.text(), true);
}

bool strncmp(const Array& a, const Array& b, Index n) {
  if (!is_single_text(a) || !is_single_text(b)) return false;
  if (n <= 0) return true;
  const std::string x = a.text();
  const std::string y = b.text();
  const auto count = static_cast<std::size_t>(n);
  if (x.size() < count || y.size() < count) return false;
  return x.compare(0, count, y, 0, count) == 0;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

char char_code(double v, std::string_view op) {
  if (!(v >= 0 && v <= kLargestCharCode && v == std::floor(v))) {
    raise(std::string(op) + ": " + shown_number(v) +
          " is not a character code (an integer from 0 to 255)");
  }
  return static_cast<char>(static_cast<unsigned char>(v));
}

namespace {

// The rows an entry of char_rows contributes.
void entry_rows(const Array& e, std::vector<std::string>& rows) {
  if (e.is_absent() || e.numel() == 0) {
    rows.emplace_back();
    return;
  }
  if (e.is_char()) {
    for (Index r = 1; r <= e.rows(); ++r) rows.push_back(e.row_text(r));
    return;
  }
  if (e.is_cell()) {
    for (const Array& c : e.cell_elements()) entry_rows(c, rows);
    return;
  }
  if (e.is_numeric()) {
    for (Index r = 1; r <= e.rows(); ++r) {
      std::string row;
      for (Index c = 1; c <= e.cols(); ++c) row += char_code(e.at(r, c), "char_rows");
      rows.push_back(row);
    }
    return;
  }
  raise("char_rows cannot make text rows of a " + size_text(e) + " " + e.class_name());
}

}  // namespace

Array char_rows(std::span<const Array> entries) {
  std::vector<std::string> rows;
  for (const Array& e : entries) entry_rows(e, rows);
  std::size_t width = 0;
  for (const std::string& r : rows) width = std::max(width, r.size());
  const Index m = static_cast<Index>(rows.size());
  const Index n = static_cast<Index>(width);
  std::string data(static_cast<std::size_t>(m * n), ' ');
  for (Index i = 0; i < m; ++i) {
    const std::string& r = rows[static_cast<std::size_t>(i)];
    for (std::size_t j = 0; j < r.size(); ++j)
      data[static_cast<std::size_t>(i + static_cast<Index>(j) * m)] = r[j];
  }
  return Array::chars(m, n, std::move(data));
}

Array char_rows(std::initializer_list<Array> rows) {
  return char_rows(std::span<const Array>(rows.begin(), rows.size()));
}

// --- the standard display ---------------------------------------------------------------------

namespace {

constexpr int kDecimals = 4;
constexpr double kWideAbove = 1e5;   // beyond this magnitude the layout turns to exponents
constexpr double kWideBelow = 1e-3;  // ... and below this one
constexpr std::size_t kColumnGap = 4;

// How every number of one matrix is written, so that the columns line up.
enum class Layout { kInteger, kFixed, kExponent };

Layout choose_layout(const std::vector<double>& v) {
  bool integers = true;
  double largest = 0;
  double smallest = std::numeric_limits<double>::infinity();
  for (const double x : v) {
    if (!std::isfinite(x)) continue;
    if (x != std::floor(x)) integers = false;
    const double m = std::fabs(x);
    largest = std::max(largest, m);
    if (m > 0) smallest = std::min(smallest, m);
  }
  if (integers && largest < kIntegerLimit) return Layout::kInteger;
  if (largest >= kWideAbove || smallest < kWideBelow) return Layout::kExponent;
  return Layout::kFixed;
}

std::string number_text(double x, Layout layout) {
  if (!std::isfinite(x)) return non_finite(x);
  switch (layout) {
    case Layout::kInteger:
      return c_format("%lld", static_cast<long long>(x));
    case Layout::kFixed:
      return c_format(("%." + std::to_string(kDecimals) + "f").c_str(), x);
    case Layout::kExponent:
      return c_format(("%." + std::to_string(kDecimals) + "e").c_str(), x);
  }
  return {};
}

std::string right_aligned(const std::string& s, std::size_t width) {
  return std::string(width > s.size() ? width - s.size() : 0, ' ') + s;
}

std::string matrix_lines(const Dense& d) {
  const std::vector<double> v(d.data(), d.data() + d.size());
  const Layout layout = choose_layout(v);
  std::size_t width = 0;
  for (const double x : v) width = std::max(width, number_text(x, layout).size());
  std::string out;
  for (Index i = 0; i < d.rows(); ++i) {
    for (Index j = 0; j < d.cols(); ++j)
      out += right_aligned(number_text(d(i, j), layout), width + kColumnGap);
    out += '\n';
  }
  return out;
}

std::string sparse_lines(const Sparse& s) {
  std::vector<double> v(s.valuePtr(), s.valuePtr() + s.nonZeros());
  const Layout layout = choose_layout(v);
  std::string out;
  for (Index c = 0; c < s.outerSize(); ++c) {
    for (Sparse::InnerIterator it(s, c); it; ++it) {
      out += "   (" + std::to_string(it.row() + 1) + "," + std::to_string(c + 1) + ")" +
             right_aligned(number_text(it.value(), layout), 10 + kColumnGap) + "\n";
    }
  }
  return out;
}

// A value in one short piece, as a structure field or a cell element shows it.
std::string brief(const Array& a) {
  if (a.is_char() && a.rows() <= 1) return "'" + a.text() + "'";
  if (a.is_numeric() && a.is_scalar()) return num2str(a.at(1));
  if (a.is_double() && a.numel() == 0) return "[]";
  if (a.is_double() && a.rows() == 1 && a.cols() <= 10) return "[" + num2str(a) + "]";
  if (a.is_function()) return a.callable()->text();
  return "[" + size_text(a) + " " + a.class_name() + "]";
}

std::string value_lines(const Array& value) {
  if (value.is_absent() || (value.numel() == 0 && !value.is_struct())) return "     []\n";
  switch (value.kind()) {
    case Kind::kDouble:
      return matrix_lines(value.dense());
    case Kind::kSparse:
      return sparse_lines(value.sparse());
    case Kind::kChar: {
      std::string out;
      for (Index r = 1; r <= value.rows(); ++r) out += value.row_text(r) + "\n";
      return out;
    }
    case Kind::kCell: {
      std::string out;
      for (Index i = 1; i <= value.rows(); ++i) {
        for (Index j = 1; j <= value.cols(); ++j) out += "    " + brief(value.cell_at(i, j));
        out += '\n';
      }
      return out;
    }
    case Kind::kStruct: {
      std::string out;
      for (const std::string& f : value.field_names())
        out += "    " + f + ": " + brief(value.field(f)) + "\n";
      return out;
    }
    case Kind::kFunction:
      return "    " + value.callable()->text() + "\n";
    default:
      return {};
  }
}

}  // namespace

// Values with more elements than this are summarised by their size: printed in full they
// would take minutes and gigabytes of text that nobody reads.
constexpr Index kLargestShown = 100000;

Index shown_elements(const Array& value) {
  if (value.is_sparse()) return value.sparse().nonZeros();
  if (value.is_struct()) return static_cast<Index>(value.field_names().size());
  return value.numel();
}

std::string display_text(std::string_view name, const Array& value) {
  const std::string shown = name.empty() ? std::string("ans") : std::string(name);
  if (shown_elements(value) > kLargestShown) {
    return shown + " =\n\n    [" + size_text(value) + " " + value.class_name() + ", " +
           std::to_string(shown_elements(value)) + " elements not shown]\n\n";
  }
  return shown + " =\n\n" + value_lines(value) + "\n";
}

void display(std::string_view name, const Array& value) { print(display_text(name, value)); }

}  // namespace host
