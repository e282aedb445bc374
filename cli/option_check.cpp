// The tool's options: entries to a record, the shared check, the help list.
#include "option_check.hpp"

#include <algorithm>
#include <array>
#include <cstdio>

#include "frame/option_check.hpp"
#include "frame/options.hpp"
#include "host/session.hpp"
#include "run.hpp"

namespace cli {
namespace {

using frame::OptionKind;
using frame::OptionMethods;
using frame::OptionRow;
using host::Array;

// The help's columns: the key, then the default.
constexpr std::size_t kKeyWidth = 19;
constexpr std::size_t kDefaultWidth = 9;
constexpr std::size_t kIndent = 2;
// Help lines are wrapped to this width.
constexpr std::size_t kHelpWidth = 96;

std::string padded(std::string_view text, std::size_t width) {
  std::string out(text);
  if (out.size() < width) out.resize(width, ' ');
  return out;
}

// Spaces that the help's wrapping keeps (within a list of values): written as this character
// until the lines are made.
constexpr char kKeptSpace = '\x01';

// A number as the help writes it: "1e-6", "0.1", "400".
std::string help_number(double value) {
  std::array<char, 32> buffer{};
  std::snprintf(buffer.data(), buffer.size(), "%g", value);
  std::string text = buffer.data();
  for (const std::string_view zero : {"e-0", "e+0"}) {
    if (const std::size_t at = text.find(zero); at != std::string::npos) text.erase(at + 2, 1);
  }
  return text;
}

std::string default_text(const OptionRow& row) {
  if (row.kind == OptionKind::kMatrix) return "[]";
  if (row.has_number_default()) return help_number(row.number);
  return std::string(row.text);
}

// What a row accepts: the fixed set, or the range.
std::string values_text(const OptionRow& row) {
  switch (row.kind) {
    case OptionKind::kTexts: {
      std::string values;
      for (const std::string_view value : row.texts) {
        if (!values.empty()) values += std::string{kKeptSpace, '|', kKeptSpace};
        values += value;
      }
      return values;
    }
    case OptionKind::kNumber:
      return row.allowed();
    case OptionKind::kCount:
      return "a whole number >= " + help_number(row.least) + " or Inf";
    case OptionKind::kVector:
      return "n numbers";
    case OptionKind::kMatrix:
      return "an m-by-n matrix, [] for none";
    case OptionKind::kFunctionName:
      return "a name given to --define";
  }
  return "";
}

std::string methods_text(const OptionRow& row) {
  switch (row.methods) {
    case OptionMethods::kBoth:
      return "";
    case OptionMethods::kLargeScale:
      return "large-scale method only";
    case OptionMethods::kMediumScale:
      return "line-search method only";
    case OptionMethods::kNeither:
      return "no effect";
  }
  return "";
}

// What the tool adds to the table's words for some options.
std::string_view tool_note(const OptionRow& row) {
  if (row.key == "JacobPattern") return "e.g. \"spdiags(ones(n,3),-1:1,n,n)\"";
  if (row.key == "showstatus") return "save it with --plots, watch it with --show";
  return "";
}

// The note of a row: the tool's addition, and where it has no effect and why.
std::string note_text(const OptionRow& row) {
  std::string note(tool_note(row));
  if (!note.empty() && row.methods != OptionMethods::kBoth) note += "; ";
  note += methods_text(row);
  if (!row.no_effect.empty()) note += (note.empty() ? "" : ": ") + std::string(row.no_effect);
  return note.empty() ? "" : "; " + note;
}

// `text` in lines of at most `width` characters (a longer word has a line to itself), each
// after `indent` spaces but the first.
std::string wrapped(std::string_view text, std::size_t width, std::size_t indent) {
  std::string out, line;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find(' ', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view word = text.substr(start, end - start);
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      out += line + "\n" + std::string(indent, ' ');
      line.clear();
    }
    line += (line.empty() ? "" : " ") + std::string(word);
    start = end + 1;
  }
  out += line + "\n";
  std::replace(out.begin(), out.end(), kKeptSpace, ' ');
  return out;
}

}  // namespace

Array checked_options(const std::vector<std::string>& entries,
                      host::Index n,
                      Array (*read_value)(std::string_view text)) {
  Array record = Array::structure();
  frame::WrittenValues written;
  for (const std::string& entry : entries) {
    const auto [key, text] = split_assignment(entry, "option");
    const std::string field = frame::field_matching(record, key);
    record.set_field(field, read_value(text));
    written[field] = text;
  }
  frame::OptionReview review = frame::review_options(record, n, written);
  if (!review.refusal.empty()) throw UsageError(review.refusal);
  for (const std::string& warning : review.warnings) host::warning(warning);
  return std::move(review.record);
}

bool is_known_option(std::string_view key) { return frame::option_row(key) != nullptr; }

std::string options_help() {
  std::string help;
  bool beyond_defaults = false;
  for (const OptionRow& row : frame::option_table()) {
    if (!row.listed && !beyond_defaults) {
      help += "  read although the defaults record does not hold them:\n";
      beyond_defaults = true;
    }
    constexpr std::size_t kTextColumn = kKeyWidth + kDefaultWidth;
    std::string line = std::string(kIndent, ' ') + padded(row.key, kKeyWidth - kIndent);
    const std::string value = default_text(row);
    // A long default (an expression in n) has the line to itself.
    if (value.size() >= kDefaultWidth) {
      help += line + value + "\n";
      line = std::string(kTextColumn, ' ');
    } else {
      line += padded(value, kDefaultWidth);
    }
    const std::string text =
        std::string(row.meaning) + " (" + values_text(row) + ")" + note_text(row);
    help += line + wrapped(text, kHelpWidth - kTextColumn, kTextColumn);
  }
  return help;
}

}  // namespace cli
