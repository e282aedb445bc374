// Parser and compiler of the host language. A recursive-descent parser over the tokens of the
// lexer builds evaluation nodes directly: names are resolved while parsing (a variable to a
// slot of the frame, a function to a built-in pointer, a table row or a function object), so
// that running the result never looks a name up. Syntax and resolution errors are collected
// as values, so that function preparation can return them as its message.

#include <algorithm>
#include <cctype>
#include <cmath>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "host/graphics.hpp"
#include "host/lang_lexer.hpp"
#include "host/lang_nodes.hpp"
#include "host/language.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace host::lang {
namespace {

// Evaluates the nodes strictly left to right into a list of the same length. Each node gives
// exactly one value here, because eval() and not eval_multi() is called, so a call used as an
// argument contributes only its first output.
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
  NodeShape shape() const override { return {.kind = NodeShape::kConstant}; }

 private:
  Array value_;
  bool logical_;
};

// Reads one variable of the running frame by position. The logical flag is fixed when the node is
// built, from what the scope knew at that point of the text, so a later assignment to the same
// variable does not change nodes built earlier.
class Slot final : public Node {
 public:
  Slot(int index, std::string name, bool logical)
      : index_(index), name_(std::move(name)), logical_(logical) {}
  Array eval(Frame& frame) const override {
    const Array& v = frame.slots[index_];
    // An absent slot is one that has been declared but never given a value, such as a parameter
    // the caller left out. It is reported by name here, so no operator or function receives an
    // absent operand from a variable.
    if (v.is_absent()) raise("Not enough input arguments: '" + name_ + "' has no value");
    return v;
  }
  bool yields_logical() const override { return logical_; }
  NodeShape shape() const override { return {.kind = NodeShape::kSlot, .slot = index_}; }

 private:
  int index_;
  std::string name_;
  bool logical_;
};

// Stands for a lone ':' in an argument list. The value it yields is a marker and not data, which
// is why index_value() and check_growth() test is_colon() before treating an index as numbers.
class ColonIndex final : public Node {
 public:
  Array eval(Frame&) const override { return Array::colon(); }
  bool is_colon() const override { return true; }
};

// Gives 'end' its value from the innermost entry of frame.ends, which the indexing code pushes
// around the evaluation of each argument. For a 3-by-4 array v, v(end) is 12, v(end, 1) uses 3 and
// v(1, end) uses 4.
class EndValue final : public Node {
 public:
  Array eval(Frame& frame) const override {
    // An index of a function value is a call: it has no array for 'end' to measure.
    if (frame.ends.empty()) raise("'end' has no value here: what is indexed is not an array");
    const EndContext& c = frame.ends.back();
    // A single index runs over all elements, so 'end' is the element count and not the row count.
    // This test has to come before the position tests, since position is 0 in this case too.
    if (c.count == 1) return Array(static_cast<double>(c.value->numel()));
    if (c.position == 0) return Array(static_cast<double>(c.value->rows()));
    if (c.position == 1) return Array(static_cast<double>(c.value->cols()));
    // Arrays have two dimensions here, so at a third or later position the size is 1. Indexing
    // with that many arguments is refused afterwards by the code that applies the indices.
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
    // Operands are passed to grow() so that they count in this node's height(), which
    // Parser::checked() compares with its limit. A new node type that skips this would let deep
    // trees through to the recursive eval().
    grow(operand_.get());
  }
  Array eval(Frame& frame) const override { return fn_(operand_->eval(frame)); }
  bool yields_logical() const override { return logical_; }
  // The child pointers in a shape are borrowed from the node's own unique pointers. They stay
  // valid only as long as this node lives, so a shape must not outlive the tree it describes.
  NodeShape shape() const override {
    return {.kind = NodeShape::kUnary, .unary = fn_, .children = {operand_.get()}};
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
    // The left value is stored before the right side is evaluated. C++ leaves the order of
    // function arguments open, so writing both eval() calls inside fn_() could run calls with side
    // effects from right to left.
    const Array a = left_->eval(frame);
    return fn_(a, right_->eval(frame));
  }
  bool yields_logical() const override { return logical_; }
  NodeShape shape() const override {
    return {.kind = NodeShape::kBinary, .binary = fn_, .children = {left_.get(), right_.get()}};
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
    // Folds from the left: for 10 - 3 - 2 the accumulator goes 10, 7, 5. The operands are siblings
    // under one node, so a sum of a thousand terms is only one level taller than its tallest term.
    for (const auto& [fn, n] : rest_) acc = fn(acc, n->eval(frame));
    return acc;
  }
  bool yields_logical() const override { return logical_; }
  NodeShape shape() const override {
    NodeShape s{.kind = NodeShape::kChain, .children = {first_.get()}};
    // ops[k] is the operator between children[k] and children[k + 1], so there is always one child
    // more than there are operators. A reader of the shape has to fold them from the left, as
    // eval() does.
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

// Evaluates the right operand only when the left one does not settle the result, so guards such as
// isempty(v) || v(1) > 0 work. Both sides are reduced to one truth value by is_true(), and the
// result is a single logical.
class ShortCircuit final : public Node {
 public:
  ShortCircuit(bool is_and, NodePtr left, NodePtr right)
      : is_and_(is_and), left_(std::move(left)), right_(std::move(right)) {
    grow(left_.get());
    grow(right_.get());
  }
  Array eval(Frame& frame) const override {
    const bool a = is_true(left_->eval(frame));
    // One test covers both operators. For && the left side decides when it is false (false !=
    // true), for || when it is true (true != false); in either case the left value is itself the
    // answer.
    if (a != is_and_) return Array::logical(a);
    return Array::logical(is_true(right_->eval(frame)));
  }
  bool yields_logical() const override { return true; }
  NodeShape shape() const override {
    // No kind is set for this node; the text in 'what' describes it instead. Ranges, cell
    // literals, field references and anonymous functions do the same, so a reader of shapes sees
    // them as the default kind with a description.
    return {.what = is_and_ ? "&&" : "||", .children = {left_.get(), right_.get()}};
  }

 private:
  bool is_and_;
  NodePtr left_;
  NodePtr right_;
};

// Reduces one bound of a range to a number. Only the first element of an array counts, and a
// character gives its code. The empty check has to come before at(1), as there is no first element
// to read otherwise.
double first_number(const Array& a, const char* role) {
  if (!a.is_numeric() && !a.is_char()) raise(std::string("Range ") + role + " must be a number");
  if (a.is_empty()) raise(std::string("Range ") + role + " is empty");
  return a.at(1);
}

class RangeNode final : public Node {
 public:
  RangeNode(NodePtr from, NodePtr step, NodePtr to)
      : from_(std::move(from)), step_(std::move(step)), to_(std::move(to)) {
    // A range written with two parts has no step node, so step_ is null. It is passed to grow() as
    // it is, and the shape of such a range holds a null pointer as its middle child.
    grow(from_.get());
    grow(step_.get());
    grow(to_.get());
  }
  Array eval(Frame& frame) const override {
    const double a = first_number(from_->eval(frame), "start");
    const double s = step_ ? first_number(step_->eval(frame), "step") : 1.0;
    const double b = first_number(to_->eval(frame), "end");
    // Counts the elements before building them. 1:2:6 gives floor(5 / 2) + 1 = 3, the values 1, 3
    // and 5; 5:1 gives floor(-4) + 1 = -3 and therefore an empty range.
    const double count = std::floor((b - a) / s) + 1;
    // Covers every range without elements: bounds that run against the sign of the step, NaN in
    // any part, and a zero step, whose division gives an infinity or NaN. The result is a 1-by-0
    // row and not an error.
    if (std::isnan(count) || count <= 0 || s == 0) return Array::zeros(1, 0);
    // The count is checked while it is still a double, before range() builds the array. A short
    // text such as 1:1e15 could otherwise ask for an enormous allocation.
    check_element_count(count, "A range");
    return step_ ? range(a, s, b) : range(a, b);
  }
  NodeShape shape() const override {
    return {.what = "a range (:)", .children = {from_.get(), step_.get(), to_.get()}};
  }

 private:
  NodePtr from_;
  NodePtr step_;
  NodePtr to_;
};

// --- literals ------------------------------------------------------------------------------

using Rows = std::vector<NodeList>;

// Builds each row with horzcat() and then stacks the rows with vertcat(). Rows may have different
// numbers of elements, because the elements can be matrices themselves; whether the sizes fit is
// known only when the values are joined.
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
      // A row of one element is used as it is, and a literal of one row skips vertcat() below, so
      // [x] gives the value of x without any joining.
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
    NodeShape s{.kind = NodeShape::kMatrix};
    for (const NodeList& r : rows_) {
      s.row_sizes.push_back(r.size());
      for (const NodePtr& n : r) s.children.push_back(n.get());
    }
    return s;
  }

