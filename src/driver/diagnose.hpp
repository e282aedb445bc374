// diagnose: the diagnostic report printed before a run.
#pragma once

#include "frame/function.hpp"

namespace driver {

// What the report reads.
struct Diagnosis {
  host::Array fun_desc;       // the function descriptor
  host::Index variables = 0;  // the number of variables
  host::Array lb, ub;         // the bounds
  bool gradient = false;      // the user supplies the Jacobian
  bool hessian = false;       // the user supplies a Hessian
  host::Array output_record;  // its field "algorithm" names the method; empty: none selected
};

// Prints the report.
void diagnose(const Diagnosis& d);

// 24 inputs (solver name, preliminary output record, gradient and Hessian flags, ..., the
// current point, the constraint counts, lb, ub, the function descriptor, ...); prints the
// report and returns an empty message.
extern const frame::Row diagnose_row;

}  // namespace driver
