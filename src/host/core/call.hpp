// Checks of what a call gave back, shared by every road of calls (by name, by object, from
// the host language).
#pragma once

#include <cstddef>
#include <functional>
#include <span>
#include <string_view>
#include <vector>

#include "host/array.hpp"

namespace host {

// Raises "Function 'name' returned k outputs; n were requested" unless `got` covers `nout`.
void check_output_count(std::string_view name, std::size_t got, int nout);
// The same, counting the leading outputs that hold a value (absent ones were not returned).
void check_outputs(std::string_view name, std::span<const Array> outs, int nout);

// The worker copy of the function object `fn` (Callable::for_worker), or the absent value when
// `fn` is no function object or has no such copy. A wrapper of a function makes its own copy
// around the copy of the function it wraps.
Array worker_copy(const Array& fn);
// True when `accepts` holds for every function object within `value` (in cells and structures
// too); a value holding none passes.
bool every_function(const Array& value, const std::function<bool(const Callable&)>& accepts);
// True when every function object within `value` is shareable (Callable::shareable).
bool shareable_value(const Array& value);

// A function object that writes its outputs into slots its caller keeps (Session::call_into).
class CallableInto : public Callable {
 public:
  // Writes max(nout, 1) values into `outs`, which is that long and holds absent values; an
  // output left absent was not returned.
  virtual void call_into(std::span<const Array> args, int nout, std::span<Array> outs) const = 0;
  std::vector<Array> call(std::span<const Array> args, int nout) const final;
  const CallableInto* as_into() const final { return this; }
};

}  // namespace host
