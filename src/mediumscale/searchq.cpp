// searchq: one step of the line search along d from xacc. The driver evaluates f at
// xacc + alpha*d and hands the value here; each call applies one rule of a small state
// machine and names the next step to try:
//   state 1  the first trial has been evaluated;
//   state 2  f has decreased and the search extrapolates;
//   state 3  f has not decreased and the search reduces the step;
//   state 4  a final interpolated step has been proposed;
//   state 0  the search is over.
// Brackets are closed by the cubic of cubici2 through f(0), the slope at 0 and two remembered
// (step, value) pairs. Nothing is kept between calls: the memory lives in lsValues/lsSteps.
#include "mediumscale/searchq.hpp"

#include <cmath>

#include "mediumscale/cubici2.hpp"

namespace mediumscale {
namespace {

using enum SearchState;

// Growth factors of the bracketing phase and the smallest reduction.
constexpr double kExtrapolation = 1.2;
constexpr double kGrowth = 1.5;
constexpr double kMinReduction = 1e-8;
// Below this step the search turns to the other side of xacc.
constexpr double kTinyStep = 1e-6;

// One call's working set: the search, the value just evaluated and its step s, the slope at
// step 0, and the step to evaluate next. Slots are 1-based like the driver's view of them.
struct Search {
  LineSearch& ls;
  double f_new;
  double s;
  double slope_old;
  double next;
  double& value(int k) { return ls.values[k - 1]; }
  double& step(int k) { return ls.steps[k - 1]; }
};

// The minimiser of the quadratic through f(0) with slope slopeOld and through (s, fNew); eps
// guards the denominator.
double quadratic_estimate(const Search& c) {
  const double f0 = c.ls.values[0];
  return -0.5 * c.slope_old * c.s * c.s / (c.f_new - c.slope_old * c.s - f0 + kEps);
}

// The cubic through f(0)'s slope and the values in slot 1, the given slot and (s3, f3).
double cubic_estimate(Search& c, int slot2, double f3, double s3) {
  return cubici2(c.slope_old, {c.value(1), c.value(slot2), f3}, {c.step(1), c.step(slot2), s3});
}

double cubic_over_memory(const Search& c) { return cubici2(c.slope_old, c.ls.values, c.ls.steps); }

// Rule 1: the first trial decreased f; extrapolate from the quadratic estimate.
void first_trial_decreased(Search& c) {
  c.value(2) = c.f_new;
  c.step(2) = c.s;
  double trial = quadratic_estimate(c);
  if (trial < c.s) {
    c.ls.kind += "QEF ";
    trial = kExtrapolation * c.s;
  }
  c.next = kExtrapolation * trial;
  c.ls.state = kExtrapolate;
}

// Rule 2: the first trial did not decrease f (or gave NaN); reduce.
void first_trial_failed(Search& c) {
  c.value(3) = c.f_new;
  c.step(3) = c.s;
  c.next = std::fmax(kMinReduction * c.s, quadratic_estimate(c));
  c.ls.kind += "r";
  c.ls.state = kReduce;
}

// Rule 3: still decreasing; shift the memory and extrapolate further.
void still_decreasing(Search& c) {
  const double trial = cubic_estimate(c, 2, c.f_new, c.s);
  if (trial < c.s) c.ls.kind += "CEF ";
  c.value(1) = c.value(2);
  c.step(1) = c.step(2);
  c.value(2) = c.f_new;
  c.step(2) = c.s;
  const double t = std::fmin(trial, 1) + kGrowth * c.s;
  c.next = std::fmax(kExtrapolation * trial, kExtrapolation * t);
  c.ls.kind += "i";
}

// Rule 4: still no decrease; interpolate, or for a tiny step try the other side of xacc.
void still_failing(Search& c) {
  c.value(2) = c.f_new;
  c.step(2) = c.s;
  double trial;
  if (c.s < kTinyStep) {
    trial = -c.s / 2;
    if (std::abs(trial) < kEps * kEps) c.ls.state = kDone;
  } else {
    trial = cubic_estimate(c, 3, c.f_new, c.s);
  }
  c.step(3) = c.s;
  c.next = std::isnan(trial) ? c.s / 2 : trial;
  c.value(3) = c.f_new;
  c.ls.kind += "R";
}

// Rules 5 and 6: a minimum is bracketed; the cubic over all three slots places the final step.
void bracketed(Search& c, int slot) {
  c.step(slot) = c.s;
  c.value(slot) = c.f_new;
  c.next = cubic_over_memory(c);
  c.ls.state = kFinal;
}

// Rule 7: the final step has been evaluated; fall back to the best remembered step when it
// is worse.
void final_evaluated(Search& c) {
  c.ls.state = kDone;
  c.next = std::abs(c.s);
  if (!(c.f_new <= c.value(2))) {
    c.f_new = c.value(2);
    // A new string moved in: GCC 12 misreads the inlined copy of a short literal into the
    // string's own storage as an overlap (-Wrestrict).
    c.ls.kind = std::string("f");
    c.next = c.step(2);
  }
}

// A value that is not finite (the function undefined or overflowing there) says only that
// the step went too far, and nothing of it enters the memory, whose cubics it would spoil; a
// NaN left to the rules would leave every output as it came and propose the same trial again
// until the evaluation limit.
// While extrapolating, the search ends at the last decrease; otherwise the next trial halves
// the step and the state stays.
void not_finite(Search& c) {
  c.ls.kind += "n";
  if (c.ls.state == kExtrapolate) {
    c.ls.state = kDone;
    c.f_new = c.value(2);
    c.next = c.step(2);
  } else {
    c.next = c.s / 2;
  }
}

void apply_rule(Search& c) {
  const double f = c.f_new;
  const SearchState state = c.ls.state;
  if (state != kDone && state != kFinal && !std::isfinite(f)) {
    not_finite(c);
  } else if (state == kFirstTrial) {
    f < c.value(1) ? first_trial_decreased(c) : first_trial_failed(c);
  } else if (state == kExtrapolate && f < c.value(2)) {
    still_decreasing(c);
  } else if (state == kReduce && f >= c.value(1)) {
    still_failing(c);
  } else if (state == kExtrapolate && f >= c.value(2)) {
    bracketed(c, 3);
  } else if (state == kReduce && f < c.value(1)) {
    bracketed(c, 2);
  } else if (state == kFinal) {
    final_evaluated(c);
  }
  // Otherwise (state 0, or a state no rule knows) everything stays as it came.
}

SearchState state_of(double number) {
  for (const SearchState s : {kDone, kFirstTrial, kExtrapolate, kReduce, kFinal})
    if (number == static_cast<double>(s)) return s;
  return kOther;
}

}  // namespace

SearchqStep searchq(LineSearch& ls, double f_new, double alpha, double slope_old) {
  Search c{.ls = ls, .f_new = f_new, .s = alpha, .slope_old = slope_old, .next = alpha};
  apply_rule(c);
  return {c.next, c.f_new};
}

namespace {

// Inputs lsState, fNew, xacc, lsValues, lsSteps, d, slopeOld, alpha, stepKind (xacc and d are
// accepted and not used); outputs the new lsState, lsValues, lsSteps, the next step length,
// fNew and stepKind. A state number no rule knows comes back as it was given.
Array searchq_body(frame::Args& args) {
  LineSearch ls{.state = state_of(args[0].scalar()),
                .values = three_values(args[3], "searchq's lsValues"),
                .steps = three_values(args[4], "searchq's lsSteps"),
                .kind = text_of(args[8])};
  const SearchqStep step = searchq(ls, args[1].scalar(), args[7].scalar(), args[6].scalar());
  args.set_out(2, column(ls.values));
  args.set_out(3, column(ls.steps));
  args.set_out(4, step.next);
  args.set_out(5, step.f_new);
  args.set_out(6, Array(ls.kind));
  return ls.state == kOther ? args[0] : Array(static_cast<double>(ls.state));
}

}  // namespace

const frame::Row searchq_row{"searchq", 9, 6, 1, &searchq_body};

}  // namespace mediumscale
