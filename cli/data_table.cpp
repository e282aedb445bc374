// Reading numeric tables: the columns become the extra arguments P1, P2, ... of a fit.
#include "data_table.hpp"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "host/session.hpp"

namespace cli {
namespace {

using host::Array;

constexpr char kComment = '#';

bool is_separator(char c) { return c == ' ' || c == '\t' || c == ',' || c == '\r'; }

// The fields of one line, the comment cut off.
std::vector<std::string> fields_of(std::string_view line) {
  line = line.substr(0, line.find(kComment));
  std::vector<std::string> fields;
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_separator(line[i])) ++i;
    const std::size_t start = i;
    while (i < line.size() && !is_separator(line[i])) ++i;
    if (i > start) fields.emplace_back(line.substr(start, i - start));
  }
  return fields;
}

// One field as a number, the whole field consumed ("1.5e3", "-2", "inf", "nan" are numbers).
bool parse_number(const std::string& field, double& value) {
  char* end = nullptr;
  errno = 0;
  value = std::strtod(field.c_str(), &end);
  return end == field.c_str() + field.size() && errno != ERANGE;
}

}  // namespace

std::vector<Array> parse_table(std::string_view text, std::string_view source) {
  std::vector<std::vector<double>> rows;
  std::istringstream in{std::string(text)};
  std::string line;
  for (int line_number = 1; std::getline(in, line); ++line_number) {
    const std::vector<std::string> fields = fields_of(line);
    if (fields.empty()) continue;
    std::vector<double> row(fields.size());
    for (std::size_t j = 0; j < fields.size(); ++j) {
      if (!parse_number(fields[j], row[j])) {
        host::raise_format("%s, line %d: '%s' is not a number",
                           Array(source),
                           Array(line_number),
                           Array(fields[j]));
      }
    }
    if (!rows.empty() && row.size() != rows.front().size()) {
      host::raise_format("%s, line %d: %d fields where the first row has %d",
                         Array(source),
                         Array(line_number),
                         Array(static_cast<double>(row.size())),
                         Array(static_cast<double>(rows.front().size())));
    }
    rows.push_back(std::move(row));
  }
  if (rows.empty()) host::raise_format("%s: the table holds no numbers", Array(source));

  const std::size_t m = rows.size();
  std::vector<Array> columns;
  for (std::size_t j = 0; j < rows.front().size(); ++j) {
    std::vector<double> column(m);
    for (std::size_t i = 0; i < m; ++i) column[i] = rows[i][j];
    columns.push_back(Array::column(column));
  }
  return columns;
}

std::vector<Array> read_table(const std::string& path) {
  if (std::filesystem::is_directory(path)) {
    host::raise_format("cannot read data file '%s': it is a directory", Array(path));
  }
  std::ifstream file(path, std::ios::binary);
  if (!file) {
    host::raise_format("cannot read data file '%s': %s", Array(path), Array(std::strerror(errno)));
  }
  std::ostringstream text;
  text << file.rdbuf();
  if (file.bad()) host::raise_format("cannot read data file '%s'", Array(path));
  return parse_table(text.str(), "data file '" + path + "'");
}

}  // namespace cli