 private:
  Rows rows_;
};

// Places each element in a cell of its own, without joining. The parser has already refused rows
// of unequal length, so the length of the first row can serve as the column count for all of them.
class CellLiteral final : public Node {
 public:
  explicit CellLiteral(Rows rows) : rows_(std::move(rows)) {
    for (const NodeList& r : rows_)
      for (const NodePtr& n : r) grow(n.get());
  }
  Array eval(Frame& frame) const override {
    const Index rows = static_cast<Index>(rows_.size());
    const Index cols = rows == 0 ? 0 : static_cast<Index>(rows_.front().size());
    Array c = Array::cell(rows, cols);
    for (Index i = 0; i < rows; ++i) {
      // Cells are numbered from 1 down the columns while the literal is stored by rows. In a
      // literal of 2 rows and 3 columns, the element at i = 1, j = 2 goes to cell 2 * 2 + 1 + 1 =
      // 6, the last one.
      for (Index j = 0; j < cols; ++j) c.set_cell(j * rows + i + 1, rows_[i][j]->eval(frame));
    }
    return c;
  }
  NodeShape shape() const override {
    NodeShape s{.what = "a cell array"};
    for (const NodeList& r : rows_)
      for (const NodePtr& n : r) s.children.push_back(n.get());
    return s;
  }

 private:
  Rows rows_;
};

// --- calls and indexing ----------------------------------------------------------------------

std::vector<Array> call_target(const Target& target, std::span<const Array> args, int nout) {
  // The three kinds of target differ only in how they are entered; each gives back a list of
  // outputs. Callers such as CallNode::eval() take front() of that list, so a target must return
  // at least one entry, even for nout = 0.
  if (const auto* builtin = std::get_if<const Callable*>(&target)) {
    return (*builtin)->call(args, nout);
  }
  if (const auto* row = std::get_if<const Registered*>(&target)) {
    // The guard lives until the end of this block, so the call level is held for the whole
    // host_call() and released on every way out, including an exception.
    const CallLevels nested(session(), kCallLevels);
    // There is room for one output even when none was asked for, since a call written as a
    // statement may still return a value for 'ans'. Filling with absent values lets
    // check_outputs() and the caller tell what the function did not set.
    std::vector<Array> outs(static_cast<std::size_t>(std::max(nout, 1)), Array::absent());
    (*row)->host_call(nout, outs.data(), static_cast<int>(args.size()), args.data());
    check_outputs((*row)->registered_name(), outs, nout);
    return outs;
  }
  return session().call(std::get<Array>(target), args, nout);
}

// Calls a target that was settled while parsing. Arguments are evaluated in full before the call
// is entered, and nout is handed through so that the function learns how many outputs the
// statement wants.
class CallNode final : public Node {
 public:
  CallNode(Target target, std::string name, NodeList args, bool logical)
      : target_(std::move(target)),
        name_(std::move(name)),
        args_(std::move(args)),
        logical_(logical) {
    for (const NodePtr& n : args_) grow(n.get());
  }
  Array eval(Frame& frame) const override { return eval_multi(frame, 1).front(); }
  std::vector<Array> eval_multi(Frame& frame, int nout) const override {
    const std::vector<Array> args = eval_all(frame, args_);
    return call_target(target_, args, nout);
  }
  bool yields_logical() const override { return logical_; }
  NodeShape shape() const override {
    NodeShape s{.kind = NodeShape::kCall, .what = name_, .target = &target_};
    for (const NodePtr& n : args_) s.children.push_back(n.get());
    return s;
  }

 private:
  Target target_;
  std::string name_;
  NodeList args_;
  bool logical_;
};

// An index argument: a logical mask becomes the positions of its true elements.
Array index_value(const Node& arg, Frame& frame) {
  Array v = arg.eval(frame);
  // The decision rests on the node and not on the value. With v = [1 5 3], v(v > 2) evaluates the
  // mask 0 1 1 and find() turns it into positions 2 and 3; without this step the zeros would be
  // taken as positions.
  if (arg.yields_logical() && !v.is_colon()) return find(v);
  return v;
}

// Handles every '(...)' or '{...}' that follows a value. Whether parentheses mean indexing or a
// call is decided at run time, because a variable may hold an array in one run and a function
// object in another.
class IndexNode final : public Node {
 public:
  IndexNode(NodePtr base, NodeList args, bool brace, bool uses_end)
      : base_(std::move(base)), args_(std::move(args)), brace_(brace), uses_end_(uses_end) {
    grow(base_.get());
    for (const NodePtr& n : args_) grow(n.get());
  }
  Array eval(Frame& frame) const override { return eval_multi(frame, 1).front(); }
  std::vector<Array> eval_multi(Frame& frame, int nout) const override {
    // The base is kept in a local for the whole evaluation, because the entries pushed on
    // frame.ends point at it. It is also evaluated once only, however many arguments use 'end'.
    const Array base = base_->eval(frame);
    if (base.is_function() && !brace_) {
      // The arguments of a call are evaluated without pushing an entry for 'end'. In v(f(end)),
      // with f a variable holding a function, 'end' therefore still measures v.
      const std::vector<Array> args = eval_all(frame, args_);
      return base.callable()->call(args, nout);
    }
    std::vector<Array> idx = indices(base, frame);
    // Indexing yields one value whatever nout is. A statement that asks for two outputs from an
    // index gets a list that is too short and is refused by MultiAssignStatement.
    return {brace_ ? content(base, idx) : select(base, idx)};
  }
  NodeShape shape() const override {
    NodeShape s{.kind = NodeShape::kIndex, .what = brace_ ? "{}" : "()", .children = {base_.get()}};
    for (const NodePtr& n : args_) s.children.push_back(n.get());
    return s;
  }

 private:
  std::vector<Array> indices(const Array& base, Frame& frame) const {
    std::vector<Array> idx;
    idx.reserve(args_.size());
    const int count = static_cast<int>(args_.size());
    for (int k = 0; k < count; ++k) {
      // The entry is pushed anew for each argument because 'end' depends on the position. It must
      // be popped before the next argument, so that an index enclosing this one finds its own
      // entry on top again.
      if (uses_end_) frame.ends.push_back(EndContext{&base, k, count});
      idx.push_back(index_value(*args_[k], frame));
      if (uses_end_) frame.ends.pop_back();
    }
    return idx;
  }

