// The evaluation nodes of the host language: constants and variable slots, operators, ranges,
// matrix and cell literals, calls, indexing, field references and anonymous functions. Each
// node evaluates its operands and applies one operation; none parses or looks a name up, since
// the parser resolved every name to a slot or a call target when it built the node.

#include "host/lang_nodes.hpp"

#include <algorithm>
#include <cmath>
#include <string>
#include <utility>
#include <variant>

#include "host/maths.hpp"
#include "host/session.hpp"

namespace host::lang {

// An index argument: a logical mask becomes the positions of its true elements.
Array index_value(const Node& arg, Frame& frame) {
  Array v = arg.eval(frame);
  // The test asks the node, not the value: [0 1 1] from a node that yields logical becomes the
  // positions [2 3], while the same numbers from another node stay as they are and are used as
  // positions directly. A colon goes through untouched, since it stands for a whole dimension and
  // has no elements to search.
  if (arg.yields_logical() && !v.is_colon()) return find(v);
  return v;
}

namespace {

// A shape of `kind` over `children`; a node fills in the fields its kind uses.
NodeShape shape_of(NodeShape::Kind kind, std::vector<const Node*> children = {}) {
  NodeShape s;
  s.kind = kind;
  s.children = std::move(children);
  return s;
}

// The shape of a node no pass looks into: `what` names it.
NodeShape other_shape(std::string what, std::vector<const Node*> children = {}) {
  NodeShape s = shape_of(NodeShape::kOther, std::move(children));
  s.what = std::move(what);
  return s;
}

// Evaluates the nodes strictly in list order and returns one value per node, so calls with side
// effects among arguments or elements run from left to right. An empty list gives an empty vector.
std::vector<Array> eval_all(Frame& frame, const NodeList& nodes) {
  std::vector<Array> values;
  values.reserve(nodes.size());
  for (const NodePtr& n : nodes) values.push_back(n->eval(frame));
  return values;
}

// --- leaves --------------------------------------------------------------------------------

class Const final : public Node {
 public:
  explicit Const(Array v, bool logical = false) : value_(std::move(v)), logical_(logical) {}
  Array eval(Frame&) const override { return value_; }
  bool yields_logical() const override { return logical_; }
  NodeShape shape() const override {
    NodeShape s = shape_of(NodeShape::kConstant);
    // The shape borrows the value instead of copying it, so the pointer is good only while this
    // node lives.
    s.value = &value_;
    return s;
  }

 private:
  Array value_;
  bool logical_;
};

// Reads a variable straight from the frame by its slot number; the name serves the error message
// alone. Whether the variable counts as logical is fixed when the node is built and is not looked
// up in the value at run time.
class Slot final : public Node {
 public:
  Slot(int index, std::string name, bool logical)
      : index_(index), name_(std::move(name)), logical_(logical) {}
  Array eval(Frame& frame) const override {
    const Array& v = frame.slots[index_];
    // An absent slot is a parameter the caller left out. It is reported here, on the first read,
    // so a function may be called with fewer arguments as long as it does not touch the missing
    // ones.
    if (v.is_absent()) raise("Not enough input arguments: '" + name_ + "' has no value");
    return v;
  }
  bool yields_logical() const override { return logical_; }
  NodeShape shape() const override {
    NodeShape s = shape_of(NodeShape::kSlot);
    s.slot = index_;
    return s;
  }

