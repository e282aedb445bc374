// The generic call layers: the host-call adapter and the direct-call helper that every
// function of the system shares, built from its row.
//
// Both layers end in Row::run, which calls the body and then checks that every requested
// output holds a value. The adapter alone does the argument-count checks of the host, whose
// texts name the function, its line and the declared count; direct calls between bodies pass
// through the same input check so that a body never sees more inputs than it declares.
#include "frame/function.hpp"

#include <algorithm>
#include <array>
#include <exception>
#include <string>
#include <vector>

#include "host/session.hpp"

namespace frame {
namespace {

// "Run-time Error: File: <name> Line: <line> Column: 0 The function "<name>" was called with
// more than the declared number of <what> (<count>)".
[[noreturn]] void raise_count_error(const Row& row, std::string_view what, int declared) {
  const std::string name(row.registered_name());
  host::raise("Run-time Error: File: " + name + " Line: " + std::to_string(row.line()) +
              " Column: 0 The function \"" + name +
              "\" was called with more than the declared number of " + std::string(what) + " (" +
              std::to_string(declared) + ")");
}

void check_output_count(const Row& row, int nout) {
  if (!row.has_variable_outputs() && nout > row.declared_outputs()) {
    raise_count_error(row, "outputs", row.declared_outputs());
  }
}

void check_input_count(const Row& row, int nin) {
  if (!row.has_further_inputs() && nin > row.declared_inputs()) {
    raise_count_error(row, "inputs", row.declared_inputs());
  }
}

// A few values in place, more on the heap: the output slots and padded inputs of one call,
// which would otherwise cost an allocation on every call. Every value starts absent.
class Values {
 public:
  explicit Values(std::size_t count) : count_(count) {
    if (count_ > kInPlace) {
      heap_.assign(count_, Array::absent());
    } else {
      std::fill_n(in_place_.begin(), count_, Array::absent());
    }
  }
  Values(const Values&) = delete;
  Values& operator=(const Values&) = delete;
  Array* data() { return count_ > kInPlace ? heap_.data() : in_place_.data(); }
  std::span<Array> span() { return {data(), count_}; }

 private:
  static constexpr std::size_t kInPlace = 8;
  std::array<Array, kInPlace> in_place_;
  std::vector<Array> heap_;
  std::size_t count_;
};

// Slots for outputs 2, 3, ... of a function with a fixed output count; none for a variable
// count, whose body returns its outputs as one cell.
std::size_t slot_count(const Row& row) {
  return row.has_variable_outputs()
             ? 0
             : static_cast<std::size_t>(std::max(row.declared_outputs() - 1, 0));
}

// The named inputs in declared order, missing ones marked absent, and the further inputs (the
// given ones after the named positions, then `further`) as one cell row. The named inputs are
// read where they were given when all of them were.
class Inputs {
 public:
  Inputs(const Row& row, std::span<const Array> given, std::span<const Array> further = {})
      : padded_(given.size() < named_count(row) ? named_count(row) : 0) {
    const std::size_t named = named_count(row);
    if (given.size() >= named) {
      named_ = given.first(named);
    } else {
      std::copy(given.begin(), given.end(), padded_.data());
      named_ = padded_.span();
    }
    if (row.has_further_inputs()) {
      const auto first_further = static_cast<std::ptrdiff_t>(std::min(named, given.size()));
      std::vector<Array> rest(given.begin() + first_further, given.end());
      rest.insert(rest.end(), further.begin(), further.end());
      extra_ = Array::cell_row(std::move(rest));
    }
  }
  std::span<const Array> named() const { return named_; }
  const Array& extra() const { return extra_; }