  static Array select(const Array& base, const std::vector<Array>& idx) {
    if (idx.size() == 1) return base.index(idx[0]);
    if (idx.size() == 2) return base.index(idx[0], idx[1]);
    // Empty parentheses select the whole array, so v() is v. For braces this means c{} passes only
    // when the cell array has exactly one element, which content() checks.
    if (idx.empty()) return base;
    raise("Only one or two indices are supported");
  }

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

// Reads one field of a structure. Indexing the result, as in s.a(2), is not handled here: the
// parser wraps this node in an IndexNode, so chains are evaluated from the inside outwards.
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
  NodeShape shape() const override {
    return {.what = "a field reference", .children = {base_.get()}};
  }

 private:
  NodePtr base_;
  std::string name_;
};

class Transpose final : public Node {
 public:
  explicit Transpose(NodePtr operand) : operand_(std::move(operand)) { grow(operand_.get()); }
  Array eval(Frame& frame) const override { return transpose(operand_->eval(frame)); }
  bool yields_logical() const override { return operand_->yields_logical(); }
  NodeShape shape() const override {
    return {.kind = NodeShape::kTranspose, .children = {operand_.get()}};
  }

 private:
  NodePtr operand_;
};

// Creates an anonymous function, capturing the current values of the variables it uses.
class AnonymousNode final : public Node {
 public:
  // The body is a shared node because the function objects made by eval() use it too and may live
  // longer than the compiled text. Its height is not passed to grow(), since evaluating this node
  // does not evaluate the body.
  AnonymousNode(SharedNode body, int params, std::vector<int> captured_slots, std::string text)
      : body_(std::move(body)),
        params_(params),
        captured_slots_(std::move(captured_slots)),
        text_(std::move(text)) {}
  Array eval(Frame& frame) const override {
    std::vector<Array> captured;
    captured.reserve(captured_slots_.size());
    // Values are collected in the order of captured_slots_, which is the order in which the body
    // first used the names. The body's own slots for them follow its parameters in that same
    // order, so the two lists must not be sorted or filtered separately.
    for (int s : captured_slots_) captured.push_back(frame.slots[s]);
    return make_anonymous_function(body_, params_, std::move(captured), text_);
  }
  NodeShape shape() const override {
    return {.what = "an anonymous function", .captured = captured_slots_};
  }

 private:
  SharedNode body_;
  int params_;
  std::vector<int> captured_slots_;
  std::string text_;
};

// --- statements ----------------------------------------------------------------------------

void store(Frame& frame, int slot, const Array& value) {
  // The slot and the workspace are written together: later statements of the same text read the
  // slot, while code that runs afterwards looks in the workspace by name. Without a workspace only
  // the frame changes.
  frame.slots[slot] = value;
  if (frame.workspace != nullptr) (*frame.workspace)[(*frame.slot_names)[slot]] = value;
}

// A statement has no result; what it does shows only in the frame, the workspace and the display.
// Statements run in the order of the text, and each one sees the slots left by those before it.
class Statement {
 public:
  virtual ~Statement() = default;
  virtual void run(Frame& frame) const = 0;
};
using StatementPtr = std::unique_ptr<Statement>;