 private:
  int index_;
  std::string name_;
  bool logical_;
};

// Evaluates to the colon marker, which index_value leaves alone and IndexNode::select hands on to
// the base array as an index.
class ColonIndex final : public Node {
 public:
  Array eval(Frame&) const override { return Array::colon(); }
  bool is_colon() const override { return true; }
};

// Gives 'end' its number from the innermost entry of frame.ends, which IndexNode::indices pushes
// around each index argument. For a 3 by 4 array x, x(end) is 12, x(end, 1) uses 3 and x(1, end)
// uses 4.
class EndValue final : public Node {
 public:
  Array eval(Frame& frame) const override {
    // An index of a function value is a call: it has no array for 'end' to measure.
    if (frame.ends.empty()) raise("'end' has no value here: what is indexed is not an array");
    const EndContext& c = frame.ends.back();
    // A single index counts through the whole array, so the number of elements must be tested
    // before the position; position 0 alone would give the row count.
    if (c.count == 1) return Array(static_cast<double>(c.value->numel()));
    if (c.position == 0) return Array(static_cast<double>(c.value->rows()));
    if (c.position == 1) return Array(static_cast<double>(c.value->cols()));
    // A third or later index sees a dimension of length 1. IndexNode::select still rejects more
    // than two indices, but only after all of them have been evaluated.
    return Array(1.0);
  }
};

// A name that is neither a variable nor a function when a command text is compiled; it is an
// error only when the statement that uses it runs.
class UnknownName final : public Node {
 public:
  explicit UnknownName(std::string name) : name_(std::move(name)) {}
  Array eval(Frame&) const override { raise("Undefined function or variable '" + name_ + "'"); }

 private:
  std::string name_;
};

// --- operators -----------------------------------------------------------------------------

class Unary final : public Node {
 public:
  Unary(UnaryFn fn, NodePtr operand, bool logical)
      : fn_(fn), operand_(std::move(operand)), logical_(logical) {
    // The member is passed here, not the parameter: the parameter was moved from in the
    // initialiser list and is already null. The other constructors follow the same rule.
    grow(operand_.get());
  }
  Array eval(Frame& frame) const override { return fn_(operand_->eval(frame)); }
  bool yields_logical() const override { return logical_; }
  NodeShape shape() const override {
    NodeShape s = shape_of(NodeShape::kUnary, {operand_.get()});
    s.unary = fn_;
    return s;
  }

 private:
  UnaryFn fn_;
  NodePtr operand_;
  bool logical_;
};

class Binary final : public Node {
 public:
  Binary(BinaryFn fn, NodePtr left, NodePtr right, bool logical)
      : fn_(fn), left_(std::move(left)), right_(std::move(right)), logical_(logical) {
    grow(left_.get());
    grow(right_.get());
  }
  Array eval(Frame& frame) const override {
    // The left operand gets a statement of its own because C++ does not fix the order in which
    // function arguments are evaluated; written as one call, the right side could run first.
    const Array a = left_->eval(frame);
    return fn_(a, right_->eval(frame));
  }
  bool yields_logical() const override { return logical_; }
  NodeShape shape() const override {
    NodeShape s = shape_of(NodeShape::kBinary, {left_.get(), right_.get()});
    s.binary = fn_;
    return s;
  }

 private:
  BinaryFn fn_;
  NodePtr left_;
  NodePtr right_;
  bool logical_;
};

// A left-associative run of operators of one precedence level, evaluated in a loop so that
// long sums do not deepen the recursion.
class Chain final : public Node {
 public:
  Chain(NodePtr first, std::vector<std::pair<BinaryFn, NodePtr>> rest, bool logical)
      : first_(std::move(first)), rest_(std::move(rest)), logical_(logical) {
    grow(first_.get());
    for (const auto& [fn, n] : rest_) grow(n.get());
  }
  Array eval(Frame& frame) const override {
    Array acc = first_->eval(frame);
    // Each operand is evaluated just before its operator is applied, so 10 - 3 - 2 goes 10, 7, 5,
    // and an error in an early step stops the run before later operands are evaluated.
    for (const auto& [fn, n] : rest_) acc = fn(acc, n->eval(frame));
    return acc;
  }
  bool yields_logical() const override { return logical_; }
  NodeShape shape() const override {
    NodeShape s = shape_of(NodeShape::kChain, {first_.get()});
    // There is one more child than there are operators: ops[i] combines the result so far with
    // children[i + 1].
    for (const auto& [fn, n] : rest_) {
      s.ops.push_back(fn);
      s.children.push_back(n.get());
    }
    return s;
  }

