// The evaluation tree of the host language. Text is parsed once into these nodes; variables
// are resolved to slots of a frame and functions to pointers or function objects, so that
// evaluating a node does no parsing and no name lookup.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "host/array.hpp"
#include "host/call.hpp"
#include "host/language.hpp"
#include "host/session.hpp"

namespace host::lang {

// What `end` stands for inside an index: the value indexed, the position of the index being
// evaluated and the number of indices.
struct EndContext {
  const Array* value;
  int position;
  int count;
};

// The variables of one evaluation: a slot per variable, and the stack of `end` contexts.
struct Frame {
  std::vector<Array> slots;
  std::vector<EndContext> ends;
  Variables* workspace = nullptr;  // command texts write their assignments back here
  const std::vector<std::string>* slot_names = nullptr;
};

class Node;

using UnaryFn = Array (*)(const Array&);
using BinaryFn = Array (*)(const Array&, const Array&);

// Where a function name resolved at compile time leads.
using Target = std::variant<const Callable*, const Registered*, Array>;

// What a node computes, for passes over a compiled tree (derivatives): its kind, the
// function it applies and its operands in order.
struct NodeShape {
  enum Kind {
    kOther,      // anything else; `what` names it
    kConstant,   // a literal value
    kSlot,       // variable `slot`
    kUnary,      // unary(children[0])
    kBinary,     // binary(children[0], children[1])
    kChain,      // children[0], then ops[k] with children[k + 1], left to right
    kCall,       // target(children...)
    kIndex,      // children[0] indexed by children[1...] (braces: `what` is "{}")
    kMatrix,     // [children...], row r holding row_sizes[r] of them
    kTranspose,  // children[0]'
  };
  Kind kind = kOther;
  std::string what;
  int slot = -1;
  UnaryFn unary = nullptr;
  BinaryFn binary = nullptr;
  const Target* target = nullptr;
  std::vector<BinaryFn> ops;
  std::vector<const Node*> children;
  std::vector<std::size_t> row_sizes;
  std::vector<int> captured;     // slots an anonymous function captures
  const Array* value = nullptr;  // kConstant: the literal
  const Node* body = nullptr;    // an anonymous function's body
};

class Node {
 public:
  virtual ~Node() = default;
  virtual Array eval(Frame& frame) const = 0;
  // Evaluates with `nout` requested outputs; only calls give more than one. Returns
  // max(nout, 1) values; with nout = 0 a call that returns nothing gives the absent value.
  virtual std::vector<Array> eval_multi(Frame& frame, int nout) const;
  // True for the bare colon in an index.
  virtual bool is_colon() const { return false; }
  // True when the value is a logical mask (comparisons, logical operators, logical built-ins).
  virtual bool yields_logical() const { return false; }
  // What the node computes, for passes over the tree; evaluation never calls it.
  virtual NodeShape shape() const { return {}; }
  // Height of the subtree; evaluation recursion is bounded by it.
  int height() const { return height_; }

 protected:
  void grow(const Node* child) {
    if (child != nullptr && child->height_ + 1 > height_) height_ = child->height_ + 1;
  }

 private:
  int height_ = 1;
};
using NodePtr = std::unique_ptr<Node>;
using SharedNode = std::shared_ptr<const Node>;
using NodeList = std::vector<NodePtr>;

// Raises the error of asking a single-valued expression for several outputs.
[[noreturn]] void raise_too_many_outputs(int nout);

// An index argument: a logical mask becomes the positions of its true elements.
Array index_value(const Node& arg, Frame& frame);

// The nodes the parser builds (defined with their evaluation in lang_nodes.cpp).
using Rows = std::vector<NodeList>;
NodePtr make_constant(Array value);
NodePtr make_slot(int slot, std::string name, bool logical);
NodePtr make_colon();  // the bare ':' of an index
NodePtr make_end();    // 'end' inside an index
// A name neither variable nor function in a command text: an error only when it runs.
NodePtr make_unknown_name(std::string name);
NodePtr make_unary(UnaryFn fn, NodePtr operand, bool logical);
NodePtr make_binary(BinaryFn fn, NodePtr left, NodePtr right, bool logical);
// A left-associative run of operators of one precedence level, evaluated in a loop.
NodePtr make_chain(NodePtr first, std::vector<std::pair<BinaryFn, NodePtr>> rest, bool logical);
NodePtr make_short_circuit(bool is_and, NodePtr left, NodePtr right);
NodePtr make_range(NodePtr from, NodePtr step, NodePtr to);  // `step` null for a:b
NodePtr make_matrix_literal(Rows rows);
NodePtr make_cell_literal(Rows rows);
NodePtr make_call(Target target, std::string name, NodeList args, bool logical);
NodePtr make_index(NodePtr base, NodeList args, bool brace, bool uses_end);
NodePtr make_field(NodePtr base, std::string name);
NodePtr make_transpose(NodePtr operand);
// Creates an anonymous function when evaluated, capturing `captured_slots` of the frame.
NodePtr make_anonymous(SharedNode body,
                       int params,
                       std::vector<int> captured_slots,
                       std::string text);

// A compiled expression as a function object: parameters x, P1..Pk in slots 0..k.
Array make_expression_function(SharedNode body, int params, std::string formula);

// An anonymous function: parameters in slots 0..p-1, captured values after them.
Array make_anonymous_function(SharedNode body,
                              int params,
                              std::vector<Array> captured,
                              std::string text);

// A function object that calls `name` by name through the session.
Array make_named_function(std::string name);

// The tree of a function object written in the language: its body, the number of parameters
// (slots 0..params-1), the values it captured (the slots after them) and its text.
struct FunctionTree {
  SharedNode body;
  int params = 0;
  std::vector<Array> captured;
  std::string text;
};
// The tree of an expression or anonymous function; nullopt for every other value.
std::optional<FunctionTree> function_tree(const Array& function);

}  // namespace host::lang

namespace host::lang {

// The largest number of elements a range, a zeros/ones-like call or a growing assignment may
// create, and the deepest expression tree and parser nesting accepted.
inline constexpr double kMaxElements = 1e8;
inline constexpr int kMaxTreeHeight = 1000;
inline constexpr int kMaxNesting = 200;
// The deepest chain of tree levels a call through captured anonymous functions may reach.
inline constexpr int kMaxCallDepth = 3000;

// Raises a clear error when `count` elements exceed kMaxElements; `what` names the operation.
void check_element_count(double count, std::string_view what);

}  // namespace host::lang
