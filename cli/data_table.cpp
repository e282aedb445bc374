// Reading numeric tables: the columns become the extra arguments P1, P2, ... of a fit, and the
// names of a header line name them too.
//
// The reader streams: a file is read in blocks, a line at a time, and each number goes straight
// into the storage of its column (8 bytes a field), with the session's memory budget checked as
// the columns grow, so a huge file ends in a clear error rather than in the out-of-memory
// killer. A batch takes the rows one at a time instead (for_each_table_row).
#include "data_table.hpp"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <stdexcept>

#include "host/language.hpp"
#include "host/memory.hpp"
#include "host/session.hpp"
#include "resmin/resmin.hpp"

namespace cli {
namespace {

using host::Array;

constexpr char kComment = '#';
// A line longer than this is refused: no table of numbers has one, but a binary file or a
// device (/dev/zero) does.
constexpr std::size_t kLongestLine = std::size_t{64} << 20;
// Messages quote at most this much of a bad field.
constexpr std::size_t kLongestQuote = 80;
// What one column of a table costs while it is read and stored: its vector, its value of the
// host and their allocations (measured: the columns of a line of 20 million fields hold about
// 3.4 GB once stored).
constexpr double kColumnBytes = 170;
// A table this wide is more likely a long column written across.
constexpr std::size_t kWideTable = 100000;

std::string wide_hint() {
  return " (each column is a value of its own; write a long column one number a line)";
}

// "out of memory" or "a size too large for this machine's memory".
std::string storage_failure(const std::exception& e) { return resmin::standard_error_message(e); }

constexpr std::string_view kUtf8Mark = "\xEF\xBB\xBF";
constexpr std::string_view kUtf16LittleMark = "\xFF\xFE";
constexpr std::string_view kUtf16BigMark = "\xFE\xFF";

bool is_blank(char c) { return c == ' ' || c == '\t'; }

// A field as our messages quote it: cut to kLongestQuote characters, unprintable bytes escaped.
std::string quote_field(std::string_view field) {
  std::string quoted(1, '\'');
  if (field.size() <= kLongestQuote) return quoted.append(printable(field)).append(1, '\'');
  return quoted.append(printable(field.substr(0, kLongestQuote - 3)))
      .append("...' (")
      .append(std::to_string(field.size()))
      .append(" characters)");
}

// A decimal number: optional sign, digits with at most one point, optional exponent; or inf
// and nan. Hexadecimal and other forms the C library would take are not numbers here.
bool is_decimal(std::string_view f) {
  std::size_t k = 0;
  if (k < f.size() && (f[k] == '+' || f[k] == '-')) ++k;
  const std::string_view rest = f.substr(k);
  if (rest.size() == 3 &&
      (strncasecmp(rest.data(), "inf", 3) == 0 || strncasecmp(rest.data(), "nan", 3) == 0)) {
    return true;
  }
  auto digits = [&] {
    const std::size_t start = k;
    while (k < f.size() && f[k] >= '0' && f[k] <= '9') ++k;
    return k - start;
  };
  std::size_t mantissa = digits();
  if (k < f.size() && f[k] == '.') {
    ++k;
    mantissa += digits();
  }
  if (mantissa == 0) return false;
  if (k < f.size() && (f[k] == 'e' || f[k] == 'E')) {
    ++k;
    if (k < f.size() && (f[k] == '+' || f[k] == '-')) ++k;
    if (digits() == 0) return false;
  }
  return k == f.size();
}

// A header name as written, without the double quotes a CSV writer may put around it.
std::string_view unquoted(std::string_view field) {
  if (field.size() >= 2 && field.front() == '"' && field.back() == '"') {
    return field.substr(1, field.size() - 2);
  }
  return field;
}

// One field of a line and the 1-based column where it starts.
struct Field {
  std::string_view text;
  std::size_t column;
};

// Reads a table's lines one at a time, in parts, and checks each: its fields, the header (the
// first line with fields, when none of them is a number) and the count of numbers of each row.
class LineParser {
 public:
  explicit LineParser(std::string_view source) : source_(source) {}

  enum class Kind { nothing, header, row };

  // Parses one line (blank and comment-only lines hold nothing); a row's numbers are then in
  // values().
  Kind parse(std::string_view line, int line_number) {
    try {
      return parse_fields(line, line_number);
    } catch (const std::bad_alloc& e) {
      fail(line_number, storage_failure(e) + " reading a line of " + host::bytes_text(line.size()));
    } catch (const std::length_error& e) {
      fail(line_number, storage_failure(e) + " reading a line of " + host::bytes_text(line.size()));
    }
  }

  const std::vector<double>& values() const { return values_; }
  const std::vector<std::string>& names() const { return names_; }
  std::size_t rows() const { return rows_; }
  std::size_t width() const { return width_; }
  const std::string& source() const { return source_; }

