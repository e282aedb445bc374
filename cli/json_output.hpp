// The results of a run as JSON: one object with the keys x, resnorm, residual, exitflag,
// output, lambda and jacobian, "interrupted": true when a Ctrl-C ended the run at once, then
// "options" (the options as the method read them), "derivatives" ("exact", "finite
// differences" or "supplied by FUN"), "zeros_appended" (the zero residuals appended to a
// bounded problem with fewer residuals than variables, when there were any) and "verdict"
// (the summary's verdict line without "verdict: ").
//
// Values map as follows: an empty value is null, a scalar a number, a vector a flat list, a
// matrix a list of rows, a text a string, a structure an object of its fields, a cell a list
// of its elements; a sparse matrix is {"storage": "sparse", "rows", "cols", "i", "j", "v"}
// with 1-based indices. The Jacobian is always an object that names its storage: the sparse
// form, or {"storage": "dense", "rows", "cols", "values"} with the values as a list of rows.
// Non-finite numbers are the strings "Inf", "-Inf" and "NaN", so the output is strict JSON.
#pragma once

#include <nlohmann/json.hpp>

#include "host/array.hpp"
#include "run.hpp"

namespace cli {

using Json = nlohmann::ordered_json;

Json number_json(double value);
Json value_json(const host::Array& value);
// The Jacobian: the sparse form, or the dense object with its values as a list of rows; null
// when empty.
Json matrix_json(const host::Array& value);
Json results_json(const Results& results);

}  // namespace cli
