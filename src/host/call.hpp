// Checks of what a call gave back, shared by every road of calls (by name, by object, from
// the host language).
#pragma once

#include <cstddef>
#include <string_view>
#include <vector>

#include "host/array.hpp"

namespace host {

// Raises "Function 'name' returned k outputs; n were requested" unless `got` covers `nout`.
void check_output_count(std::string_view name, std::size_t got, int nout);
// The same, counting the leading outputs that hold a value (absent ones were not returned).
void check_outputs(std::string_view name, const std::vector<Array>& outs, int nout);

}  // namespace host
