// Options: defaults, merge and case-insensitive lookup.
#include "driver/options.hpp"

#include <algorithm>
#include <cmath>
#include <string>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace driver {
namespace {

bool same_key(std::string_view a, std::string_view b) { return host::lower(a) == host::lower(b); }

// The record's first field whose name matches `key` in any case; null when there is none.
const Array* find_field(const Array& record, std::string_view key) {
  if (!record.is_struct()) return nullptr;
  for (const std::string& name : record.field_names()) {
    if (same_key(name, key)) return &record.field(name);
  }
  return nullptr;
}

std::string describe(const Array& value) {
  return std::to_string(value.rows()) + "-by-" + std::to_string(value.cols()) + " " +
         value.class_name();
}

}  // namespace
Array default_options() {
  Array d = Array::structure();
  d.set_field("display", Array("final"));
  d.set_field("LargeScale", Array("on"));
  d.set_field("TolX", Array(1e-6));
  d.set_field("TolFun", Array(1e-6));
  d.set_field("DerivativeCheck", Array("off"));
  d.set_field("Diagnostics", Array("off"));
  d.set_field("Jacobian", Array("off"));
  d.set_field("MaxFunEvals", Array("100*numberOfVariables"));
  d.set_field("DiffMaxChange", Array(0.1));
  d.set_field("DiffMinChange", Array(1e-8));
  d.set_field("PrecondBandWidth", Array(0.0));
  d.set_field("TypicalX", Array("ones(numberOfVariables,1)"));
  d.set_field("MaxPCGIter", Array("max(1,floor(numberOfVariables/2))"));
  d.set_field("TolPCG", Array(0.1));
  d.set_field("MaxIter", Array(400.0));
  d.set_field("JacobPattern", Array());
  d.set_field("LineSearchType", Array("quadcubic"));
  d.set_field("LevenbergMarq", Array("on"));
  return d;
}

Array merge_options(const Array& defaults, const Array& user) {
  if (user.is_empty()) return defaults;
  if (!user.is_struct()) {
    host::raise("Options must be a structure of named settings; got a " + describe(user));
  }
  Array merged = Array::structure();
  for (const std::string& key : defaults.field_names()) {
    merged.set_field(key, option(user, key, defaults.field(key)));
  }
  for (const std::string& key : user.field_names()) {
    if (find_field(merged, key) == nullptr) merged.set_field(key, user.field(key));
  }
  return merged;
}

}  // namespace driver