  [[noreturn]] void fail(int line_number, const std::string& what) const {
    host::raise(source_ + ", line " + std::to_string(line_number) + ": " + what);
  }

  [[noreturn]] void fail(int line_number, std::size_t column, const std::string& what) const {
    host::raise(source_ + ", line " + std::to_string(line_number) + ", column " +
                std::to_string(column) + ": " + what);
  }

 private:
  Kind parse_fields(std::string_view line, int line_number) {
    // A NUL byte anywhere, even in a comment, refuses the file; the first '#' ends the fields.
    std::size_t comment = line.size();
    for (std::size_t k = 0; k < line.size(); ++k) {
      if (line[k] == '\0') {
        fail(line_number,
             k + 1,
             "a NUL byte; the file is not a text table (binary data, or UTF-16 text)");
      }
      if (line[k] == kComment && comment == line.size()) comment = k;
    }
    line = line.substr(0, comment);
    split(line, line_number);
    if (fields_.empty()) return Kind::nothing;
    if (rows_ == 0 && !header_seen_ && is_header(fields_)) {
      read_header(fields_, line_number);
      return Kind::header;
    }
    values_.clear();
    for (const Field& f : fields_) add_field(f, line_number);
    if (rows_ == 0) {
      // Each column is a value of its own: a row of many fields needs their storage at once.
      host::check_memory(static_cast<double>(fields_.size()) * kColumnBytes,
                         "reading " + source_ + ", line " + std::to_string(line_number) +
                             ": a row of " + std::to_string(fields_.size()) + " fields" +
                             (fields_.size() > kWideTable ? wide_hint() : ""));
      if (header_seen_ && fields_.size() != names_.size()) {
        fail(line_number,
             std::to_string(fields_.size()) + " fields where the header has " +
                 std::to_string(names_.size()) + " names");
      }
      width_ = fields_.size();
    } else if (fields_.size() != width_) {
      fail(line_number,
           std::to_string(fields_.size()) + " fields where the first row has " +
               std::to_string(width_));
    }
    // Before the rows' storage grows, the whole table at its new size must fit the budget (the
    // columns double as they fill).
    if (rows_ >= 1 && (rows_ & (rows_ - 1)) == 0) {
      check_size(2.0 * static_cast<double>(rows_) * static_cast<double>(width_));
    }
    ++rows_;
    return Kind::row;
  }

  // The fields of a line: separated by blanks, or by commas with blanks around them.
  void split(std::string_view line, int line_number) {
    fields_.clear();
    std::size_t i = 0;
    bool after_comma = false;
    while (true) {
      while (i < line.size() && is_blank(line[i])) ++i;
      const std::size_t start = i;
      while (i < line.size() && !is_blank(line[i]) && line[i] != ',') ++i;
      const std::string_view field = line.substr(start, i - start);
      while (i < line.size() && is_blank(line[i])) ++i;
      const bool comma = i < line.size() && line[i] == ',';
      if (field.empty() && (comma || after_comma)) {
        fail(line_number, "field " + std::to_string(fields_.size() + 1) + " is empty");
      }
      if (!field.empty()) fields_.push_back({field, start + 1});
      after_comma = comma;
      if (comma) ++i;
      if (!comma && i >= line.size()) break;
    }
  }

  // A header holds nothing that is or starts like a number; a line with such a field is a row
  // (with bad fields, when they are not numbers).
  static bool is_header(const std::vector<Field>& fields) {
    return std::none_of(fields.begin(), fields.end(), [](const Field& f) {
      const char c = unquoted(f.text).empty() ? '0' : unquoted(f.text).front();
      return is_decimal(f.text) || std::isdigit(static_cast<unsigned char>(c)) != 0 || c == '+' ||
             c == '-' || c == '.';
    });
  }

  void read_header(const std::vector<Field>& fields, int line_number) {
    header_seen_ = true;
    for (const Field& f : fields) {
      const std::string name(unquoted(f.text));
      if (const std::string reason = unusable_name_reason(name); !reason.empty()) {
        fail(line_number, f.column, "the column name " + quote_field(name) + " " + reason);
      }
      const auto same = std::find(names_.begin(), names_.end(), name);
      if (same != names_.end()) {
        fail(line_number,
             f.column,
             "the column name " + quote_field(name) + " is also the name of column " +
                 std::to_string(same - names_.begin() + 1));
      }
      names_.push_back(name);
    }
  }

  void add_field(const Field& f, int line_number) {
    const std::string_view field = f.text;
    double value = 0;
    if (!plain_decimal(field, value)) {
      if (!is_decimal(field)) fail(line_number, f.column, quote_field(field) + " is not a number");
      value = decimal_value(f, line_number);
    }
    // The first row's length is not known yet: its storage is checked as it grows.
    if (rows_ == 0 && values_.size() == values_.capacity()) {
      check_size(2.0 * static_cast<double>(std::max<std::size_t>(values_.size(), 1)));
    }
    values_.push_back(value);
  }

