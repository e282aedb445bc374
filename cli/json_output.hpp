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
//
// A long list (x, the residual, the Jacobian's entries at n = 1e6: tens of millions of numbers)
// need not be held as JSON: made with StreamedLists, the tree holds a placeholder for it, and
// write_json writes the text dump() gives, byte for byte, taking its numbers straight from the
// values.
#pragma once

#include <cstddef>
#include <functional>
#include <iosfwd>
#include <nlohmann/json.hpp>
#include <vector>

#include "host/array.hpp"
#include "run.hpp"

namespace cli {

using Json = nlohmann::ordered_json;

// The long lists of a tree, written when the tree is.
class StreamedLists {
 public:
  // Writes the list's JSON text (as dump() writes it) to the stream.
  using Writer = std::function<void(std::ostream& out)>;
  // The placeholder that stands for the list in the tree.
  Json add(Writer writer);
  // The list that `placeholder` stands for, written; false when it stands for none.
  bool write(std::ostream& out, const Json& placeholder) const;

 private:
  std::vector<Writer> writers_;
};

// Writes value.dump() to `out`, each placeholder of `lists` as its list.
void write_json(std::ostream& out, const Json& value, const StreamedLists& lists);

Json number_json(double value);
// With `lists`, a list longer than a few thousand numbers is a placeholder of theirs.
Json value_json(const host::Array& value, StreamedLists* lists = nullptr);
// The Jacobian: the sparse form, or the dense object with its values as a list of rows; null
// when empty.
Json matrix_json(const host::Array& value, StreamedLists* lists = nullptr);
Json results_json(const Results& results, StreamedLists* lists = nullptr);

}  // namespace cli
