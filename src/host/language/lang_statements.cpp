// Running the statements of a command text: each evaluates its right side in the frame, stores
// the result in its slot (and in the workspace the text writes back to) and shows it unless the
// statement ended with ';'. An indexed assignment rebuilds the value along its access path.

#include "host/lang_statements.hpp"

#include <string>
#include <utility>

#include "host/maths.hpp"
#include "host/session.hpp"

namespace host::lang {
namespace {

// Executes three kinds of parsed statement against a frame's slots. Each run first computes its
// complete result and only then calls this helper, so an error raised while evaluating leaves the
// assigned variables as they were. The helper keeps the slot and the workspace entry equal, which
// requires frame.slot_names to be set whenever frame.workspace is. Partial assignments go through
// assign_path, which calls itself once per accessor and rebuilds the enclosing values on the way
// back. The factories at the end hand these classes out as StatementPtr.
void store(Frame& frame, int slot, const Array& value) {
  frame.slots[slot] = value;
  if (frame.workspace != nullptr) (*frame.workspace)[(*frame.slot_names)[slot]] = value;
}

class ExpressionStatement final : public Statement {
 public:
  ExpressionStatement(NodePtr expr, int ans_slot, bool show)
      : expr_(std::move(expr)), ans_slot_(ans_slot), show_(show) {}
  void run(Frame& frame) const override {
    // Zero requested outputs still has to yield a list of at least one element, because front() is
    // undefined on an empty one. A call without a result is recognised by an absent element, and
    // 'ans' then keeps its previous value.
    const Array value = expr_->eval_multi(frame, 0).front();
    if (value.is_absent()) return;  // a call that returns nothing
    store(frame, ans_slot_, value);
    if (show_) display("ans", value);
  }

 private:
  NodePtr expr_;
  int ans_slot_;
  bool show_;
};

// Estimates the size an assignment asks for as the product of the largest index in each position,
// so that the size is checked before the target is enlarged. On an empty value, v(3, 4) gives 12,
// which exceeds 0 and is checked; v(2) on five elements is not.
void check_growth(const Array& current, const std::vector<Array>& idx) {
  double largest = 1;
  for (const Array& i : idx) {
    // These indices leave the product unchanged, and an empty one has no maximum to read.
    if (i.is_colon() || !i.is_numeric() || i.is_empty()) continue;
    // as_column makes max return one number even for a matrix index; scalar() needs that.
    largest *= max(i.as_column()).value.scalar();
  }
  if (largest > static_cast<double>(current.numel())) check_element_count(largest, "An assignment");
}

class AssignStatement final : public Statement {
 public:
  AssignStatement(int slot, std::string name, std::vector<Accessor> path, NodePtr rhs, bool show)
      : slot_(slot),
        name_(std::move(name)),
        path_(std::move(path)),
        rhs_(std::move(rhs)),
        show_(show) {}
  void run(Frame& frame) const override {
    const Array value = rhs_->eval(frame);
    // assign_path alters copies, so the slot keeps its old value until store, even when a later
    // step of the path raises.
    const Array updated = assign_path(frame, frame.slots[slot_], 0, value);
    store(frame, slot_, updated);
    // Shows the whole variable, also when only one element or field was assigned.
    if (show_) display(name_, updated);
  }

 private:
  std::vector<Array> indices(Frame& frame, const Accessor& a, const Array& current) const {
    std::vector<Array> idx;
    const int count = static_cast<int>(a.args.size());
    for (int k = 0; k < count; ++k) {
      // The context is pushed anew for each argument, because 'end' depends on the argument's
      // position k and on how many there are. It points at `current`, which must stay alive while
      // the index is evaluated.
      if (a.uses_end) frame.ends.push_back(EndContext{&current, k, count});
      idx.push_back(index_value(*a.args[k], frame));
      if (a.uses_end) frame.ends.pop_back();
    }
    return idx;
  }

