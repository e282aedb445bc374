// What the tool adds around a fit without changing the method: weights (each residual divided
// by its measurement error σ) and fixed parameters (held at a value; the method sees only the
// free ones). Both are a layer around the user's FUN and Jacobian.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "host/array.hpp"

namespace cli {

struct FitLayer {
  std::vector<double> sigma;      // one σ per residual; empty when unweighted
  host::Array full_x0;            // the start point with the fixed values in place
  std::vector<host::Index> free;  // 0-based positions of the free parameters in x
  std::vector<std::pair<host::Index, double>> fixed;  // 0-based position and value

  bool weighted() const { return !sigma.empty(); }
  bool has_fixed() const { return !fixed.empty(); }
  bool active() const { return weighted() || has_fixed(); }

  // The free entries of a vector over every parameter (x0, LB, UB, TypicalX).
  host::Array free_part(const host::Array& full) const;
  // The full point (in the shape of x0) from the free parameters.
  host::Array full_point(const host::Array& free_x) const;
  // A vector over the free parameters spread over every parameter, `fill` at the fixed ones.
  host::Array spread(const host::Array& free_values, double fill) const;
};

// FUN (a function object, or a cell of a residual and a Jacobian function) as the method sees
// it: called with the free parameters, it calls FUN at the full point and gives back its
// residuals divided by σ and the Jacobian's free columns with their rows divided by σ.
host::Array layered_fun(const host::Array& fun, const FitLayer& layer);

}  // namespace cli
