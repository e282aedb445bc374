// Bundled examples read from their JSON files.
#include "examples.hpp"

#include <algorithm>
#include <fstream>
#include <nlohmann/json.hpp>

#include "host/session.hpp"

#ifndef RESMIN_EXAMPLES_DIR
// A build can define this to name one more folder; examples_folder tries it last, after the two
// places found from the executable.
#define RESMIN_EXAMPLES_DIR ""
#endif

namespace cli {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

constexpr std::string_view kExtension = ".json";

// Never returns, so the code after each check may rely on the value having passed it.
[[noreturn]] void bad_example(const fs::path& file, const std::string& why) {
  host::raise("example file '" + file.string() + "': " + why);
}

// An absent key gives `fallback`, or an error when `required` is set. A key that is present must
// hold a string even when it is optional, so "lb": 0 is refused rather than replaced by the
// fallback.
std::string text_entry(const json& record,
                       const fs::path& file,
                       const char* key,
                       const std::string& fallback,
                       bool required) {
  // This test must come first: operator[] on a const json object has undefined behaviour for a
  // missing key.
  if (!record.contains(key)) {
    if (required) bad_example(file, std::string("no \"") + key + "\" entry");
    return fallback;
  }
  if (!record[key].is_string()) bad_example(file, std::string("\"") + key + "\" must be a text");
  return record[key].get<std::string>();
}

// An absent key and an empty list both give no entries. The order of the file is kept, and one
// entry that is not a string rejects the whole example.
std::vector<std::string> list_entry(const json& record, const fs::path& file, const char* key) {
  std::vector<std::string> entries;
  if (!record.contains(key)) return entries;
  if (!record[key].is_array()) bad_example(file, std::string("\"") + key + "\" must be a list");
  for (const json& entry : record[key]) {
    if (!entry.is_string()) bad_example(file, std::string("\"") + key + "\" must hold texts");
    entries.push_back(entry.get<std::string>());
  }
  return entries;
}

}  // namespace

fs::path examples_folder(const fs::path& executable) {
  const fs::path bin = executable.parent_path();
  // The first existing directory wins, whatever it holds. For /opt/r/bin/tool the first candidate
  // normalizes to /opt/r/share/resmin/examples.
  const fs::path candidates[] = {bin / ".." / "share" / "resmin" / "examples",
                                 bin / "examples",
                                 fs::path(RESMIN_EXAMPLES_DIR)};
  for (const fs::path& folder : candidates) {
    // The error_code overload makes a folder that cannot be examined count as absent instead of
    // throwing, so the search goes on.
    std::error_code error;
    if (!folder.empty() && fs::is_directory(folder, error)) return folder.lexically_normal();
  }
  host::raise("no examples folder found beside '" + executable.string() +
              "' (looked in ../share/resmin/examples and examples)");
}

Example read_example(const fs::path& file) {
  std::ifstream in(file);
  if (!in) bad_example(file, "cannot be read");
  // With exceptions off (the false), malformed text gives a discarded value, and the error below
  // can name the file.
  const json record = json::parse(in, nullptr, false);
  if (record.is_discarded() || !record.is_object()) bad_example(file, "not a JSON object");

  Example example;
  example.name = text_entry(record, file, "name", "", true);
  example.description = text_entry(record, file, "description", "", false);
  Problem& p = example.problem;
  p.fun = text_entry(record, file, "fun", "", true);
  p.x0 = text_entry(record, file, "x0", "", true);
  p.lb = text_entry(record, file, "lb", "[]", false);
  p.ub = text_entry(record, file, "ub", "[]", false);
  p.options = list_entry(record, file, "options");
  p.extras = list_entry(record, file, "extra");
  p.defines = list_entry(record, file, "define");
  const std::string data = text_entry(record, file, "data", "", false);
  // A relative data path starts from the example's own folder, not the working directory; an
  // absolute one replaces that folder.
  if (!data.empty()) p.data_file = (file.parent_path() / data).string();
  return example;
}

std::vector<Example> list_examples(const fs::path& folder) {
  std::vector<Example> examples;
  // Subfolders are not entered, and one bad example file fails the whole listing.
  for (const fs::directory_entry& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() == kExtension) examples.push_back(read_example(entry.path()));
  }
  // Directory iteration has no specified order; sorting makes listings and the names in
  // find_example's message repeatable.
  std::sort(examples.begin(), examples.end(), [](const Example& a, const Example& b) {
    return a.name < b.name;
  });
  return examples;
}

Example find_example(const fs::path& folder, const std::string& name) {
  std::string known;
  // The match is on the "name" entry, not the file name. Every example is read before the search,
  // so a broken one stops the lookup of the others too.
  for (Example& example : list_examples(folder)) {
    if (example.name == name) return example;
    known += (known.empty() ? "" : ", ") + example.name;
  }
  throw UsageError("no example '" + name + "'; the examples are " + known);
}

}  // namespace cli
