// Options: defaults, merge and case-insensitive lookup.
#include "driver/options.hpp"

#include <algorithm>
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
    if (frame::same_key(names[k], key)) return true;
  }
  return false;
}

// Raises unless `user` is empty or a structure.
void check_record(const Array& user) {
  if (!user.is_empty() && !user.is_struct()) {
    host::raise("Options must be a structure of named settings; got a " + describe(user));
  }
}

}  // namespace

Array default_options() { return frame::defaults_record(); }

Array merge_options(const Array& defaults, const Array& user) {
  check_record(user);
  if (user.is_empty()) return defaults;
  // Each key of the user's record counts in its first spelling only: a default key takes the
  // user's value when it is not empty, any other key is carried over.
  const std::vector<std::string>& default_keys = defaults.field_names();
  const std::vector<std::string>& user_keys = user.field_names();
  Array merged = defaults;
  for (std::size_t k = 0; k < user_keys.size(); ++k) {
    const std::string& key = user_keys[k];
    if (named_among(key, user_keys, k)) continue;
    const Array& value = user.field(key);
    const auto known = std::find_if(default_keys.begin(), default_keys.end(), [&](const auto& d) {
      return frame::same_key(d, key);
    });
    if (known == default_keys.end()) {
      merged.set_field(key, value);
    } else if (!value.is_empty()) {
      merged.set_field(*known, value);
    }
  }
  return merged;
}

frame::RunOptions merged_run_options(const Array& user) {
  check_record(user);
  frame::RunOptions options = frame::RunOptions::defaults();
  if (user.is_empty()) return options;
  // As the merge: each key of the user's record counts in its first spelling only.
  const std::vector<std::string>& user_keys = user.field_names();
  for (std::size_t k = 0; k < user_keys.size(); ++k) {
    const std::string& key = user_keys[k];
    if (!named_among(key, user_keys, k)) options.merge(key, frame::setting_of(user.field(key)));
  }
  return options;
}

}  // namespace driver