 private:
  NodePtr first_;
  std::vector<std::pair<BinaryFn, NodePtr>> rest_;
  bool logical_;
};

// Evaluates the right operand only when the left one leaves the result open, and always returns a
// logical scalar, whatever the type of the operands.
class ShortCircuit final : public Node {
 public:
  ShortCircuit(bool is_and, NodePtr left, NodePtr right)
      : is_and_(is_and), left_(std::move(left)), right_(std::move(right)) {
    grow(left_.get());
    grow(right_.get());
  }
  Array eval(Frame& frame) const override {
    const bool a = is_true(left_->eval(frame));
    // One test serves both operators: a false left side settles && and a true one settles ||. In
    // the two remaining cases the right side alone decides the result.
    if (a != is_and_) return Array::logical(a);
    return Array::logical(is_true(right_->eval(frame)));
  }
  bool yields_logical() const override { return true; }
  NodeShape shape() const override {
    return other_shape(is_and_ ? "&&" : "||", {left_.get(), right_.get()});
  }

 private:
  bool is_and_;
  NodePtr left_;
  NodePtr right_;
};

// Reduces a range operand to its first element, so [2 5]:4 starts at 2. The role is the word put
// into the message, and the empty test must come before at(1), which needs an element to read.
double first_number(const Array& a, const char* role) {
  if (!a.is_numeric() && !a.is_char()) raise(std::string("Range ") + role + " must be a number");
  if (a.is_empty()) raise(std::string("Range ") + role + " is empty");
  return a.at(1);
}

// Builds from:step:to, where a null step means 1. The operands are evaluated in the order start,
// step, end, so that is also the order in which their errors appear.
class RangeNode final : public Node {
 public:
  RangeNode(NodePtr from, NodePtr step, NodePtr to)
      : from_(std::move(from)), step_(std::move(step)), to_(std::move(to)) {
    grow(from_.get());
    grow(step_.get());
    grow(to_.get());
  }
  Array eval(Frame& frame) const override {
    const double a = first_number(from_->eval(frame), "start");
    const double s = step_ ? first_number(step_->eval(frame), "step") : 1.0;
    const double b = first_number(to_->eval(frame), "end");
    // Counted in floating point before anything is built: 1:2:6 gives floor(2.5) + 1 = 3 elements
    // (1, 3, 5), and 5:1 gives -3.
    const double count = std::floor((b - a) / s) + 1;
    // Each test catches its own case. NaN fails every comparison, so it needs isnan; a bound on
    // the wrong side gives a count of zero or less; and a zero step, as in 1:0:5, divides to
    // infinity, which would pass as a positive count.
    if (std::isnan(count) || count <= 0 || s == 0) return Array::zeros(1, 0);
    // The count is still a double here, so a huge or infinite one, as from 1:Inf, reaches the
    // check before it is converted to an integer or range starts filling an array.
    check_element_count(count, "A range");
    return step_ ? range(a, s, b) : range(a, b);
  }
  NodeShape shape() const override {
    // The middle child is null when the range has no step, so a pass that walks the children must
    // test for that.
    return other_shape("a range (:)", {from_.get(), step_.get(), to_.get()});
  }

 private:
  NodePtr from_;
  NodePtr step_;
  NodePtr to_;
};

// --- literals ------------------------------------------------------------------------------

using Rows = std::vector<NodeList>;

// Joins the elements of each row side by side, then stacks the rows. All elements of one row are
// evaluated and joined before the next row starts, so a mismatch within a row shows up before
// later rows run.
class MatrixLiteral final : public Node {
 public:
  explicit MatrixLiteral(Rows rows) : rows_(std::move(rows)) {
    for (const NodeList& r : rows_)
      for (const NodePtr& n : r) grow(n.get());
  }
  Array eval(Frame& frame) const override {
    std::vector<Array> rows;
    rows.reserve(rows_.size());
    for (const NodeList& r : rows_) {
      // A lone element is taken as it is, without horzcat; together with the single-row return
      // below, [x] gives the value of x with no joining at all.
      if (r.size() == 1) {
        rows.push_back(r.front()->eval(frame));
      } else {
        const std::vector<Array> parts = eval_all(frame, r);
        rows.push_back(horzcat(parts));
      }
    }
    if (rows.size() == 1) return rows.front();
    return vertcat(rows);
  }
  NodeShape shape() const override {
    NodeShape s = shape_of(NodeShape::kMatrix);
    for (const NodeList& r : rows_) {
      // The children form one flat list, and the row sizes are what splits it again: [1 2; 3]
      // gives sizes 2 and 1 over three children.
      s.row_sizes.push_back(r.size());
      for (const NodePtr& n : r) s.children.push_back(n.get());
    }
    return s;
  }

