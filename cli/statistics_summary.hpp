// Fit statistics in the tool: each parameter as value ± standard error in the summary, s², the
// degrees of freedom and the strongest correlations, and the "statistics" object of --json.
#pragma once

#include <ostream>

#include "json_output.hpp"
#include "resmin/statistics.hpp"
#include "run.hpp"

namespace cli {

// Correlations stronger than this in magnitude are shown as a warning.
inline constexpr double kStrongCorrelation = 0.95;

// The statistics of a run's results; `large`: also for a large sparse Jacobian. `quantiles`
// keeps the intervals' quantiles for the next runs (see resmin::StatisticsSettings).
resmin::Statistics statistics_of(const Results& results,
                                 bool large,
                                 resmin::IntervalQuantiles* quantiles = nullptr);

// The lines of the summary: the parameters with their errors, s² and the degrees of freedom,
// the note when statistics are missing or partial, and the strong correlations.
void print_statistics(std::ostream& out, const Results& results, const resmin::Statistics& s);

// {"dof", "sigma2", "stderr", "relative", "covariance", "correlation", "rank", "free", "note"}:
// lists and matrices over the free parameters (1-based in "free"), null where a parameter is
// not determined; sigma2 null when there are no degrees of freedom.
Json statistics_json(const resmin::Statistics& s);

// The keys of a run's results and its "statistics" object, written into the object open in
// `sink`.
void write_results_with_statistics_keys(JsonSink& sink,
                                        const Results& results,
                                        bool large,
                                        resmin::IntervalQuantiles* quantiles = nullptr);

// The JSON of a run's results with its "statistics" object; with `lists`, its long lists are
// their placeholders (see write_json).
Json results_with_statistics_json(const Results& results,
                                  bool large,
                                  StreamedLists* lists = nullptr);

}  // namespace cli
