// Numeric tables read from text files: one observation a line, numbers separated by white
// space or commas, '#' starting a comment that runs to the end of the line, blank lines
// skipped. Every row must hold the same count of numbers. The first line that holds fields may
// instead be a header of column names (none of its fields a number; CSV quotes around a name
// are dropped); each name must be a valid name of the host language that means nothing there
// yet. Lines end in LF, CRLF or CR; a UTF-8 byte-order mark at the start is skipped.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "host/array.hpp"

namespace cli {

// A table's columns, each as an m-by-1 column, and the names of its header line (empty when it
// has none).
struct Table {
  std::vector<host::Array> columns;
  std::vector<std::string> names;
};

// Reads a table. Raises a host error naming the file (and the line, and the column of the
// field at fault) when the file cannot be read, is not text (NUL bytes, UTF-16), a field is
// not a number, a row has another count of numbers than the first, a header name is not
// usable, or the file holds no numbers.
Table read_named_table(const std::string& path);

// The same for text already read (`source` names it in messages).
Table parse_named_table(std::string_view text, std::string_view source);

// Reads a table a row at a time, with the checks and messages of read_named_table: `row` is
// told each row's numbers in order, with the names of the header line (empty when there is
// none). Raises as read_named_table does, at the line at fault, after the rows before it.
using TableRowFunction =
    std::function<void(const std::vector<std::string>& names, const std::vector<double>& values)>;
void for_each_table_row(const std::string& path, const TableRowFunction& row);

// The columns only.
std::vector<host::Array> read_table(const std::string& path);
std::vector<host::Array> parse_table(std::string_view text, std::string_view source);

// `text` with every byte that is not printable ASCII written as \xNN (a backslash doubled), so
// that a message quoting a file's bytes cannot drive the terminal.
std::string printable(std::string_view text);

// Why `name` cannot name a column or a parameter of a FUN ("" when it can): not a name of the
// language, or one that already means something there (x, P1, P2, ..., a built-in).
std::string unusable_name_reason(std::string_view name);

}  // namespace cli