class ExpressionStatement final : public Statement {
 public:
  ExpressionStatement(NodePtr expr, int ans_slot, bool show)
      : expr_(std::move(expr)), ans_slot_(ans_slot), show_(show) {}
  void run(Frame& frame) const override {
    // Asking for zero outputs tells a function that its result was not requested, yet one may
    // still come back and becomes 'ans'. If it is absent, 'ans' keeps its earlier value and
    // nothing is displayed.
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

// One step of an assignment target: v(i, j), c{i} or s.name.
struct Accessor {
  enum Kind { kParen, kBrace, kField } kind;
  NodeList args;
  std::string field;
  // Set when 'end' occurs anywhere between the brackets of this step, at any depth. It spares the
  // push on frame.ends for the common index without 'end'.
  bool uses_end = false;
};

// Estimates the size an assignment reaches from the product of the largest subscripts. Writing to
// (3, 1000) in a 2-by-2 array gives 3000 against 4 existing elements, so 3000 is checked before
// the array is enlarged.
void check_growth(const Array& current, const std::vector<Array>& idx) {
  double largest = 1;
  for (const Array& i : idx) {
    // A colon, a non-numeric index or an empty index has no largest subscript and counts as a
    // factor of 1. Logical masks have already become positions in index_value(), so their values
    // can be compared as subscripts.
    if (i.is_colon() || !i.is_numeric() || i.is_empty()) continue;
    largest *= max(i.as_column()).value.scalar();
  }
  if (largest > static_cast<double>(current.numel())) check_element_count(largest, "An assignment");
}

// Assigns to a variable or to a part of it. The new value of the whole variable is worked out
// first and stored in one step at the end, so an error in an index or a size mismatch is raised
// before store() is reached.
class AssignStatement final : public Statement {
 public:
  AssignStatement(int slot, std::string name, std::vector<Accessor> path, NodePtr rhs, bool show)
      : slot_(slot),
        name_(std::move(name)),
        path_(std::move(path)),
        rhs_(std::move(rhs)),
        show_(show) {}
  void run(Frame& frame) const override {
    // The right side is evaluated before any index on the left. Both see the old variable, so
    // v(end + 1) = numel(v) uses the same length on both sides.
    const Array value = rhs_->eval(frame);
    const Array updated = assign_path(frame, frame.slots[slot_], 0, value);
    store(frame, slot_, updated);
    if (show_) display(name_, updated);
  }

 private:
  std::vector<Array> indices(Frame& frame, const Accessor& a, const Array& current) const {
    std::vector<Array> idx;
    const int count = static_cast<int>(a.args.size());
    for (int k = 0; k < count; ++k) {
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
    // The path is walked recursively and rebuilt on the way back. For s.a{2} = 7 with s unset,
    // step 0 makes an empty structure, step 1 an empty cell array, and step 2 returns 7, which
    // goes into cell 2 and then into field a.
    if (step == path_.size()) return value;
    const Accessor& a = path_[step];
    // An unset variable or part counts as an empty array. That is why v(end + 1) = 5 works on a
    // new variable: 'end' is 0, and the value goes to element 1.
    Array target = current.is_absent() ? Array() : current;
    if (a.kind == Accessor::kField) {
      if (!target.is_struct()) {
        if (!target.is_empty()) raise("Field assignment '." + a.field + "' needs a structure");
        // Only an empty value may turn into a structure. Any other value that is not a structure
        // was refused on the line before, so a field assignment cannot silently replace existing
        // data.
        target = Array::structure();
      }
      const Array inner = target.has_field(a.field) ? target.field(a.field) : Array::absent();
      target.set_field(a.field, assign_path(frame, inner, step + 1, value));
      return target;
    }
    // The indices are computed against the target at this level, before it may be turned into a
    // cell array below. In s.c{end + 1} = x, 'end' therefore measures s.c and not s.
    const std::vector<Array> idx = indices(frame, a, target);
    if (a.kind == Accessor::kBrace) {
      // Stricter than reading: a cell is assigned by one number only, so c{2, 1} = x and c{:} = x
      // are refused. The value may be of any kind, as it fills a single cell.
      if (idx.size() != 1 || !idx[0].is_numeric() || !idx[0].is_scalar()) {
        raise("Cell assignment takes one scalar index, as in c{3} = value");
      }
      if (!target.is_cell()) {
        if (!target.is_empty()) raise("Brace assignment needs a cell array");
        target = Array::cell(0, 0);
      }
      check_growth(target, idx);
      const Index k = index_from(idx[0].scalar(), "Cell assignment");
      // A cell beyond the present end has no old content, so the rest of the path starts from an
      // absent value and creates what it needs. The range test keeps cell_at() from being asked
      // for a missing cell.
      const Array inner = k >= 1 && k <= target.numel() ? target.cell_at(k) : Array::absent();
      target.set_cell(k, assign_path(frame, inner, step + 1, value));
      return target;
    }
    // Parentheses end the path: c{2}(3) = 1 is accepted, while s(2).a = 1 is refused, because a
    // step behind parentheses would have to change part of a selection.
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
    const std::vector<Array> values = rhs_->eval_multi(frame, wanted);
    // The length is compared before the first store, so a function that returns too few values
    // leaves every listed variable as it was. Extra values at the end of the list are ignored.
    if (values.size() < slots_.size()) raise_too_many_outputs(wanted);
    for (std::size_t k = 0; k < slots_.size(); ++k) {
      if (slots_[k] < 0) continue;  // '~' discards this output
      store(frame, slots_[k], values[k]);
      if (show_) display((*frame.slot_names)[slots_[k]], values[k]);
    }
  }

 private:
  std::vector<int> slots_;
  NodePtr rhs_;
  bool show_;
};

// --- scopes --------------------------------------------------------------------------------

enum class Mode {
  kExpression,  // free names must be known variables or functions (preparation, evaluate)
  kCommands,    // assignments create variables; unknown names fail when they run
};

// The variables visible while compiling: slots of one frame. An anonymous function has its
// own scope; a name of the enclosing scope it uses becomes a captured slot.
struct Scope {
  Scope* outer = nullptr;
  const Variables* known = nullptr;  // values that seed new slots (workspace, evaluate)
  std::vector<std::string> names;
  std::vector<bool> logical;
  std::vector<Array> initial;
  // Slot params + k of an anonymous function holds the value of outer slot captured_from[k]. This
  // holds because all parameters are added first and each later slot is added together with its
  // entry here.
  std::vector<int> captured_from;  // for each captured slot, the slot in `outer`
  int params = 0;

  // Appends to the three parallel lists and returns the new index. Slots are never removed or
  // reordered, so an index already built into a node stays right while the scope keeps growing.
  int add(std::string name, Array initial_value, bool is_logical = false) {
    names.push_back(std::move(name));
    initial.push_back(std::move(initial_value));
    logical.push_back(is_logical);
    return static_cast<int>(names.size()) - 1;
  }

  // Looks a name up and may add a slot as a side effect, either by capture or by seeding from
  // 'known'. Inner names hide outer ones. The result is -1 only when no scope and no known
  // variable has the name.
  int find(std::string_view name) {
    for (std::size_t k = 0; k < names.size(); ++k)
      if (names[k] == name) return static_cast<int>(k);
    if (outer != nullptr) {
      // The search goes through all enclosing scopes, and each one on the way captures the name in
      // turn. A function nested two deep that uses a workspace variable thus makes the middle
      // function carry the value too.
      const int s = outer->find(name);
      if (s < 0) return -1;
      const int mine = add(std::string(name), Array::absent(), outer->logical[s]);
      captured_from.push_back(s);
      return mine;
    }
    if (known != nullptr) {
      // Values are taken over on first use only, so a large workspace costs nothing for variables
      // the text never mentions.
      if (auto it = known->find(name); it != known->end())
        return add(std::string(name), it->second);
    }
    return -1;
  }
};

// The order decides which function wins when a name exists more than once: the session's table,
// then its function objects, then the built-ins, then the graphics functions. Variables are tried
// earlier still, in parse_name().
std::optional<Target> resolve_function(std::string_view name) {
  Session& s = session();
  if (const Registered* row = s.find_in_table(name)) return Target(row);
  if (const Array* fn = s.find_function(name)) return Target(*fn);
  if (const Callable* b = find_builtin(name)) return Target(b);
  if (const Callable* g = graphics::find_builtin(name)) return Target(g);
  return std::nullopt;
}

// Names of functions whose result is a mask. A new function of this kind has to be listed here;
// otherwise index_value() uses its ones and zeros as positions instead of selecting the elements
// marked true.
bool is_logical_builtin(std::string_view name) {
  static constexpr std::string_view kLogical[] = {"true",
                                                  "false",
                                                  "any",
                                                  "all",
                                                  "isempty",
                                                  "isfield",
                                                  "isnan",
                                                  "isinf",
                                                  "isfinite",
                                                  "strcmp",
                                                  "ischar",
                                                  "isnumeric",
                                                  "iscell",
                                                  "isstruct",
                                                  "isequal",
                                                  "logical"};
  return std::find(std::begin(kLogical), std::end(kLogical), name) != std::end(kLogical);
}

// --- parser --------------------------------------------------------------------------------

struct BinaryOp {
  std::string_view text;
  BinaryFn fn;
};

// The token's whole text is compared with these entries, so '<' cannot match the start of '<=' and
// the order within a table has no meaning. Precedence comes from which parse function uses a
// table.
constexpr BinaryOp kComparisons[] = {
    {"<", lt}, {"<=", le}, {">", gt}, {">=", ge}, {"==", eq}, {"~=", ne}};
constexpr BinaryOp kAdditive[] = {{"+", plus}, {"-", minus}};
constexpr BinaryOp kMultiplicative[] = {{"*", mtimes},
                                        {"/", mrdivide},
                                        {"\\", mldivide},
                                        {".*", times},
                                        {"./", rdivide},
                                        {".\\", ldivide}};
constexpr BinaryOp kPower[] = {{"^", mpower}, {".^", power}};
constexpr BinaryOp kElementAnd[] = {{"&", logical_and}};
constexpr BinaryOp kElementOr[] = {{"|", logical_or}};

// Holds one position in the token list and the first error met. After an error the parse functions
// return null or partial results, so a caller has to test failed() before it uses what it got.
class Parser {
 public:
  Parser(std::string_view source, std::vector<Token> tokens, Mode mode, Scope* scope)
      : source_(source), tokens_(std::move(tokens)), mode_(mode), scope_(scope) {}

  bool failed() const { return error_.has_value(); }
  std::string message() const {
    if (!error_) return {};
    // Column 0 marks an error that has no place in the text. Its message is given as it stands,
    // while a syntax error is formatted together with the source.
    if (error_->column == 0) return error_->what;  // resolution errors carry their own text
    return syntax_message(*error_, source_);
  }

  // One expression filling the whole text.
  NodePtr parse_whole_expression() {
    // Separators around the expression are skipped, so 'x + 1;' is accepted as an expression.
    // Anything left over after them, such as a second expression, is an error.
    skip_separators();
    if (at(Tok::kEof)) {
      fail_at(peek(), "empty expression");
      return nullptr;
    }
    NodePtr e = parse_expr();
    skip_separators();
    if (!failed() && !at(Tok::kEof)) fail_at(peek(), "unexpected " + describe(peek()));
    return failed() ? nullptr : std::move(e);
  }

  // Parses the whole text before anything runs. Each round either consumes tokens or sets the
  // error, so the loop ends. Statements gathered before an error are still returned, and the
  // caller must discard them when failed() is true.
  std::vector<StatementPtr> parse_statements() {
    std::vector<StatementPtr> statements;
    while (!failed()) {
      skip_separators();
      if (at(Tok::kEof)) break;
      StatementPtr s = parse_statement();
      if (s) statements.push_back(std::move(s));
    }
    return statements;
  }

 private:
  // --- token access ------------------------------------------------------------------------
  const Token& peek(std::size_t ahead = 0) const {
    // Looking past the end gives the last token again. This needs a list that is never empty and
    // ends with kEof; in return no parse function has to check bounds.
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  bool at(Tok kind) const { return peek().kind == kind; }
  bool at_op(std::string_view op) const { return at(Tok::kOp) && peek().text == op; }
  const Token& take() {
    // The reference stays valid after the position moves, because the token list is not changed
    // once the parser exists. Callers rely on this when they report an error at a token they have
    // already taken.
    const Token& t = peek();
    if (pos_ < tokens_.size() - 1) ++pos_;
    return t;
  }
  bool accept_op(std::string_view op) {
    if (!at_op(op)) return false;
    take();
    return true;
  }

  static std::string describe(const Token& t) {
    switch (t.kind) {
      case Tok::kEof:
        return "end of text";
      case Tok::kNewline:
        return "line break";
      case Tok::kString:
        return "string '" + t.text + "'";
      default:
        return "'" + t.text + "'";
    }
  }

  void fail_at(const Token& t, std::string what) {
    // Only the first error is kept. The failures that follow while the parser unwinds are
    // consequences of it and would hide the real cause.
    if (error_) return;
    // The end of the text is reported at its last character.
    const int last = std::max(1, static_cast<int>(source_.size()));
    error_ = SyntaxError{t.kind == Tok::kEof ? last : t.column, std::move(what)};
  }
  void fail_resolution(std::string text) {
    if (!error_) error_ = SyntaxError{0, std::move(text)};
  }
  bool expect(Tok kind, const char* what) {
    if (at(kind)) {
      take();
      return true;
    }
    fail_at(peek(), std::string("missing ") + what);
    return false;
  }

  void skip_separators() {
    while (at(Tok::kComma) || at(Tok::kSemi) || at(Tok::kNewline)) take();
  }

  // Checks the height of a freshly built node; deep trees are refused, not evaluated.
  NodePtr checked(NodePtr n) {
    // Limits the height of the finished tree, since eval() recurses over it. The loops of the
    // parser can build tall trees without recursing themselves: each quote in x'''' and each
    // further || adds a level on top of the last.
    if (n && n->height() > kMaxTreeHeight) {
      fail_at(
          peek(),
          "expression too deeply nested (more than " + std::to_string(kMaxTreeHeight) + " levels)");
      return nullptr;
    }
    return n;
  }

  // Counts the parser's own recursion and not the tree. The two differ: ((((x)))) builds a single
  // node but recurses four times. The destructor restores the count on every return, including
  // those after an error.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) { ++p.depth_; }
    ~DepthGuard() { --p.depth_; }
  };
  bool too_deep() {
    if (depth_ <= kMaxNesting) return false;
    fail_at(peek(),
            "expression too deeply nested (more than " + std::to_string(kMaxNesting) + " levels)");
    return true;
  }

  // --- statements --------------------------------------------------------------------------
  bool statement_is_assignment() const {
    // Looks ahead for an '=' outside all brackets before the statement ends. In [a, b] = f(x) the
    // comma lies at depth 1 and does not end the search; '==' is a token of its own and does not
    // match. Nothing is consumed.
    int depth = 0;
    for (std::size_t k = pos_; k < tokens_.size(); ++k) {
      const Token& t = tokens_[k];
      switch (t.kind) {
        case Tok::kLParen:
        case Tok::kLBracket:
        case Tok::kLBrace:
        case Tok::kLBraceIndex:
          ++depth;
          break;
        case Tok::kRParen:
        case Tok::kRBracket:
        case Tok::kRBrace:
          --depth;
          break;
        case Tok::kComma:
        case Tok::kSemi:
          if (depth == 0) return false;
          break;
        case Tok::kNewline:
        case Tok::kEof:
          // A line break ends the search at any depth, unlike a comma or semicolon, which count as
          // the end only outside brackets.
          return false;
        case Tok::kOp:
          if (depth == 0 && t.text == "=") return true;
          break;
        default:
          break;
      }
    }
    return false;
  }

  // After a statement: ';' silences it; ',', a line break or the end of the text show it.
  bool statement_end() {
    if (at(Tok::kSemi)) {
      take();
      return false;
    }
    if (at(Tok::kComma) || at(Tok::kNewline)) {
      take();
      return true;
    }
    if (!at(Tok::kEof)) fail_at(peek(), "unexpected " + describe(peek()));
    return true;
  }

  // Finds or creates the slot that an assignment writes. An existing workspace variable is seeded
  // through find(), so v(2) = 1 changes one element of the present v instead of starting from
  // nothing.
  int variable_slot(const std::string& name, bool logical) {
    int s = scope_->find(name);
    if (s < 0) s = scope_->add(name, Array::absent());
    // The flag describes the variable from this point of the text on. That is exact because
    // statements run once, in order; a slot node parsed earlier already took the flag that was
    // valid there.
    scope_->logical[s] = logical;
    return s;
  }

  StatementPtr parse_statement() {
    if (!statement_is_assignment()) {
      NodePtr e = parse_expr();
      if (failed()) return nullptr;
      // The slot for 'ans' is asked for only after the expression is parsed. Earlier, a first use
      // of ans within that expression would find an empty new slot instead of being treated as an
      // unknown name.
      const int ans = variable_slot("ans", e->yields_logical());
      const bool show = statement_end();
      return std::make_unique<ExpressionStatement>(std::move(e), ans, show);
    }
    if (at(Tok::kLBracket)) return parse_multi_assignment();
    return parse_assignment();
  }

  StatementPtr parse_multi_assignment() {
    take();  // '['
    std::vector<std::string> targets;
    while (!failed() && !at(Tok::kRBracket)) {
      if (at(Tok::kIdent)) {
        targets.push_back(take().text);
      } else if (accept_op("~")) {
        // An empty name stands for '~'. It becomes slot -1 below, which keeps the position in the
        // list, so that the outputs after it still go to the right variables.
        targets.emplace_back();
      } else {
        fail_at(peek(), "expected a variable name in the list of outputs");
        return nullptr;
      }
      // The comma is optional here, so [a b] and [a, b] name the same two outputs.
      if (at(Tok::kComma)) take();
    }
    if (!expect(Tok::kRBracket, "']'") || !expect_op("=")) return nullptr;
    NodePtr rhs = parse_expr();
    if (failed()) return nullptr;
    std::vector<int> slots;
    // The slots are made after the right side has been parsed, so a new name in the list is not
    // yet a variable there. The flag is false for all of them, as nothing is known about the
    // separate outputs.
    for (const std::string& t : targets) slots.push_back(t.empty() ? -1 : variable_slot(t, false));
    const bool show = statement_end();
    return std::make_unique<MultiAssignStatement>(std::move(slots), std::move(rhs), show);
  }

  bool expect_op(std::string_view op) {
    if (accept_op(op)) return true;
    fail_at(peek(), "missing '" + std::string(op) + "'");
    return false;
  }

  StatementPtr parse_assignment() {
    if (!at(Tok::kIdent)) {
      fail_at(peek(), "the left side of '=' must be a variable");
      return nullptr;
    }
    const std::string name = take().text;
    // The target's current slot (if any) is what `end` refers to on the left side.
    std::vector<Accessor> path;
    while (!failed() && !at_op("=")) {
      Accessor a;
      if (at(Tok::kLParen) || at(Tok::kLBraceIndex)) {
        a.kind = at(Tok::kLParen) ? Accessor::kParen : Accessor::kBrace;
        take();
        // Comparing a running counter before and after the arguments shows whether 'end' occurred
        // inside. parse_index() uses the same method, and nested indices need no bookkeeping of
        // their own.
        const int ends_before = end_uses_;
        ++index_depth_;
        a.args = parse_arguments(a.kind == Accessor::kParen ? Tok::kRParen : Tok::kRBrace);
        --index_depth_;
        a.uses_end = end_uses_ != ends_before;
      } else if (accept_op(".")) {
        if (!at(Tok::kIdent)) {
          fail_at(peek(), "expected a field name after '.'");
          return nullptr;
        }
        a.kind = Accessor::kField;
        a.field = take().text;
      } else {
        fail_at(peek(), "unexpected " + describe(peek()) + " on the left side of '='");
        return nullptr;
      }
      path.push_back(std::move(a));
    }
    if (!expect_op("=")) return nullptr;
    NodePtr rhs = parse_expr();
    if (failed()) return nullptr;
    // Only a plain assignment can make the variable a mask. After m(2) = true the variable also
    // holds its older elements, so it counts as ordinary numbers.
    const bool logical = path.empty() && rhs->yields_logical();
    const int slot = variable_slot(name, logical);
    const bool show = statement_end();
    return std::make_unique<AssignStatement>(slot, name, std::move(path), std::move(rhs), show);
  }

  // --- expressions, lowest precedence first ------------------------------------------------
  NodePtr parse_expr() {
    // The guard must come before the test, since it is what counts this level. Every parenthesis,
    // argument and literal element comes back through here, so this one place bounds all nesting
    // of brackets.
    DepthGuard guard(*this);
    if (too_deep()) return nullptr;
    return parse_oror();
  }

  NodePtr parse_oror() {
    NodePtr left = parse_andand();
    while (!failed() && accept_op("||")) {
      NodePtr right = parse_andand();
      if (failed()) return nullptr;
      // Each further || puts the previous result on the left of a new node, so a long run grows in
      // height and is checked each time. If the check fails, left is null and the loop ends
      // through failed().
      left = checked(std::make_unique<ShortCircuit>(false, std::move(left), std::move(right)));
    }
    return left;
  }

  NodePtr parse_andand() {
    NodePtr left = parse_level(kElementOr, &Parser::parse_elementand, true);
    while (!failed() && accept_op("&&")) {
      NodePtr right = parse_level(kElementOr, &Parser::parse_elementand, true);
      if (failed()) return nullptr;
      left = checked(std::make_unique<ShortCircuit>(true, std::move(left), std::move(right)));
    }
    return left;
  }

  NodePtr parse_elementand() { return parse_level(kElementAnd, &Parser::parse_comparison, true); }
  NodePtr parse_comparison() { return parse_level(kComparisons, &Parser::parse_range, true); }
  NodePtr parse_additive() { return parse_level(kAdditive, &Parser::parse_multiplicative, false); }
  NodePtr parse_multiplicative() {
    return parse_level(kMultiplicative, &Parser::parse_unary, false);
  }

  // One left-associative precedence level: operand (op operand)*.
  template <std::size_t N>
  NodePtr parse_level(const BinaryOp (&ops)[N], NodePtr (Parser::*operand)(), bool logical) {
    // Reads operands of the next tighter level until no operator of this table follows. All
    // operators collected have equal rank, so the flat list keeps their order and needs no further
    // grouping. The logical flag applies to a result of at least one operator.
    NodePtr first = (this->*operand)();
    std::vector<std::pair<BinaryFn, NodePtr>> rest;
    while (!failed()) {
      const BinaryOp* op = match(ops);
      if (op == nullptr) break;
      take();
      NodePtr next = (this->*operand)();
      if (failed()) return nullptr;
      rest.emplace_back(op->fn, std::move(next));
    }
    if (failed()) return nullptr;
    // Without an operator the operand is passed up unchanged, so a plain number crosses all levels
    // without gaining a node, and a mask keeps its logical mark.
    if (rest.empty()) return first;
    if (rest.size() == 1) {
      return checked(std::make_unique<Binary>(
          rest[0].first, std::move(first), std::move(rest[0].second), logical));
    }
    return checked(std::make_unique<Chain>(std::move(first), std::move(rest), logical));
  }

  template <std::size_t N>
  const BinaryOp* match(const BinaryOp (&ops)[N]) const {
    if (!at(Tok::kOp)) return nullptr;
    for (const BinaryOp& op : ops)
      if (peek().text == op.text) return &op;
    return nullptr;
  }

  NodePtr parse_range() {
    // The bounds are additive expressions, so 1:n+1 means 1:(n+1), while comparisons bind more
    // loosely: 1:3 == x compares the whole range. With two parts the second is the end; with three
    // it is the step.
    NodePtr first = parse_additive();
    if (failed() || !at_op(":")) return first;
    take();
    NodePtr second = parse_additive();
    if (failed()) return nullptr;
    if (!accept_op(":")) {
      return checked(std::make_unique<RangeNode>(std::move(first), nullptr, std::move(second)));
    }
    NodePtr third = parse_additive();
    if (failed()) return nullptr;
    return checked(
        std::make_unique<RangeNode>(std::move(first), std::move(second), std::move(third)));
  }

  NodePtr parse_unary() {
    if (at_op("-") || at_op("+") || at_op("~")) {
      // A run of signs recurses without passing through parse_expr(), so each operator needs its
      // own guard. A long row of '-' would otherwise escape the nesting limit.
      DepthGuard guard(*this);
      if (too_deep()) return nullptr;
      const std::string op = take().text;
      NodePtr operand = parse_unary();
      if (failed()) return nullptr;
      // A unary plus leaves no node, so +x is exactly x, including whether it counts as a mask.
      if (op == "+") return operand;
      const bool is_not = op == "~";
      return checked(
          std::make_unique<Unary>(is_not ? logical_not : uminus, std::move(operand), is_not));
    }
    return parse_power();
  }

  // Power binds tighter than unary minus (-2^2 is -4) and takes a signed exponent (2^-1).
  NodePtr parse_power() {
    NodePtr base = parse_postfix();
    std::vector<std::pair<BinaryFn, NodePtr>> rest;
    while (!failed()) {
      const BinaryOp* op = match(kPower);
      if (op == nullptr) break;
      take();
      // The exponent is one signed operand without further powers, which makes the run
      // left-associative: 2^3^2 is (2^3)^2 = 64, and 2^-1^2 is (2^-1)^2 = 0.25.
      NodePtr exponent = parse_power_operand();
      if (failed()) return nullptr;
      rest.emplace_back(op->fn, std::move(exponent));
    }
    if (failed()) return nullptr;
    if (rest.empty()) return base;
    return checked(std::make_unique<Chain>(std::move(base), std::move(rest), false));
  }

  NodePtr parse_power_operand() {
    if (at_op("-") || at_op("+") || at_op("~")) {
      DepthGuard guard(*this);
      if (too_deep()) return nullptr;
      const std::string op = take().text;
      NodePtr operand = parse_power_operand();
      // On failure the operand is already null, so both cases can return it directly.
      if (failed() || op == "+") return operand;
      const bool is_not = op == "~";
      return checked(
          std::make_unique<Unary>(is_not ? logical_not : uminus, std::move(operand), is_not));
    }
    return parse_postfix();
  }

  NodePtr parse_postfix() {
    // Suffixes are applied in the order of the text, each wrapping what stands before it: s.a(2)'
    // reads the field, indexes it and transposes the result. They bind tighter than any prefix or
    // power operator.
    NodePtr node = parse_primary();
    while (!failed()) {
      if (at_op("'") || at_op(".'")) {
        take();
        node = checked(std::make_unique<Transpose>(std::move(node)));
      } else if (at(Tok::kLParen) || at(Tok::kLBraceIndex)) {
        node = parse_index(std::move(node));
      } else if (at_op(".") && peek(1).kind == Tok::kIdent) {
        take();
        node = checked(std::make_unique<FieldNode>(std::move(node), take().text));
      } else {
        break;
      }
    }
    return failed() ? nullptr : std::move(node);
  }

  NodePtr parse_index(NodePtr base) {
    const bool brace = at(Tok::kLBraceIndex);
    take();
    const int ends_before = end_uses_;
    // While the depth is above zero, parse_primary() accepts 'end'. It is lowered again before the
    // error test, so the count stays balanced.
    ++index_depth_;
    NodeList args = parse_arguments(brace ? Tok::kRBrace : Tok::kRParen);
    --index_depth_;
    if (failed()) return nullptr;
    return checked(std::make_unique<IndexNode>(
        std::move(base), std::move(args), brace, end_uses_ != ends_before));
  }

  // Arguments up to the closing token; a lone ':' is the whole dimension.
  NodeList parse_arguments(Tok closing) {
    NodeList args;
    // An empty list is accepted only right after the opening token. After a comma another argument
    // is required, so f(1,) is an error at the closing parenthesis.
    if (at(closing)) {
      take();
      return args;
    }
    while (!failed()) {
      // A colon is the whole dimension only if a comma or the closing token follows it directly.
      // It has to be tested before parse_expr(), which would refuse an expression that starts with
      // ':'.
      if (at_op(":") && (peek(1).kind == Tok::kComma || peek(1).kind == closing)) {
        take();
        args.push_back(std::make_unique<ColonIndex>());
      } else {
        NodePtr a = parse_expr();
        if (failed()) break;
        args.push_back(std::move(a));
      }
      if (at(Tok::kComma)) {
        take();
        continue;
      }
      // When the closing token is missing, the arguments read so far are still returned. Callers
      // therefore check failed() and do not judge by the list.
      expect(closing, closing == Tok::kRParen ? "')'" : "'}'");
      break;
    }
    return args;
  }

  NodePtr parse_primary() {
    const Token& t = peek();
    switch (t.kind) {
      case Tok::kNumber:
        take();
        return std::make_unique<Const>(Array(t.number));
      case Tok::kString:
        take();
        return std::make_unique<Const>(Array(t.text));
      case Tok::kIdent:
        return parse_name();
      case Tok::kEnd:
        take();
        if (index_depth_ == 0) {
          fail_at(t, "'end' is only allowed inside an index");
          return nullptr;
        }
        // Counted for every index that is open around this point. In v(w(end)) both indices are
        // marked as using 'end'; at run time the entry pushed last, that of w, supplies the value.
        ++end_uses_;
        return std::make_unique<EndValue>();
      case Tok::kLParen: {
        take();
        NodePtr inner = parse_expr();
        if (failed() || !expect(Tok::kRParen, "')'")) return nullptr;
        // Parentheses only group and add no node, so v((v > 2)) still sees a logical operand and
        // selects by mask.
        return inner;
      }
      case Tok::kLBracket:
        return parse_literal(Tok::kRBracket, false);
      case Tok::kLBrace:
        return parse_literal(Tok::kRBrace, true);
      case Tok::kOp:
        if (t.text == "@") return parse_function_handle();
        [[fallthrough]];
      default:
        fail_at(t, "unexpected " + describe(t));
        return nullptr;
    }
  }

  // [a b; c d] or {a, b; c, d}: rows separated by ';' (or line breaks), elements by ','.
  NodePtr parse_literal(Tok closing, bool cell) {
    take();
    // Inside a literal `end` refers to no index unless an index encloses it.
    Rows rows(1);
    while (!failed() && !at(closing)) {
      if (at(Tok::kSemi)) {
        take();
        // A new row starts only when the current one has elements, so repeated semicolons do not
        // produce empty rows. [1; ; 2] has two rows, like [1; 2].
        if (!rows.back().empty()) rows.emplace_back();
        continue;
      }
      if (at(Tok::kComma)) {
        take();
        continue;
      }
      if (at(Tok::kEof)) {
        fail_at(peek(), cell ? "missing '}'" : "missing ']'");
        return nullptr;
      }
      NodePtr e = parse_expr();
      if (failed()) return nullptr;
      rows.back().push_back(std::move(e));
      if (!at(Tok::kComma) && !at(Tok::kSemi) && !at(closing)) {
        fail_at(peek(), "unexpected " + describe(peek()) + " in a literal");
        return nullptr;
      }
    }
    if (failed() || !expect(closing, cell ? "'}'" : "']'")) return nullptr;
    // Removes the row opened by a final semicolon, as in [1; 2;], and the initial row of an empty
    // literal. Afterwards every row has at least one element.
    if (rows.back().empty()) rows.pop_back();
    if (cell) {
      for (const NodeList& r : rows) {
        // Each element fills one cell, so the shape of a cell array is known now and unequal rows
        // can be refused while parsing. Matrix rows are left alone because their widths depend on
        // values.
        if (r.size() != rows.front().size()) {
          fail_at(peek(), "the rows of a cell literal have different lengths");
          return nullptr;
        }
      }
      return checked(std::make_unique<CellLiteral>(std::move(rows)));
    }
    // An empty matrix becomes a constant, so MatrixLiteral can rely on having at least one row. An
    // empty cell literal needs no such case, as CellLiteral builds a 0-by-0 cell array from no
    // rows.
    if (rows.empty()) return std::make_unique<Const>(Array());
    return checked(std::make_unique<MatrixLiteral>(std::move(rows)));
  }

  NodePtr parse_name() {
    const Token& t = take();
    const std::string name = t.text;
    // Variables come before functions, so after sum = 3 the text sum(1) indexes the variable. The
    // parentheses are then left for parse_postfix(), whereas those of a function are consumed
    // below as its arguments.
    const int slot = scope_->find(name);
    if (slot >= 0) return std::make_unique<Slot>(slot, name, scope_->logical[slot]);
    const bool called = at(Tok::kLParen);
    std::optional<Target> target = resolve_function(name);
    if (!target) return unknown_name(name, called);
    NodeList args;
    if (called) {
      take();
      // Arguments of a call belong to the enclosing index, if any, for `end`.
      args = parse_arguments(Tok::kRParen);
      if (failed()) return nullptr;
    }
    // A function name without parentheses is a call with no arguments, as in pi. A second pair of
    // parentheses, as in f(1)(2), is handled by parse_postfix() and indexes the result.
    return checked(std::make_unique<CallNode>(
        std::move(*target), name, std::move(args), is_logical_builtin(name)));
  }

  NodePtr unknown_name(const std::string& name, bool called) {
    if (mode_ == Mode::kCommands) {
      if (called) {
        take();
        // The arguments are parsed and thrown away. This moves the position past the closing
        // parenthesis and still reports syntax errors inside them; the values do not matter, since
        // evaluating the node raises an error anyway.
        parse_arguments(Tok::kRParen);
        if (failed()) return nullptr;
      }
      return std::make_unique<UnknownName>(name);
    }
    fail_resolution(std::string(called ? "Unknown function '" : "Unknown variable '") + name +
                    "' in expression '" + std::string(source_) + "'");
    return nullptr;
  }

  // @name or @(params) body.
  NodePtr parse_function_handle() {
    const Token& at_token = take();
    if (at(Tok::kIdent)) {
      const std::string name = take().text;
      // In an expression the name must already be a function or a visible variable. Among commands
      // an unknown name is accepted, and the function object is made from the name alone.
      if (!resolve_function(name) && mode_ == Mode::kExpression && scope_->find(name) < 0) {
        fail_resolution("Unknown function '" + name + "' in expression '" + std::string(source_) +
                        "'");
        return nullptr;
      }
      return std::make_unique<Const>(make_named_function(name));
    }
    if (!expect(Tok::kLParen, "'(' or a function name after '@'")) return nullptr;
    Scope inner;
    inner.outer = scope_;
    while (!failed() && !at(Tok::kRParen)) {
      if (!at(Tok::kIdent)) {
        fail_at(peek(), "expected a parameter name");
        return nullptr;
      }
      inner.add(take().text, Array::absent());
      if (at(Tok::kComma)) take();
    }
    if (!expect(Tok::kRParen, "')'")) return nullptr;
    // Fixed before the body is parsed, because every name captured from outside adds a further
    // slot to the same list. For @(t) a * t, params is 1, t is slot 0 and a becomes slot 1.
    inner.params = static_cast<int>(inner.names.size());
    const std::size_t body_start = pos_;
    Scope* saved = scope_;
    const int saved_index_depth = index_depth_;
    scope_ = &inner;
    // The body runs later in a frame of its own, when the index written around it is no longer
    // being evaluated. Resetting the depth refuses 'end' in v(@() end) at parse time.
    index_depth_ = 0;
    NodePtr body = parse_expr();
    // The scope is restored before the error test. 'inner' is a local of this function, so leaving
    // scope_ pointing at it after a failed body would leave a dangling pointer.
    scope_ = saved;
    index_depth_ = saved_index_depth;
    if (failed()) return nullptr;
    std::string text = source_text(at_token.column, body_start);
    return std::make_unique<AnonymousNode>(
        SharedNode(std::move(body)), inner.params, std::move(inner.captured_from), std::move(text));
  }

  // The source from `column` up to the start of the current token, trimmed.
  std::string source_text(int column, std::size_t body_start) const {
    const std::size_t from = static_cast<std::size_t>(column - 1);
    // Columns count from 1 and offsets from 0. In 'f = @(t) t+1; g' the '@' is column 5 and the
    // ';' after the body column 13, so 8 characters from offset 4 are taken: '@(t) t+1'.
    std::size_t to = pos_ > body_start ? static_cast<std::size_t>(peek().column - 1) : from;
    if (at(Tok::kEof) || to > source_.size()) to = source_.size();
    std::string_view s = source_.substr(from, to - from);
    while (!s.empty() && std::string_view(" \t\r\n,;").find(s.back()) != std::string_view::npos)
      s.remove_suffix(1);
    return std::string(s);
  }

  std::string_view source_;
  std::vector<Token> tokens_;
  std::size_t pos_ = 0;
  Mode mode_;
  Scope* scope_;
  std::optional<SyntaxError> error_;
  // The nesting the user wrote around the current point: one level per parenthesis, bracket,
  // argument list or unary operator open; the outermost expression is level 0.
  int depth_ = -1;
  // Number of indices open around the current point within the present function body. Call
  // arguments do not raise it, so f(end) is valid only inside an index.
  int index_depth_ = 0;
  // Total of 'end' tokens seen so far. It never goes down; only the difference across an argument
  // list is used.
  int end_uses_ = 0;
};

// Returns a view into the caller's text, which has to outlive the result. The casts matter because
// isspace() is undefined for the negative values that a plain char can have.
std::string_view trimmed(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// The outcome of one compilation: with an empty message the body is set, otherwise the body is
// null. 'initial' has one value per slot, in slot order, ready to become the slots of a frame.
struct CompiledExpression {
  NodePtr body;
  std::vector<Array> initial;
  std::string message;
};

CompiledExpression compile_expression(std::string_view source, Scope& scope) {
  Lexed lexed = lex(source);
  if (lexed.error) return {nullptr, {}, syntax_message(*lexed.error, source)};
  Parser parser(source, std::move(lexed.tokens), Mode::kExpression, &scope);
  NodePtr body = parser.parse_whole_expression();
  if (parser.failed()) return {nullptr, {}, parser.message()};
  // The starting values are copied after parsing, because slots are still being added to the scope
  // while names are resolved. A copy made earlier would be too short for the slot numbers in the
  // body.
  return {std::move(body), scope.initial, {}};
}

bool is_identifier(std::string_view s) {
  if (s.empty() || !(std::isalpha(static_cast<unsigned char>(s[0])) || s[0] == '_')) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
}

std::string describe_value(const Array& v) {
  if (v.is_absent()) return "nothing";
  return "a " + std::to_string(v.rows()) + "-by-" + std::to_string(v.cols()) + " " + v.class_name();
}

}  // namespace

// Runs a text of statements on the given variables, or on those of the session when vars is null.
// Errors are raised and not returned, and changes made by statements that finished before a
// run-time error remain.
void run_commands(std::string_view code, Variables* vars) {
  Variables& workspace = vars != nullptr ? *vars : session().variables();
  Lexed lexed = lex(code);
  if (lexed.error) raise(syntax_message(*lexed.error, code));
  Scope scope;
  scope.known = &workspace;
  Parser parser(code, std::move(lexed.tokens), Mode::kCommands, &scope);
  const std::vector<StatementPtr> statements = parser.parse_statements();
  // Tested before the loop below, so a syntax error in the last line keeps the first line from
  // running as well.
  if (parser.failed()) raise(parser.message());
  Frame frame;
  frame.slots = scope.initial;
  frame.workspace = &workspace;
  // The frame only points at the names, so the scope has to live as long as the run. store() uses
  // them to find the workspace entry that belongs to a slot.
  frame.slot_names = &scope.names;
  for (const StatementPtr& s : statements) s->run(frame);
}

Array evaluate(std::string_view expression, const Variables* vars) {
  Scope scope;
  // With vars null there are no variables at all, and any name in the text has to be a function.
  // The given variables are only read: the frame gets no workspace to write to.
  scope.known = vars;
  CompiledExpression compiled = compile_expression(expression, scope);
  if (!compiled.message.empty()) raise(compiled.message);
  Frame frame;
  frame.slots = std::move(compiled.initial);
  return compiled.body->eval(frame);
}

// Turns a function object, a function name or an expression text into a function object. Problems
// are returned as a message with an empty array, so the caller has to look at the message first.
Prepared prepare_function(const Array& object, int extra_count) {
  if (object.is_function()) return {object, {}};
  if (!object.is_char() || object.rows() > 1) {
    return {Array(),
            "FUN must be a function name, an expression or a function object; got " +
                describe_value(object)};
  }
  const std::string text = object.text();
  // The view points into 'text', so that local string must stay alive until the compilation below
  // is finished.
  const std::string_view source = trimmed(text);
  if (source.empty()) {
    return {Array(),
            "FUN must be a function name, an expression or a function object; got an "
            "empty text"};
  }
  // A text that is just a name is taken as a function if one exists. Otherwise it is compiled as
  // an expression, so 'x' gives a function that returns its argument, and an unknown name is
  // reported by the parser.
  if (is_identifier(source) && resolve_function(source)) {
    return {make_named_function(std::string(source)), {}};
  }
  Scope scope;
  // The order of these slots is the order of the parameters: with extra_count = 2 they are x, P1
  // and P2, and params is 3. No variables are known to this scope, so an expression can use only
  // these names and functions.
  scope.add("x", Array::absent());
  for (int k = 1; k <= extra_count; ++k) scope.add("P" + std::to_string(k), Array::absent());
  scope.params = extra_count + 1;
  CompiledExpression compiled = compile_expression(source, scope);
  if (!compiled.message.empty()) return {Array(), compiled.message};
  return {make_expression_function(
              SharedNode(std::move(compiled.body)), scope.params, std::string(source)),
          {}};
}

}  // namespace host::lang
