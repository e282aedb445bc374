// The generic call layers: the host-call adapter and the direct-call helper that every
// function of the system shares, built from its row.
//
// Both layers end in Row::run, which calls the body and then checks that every requested
// output holds a value. The adapter alone does the argument-count checks of the host, whose
// texts name the function, its line and the declared count; direct calls between bodies pass
// through the same input check so that a body never sees more inputs than it declares.
#include "frame/function.hpp"

#include <algorithm>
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

// Slots for outputs 2, 3, ... of a function with a fixed output count; none for a variable
// count, whose body returns its outputs as one cell.
std::vector<Array> fresh_slots(const Row& row) {
  const int count = row.has_variable_outputs() ? 0 : std::max(row.declared_outputs() - 1, 0);
  return std::vector<Array>(static_cast<std::size_t>(count), Array::absent());
}

// The named inputs in declared order, missing ones marked absent, and the further inputs as
// one cell row.
struct Inputs {
  std::vector<Array> named;
  Array extra;
};

Inputs arrange_inputs(const Row& row, std::span<const Array> given) {
  const std::size_t named_count = static_cast<std::size_t>(row.named_inputs());
  Inputs inputs;
  inputs.named.assign(named_count, Array::absent());
  std::copy_n(given.begin(), std::min(named_count, given.size()), inputs.named.begin());
  if (row.has_further_inputs()) {
    const std::size_t first_further = std::min(named_count, given.size());
    inputs.extra = Array::cell_row(std::vector<Array>(given.begin() + first_further, given.end()));
  }
  return inputs;
}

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

// The inputs of a direct call in host order: the named ones (trailing absent ones dropped),
// then, after the named positions, the further ones.
std::vector<Array> direct_inputs(const Row& row,
                                 std::span<const Array> ins,
                                 std::span<const Array> further) {
  std::vector<Array> given(ins.begin(), ins.end());
  if (further.empty()) {
    while (!given.empty() && given.back().is_absent()) given.pop_back();
    return given;
  }
  given.resize(std::max(given.size(), static_cast<std::size_t>(row.named_inputs())),
               Array::absent());
  given.insert(given.end(), further.begin(), further.end());
  return given;
}

}  // namespace

void Args::set_out(int k, Array value) const {
  const std::size_t slot = static_cast<std::size_t>(k - 2);
  if (k >= 2 && slot < out.size()) out[slot] = std::move(value);
}

std::span<const Array> Args::extra_list() const { return elements(extra); }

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
  Inputs inputs = arrange_inputs(*this, std::span<const Array>(ins, static_cast<std::size_t>(nin)));
  std::vector<Array> slots = fresh_slots(*this);
  Args args{.nout = nout, .nin = nin, .in = inputs.named, .extra = inputs.extra, .out = slots};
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
  for (int k = 2; k <= nout; ++k) outs[k - 1] = std::move(slots[static_cast<std::size_t>(k - 2)]);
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
  const std::vector<Array> given = direct_inputs(row, ins, further);
  const int nin = static_cast<int>(given.size());
  check_output_count(row, nout);
  check_input_count(row, nin);
  Inputs inputs = arrange_inputs(row, given);

  std::vector<Array> slots = fresh_slots(row);
  Args args{.nout = nout, .nin = nin, .in = inputs.named, .extra = inputs.extra, .out = slots};
  Array first = row.run(args);
  if (row.has_variable_outputs()) {
    const std::span<const Array> outputs = cell_outputs(row, first);
    for (std::size_t j = 0; j < outs.size(); ++j) {
      if (outs[j] != nullptr && j + 1 < outputs.size()) *outs[j] = outputs[j + 1];
    }
    return outputs.empty() ? Array::absent() : outputs.front();
  }
  for (std::size_t j = 0; j < outs.size() && j < slots.size(); ++j) {
    if (outs[j] != nullptr) *outs[j] = std::move(slots[j]);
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
