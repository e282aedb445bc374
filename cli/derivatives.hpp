// The tool's choice of derivatives: finite differences (the solver's own, by default) or the
// exact Jacobian of a FUN written in the host language (--jacobian auto).
#pragma once

#include <string_view>

#include "host/array.hpp"

namespace cli {

inline constexpr std::string_view kExactJacobian = "auto";

// FUN as a function returning F and its exact Jacobian J (sparse on option JacobPattern when
// `options` has one), made interruptible; sets option Jacobian to "on" in `options`. Raises a
// host error when FUN is a cell of functions or has no exact derivatives.
host::Array exact_fun_value(std::string_view text, int extra_count, host::Array& options);

}  // namespace cli