  // The common case read at once: a field that starts with a digit, '-' or '.', ends in a digit
  // or '.', and that from_chars reads whole within the range of a double is a decimal number
  // (from_chars takes no other forms that start and end so). Anything else takes the checks.
  static bool plain_decimal(std::string_view field, double& value) {
    const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
    const char first = field.front(), last = field.back();
    if (!(is_digit(first) || first == '-' || first == '.') || !(is_digit(last) || last == '.')) {
      return false;
    }
    const auto [end, error] = std::from_chars(field.data(), field.data() + field.size(), value);
    return error == std::errc() && end == field.data() + field.size();
  }

  // The value of a decimal field. Numbers too small for a double underflow to a subnormal or
  // to 0, as the C library and NumPy read them; numbers too large are refused.
  double decimal_value(const Field& f, int line_number) const {
    const std::string_view field = f.text;
    const std::string_view digits = field.front() == '+' ? field.substr(1) : field;
    double value = 0;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) {
      const std::string copy(digits);
      value = std::strtod(copy.c_str(), nullptr);
      if (std::abs(value) <= DBL_MIN) return value;
      fail(line_number, f.column, quote_field(field) + " is out of the range of a double");
    }
    if (error != std::errc() || end != digits.data() + digits.size()) {
      fail(line_number, f.column, quote_field(field) + " is not a number");
    }
    return value;
  }

  void check_size(double values) const {
    host::check_memory(values * sizeof(double), "reading " + source_);
  }

  std::string source_;
  std::vector<std::string> names_;
  bool header_seen_ = false;
  std::vector<Field> fields_;
  std::vector<double> values_;
  std::size_t width_ = 0;
  std::size_t rows_ = 0;
};

// The lines of a file or of a text, each without its end (LF, CR LF or a lone CR). A file is
// read in blocks, so a line is looked at once, where it lies in the block.
class LineReader {
 public:
  explicit LineReader(std::istream& file) : file_(&file) {}
  explicit LineReader(std::string_view text) : data_(text), at_end_(true) {}

  enum class Next { line, end, too_long };

  Next next(std::string_view& line) {
    while (true) {
      const std::string_view rest = data_.substr(begin_);
      const std::size_t stop = line_end(rest);
      if (stop != std::string_view::npos &&
          (rest[stop] == '\n' || stop + 1 < rest.size() || at_end_)) {
        if (stop > kLongestLine) return Next::too_long;
        line = rest.substr(0, stop);
        begin_ += stop + 1;
        if (rest[stop] == '\r' && stop + 1 < rest.size() && rest[stop + 1] == '\n') ++begin_;
        return Next::line;
      }
      if (rest.size() > kLongestLine) return Next::too_long;
      if (at_end_) {
        if (rest.empty()) return Next::end;
        line = rest;
        begin_ = data_.size();
        return Next::line;
      }
      fill();
    }
  }

  // Where the first line of `text` ends (its CR or LF), npos when it does not.
  static std::size_t line_end(std::string_view text) {
    for (std::size_t k = 0; k < text.size(); ++k) {
      if (text[k] == '\n' || text[k] == '\r') return k;
    }
    return std::string_view::npos;
  }

  // False when reading the file failed (not at its end).
  bool good() const { return file_ == nullptr || !file_->bad(); }

 private:
  static constexpr std::size_t kBlock = std::size_t{1} << 20;

  // Keeps the unread part and appends the next block of the file.
  void fill() {
    const std::size_t kept = data_.size() - begin_;
    if (begin_ > 0) std::memmove(buffer_.data(), buffer_.data() + begin_, kept);
    if (buffer_.size() < kept + kBlock) buffer_.resize(kept + kBlock);
    file_->read(buffer_.data() + kept, static_cast<std::streamsize>(kBlock));
    const auto got = static_cast<std::size_t>(file_->gcount());
    at_end_ = !*file_;
    data_ = std::string_view(buffer_.data(), kept + got);
    begin_ = 0;
  }