 private:
  Rows rows_;
};

class CellLiteral final : public Node {
 public:
  explicit CellLiteral(Rows rows) : rows_(std::move(rows)) {
    for (const NodeList& r : rows_)
      for (const NodePtr& n : r) grow(n.get());
  }
  Array eval(Frame& frame) const override {
    const Index rows = static_cast<Index>(rows_.size());
    // The width comes from the first row and is used for all of them, so the rows handed to this
    // node must be equally long. No rows at all gives a 0 by 0 cell.
    const Index cols = rows == 0 ? 0 : static_cast<Index>(rows_.front().size());
    Array c = Array::cell(rows, cols);
    for (Index i = 0; i < rows; ++i) {
      // Elements are evaluated row by row, as written, but stored by columns with 1-based
      // positions: in a 2 by 3 cell, i = 1 and j = 2 goes to 2 * 2 + 1 + 1 = 6.
      for (Index j = 0; j < cols; ++j) c.set_cell(j * rows + i + 1, rows_[i][j]->eval(frame));
    }
    return c;
  }
  NodeShape shape() const override {
    NodeShape s = other_shape("a cell array");
    for (const NodeList& r : rows_)
      for (const NodePtr& n : r) s.children.push_back(n.get());
    return s;
  }

 private:
  Rows rows_;
};

// --- calls and indexing ----------------------------------------------------------------------

std::vector<Array> call_target(const Target& target, std::span<const Array> args, int nout) {
  // A target is one of three things: a built-in, a registered function, or an Array holding a
  // function value. The last is read with std::get, which throws if the variant holds anything
  // else.
  if (const auto* builtin = std::get_if<const Callable*>(&target)) {
    return (*builtin)->call(args, nout);
  }
  if (const auto* row = std::get_if<const Registered*>(&target)) {
    const CallLevels nested(session(), kCallLevels);
    // There is room for one output even when nout is 0, so a function can still return a value to
    // a caller that asked for none. The slots start absent, so an output the function never
    // assigns is still absent when check_outputs looks.
    std::vector<Array> outs(static_cast<std::size_t>(std::max(nout, 1)), Array::absent());
    (*row)->host_call(nout, outs.data(), static_cast<int>(args.size()), args.data());
    check_outputs((*row)->registered_name(), outs, nout);
    return outs;
  }
  return session().call(std::get<Array>(target), args, nout);
}

class CallNode final : public Node {
 public:
  CallNode(Target target, std::string name, NodeList args, bool logical)
      : target_(std::move(target)),
        name_(std::move(name)),
        args_(std::move(args)),
        logical_(logical) {
    for (const NodePtr& n : args_) grow(n.get());
  }
  // Relies on a call for one output returning at least one element; front() on an empty vector is
  // undefined.
  Array eval(Frame& frame) const override { return eval_multi(frame, 1).front(); }
  std::vector<Array> eval_multi(Frame& frame, int nout) const override {
    const std::vector<Array> args = eval_all(frame, args_);
    return call_target(target_, args, nout);
  }
  bool yields_logical() const override { return logical_; }
  NodeShape shape() const override {
    NodeShape s = shape_of(NodeShape::kCall);
    s.what = name_;
    // Points into this node, like the constant's value, and must not outlive it.
    s.target = &target_;
    for (const NodePtr& n : args_) s.children.push_back(n.get());
    return s;
  }

