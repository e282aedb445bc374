// Options: defaults, merge and case-insensitive lookup.
#include "driver/options.hpp"

#include <set>
#include <string>

#include "host/session.hpp"
#include "host/text.hpp"

namespace driver {
namespace {

std::string describe(const Array& value) {
  return std::to_string(value.rows()) + "-by-" + std::to_string(value.cols()) + " " +
         value.class_name();
}

}  // namespace

Array default_options() {
  Array d = Array::structure();
  for (const host::OptionRow& row : host::option_table()) {
    if (row.listed) d.set_field(row.key, row.default_value());
  }
  return d;
}

Array merge_options(const Array& defaults, const Array& user) {
  if (user.is_empty()) return defaults;
  if (!user.is_struct()) {
    host::raise("Options must be a structure of named settings; got a " + describe(user));
  }
  const host::OptionRecord given(user);
  Array merged = Array::structure();
  std::set<std::string> merged_keys;  // in lower case
  for (const std::string& key : defaults.field_names()) {
    merged.set_field(key, given.get(key, defaults.field(key)));
    merged_keys.insert(host::lower(key));
  }
  // Keys only the user's record holds are carried over, the first spelling of each.
  for (const std::string& key : user.field_names()) {
    if (merged_keys.insert(host::lower(key)).second) merged.set_field(key, user.field(key));
  }
  return merged;
}

}  // namespace driver
