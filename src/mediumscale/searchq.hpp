// searchq: see searchq.cpp.
#pragma once

#include <string>

#include "frame/function.hpp"
#include "mediumscale/common.hpp"

namespace mediumscale {

extern const frame::Row searchq_row;

// The states of the line search. kOther stands for any other number a host call may give,
// which no rule but the one for a non-finite value applies to.
enum class SearchState {
  kDone = 0,
  kFirstTrial = 1,
  kExtrapolate = 2,
  kReduce = 3,
  kFinal = 4,
  kOther
};

// What the search remembers between calls: its state, three values and the steps at which
// they were taken (slot 1 starts as f(0) and 0), and the codes of what it did.
struct LineSearch {
  SearchState state;
  Three values;
  Three steps;
  std::string kind;
};

// One call: f_new evaluated at step alpha, slope_old the slope at step 0. Applies one rule
// to `ls` and gives the next step to evaluate (with kDone, the final one) and f_new,
// replaced by the best remembered value when the final step was worse.
struct SearchqStep {
  double next;
  double f_new;
};
SearchqStep searchq(LineSearch& ls, double f_new, double alpha, double slope_old);

}  // namespace mediumscale
