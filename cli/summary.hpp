// The tool's own assessment of a finished run, printed after the summary's figures: a verdict
// line saying whether the result looks like a minimum (with the likely remedy when not), the
// parameters that ended on a bound, and a note when the bounds were not applied.
//
// A run that ends "successfully" may still be far from a minimum: the large-scale method also
// stops when the sum of squares changes little, which a conjugate-gradient inner solve cut
// short can cause long before the gradient is small. The first-order optimality is the
// honest measure: small in absolute terms (below TolFun, the method's own test) or small
// relative to where it started (by the factor TolFun) is a minimum; otherwise it is not.
#pragma once

#include <iosfwd>
#include <string>

#include "run.hpp"

namespace cli {

// True when x is within a relative 1e-6 of the bound b (absolute 1e-6 for |b| < 1).
bool on_bound(double x, double b);

// True when the verdict needs the first-order optimality at the start: a large-scale run that
// met a convergence test with a first-order optimality not below TolFun.
bool verdict_needs_start_optimality(const Results& results);

// The verdict, as the line "verdict: ..." shows it.
std::string verdict_line(const Results& results);

// The verdict line, the parameters within a relative 1e-6 of a bound ("at lower bound"), and
// the note on bounds the medium-scale method ignored.
void print_assessment(std::ostream& out, const Results& results);

}  // namespace cli