  // The value of `current` after assigning `value` at path_[step..].
  Array assign_path(Frame& frame,
                    const Array& current,
                    std::size_t step,
                    const Array& value) const {
    // The recursion ends here with the new value, and each caller puts it into its own copy. For
    // s.a{2} = 5 with s absent, step 0 makes a structure, step 1 makes an empty cell array, step 2
    // returns 5; then cell 2 is set, and after it field a.
    if (step == path_.size()) return value;
    const Accessor& a = path_[step];
    Array target = current.is_absent() ? Array() : current;
    if (a.kind == Accessor::kField) {
      if (!target.is_struct()) {
        // An empty value may turn into a structure, but any other value is refused rather than
        // overwritten: after x = 3, x.a = 1 raises.
        if (!target.is_empty()) raise("Field assignment '." + a.field + "' needs a structure");
        target = Array::structure();
      }
      const Array inner = target.has_field(a.field) ? target.field(a.field) : Array::absent();
      target.set_field(a.field, assign_path(frame, inner, step + 1, value));
      return target;
    }
    // Indices are evaluated against the value at this level, so 'end' in s.v(end) refers to s.v
    // and not to s.
    const std::vector<Array> idx = indices(frame, a, target);
    if (a.kind == Accessor::kBrace) {
      if (idx.size() != 1 || !idx[0].is_numeric() || !idx[0].is_scalar()) {
        raise("Cell assignment takes one scalar index, as in c{3} = value");
      }
      if (!target.is_cell()) {
        if (!target.is_empty()) raise("Brace assignment needs a cell array");
        target = Array::cell(0, 0);
      }
      check_growth(target, idx);
      const Index k = index_from(idx[0].scalar(), "Cell assignment");
      // A cell past the end has no old content, so the next step starts from an absent value: on a
      // two-cell c, c{4}.a = 1 builds a fresh structure for cell 4.
      const Array inner = k >= 1 && k <= target.numel() ? target.cell_at(k) : Array::absent();
      target.set_cell(k, assign_path(frame, inner, step + 1, value));
      return target;
    }
    if (step + 1 != path_.size()) raise("Only the last index of an assignment may use ( )");
    check_growth(target, idx);
    if (idx.size() == 1) {
      target.assign(idx[0], value);
    } else if (idx.size() == 2) {
      target.assign(idx[0], idx[1], value);
    } else {
      raise("Only one or two indices are supported");
    }
    return target;
  }

  int slot_;
  std::string name_;
  std::vector<Accessor> path_;
  NodePtr rhs_;
  bool show_;
};

class MultiAssignStatement final : public Statement {
 public:
  MultiAssignStatement(std::vector<int> slots, NodePtr rhs, bool show)
      : slots_(std::move(slots)), rhs_(std::move(rhs)), show_(show) {}
  void run(Frame& frame) const override {
    const int wanted = static_cast<int>(slots_.size());
    // Discarded outputs count too: [~, b] asks for two values, since b is the second. The outputs
    // are complete before the first store, so a call that returns too few changes no variable.
    const std::vector<Array> values = rhs_->eval_multi(frame, wanted);
    if (values.size() < slots_.size()) raise_too_many_outputs(wanted);
    for (std::size_t k = 0; k < slots_.size(); ++k) {
      if (slots_[k] < 0) continue;  // '~' discards this output
      // Stores run from left to right, so a slot listed twice ends with the later output.
      store(frame, slots_[k], values[k]);
      if (show_) display((*frame.slot_names)[slots_[k]], values[k]);
    }
  }

 private:
  std::vector<int> slots_;
  NodePtr rhs_;
  bool show_;
};

}  // namespace

StatementPtr make_expression_statement(NodePtr expr, int ans_slot, bool show) {
  return std::make_unique<ExpressionStatement>(std::move(expr), ans_slot, show);
}
StatementPtr make_assignment(
    int slot, std::string name, std::vector<Accessor> path, NodePtr rhs, bool show) {
  return std::make_unique<AssignStatement>(
      slot, std::move(name), std::move(path), std::move(rhs), show);
}
StatementPtr make_multi_assignment(std::vector<int> slots, NodePtr rhs, bool show) {
  return std::make_unique<MultiAssignStatement>(std::move(slots), std::move(rhs), show);
}

}  // namespace host::lang