 private:
  static std::size_t named_count(const Row& row) {
    return static_cast<std::size_t>(row.named_inputs());
  }
  Values padded_;
  std::span<const Array> named_;
  Array extra_;
};

[[noreturn]] void raise_missing_output(const Row& row, int k) {
  host::raise("The function \"" + std::string(row.registered_name()) +
              "\" did not assign a value to its output " + std::to_string(k) +
              ", which the caller requested");
}

// The outputs of a variable-output body: its cell's elements in order.
std::span<const Array> cell_outputs(const Row& row, const Array& outputs) {
  if (!outputs.is_cell()) {
    host::raise("The function \"" + std::string(row.registered_name()) +
                "\" must return its outputs as a cell; it returned a " + outputs.class_name());
  }
  return outputs.cell_elements();
}

// The input count of a direct call as the host would see it: the named inputs without the
// trailing absent ones, or, with further inputs, every named position and then the further ones.
int direct_input_count(const Row& row, std::span<const Array> ins, std::span<const Array> further) {
  std::size_t count = ins.size();
  if (further.empty()) {
    while (count > 0 && ins[count - 1].is_absent()) --count;
    return static_cast<int>(count);
  }
  return static_cast<int>(std::max(count, static_cast<std::size_t>(row.named_inputs())) +
                          further.size());
}

}  // namespace

void Args::set_out(int k, Array value) const {
  const std::size_t slot = static_cast<std::size_t>(k - 2);
  if (k >= 2 && slot < out.size()) out[slot] = std::move(value);
}

std::span<const Array> Args::extra_list() const { return elements(extra); }

const Row* find_row(std::string_view name) {
  return dynamic_cast<const Row*>(host::session().find_in_table(name));
}

std::span<const Array> elements(const Array& cell_row) {
  if (!cell_row.is_cell()) return {};
  return cell_row.cell_elements();
}

LeftByException::~LeftByException() {
  if (std::uncaught_exceptions() > exceptions_) host::session().note_left_by_exception(name_);
}

Array Row::run(Args& args) const {
  const LeftByException activity(registered_name());
  Array first = body_(args);
  if (has_variable_outputs()) {
    const std::span<const Array> outputs = cell_outputs(*this, first);
    if (static_cast<int>(outputs.size()) < args.nout) {
      raise_missing_output(*this, static_cast<int>(outputs.size()) + 1);
    }
    return first;
  }
  if (declared_outputs() == 0) return Array::absent();
  if (args.nout >= 1 && first.is_absent()) raise_missing_output(*this, 1);
  for (int k = 2; k <= args.nout; ++k) {
    if (args.out[static_cast<std::size_t>(k - 2)].is_absent()) raise_missing_output(*this, k);
  }
  return first;
}

void Row::host_call(int nout, Array* outs, int nin, const Array* ins) const {
  check_output_count(*this, nout);  // tested first
  check_input_count(*this, nin);
  const Inputs inputs(*this, std::span<const Array>(ins, static_cast<std::size_t>(nin)));
  Values slots(slot_count(*this));
  Args args{
      .nout = nout, .nin = nin, .in = inputs.named(), .extra = inputs.extra(), .out = slots.span()};
  const Array first = run(args);
  if (has_variable_outputs()) {
    // The cell's elements go to the requested slots in order; the first also when none was
    // requested.
    const std::span<const Array> outputs = cell_outputs(*this, first);
    const std::size_t handed =
        std::min(outputs.size(), static_cast<std::size_t>(std::max(nout, 1)));
    std::copy_n(outputs.begin(), handed, outs);
    return;
  }
  if (declared_outputs() == 0) return;
  outs[0] = first;
  for (int k = 2; k <= nout; ++k)
    outs[k - 1] = std::move(args.out[static_cast<std::size_t>(k - 2)]);
}

Array call(const Row& row,
           std::span<Array* const> outs,
           std::span<const Array> ins,
           std::span<const Array> further) {
  int nout = 1;
  for (std::size_t j = 0; j < outs.size(); ++j) {
    if (outs[j] != nullptr) nout = static_cast<int>(j) + 2;
  }
  // A function without outputs is asked for none.
  if (row.declared_outputs() == 0) nout = 0;
  const int nin = direct_input_count(row, ins, further);
  check_output_count(row, nout);
  check_input_count(row, nin);
  // Without further inputs, trailing absent inputs are not given.
  const Inputs inputs(
      row, further.empty() ? ins.first(static_cast<std::size_t>(nin)) : ins, further);

  Values slots(slot_count(row));
  Args args{
      .nout = nout, .nin = nin, .in = inputs.named(), .extra = inputs.extra(), .out = slots.span()};
  Array first = row.run(args);
  if (row.has_variable_outputs()) {
    const std::span<const Array> outputs = cell_outputs(row, first);
    for (std::size_t j = 0; j < outs.size(); ++j) {
      if (outs[j] != nullptr && j + 1 < outputs.size()) *outs[j] = outputs[j + 1];
    }
    return outputs.empty() ? Array::absent() : outputs.front();
  }
  for (std::size_t j = 0; j < outs.size() && j < args.out.size(); ++j) {
    if (outs[j] != nullptr) *outs[j] = std::move(args.out[j]);
  }
  return first;
}

Array call(const Row& row,
           std::initializer_list<Array*> outs,
           std::initializer_list<Array> ins,
           std::span<const Array> further) {
  return call(row,
              std::span<Array* const>(outs.begin(), outs.size()),
              std::span<const Array>(ins.begin(), ins.size()),
              further);
}

}  // namespace frame