  std::istream* file_ = nullptr;
  std::string buffer_;
  std::string_view data_;
  std::size_t begin_ = 0;
  bool at_end_ = false;
};

// A UTF-16 file is refused by its byte-order mark; a UTF-8 one is read without it.
std::string_view without_byte_order_mark(std::string_view start, std::string_view source) {
  if (start.starts_with(kUtf16LittleMark) || start.starts_with(kUtf16BigMark)) {
    host::raise(std::string(source) + " is UTF-16 text; save it as UTF-8 or ASCII");
  }
  return start.starts_with(kUtf8Mark) ? start.substr(kUtf8Mark.size()) : start;
}

// Every line of `lines` through the parser; each row to `row`. Raises when the table holds no
// numbers.
void parse_lines(LineReader& lines,
                 LineParser& parser,
                 const std::function<void(const LineParser&)>& row) {
  std::string_view line;
  for (int line_number = 1;; ++line_number) {
    const LineReader::Next next = lines.next(line);
    if (next == LineReader::Next::end) break;
    if (next == LineReader::Next::too_long) {
      parser.fail(line_number, "the line is longer than 64 MB");
    }
    if (line_number == 1) line = without_byte_order_mark(line, parser.source());
    if (parser.parse(line, line_number) != LineParser::Kind::row) continue;
    try {
      row(parser);
    } catch (const std::bad_alloc& e) {
      parser.fail(line_number,
                  storage_failure(e) + " reading a line of " + host::bytes_text(line.size()));
    } catch (const std::length_error& e) {
      parser.fail(line_number,
                  storage_failure(e) + " reading a line of " + host::bytes_text(line.size()));
    }
  }
  if (parser.rows() == 0) host::raise(parser.source() + ": the table holds no numbers");
}

// "3 rows of 20000000 columns".
std::string size_text(std::size_t rows, std::size_t columns) {
  const auto count = [](std::size_t k, const char* one) {
    return std::to_string(k) + " " + one + (k == 1 ? "" : "s");
  };
  return count(rows, "row") + " of " + count(columns, "column");
}

// The rows as columns.
Table columns_of(LineReader& lines, LineParser& parser) {
  std::vector<std::vector<double>> columns;
  parse_lines(lines, parser, [&](const LineParser& p) {
    const std::vector<double>& values = p.values();
    if (columns.empty()) columns.resize(values.size());
    for (std::size_t j = 0; j < values.size(); ++j) columns[j].push_back(values[j]);
  });
  try {
    Table table;
    table.columns.reserve(columns.size());
    for (std::vector<double>& c : columns) {
      table.columns.push_back(Array::column(c));
      c = {};
    }
    table.names = parser.names();
    return table;
  } catch (const std::bad_alloc& e) {
    host::raise(parser.source() + ": " + storage_failure(e) + " storing its " +
                size_text(parser.rows(), parser.width()) +
                (parser.width() > kWideTable ? wide_hint() : ""));
  }
}

// The file at `path` opened for reading, or a host error saying why it cannot be.
std::ifstream opened(const std::string& path) {
  if (std::filesystem::is_directory(path)) {
    host::raise("cannot read data file '" + path + "': it is a directory");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) host::raise("cannot read data file '" + path + "': " + std::strerror(errno));
  return file;
}

}  // namespace

std::string printable(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (byte == '\\') {
      out += "\\\\";
    } else if (byte >= 0x20 && byte < 0x7F) {
      out += c;
    } else {
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 0xF];
    }
  }
  return out;
}

std::string unusable_name_reason(std::string_view name) {
  const auto letter = [](char c) { return std::isalpha(static_cast<unsigned char>(c)) != 0; };
  const auto name_char = [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) != 0 || c == '_';
  };
  if (name.empty() || !letter(name.front()) || !std::all_of(name.begin(), name.end(), name_char)) {
    return "is not a name (a letter, then letters, digits or '_')";
  }
  if (name == "x") return "is the name of the parameter vector x";
  const bool extra = name.size() > 1 && name.front() == 'P' &&
                     std::all_of(name.begin() + 1, name.end(), [](char c) {
                       return std::isdigit(static_cast<unsigned char>(c)) != 0;
                     });
  if (extra) return "is the name of an extra argument (P1, P2, ...)";
  if (name == "end") return "is a keyword of the language";
  if (host::lang::find_builtin(name) != nullptr) return "is the name of a built-in function";
  return "";
}

Table parse_named_table(std::string_view text, std::string_view source) {
  LineReader lines(text);
  LineParser parser(source);
  return columns_of(lines, parser);
}

std::vector<Array> parse_table(std::string_view text, std::string_view source) {
  return parse_named_table(text, source).columns;
}

Table read_named_table(const std::string& path) {
  std::ifstream file = opened(path);
  LineReader lines(file);
  LineParser parser("data file '" + path + "'");
  Table table = columns_of(lines, parser);
  if (!lines.good()) host::raise("cannot read data file '" + path + "'");
  return table;
}

void for_each_table_row(const std::string& path, const TableRowFunction& row) {
  std::ifstream file = opened(path);
  LineReader lines(file);
  LineParser parser("data file '" + path + "'");
  parse_lines(lines, parser, [&](const LineParser& p) { row(p.names(), p.values()); });
  if (!lines.good()) host::raise("cannot read data file '" + path + "'");
}

std::vector<Array> read_table(const std::string& path) { return read_named_table(path).columns; }

}  // namespace cli
