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

#include <array>
#include <cmath>
#include <string>

#include "mediumscale/common.hpp"
#include "mediumscale/cubici2.hpp"

namespace mediumscale {
namespace {

// The states, held by the driver as a number.
constexpr double kDone = 0;
constexpr double kFirstTrial = 1;
constexpr double kExtrapolate = 2;
constexpr double kReduce = 3;
constexpr double kFinal = 4;

// Growth factors of the bracketing phase and the smallest reduction.
constexpr double kExtrapolation = 1.2;
constexpr double kGrowth = 1.5;
constexpr double kMinReduction = 1e-8;
// Below this step the search turns to the other side of xacc.
constexpr double kTinyStep = 1e-6;

// The search's memory: three remembered values and the steps at which they were taken
// (slot 1 starts as f(0) and 0), 1-based like the driver's view of them.
struct Memory {
  std::array<double, 3> values;
  std::array<double, 3> steps;
  double& value(int k) { return values[k - 1]; }
  double& step(int k) { return steps[k - 1]; }
};

struct Search {
  double state;
  Memory memory;
  double f_new;
  double s;          // the step at which f_new was evaluated
  double slope_old;  // slope of f at step 0
  std::string kind;  // codes of what the search did
  double next;       // the step to evaluate next
};

std::array<double, 3> three_values(const Array& a) {
  const auto v = a.values();
  return {v.at(0), v.at(1), v.at(2)};
}

std::string text_of(const Array& a) { return a.is_char() ? a.text() : std::string(); }

Array column(const std::array<double, 3>& v) { return Array::column({v[0], v[1], v[2]}); }

// The minimiser of the quadratic through f(0) with slope slopeOld and through (s, fNew); eps
// guards the denominator.
double quadratic_estimate(const Search& ls) {
  const double f0 = ls.memory.values[0];
  return -0.5 * ls.slope_old * ls.s * ls.s / (ls.f_new - ls.slope_old * ls.s - f0 + kEps);
}

// The cubic through f(0)'s slope and the values in the given slots (slot 1 first).
double cubic_estimate(Search& ls, int slot2, double f3, double s3) {
  const Array f = Array::column({ls.memory.value(1), ls.memory.value(slot2), f3});
  const Array x = Array::column({ls.memory.step(1), ls.memory.step(slot2), s3});
  return frame::call(cubici2_row, {}, {ls.slope_old, f, x}).scalar();
}

double cubic_over_memory(const Search& ls) {
  return frame::call(
             cubici2_row, {}, {ls.slope_old, column(ls.memory.values), column(ls.memory.steps)})
      .scalar();
}

// Rule 1: the first trial decreased f; extrapolate from the quadratic estimate.
void first_trial_decreased(Search& ls) {
  ls.memory.value(2) = ls.f_new;
  ls.memory.step(2) = ls.s;
  double trial = quadratic_estimate(ls);
  if (trial < ls.s) {
    ls.kind += "QEF ";
    trial = kExtrapolation * ls.s;
  }
  ls.next = kExtrapolation * trial;
  ls.state = kExtrapolate;
}

// Rule 2: the first trial did not decrease f (or gave NaN); reduce.
void first_trial_failed(Search& ls) {
  ls.memory.value(3) = ls.f_new;
  ls.memory.step(3) = ls.s;
  ls.next = std::fmax(kMinReduction * ls.s, quadratic_estimate(ls));
  ls.kind += "r";
  ls.state = kReduce;
}

// Rule 3: still decreasing; shift the memory and extrapolate further.
void still_decreasing(Search& ls) {
  const double trial = cubic_estimate(ls, 2, ls.f_new, ls.s);
  if (trial < ls.s) ls.kind += "CEF ";
  ls.memory.value(1) = ls.memory.value(2);
  ls.memory.step(1) = ls.memory.step(2);
  ls.memory.value(2) = ls.f_new;
  ls.memory.step(2) = ls.s;
  const double t = std::fmin(trial, 1) + kGrowth * ls.s;
  ls.next = std::fmax(kExtrapolation * trial, kExtrapolation * t);
  ls.kind += "i";
}

// Rule 4: still no decrease; interpolate, or for a tiny step try the other side of xacc.
void still_failing(Search& ls) {
  ls.memory.value(2) = ls.f_new;
  ls.memory.step(2) = ls.s;
  double trial;
  if (ls.s < kTinyStep) {
    trial = -ls.s / 2;
    if (std::abs(trial) < kEps * kEps) ls.state = kDone;
  } else {
    trial = cubic_estimate(ls, 3, ls.f_new, ls.s);
  }
  ls.memory.step(3) = ls.s;
  ls.next = std::isnan(trial) ? ls.s / 2 : trial;
  ls.memory.value(3) = ls.f_new;
  ls.kind += "R";
}

// Rules 5 and 6: a minimum is bracketed; the cubic over all three slots places the final step.
void bracketed(Search& ls, int slot) {
  ls.memory.step(slot) = ls.s;
  ls.memory.value(slot) = ls.f_new;
  ls.next = cubic_over_memory(ls);
  ls.state = kFinal;
}

// Rule 7: the final step has been evaluated; fall back to the best remembered step when it
// is worse.
void final_evaluated(Search& ls) {
  ls.state = kDone;
  ls.next = std::abs(ls.s);
  if (!(ls.f_new <= ls.memory.value(2))) {
    ls.f_new = ls.memory.value(2);
    ls.kind = "f";
    ls.next = ls.memory.step(2);
  }
}

// A value that is not finite (the function undefined or overflowing there) says only that
// the step went too far, and nothing of it enters the memory, whose cubics it would spoil.
// While extrapolating, the search ends at the last decrease; otherwise the next trial halves
// the step and the state stays.
void not_finite(Search& ls) {
  ls.kind += "n";
  if (ls.state == kExtrapolate) {
    ls.state = kDone;
    ls.f_new = ls.memory.value(2);
    ls.next = ls.memory.step(2);
  } else {
    ls.next = ls.s / 2;
  }
}

void apply_rule(Search& ls) {
  const double f = ls.f_new;
  if (ls.state != kDone && ls.state != kFinal && !std::isfinite(f)) {
    not_finite(ls);
  } else if (ls.state == kFirstTrial) {
    f < ls.memory.value(1) ? first_trial_decreased(ls) : first_trial_failed(ls);
  } else if (ls.state == kExtrapolate && f < ls.memory.value(2)) {
    still_decreasing(ls);
  } else if (ls.state == kReduce && f >= ls.memory.value(1)) {
    still_failing(ls);
  } else if (ls.state == kExtrapolate && f >= ls.memory.value(2)) {
    bracketed(ls, 3);
  } else if (ls.state == kReduce && f < ls.memory.value(1)) {
    bracketed(ls, 2);
  } else if (ls.state == kFinal) {
    final_evaluated(ls);
  }
  // Otherwise (state 0) everything stays as it came.
}

// Inputs lsState, fNew, xacc, lsValues, lsSteps, d, slopeOld, alpha, stepKind (xacc and d are
// accepted and not used); outputs the new lsState, lsValues, lsSteps, the next step length,
// fNew and stepKind.
Array searchq_body(frame::Args& args) {
  Search ls{.state = args[0].scalar(),
            .memory = {three_values(args[3]), three_values(args[4])},
            .f_new = args[1].scalar(),
            .s = args[7].scalar(),
            .slope_old = args[6].scalar(),
            .kind = text_of(args[8]),
            .next = args[7].scalar()};
  apply_rule(ls);
  args.set_out(2, column(ls.memory.values));
  args.set_out(3, column(ls.memory.steps));
  args.set_out(4, ls.next);
  args.set_out(5, ls.f_new);
  args.set_out(6, Array(ls.kind));
  return ls.state;
}

}  // namespace

const frame::Row searchq_row{"searchq", 9, 6, 1, &searchq_body};

}  // namespace mediumscale