 private:
  Target target_;
  std::string name_;
  NodeList args_;
  bool logical_;
};

// Handles both x(...) and c{...}. What parentheses mean is decided at run time from the base
// value: a function value is called, anything else is indexed.
class IndexNode final : public Node {
 public:
  IndexNode(NodePtr base, NodeList args, bool brace, bool uses_end)
      : base_(std::move(base)), args_(std::move(args)), brace_(brace), uses_end_(uses_end) {
    grow(base_.get());
    for (const NodePtr& n : args_) grow(n.get());
  }
  Array eval(Frame& frame) const override { return eval_multi(frame, 1).front(); }
  std::vector<Array> eval_multi(Frame& frame, int nout) const override {
    // The base is evaluated once and kept in a local, because the 'end' contexts hold its address
    // while the indices are evaluated.
    const Array base = base_->eval(frame);
    if (base.is_function() && !brace_) {
      // No 'end' context is pushed for a call, so an 'end' among these arguments measures the
      // enclosing indexed array, if there is one. A logical argument is also passed as it is, not
      // turned into positions.
      const std::vector<Array> args = eval_all(frame, args_);
      return base.callable()->call(args, nout);
    }
    std::vector<Array> idx = indices(base, frame);
    // Indexing gives exactly one value, whatever nout asks for.
    return {brace_ ? content(base, idx) : select(base, idx)};
  }
  NodeShape shape() const override {
    NodeShape s = shape_of(NodeShape::kIndex, {base_.get()});
    s.what = brace_ ? "{}" : "()";
    for (const NodePtr& n : args_) s.children.push_back(n.get());
    return s;
  }

 private:
  std::vector<Array> indices(const Array& base, Frame& frame) const {
    std::vector<Array> idx;
    idx.reserve(args_.size());
    const int count = static_cast<int>(args_.size());
    for (int k = 0; k < count; ++k) {
      // The context is pushed and popped around each argument because its position changes with k.
      // In a(b(end)) the inner index puts b on top, so 'end' measures b, and the pop restores a
      // for what follows. If uses_end_ is false nothing is pushed, so the flag must be true
      // whenever an argument holds an 'end' of this index.
      if (uses_end_) frame.ends.push_back(EndContext{&base, k, count});
      idx.push_back(index_value(*args_[k], frame));
      if (uses_end_) frame.ends.pop_back();
    }
    return idx;
  }

  // Empty parentheses, as in x(), return the base unchanged.
  static Array select(const Array& base, const std::vector<Array>& idx) {
    if (idx.size() == 1) return base.index(idx[0]);
    if (idx.size() == 2) return base.index(idx[0], idx[1]);
    if (idx.empty()) return base;
    raise("Only one or two indices are supported");
  }

  // Selects a smaller cell by the rules of parentheses, then unwraps its one element. So c{:} on a
  // cell of three raises with the count 3, and an index that selects nothing raises with 0.
  static Array content(const Array& base, const std::vector<Array>& idx) {
    if (!base.is_cell()) raise("Brace indexing needs a cell array; got a " + base.class_name());
    const Array picked = select(base, idx);
    if (picked.numel() != 1) {
      raise("Brace indexing must select exactly one cell element; it selected " +
            std::to_string(picked.numel()));
    }
    return picked.cell_at(1);
  }

  NodePtr base_;
  NodeList args_;
  bool brace_;
  bool uses_end_;
};

class FieldNode final : public Node {
 public:
  FieldNode(NodePtr base, std::string name) : base_(std::move(base)), name_(std::move(name)) {
    grow(base_.get());
  }
  Array eval(Frame& frame) const override {
    const Array base = base_->eval(frame);
    if (!base.is_struct()) {
      raise("Field reference '." + name_ + "' needs a structure; got a " + base.class_name());
    }
    return base.field(name_);
  }
  NodeShape shape() const override { return other_shape("a field reference", {base_.get()}); }

 private:
  NodePtr base_;
  std::string name_;
};

class Transpose final : public Node {
 public:
  explicit Transpose(NodePtr operand) : operand_(std::move(operand)) { grow(operand_.get()); }
  Array eval(Frame& frame) const override { return transpose(operand_->eval(frame)); }
  // A transposed mask is still a mask: without this, x(m') would use the zeros and ones of m as
  // positions.
  bool yields_logical() const override { return operand_->yields_logical(); }
  NodeShape shape() const override { return shape_of(NodeShape::kTranspose, {operand_.get()}); }

