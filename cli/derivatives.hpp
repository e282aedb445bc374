// The tool's choice of derivatives: finite differences (the solver's own), the exact Jacobian
// of a FUN written in the host language, or the Jacobian FUN returns itself (option Jacobian
// on). With the tool's defaults a FUN the differentiator handles gets its exact Jacobian and
// any other finite differences; with the plug-in's, finite differences unless --jacobian auto
// asks.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "host/array.hpp"
#include "host/language.hpp"

namespace cli {

inline constexpr std::string_view kExactJacobian = "auto";
inline constexpr std::string_view kDifferences = "fd";

enum class Derivatives { kFiniteDifferences, kExact, kSupplied };

// How a run's Jacobian is computed, as the summary and the JSON name it: "exact", "finite
// differences" or "supplied by FUN".
std::string_view derivatives_name(Derivatives derivatives);

// FUN as a function returning F and its exact Jacobian J (sparse on option JacobPattern when
// `options` has one), made interruptible; sets option Jacobian to "on" in `options`. Raises a
// host error when FUN is a cell of functions or has no exact derivatives.
// `aliases` name data columns and parameters in an expression (see fun_aliases in run.hpp).
using Aliases = std::span<const host::lang::Alias>;

host::Array exact_fun_value(std::string_view text,
                            int extra_count,
                            host::Array& options,
                            Aliases aliases = {});

// FUN for a run and the derivatives it runs with. `jacobian` is the --jacobian flag ("fd",
// "auto", or empty for the defaults' choice); `exact_by_default` is the tool's defaults' choice
// (exact derivatives where available). Option Jacobian "on" in `options` means FUN supplies
// its Jacobian and nothing is chosen. `why_not_exact` gets the reason exact derivatives were
// not taken when the defaults wanted them.
struct ChosenFun {
  host::Array fun;
  Derivatives derivatives = Derivatives::kFiniteDifferences;
  std::string why_not_exact;
};
ChosenFun chosen_fun(std::string_view text,
                     int extra_count,
                     host::Array& options,
                     std::string_view jacobian,
                     bool exact_by_default,
                     Aliases aliases = {});

}  // namespace cli
