/*
 * Reads the shared option cases from JSON and converts between the tool's text form and typed
 * values. option_cases fills one record per case, choosing the message for the calling front.
 * typed_value and vector_text translate single values in opposite directions.
 */
#include "support/option_cases.hpp"

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>

namespace support {
namespace {

using json = nlohmann::json;

const char* const kCaseFile = RESMIN_SOURCE_DIR "/tests/support/option_cases.json";

std::vector<double> numbers(const json& c, const char* key, std::vector<double> otherwise = {}) {
  return c.contains(key) ? c[key].get<std::vector<double>>() : otherwise;
}

// The whole of `text` as a number, or false.
bool read_number(const std::string& text, double& value) {
  // strtod stops at once on an empty text, with `end` on the terminator, so without this test it
  // would pass as the number 0.
  if (text.empty()) return false;
  char* end = nullptr;
  value = std::strtod(text.c_str(), &end);
  return *end == '\0';
}

}  // namespace

std::vector<OptionCase> option_cases(const std::string& front) {
  std::ifstream file(kCaseFile);
  if (!file) throw std::runtime_error(std::string("cannot read ") + kCaseFile);
  const json all = json::parse(file);
  std::vector<OptionCase> cases;
  for (const json& c : all["cases"]) {
    OptionCase oc;
    oc.name = c["name"];
    for (const json& entry : c.value("options", json::array())) {
      const std::string text = entry;
      const std::size_t equals = text.find('=');
      // The split is at the first '=', so "A=b=c" gives "A" and "b=c".
      oc.options.emplace_back(text.substr(0, equals), text.substr(equals + 1));
    }
    oc.x0 = numbers(c, "x0", {0, 0, 0});
    oc.lb = numbers(c, "lb");
    oc.ub = numbers(c, "ub");
    oc.verdict = c["verdict"];
    if (c.contains("message")) {
      const json& message = c["message"];
      // A plain string serves all fronts; otherwise the message is an object that needs a key for
      // `front`.
      oc.message =
          message.is_string() ? message.get<std::string>() : message[front].get<std::string>();
    }
    oc.algorithm = c.value("algorithm", "");
    oc.x = numbers(c, "x");
    cases.push_back(std::move(oc));
  }
  return cases;
}

resmin::OptionValue typed_value(const std::string& text) {
  double value = 0;
  if (read_number(text, value)) return value;
  if (text.size() >= 2 && text.front() == '[' && text.back() == ']') {
    std::istringstream items(text.substr(1, text.size() - 2));
    std::vector<double> values;
    for (std::string item; items >> item;) {
      // One item that is not a number turns the whole bracketed text back into plain text.
      if (!read_number(item, value)) return text;
      values.push_back(value);
    }
    // The Map only views `values`, which ends with this block, so the Matrix must take its own
    // copy. "[1 2 3]" becomes a 3-by-1 column.
    return resmin::Matrix(Eigen::Map<const resmin::Vector>(values.data(), values.size()));
  }
  return text;
}

std::string vector_text(const std::vector<double>& values) {
  std::ostringstream text;
  text << '[';
  for (std::size_t i = 0; i < values.size(); ++i) text << (i ? " " : "") << values[i];
  text << ']';
  return text.str();
}

}  // namespace support
