// Reading numeric tables: the columns become the extra arguments P1, P2, ... of a fit.
//
// The reader streams: a file is read a line at a time and each number goes straight into the
// storage of its column (8 bytes a field), with the session's memory budget checked as the
// columns grow, so a huge file ends in a clear error rather than in the out-of-memory killer.
#include "data_table.hpp"

#include <cerrno>
#include <charconv>
#include <cstring>
#include <filesystem>
#include <fstream>

#include "host/memory.hpp"
#include "host/session.hpp"

namespace cli {
namespace {

using host::Array;

constexpr char kComment = '#';
// A line longer than this is refused: no table of numbers has one, but a binary file or a
// device (/dev/zero) does.
constexpr std::size_t kLongestLine = std::size_t{64} << 20;
// Messages quote at most this much of a bad field.
constexpr std::size_t kLongestQuote = 80;

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A field as our messages quote it: cut to kLongestQuote characters.
std::string quoted(std::string_view field) {
  if (field.size() <= kLongestQuote) return "'" + std::string(field) + "'";
  return "'" + std::string(field.substr(0, kLongestQuote - 3)) + "...' (" +
         std::to_string(field.size()) + " characters)";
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

// The table as it is read: the columns, fixed by the first row.
class TableBuilder {
 public:
  explicit TableBuilder(std::string_view source) : source_(source) {}

  // Adds the numbers of one line (blank and comment-only lines add nothing).
  void add_line(std::string_view line, int line_number) {
    line = line.substr(0, line.find(kComment));
    std::size_t field_count = 0;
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
        fail(line_number, "field " + std::to_string(field_count + 1) + " is empty");
      }
      if (!field.empty()) add_field(field, field_count++, line_number);
      after_comma = comma;
      if (comma) ++i;
      if (!comma && i >= line.size()) break;
    }
    if (field_count == 0) return;
    if (rows_ == 0) {
      columns_.resize(first_row_.size());
      for (std::size_t j = 0; j < first_row_.size(); ++j) columns_[j].push_back(first_row_[j]);
      first_row_.clear();
    } else if (field_count != columns_.size()) {
      fail(line_number,
           std::to_string(field_count) + " fields where the first row has " +
               std::to_string(columns_.size()));
    }
    ++rows_;
  }

  std::vector<Array> finish() {
    if (rows_ == 0) host::raise(std::string(source_) + ": the table holds no numbers");
    std::vector<Array> out;
    out.reserve(columns_.size());
    for (std::vector<double>& c : columns_) {
      out.push_back(Array::column(c));
      c = {};
    }
    return out;
  }

  [[noreturn]] void fail(int line_number, const std::string& what) const {
    host::raise(std::string(source_) + ", line " + std::to_string(line_number) + ": " + what);
  }

 private:
  void add_field(std::string_view field, std::size_t j, int line_number) {
    double value = 0;
    if (!is_decimal(field)) fail(line_number, quoted(field) + " is not a number");
    const std::string_view digits = field.front() == '+' ? field.substr(1) : field;
    const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
    if (error == std::errc::result_out_of_range) {
      fail(line_number, quoted(field) + " is out of the range of a double");
    }
    if (error != std::errc() || end != digits.data() + digits.size()) {
      fail(line_number, quoted(field) + " is not a number");
    }
    if (rows_ == 0) {
      grow_checked(first_row_);
      first_row_.push_back(value);
      return;
    }
    if (j >= columns_.size()) return;  // counted only: the row's length is refused after it
    if (j == 0) grow_checked(columns_[0]);
    columns_[j].push_back(value);
  }

  // Before a column's storage grows, the whole table at its new size must fit the budget.
  void grow_checked(std::vector<double>& v) {
    if (v.size() < v.capacity()) return;
    const double new_capacity = 2.0 * static_cast<double>(std::max<std::size_t>(v.size(), 1));
    const double width = static_cast<double>(std::max<std::size_t>(columns_.size(), 1));
    host::check_memory(new_capacity * width * sizeof(double), "reading " + std::string(source_));
  }

  std::string source_;
  std::vector<double> first_row_;
  std::vector<std::vector<double>> columns_;
  std::size_t rows_ = 0;
};

}  // namespace

std::vector<Array> parse_table(std::string_view text, std::string_view source) {
  TableBuilder table(source);
  int line_number = 1;
  for (std::size_t start = 0; start < text.size(); ++line_number) {
    const std::size_t end = std::min(text.find('\n', start), text.size());
    if (end - start > kLongestLine) table.fail(line_number, "the line is longer than 64 MB");
    table.add_line(text.substr(start, end - start), line_number);
    start = end + 1;
  }
  return table.finish();
}

std::vector<Array> read_table(const std::string& path) {
  if (std::filesystem::is_directory(path)) {
    host::raise("cannot read data file '" + path + "': it is a directory");
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) host::raise("cannot read data file '" + path + "': " + std::strerror(errno));
  TableBuilder table("data file '" + path + "'");
  std::string line;
  for (int line_number = 1;; ++line_number) {
    // Lines are read in pieces so that a line without end is refused at 64 MB.
    line.clear();
    char c = 0;
    while (file.get(c) && c != '\n') {
      line += c;
      if (line.size() > kLongestLine) table.fail(line_number, "the line is longer than 64 MB");
    }
    if (line.empty() && !file) break;
    table.add_line(line, line_number);
    if (!file) break;
  }
  if (file.bad()) host::raise("cannot read data file '" + path + "'");
  return table.finish();
}

}  // namespace cli
