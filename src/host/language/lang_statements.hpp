// The statements of command texts: an expression whose value becomes 'ans', an assignment to a
// variable or to a part of it (v(i, j), c{i}, s.name, nested), and an assignment of several
// outputs of one call. A statement runs in the frame of its text and writes the variables it
// assigns back to the workspace the text runs in.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "host/lang_nodes.hpp"

namespace host::lang {

class Statement {
 public:
  virtual ~Statement() = default;
  virtual void run(Frame& frame) const = 0;
};
using StatementPtr = std::unique_ptr<Statement>;

// One step of an assignment target: v(i, j), c{i} or s.name.
struct Accessor {
  enum Kind { kParen, kBrace, kField } kind;
  NodeList args;
  std::string field;
  bool uses_end = false;
};

// The statements the parser builds; `show` is set for a statement not ended by ';'. In a
// multiple assignment slot -1 discards its output ('~').
StatementPtr make_expression_statement(NodePtr expr, int ans_slot, bool show);
StatementPtr make_assignment(
    int slot, std::string name, std::vector<Accessor> path, NodePtr rhs, bool show);
StatementPtr make_multi_assignment(std::vector<int> slots, NodePtr rhs, bool show);

}  // namespace host::lang
