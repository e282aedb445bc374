#include "mediumscale/common.hpp"

#include <cmath>
#include <string>

#include "host/maths.hpp"
#include "host/session.hpp"
#include "host/text.hpp"

namespace mediumscale {

Array option(const Array& options, std::string_view key, const Array& fallback) {
  if (!options.is_struct()) return fallback;
  const std::string wanted = host::lower(key);
  for (const std::string& name : options.field_names()) {
    if (host::lower(name) != wanted) continue;
    const Array& value = options.field(name);
    return value.is_empty() ? fallback : value;
  }
  return fallback;
}

bool option_is(const Array& options, std::string_view key, std::string_view text) {
  return option(options, key).is_text(text);
}

double number_option(const Array& options,
                     std::string_view key,
                     std::string_view default_text,
                     double default_value) {
  const Array value = option(options, key);
  if (!default_text.empty() && value.is_text(default_text)) return default_value;
  if (!value.is_numeric() || !value.is_scalar()) {
    host::raise_format("Option %s must be one number%s%s%s.",
                       std::string(key),
                       default_text.empty() ? "" : " or the text '",
                       std::string(default_text),
                       default_text.empty() ? "" : "'");
  }
  return value.scalar();
}

double sqrt_real(double r) { return r < 0 ? 0.0 : std::sqrt(r); }

double cap_infinite(double f) { return std::isinf(f) ? 1 / kEps : f; }

double sum_squares(const Array& r) { return host::dot(r, r); }

}  // namespace mediumscale
