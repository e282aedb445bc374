// Options: defaults, merge and case-insensitive lookup.
#include "driver/options.hpp"

#include <string>
#include <vector>

#include "host/session.hpp"

namespace driver {
namespace {

std::string describe(const Array& value) {
  return std::to_string(value.rows()) + "-by-" + std::to_string(value.cols()) + " " +
         value.class_name();
}

// True when `key` matches (in any case) one of `names` before position `end`.
bool named_among(std::string_view key, const std::vector<std::string>& names, std::size_t end) {
  for (std::size_t k = 0; k < end && k < names.size(); ++k) {
    if (host::same_key(names[k], key)) return true;
  }
  return false;
}

}  // namespace

Array default_options() { return host::defaults_record(); }

Array merge_options(const Array& defaults, const Array& user) {
  if (user.is_empty()) return defaults;
  if (!user.is_struct()) {
    host::raise("Options must be a structure of named settings; got a " + describe(user));
  }
  const host::OptionRecord given(user);
  Array merged = defaults;
  const std::vector<std::string>& default_keys = defaults.field_names();
  for (const std::string& key : default_keys) {
    const Array* value = given.find(key);
    if (value != nullptr && !value->is_empty()) merged.set_field(key, *value);
  }
  // Keys only the user's record holds are carried over, the first spelling of each.
  const std::vector<std::string>& user_keys = user.field_names();
  for (std::size_t k = 0; k < user_keys.size(); ++k) {
    const std::string& key = user_keys[k];
    if (named_among(key, default_keys, default_keys.size()) || named_among(key, user_keys, k)) {
      continue;
    }
    merged.set_field(key, user.field(key));
  }
  return merged;
}

}  // namespace driver
