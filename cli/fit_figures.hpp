// Figures of a data fit: fit.png (the data as points and the fitted model as a line against one
// column, the parameters with their standard errors in the legend) and residuals.png (the
// residuals against the same column, with a zero line), drawn as figures of the session and
// saved with the others by --plots.
#pragma once

#include <string>

#include "resmin/statistics.hpp"
#include "run.hpp"

namespace cli {

// Opens the figures "fit" and "residuals" in the current session for the data fit `problem`
// solved as `results`. `plot_x` names the column on the horizontal axis ("P2" or "2"); empty
// for the first column that is not the response. The response is the column the residual
// depends on through a function of it alone (y - f or log(y) - f, as at every x); its fitted
// values solve residual = 0 for it. Raises a host error for a column that does not exist.
void add_fit_figures(const Problem& problem,
                     const Results& results,
                     const resmin::Statistics& statistics,
                     const std::string& plot_x);

}  // namespace cli