 private:
  NodePtr operand_;
};

// Creates an anonymous function, capturing the current values of the variables it uses.
class AnonymousNode final : public Node {
 public:
  AnonymousNode(SharedNode body, int params, std::vector<int> captured_slots, std::string text)
      : body_(std::move(body)),
        params_(params),
        captured_slots_(std::move(captured_slots)),
        text_(std::move(text)) {}
  Array eval(Frame& frame) const override {
    std::vector<Array> captured;
    captured.reserve(captured_slots_.size());
    // The values are copied in the order of captured_slots_ and without the absent test of
    // Slot::eval, so an absent variable is not reported at this step.
    for (int s : captured_slots_) captured.push_back(frame.slots[s]);
    // The body and text are kept, not moved out, because this node may run many times, for
    // instance in a loop. Each run makes a function with its own captured values over the same
    // shared body.
    return make_anonymous_function(body_, params_, std::move(captured), text_);
  }
  NodeShape shape() const override {
    NodeShape s = other_shape("an anonymous function");
    // The captured slots and the body have fields of their own and the children stay empty, so a
    // pass that follows only children does not enter the body.
    s.captured = captured_slots_;
    s.body = body_.get();
    return s;
  }

 private:
  SharedNode body_;
  int params_;
  std::vector<int> captured_slots_;
  std::string text_;
};

}  // namespace

// The node classes are local to this file, so these factories are the only way to build them, and
// callers see nothing but NodePtr. Each one takes over the nodes it is given.
NodePtr make_constant(Array value) { return std::make_unique<Const>(std::move(value)); }
NodePtr make_slot(int slot, std::string name, bool logical) {
  return std::make_unique<Slot>(slot, std::move(name), logical);
}
NodePtr make_colon() { return std::make_unique<ColonIndex>(); }
NodePtr make_end() { return std::make_unique<EndValue>(); }
NodePtr make_unknown_name(std::string name) {
  return std::make_unique<UnknownName>(std::move(name));
}
NodePtr make_unary(UnaryFn fn, NodePtr operand, bool logical) {
  return std::make_unique<Unary>(fn, std::move(operand), logical);
}
NodePtr make_binary(BinaryFn fn, NodePtr left, NodePtr right, bool logical) {
  return std::make_unique<Binary>(fn, std::move(left), std::move(right), logical);
}
NodePtr make_chain(NodePtr first, std::vector<std::pair<BinaryFn, NodePtr>> rest, bool logical) {
  return std::make_unique<Chain>(std::move(first), std::move(rest), logical);
}
NodePtr make_short_circuit(bool is_and, NodePtr left, NodePtr right) {
  return std::make_unique<ShortCircuit>(is_and, std::move(left), std::move(right));
}
// Pass a null step for from:to; the node then steps by 1.
NodePtr make_range(NodePtr from, NodePtr step, NodePtr to) {
  return std::make_unique<RangeNode>(std::move(from), std::move(step), std::move(to));
}
NodePtr make_matrix_literal(Rows rows) { return std::make_unique<MatrixLiteral>(std::move(rows)); }
NodePtr make_cell_literal(Rows rows) { return std::make_unique<CellLiteral>(std::move(rows)); }
NodePtr make_call(Target target, std::string name, NodeList args, bool logical) {
  return std::make_unique<CallNode>(std::move(target), std::move(name), std::move(args), logical);
}
NodePtr make_index(NodePtr base, NodeList args, bool brace, bool uses_end) {
  return std::make_unique<IndexNode>(std::move(base), std::move(args), brace, uses_end);
}
NodePtr make_field(NodePtr base, std::string name) {
  return std::make_unique<FieldNode>(std::move(base), std::move(name));
}
NodePtr make_transpose(NodePtr operand) { return std::make_unique<Transpose>(std::move(operand)); }
NodePtr make_anonymous(SharedNode body,
                       int params,
                       std::vector<int> captured_slots,
                       std::string text) {
  return std::make_unique<AnonymousNode>(
      std::move(body), params, std::move(captured_slots), std::move(text));
}

}  // namespace host::lang
