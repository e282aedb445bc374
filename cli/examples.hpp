// Bundled examples: one JSON file per problem in the examples folder,
//
//   {"name": "rosenbrock", "description": "...", "fun": "...", "x0": "...",
//    "lb": "[]", "ub": "[]", "options": ["KEY=VALUE", ...], "data": "file.txt",
//    "extra": ["expr", ...], "define": ["NAME=@(x) ...", ...]}
//
// where every key but name, fun and x0 may be left out and a data file is named relative to
// the example's folder. The folder is found beside an installed tool
// (<bin>/../share/resmin/examples), beside the executable (<bin>/examples), or in the source
// tree the tool was built from.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "run.hpp"

namespace cli {

struct Example {
  std::string name;
  std::string description;
  Problem problem;
};

// The first of the candidate folders that exists; raises when none does.
std::filesystem::path examples_folder(const std::filesystem::path& executable);

// Reads one example file; raises a host error naming the file when it is not a valid example.
Example read_example(const std::filesystem::path& file);

// Every example of the folder, sorted by name.
std::vector<Example> list_examples(const std::filesystem::path& folder);

// The example called `name`; raises UsageError listing the known names when there is none.
Example find_example(const std::filesystem::path& folder, const std::string& name);

}  // namespace cli
