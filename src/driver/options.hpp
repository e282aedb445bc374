// The options record: the defaults, the merge of a user's record over them, and lookup of a
// key without regard to case.
//
// A record is a structure whose field names are the keys. Three defaults are texts naming an
// expression in the number of variables n ("100*numberOfVariables" and the like); a reader
// that finds exactly that text uses the expression's value for the current problem.
#pragma once

#include <string_view>

#include "frame/options.hpp"
#include "host/array.hpp"

namespace driver {

using host::Array;

// The 18 defaults, in their fixed order.
Array default_options();

// Every key of `defaults`, each with the user's value where the user's record holds that key
// (any case) with a non-empty value; keys only the user's record holds are carried over. An
// empty or absent user record gives the defaults. Raises when the user's record is neither
// empty nor a structure.
Array merge_options(const Array& defaults, const Array& user);

// The options a run reads from the user's record merged over the defaults:
// frame::RunOptions(merge_options(default_options(), user)), with the same error, without the
// merged record made.
frame::RunOptions merged_run_options(const Array& user);

// Lookup of keys in a record lives with the option table, which the methods read too.
using frame::number_option;
using frame::numeric_option;
using frame::option;
using frame::option_is;

}  // namespace driver
