// The call layers shared by every function of the system.
//
// A function is a body plus one row {registered name, declared inputs, declared outputs,
// line for messages, body}. From the row, one generic host-call adapter (Row::host_call) does
// the argument-count checks with their "Run-time Error" texts, marks missing inputs absent,
// packs further inputs into `extra`, prepares output slots and hands the outputs back; one
// generic direct-call helper (frame::call) serves calls between bodies. Bodies never count
// arguments or pack outputs themselves.
//
// Declared counts: inputs -(k+1) mean k named inputs followed by any number of further
// inputs; outputs -1 mean a variable number of outputs (the body then returns a cell row of
// its outputs).
#pragma once

#include <exception>
#include <initializer_list>
#include <span>
#include <string_view>
#include <vector>

#include "host/array.hpp"
#include "host/session.hpp"

namespace frame {

using host::Array;

// What a body receives.
struct Args {
  int nout = 1;               // requested output count (0 when the caller asked for none)
  int nin = 0;                // number of inputs given (further inputs included)
  std::span<const Array> in;  // the named inputs in declared order; missing ones are absent
  Array extra;                // further inputs as a cell row (functions with further inputs)
  std::span<Array> out;       // slots for outputs 2, 3, ... (out[0] is output 2)

  // Input i (0-based), absent when not given.
  const Array& operator[](std::size_t i) const { return in[i]; }
  // True when input i (0-based) was given (an explicitly passed empty value counts as given).
  bool given(std::size_t i) const { return i < in.size() && !in[i].is_absent(); }
  // Input i, or `fallback` when it was not given.
  Array get(std::size_t i, const Array& fallback) const { return given(i) ? in[i] : fallback; }
  // True when output k (1-based, k >= 2) was requested.
  bool wants(int k) const { return nout >= k; }
  // Sets output k (1-based, k >= 2); ignored when the slot does not exist.
  void set_out(int k, Array value) const;
  // The further inputs as a list.
  std::span<const Array> extra_list() const;
};

using Body = Array (*)(Args& args);

class Row final : public host::Registered {
 public:
  constexpr Row(const char* name, int nin, int nout, int line, Body body)
      : name_(name), nin_(nin), nout_(nout), line_(line), body_(body) {}

  std::string_view registered_name() const override { return name_; }
  int declared_inputs() const { return nin_; }
  int declared_outputs() const { return nout_; }
  int line() const { return line_; }
  bool has_further_inputs() const { return nin_ < 0; }
  bool has_variable_outputs() const { return nout_ < 0; }
  int named_inputs() const { return nin_ < 0 ? -nin_ - 1 : nin_; }

  // The host-call adapter: the form of the plug-in entry point.
  void host_call(int nout, Array* outs, int nin, const Array* ins) const override;

  // Runs the body with already checked arguments (used by both layers).
  Array run(Args& args) const;

 private:
  std::string_view name_;  // its length known once, not measured at every lookup by name
  int nin_;
  int nout_;
  int line_;
  Body body_;
};

// Notes a function in the session when an exception leaves it, so that the entry point can say
// what a run was doing when an allocation failed. Every body run through a row has one; a
// typed kernel called directly takes one with its row's name.
class LeftByException {
 public:
  explicit LeftByException(std::string_view name)
      : name_(name), exceptions_(std::uncaught_exceptions()) {}
  explicit LeftByException(const Row& row) : LeftByException(row.registered_name()) {}
  ~LeftByException();
  LeftByException(const LeftByException&) = delete;
  LeftByException& operator=(const LeftByException&) = delete;

 private:
  std::string_view name_;
  int exceptions_;
};

// Direct-call interface: `outs` holds one slot for each output after the first (nullptr when
// that output is not wanted; the requested output count is 1 plus the non-null slots, counted
// up to the last non-null one); `ins` are the inputs (an absent value marks a missing one);
// `further` are the further inputs of a function that takes them. Returns the first output.
Array call(const Row& row,
           std::initializer_list<Array*> outs,
           std::initializer_list<Array> ins,
           std::span<const Array> further = {});
// Same, with the inputs as a span.
Array call(const Row& row,
           std::span<Array* const> outs,
           std::span<const Array> ins,
           std::span<const Array> further = {});

// The row registered as `name` in the session's function table; null when the table holds
// none of that name (a program built without the folder that defines it).
const Row* find_row(std::string_view name);

// A cell row's elements as a list (empty for a non-cell or empty value).
std::span<const Array> elements(const Array& cell_row);

}  // namespace frame
