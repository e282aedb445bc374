// The recursive-descent parser of the host language: one method per precedence level, lowest
// first, building evaluation nodes and statements as it goes. The nesting the user wrote and
// the height of the tree are bounded, so that hostile texts end in a syntax error instead of
// a deep recursion.

#include "host/lang_parser.hpp"

#include <algorithm>
#include <optional>
#include <string>
#include <utility>

#include "host/lang_lexer.hpp"
#include "host/maths.hpp"
#include "host/session.hpp"

namespace host::lang {
namespace {

// Pairs an operator's spelling with the function that applies it. Each table below is one
// precedence level; match() compares whole token texts, so the order inside a table is free and
// "<" cannot match a "<=" token.
struct BinaryOp {
  std::string_view text;
  BinaryFn fn;
};

constexpr BinaryOp kComparisons[] = {
    {"<", lt}, {"<=", le}, {">", gt}, {">=", ge}, {"==", eq}, {"~=", ne}};
constexpr BinaryOp kAdditive[] = {{"+", plus}, {"-", minus}};
// Matrix and elementwise forms share one level and group from the left, so a*b./c is (a*b)./c.
constexpr BinaryOp kMultiplicative[] = {{"*", mtimes},
                                        {"/", mrdivide},
                                        {"\\", mldivide},
                                        {".*", times},
                                        {"./", rdivide},
                                        {".\\", ldivide}};
constexpr BinaryOp kPower[] = {{"^", mpower}, {".^", power}};
// '&' and '|' have a table each because '&' binds tighter: a | b & c is a | (b & c).
constexpr BinaryOp kElementAnd[] = {{"&", logical_and}};
constexpr BinaryOp kElementOr[] = {{"|", logical_or}};

// Walks the token vector with a single cursor, each level calling the next tighter one for its
// operands. The first failure is stored in error_ and parsing then unwinds: loops stop on failed()
// and methods hand back null or partial results, so a caller must test failed() before it uses
// what it got. Parsing also changes the scope, since assignments add slots to it while later
// statements are still to be read.
class Parser {
 public:
  // Source and scope are borrowed and must outlive the parser. The token vector must not be empty,
  // because peek() computes size() - 1, and it has to end in a kEof token for the loops to
  // recognise the end.
  Parser(std::string_view source, std::vector<Token> tokens, Mode mode, Scope* scope)
      : source_(source), tokens_(std::move(tokens)), mode_(mode), scope_(scope) {}

  bool failed() const { return error_.has_value(); }
  std::string message() const {
    if (!error_) return {};
    // Column 0 marks an error without a position; fail_at() reports columns from 1, so the two
    // kinds cannot be confused.
    if (error_->column == 0) return error_->what;  // resolution errors carry their own text
    return syntax_message(*error_, source_);
  }

  // One expression filling the whole text.
  NodePtr parse_whole_expression() {
    // Separators are skipped before and after the expression, so "x+1;" is accepted, while "x+1;
    // 2" fails on the 2.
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

  // Stops at the first error and returns what was collected up to then, so the result counts only
  // if failed() is false afterwards.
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
    // Looking past the end yields the last token again, so a lookahead such as peek(1) needs no
    // bounds check.
    return tokens_[std::min(pos_ + ahead, tokens_.size() - 1)];
  }
  bool at(Tok kind) const { return peek().kind == kind; }
  bool at_op(std::string_view op) const { return at(Tok::kOp) && peek().text == op; }
  // The cursor stays on the last token, so a loop that calls this must test for kEof itself. The
  // returned reference stays valid after further calls because the token vector is not changed
  // during parsing.
  const Token& take() {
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
    // Later errors are usually consequences of the first, so only the first is kept.
    if (error_) return;
    // The end of the text is reported at its last character.
    const int last = std::max(1, static_cast<int>(source_.size()));
    // For the unfinished text "1+" the end is reported at column 2; the max() above gives column 1
    // for an empty text.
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
    // Nesting alone does not bound the height: postfix runs like a.b.c add a node per step without
    // opening a level. Testing each new node as it is built stops the tree as soon as it crosses
    // the limit. Null passes through unchanged.
    if (n && n->height() > kMaxTreeHeight) {
      fail_at(
          peek(),
          "expression too deeply nested (more than " + std::to_string(kMaxTreeHeight) + " levels)");
      return nullptr;
    }
    return n;
  }

  // Restores depth_ on each way out, early returns included. It must be constructed before
  // too_deep() is called, so that the level just opened is counted.
  struct DepthGuard {
    Parser& p;
    explicit DepthGuard(Parser& parser) : p(parser) { ++p.depth_; }
    ~DepthGuard() { --p.depth_; }
  };
  bool too_deep() {
    // depth_ starts at -1 and the outermost expression makes it 0, so 200 nested parentheses are
    // accepted and the 201st is refused.
    if (depth_ <= kMaxNesting) return false;
    fail_at(peek(),
            "expression too deeply nested (more than " + std::to_string(kMaxNesting) + " levels)");
    return true;
  }

  // --- statements --------------------------------------------------------------------------
  bool statement_is_assignment() const {
    // Scans ahead without moving the cursor for an '=' outside all brackets. In "a(1,2) = 3" the
    // comma lies at depth 1 and is passed over, while in "a, b = 3" the comma at depth 0 ends the
    // first statement, which is therefore an expression.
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
          // A line break ends the scan at any depth, so the '=' has to stand on the statement's
          // first line.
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
    // Anything else directly after a statement, such as the 2 in "x = 1 2", is an error; the
    // returned flag no longer matters then.
    if (!at(Tok::kEof)) fail_at(peek(), "unexpected " + describe(peek()));
    return true;
  }

  // Finds or creates the slot and overwrites its logical flag each time. The flag follows the
  // order of the text: after "m = a > 1" later reads of m are compiled as a mask, and after a
  // following "m = 3" they are not.
  int variable_slot(const std::string& name, bool logical) {
    int s = scope_->find(name);
    if (s < 0) s = scope_->add(name, Array::absent());
    scope_->logical[s] = logical;
    return s;
  }

  StatementPtr parse_statement() {
    if (!statement_is_assignment()) {
      NodePtr e = parse_expr();
      if (failed()) return nullptr;
      // The slot for ans is made after the expression is parsed, so the expression itself sees
      // only an ans that existed before. The flag is read here because e is moved away below.
      const int ans = variable_slot("ans", e->yields_logical());
      const bool show = statement_end();
      return make_expression_statement(std::move(e), ans, show);
    }
    if (at(Tok::kLBracket)) return parse_multi_assignment();
    return parse_assignment();
  }

  // Reads "[a, ~, b] = rhs". A '~' is kept as an empty name and becomes slot -1, which preserves
  // the position of the outputs after it. Commas between the targets are optional in this loop.
  StatementPtr parse_multi_assignment() {
    take();  // '['
    std::vector<std::string> targets;
    while (!failed() && !at(Tok::kRBracket)) {
      if (at(Tok::kIdent)) {
        targets.push_back(take().text);
      } else if (accept_op("~")) {
        targets.emplace_back();
      } else {
        fail_at(peek(), "expected a variable name in the list of outputs");
        return nullptr;
      }
      if (at(Tok::kComma)) take();
    }
    if (!expect(Tok::kRBracket, "']'") || !expect_op("=")) return nullptr;
    NodePtr rhs = parse_expr();
    if (failed()) return nullptr;
    std::vector<int> slots;
    // Slots are created after the right side is parsed, so a new target is not yet visible as a
    // variable there. Outputs are marked as not logical.
    for (const std::string& t : targets) slots.push_back(t.empty() ? -1 : variable_slot(t, false));
    const bool show = statement_end();
    return make_multi_assignment(std::move(slots), std::move(rhs), show);
  }

  bool expect_op(std::string_view op) {
    if (accept_op(op)) return true;
    fail_at(peek(), "missing '" + std::string(op) + "'");
    return false;
  }

  // Reads a name, a path of (…), {…} and .field accessors, then the right side. The name gets its
  // slot last, so in "x = x + 1" the x on the right does not resolve to a variable that this very
  // statement introduces.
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
        // Comparing the running count of `end` tokens before and after the arguments tells whether
        // one occurred: for the first index of "a(end+1) = 5" it goes from 0 to 1.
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
    // Only an assignment to the whole variable can mark it logical; one through a path clears the
    // flag, whatever the right side yields.
    const bool logical = path.empty() && rhs->yields_logical();
    const int slot = variable_slot(name, logical);
    const bool show = statement_end();
    return make_assignment(slot, name, std::move(path), std::move(rhs), show);
  }

  // --- expressions, lowest precedence first ------------------------------------------------
  NodePtr parse_expr() {
    DepthGuard guard(*this);
    if (too_deep()) return nullptr;
    return parse_oror();
  }

  // Each '||' wraps the tree built so far in a new node, so a || b || c is (a || b) || c. No chain
  // node is used, since it takes plain two-value functions, which need both operands evaluated.
  // '&&' is built the same way one level down.
  NodePtr parse_oror() {
    NodePtr left = parse_andand();
    while (!failed() && accept_op("||")) {
      NodePtr right = parse_andand();
      if (failed()) return nullptr;
      left = checked(make_short_circuit(false, std::move(left), std::move(right)));
    }
    return left;
  }

  NodePtr parse_andand() {
    NodePtr left = parse_level(kElementOr, &Parser::parse_elementand, true);
    while (!failed() && accept_op("&&")) {
      NodePtr right = parse_level(kElementOr, &Parser::parse_elementand, true);
      if (failed()) return nullptr;
      left = checked(make_short_circuit(true, std::move(left), std::move(right)));
    }
    return left;
  }

  // From here down the binding tightens: '&', comparison, range, additive, multiplicative, unary,
  // power, postfix. Thus 1:n+1 is 1:(n+1), and 1:3 == 2 compares the whole range.
  NodePtr parse_elementand() { return parse_level(kElementAnd, &Parser::parse_comparison, true); }
  NodePtr parse_comparison() { return parse_level(kComparisons, &Parser::parse_range, true); }
  NodePtr parse_additive() { return parse_level(kAdditive, &Parser::parse_multiplicative, false); }
  NodePtr parse_multiplicative() {
    return parse_level(kMultiplicative, &Parser::parse_unary, false);
  }

  // One left-associative precedence level: operand (op operand)*.
  template <std::size_t N>
  NodePtr parse_level(const BinaryOp (&ops)[N], NodePtr (Parser::*operand)(), bool logical) {
    // Operands are gathered first and the node is chosen by their number: none returns the operand
    // itself, one operator gives a binary node, more give a single chain. So 1-2-3 is evaluated
    // left to right to -4, and a long sum does not become a tree as deep as it has terms.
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
    if (rest.empty()) return first;
    if (rest.size() == 1) {
      return checked(
          make_binary(rest[0].first, std::move(first), std::move(rest[0].second), logical));
    }
    return checked(make_chain(std::move(first), std::move(rest), logical));
  }

  template <std::size_t N>
  const BinaryOp* match(const BinaryOp (&ops)[N]) const {
    // The kind must be tested first: a string literal whose text is "+" has the same text as the
    // operator.
    if (!at(Tok::kOp)) return nullptr;
    for (const BinaryOp& op : ops)
      if (peek().text == op.text) return &op;
    return nullptr;
  }

  // The middle operand is the step only if a second ':' follows: 1:2:7 has from 1, step 2 and to
  // 7, while 1:7 passes a null step. A third ':' is left to the caller.
  NodePtr parse_range() {
    NodePtr first = parse_additive();
    if (failed() || !at_op(":")) return first;
    take();
    NodePtr second = parse_additive();
    if (failed()) return nullptr;
    if (!accept_op(":")) {
      return checked(make_range(std::move(first), nullptr, std::move(second)));
    }
    NodePtr third = parse_additive();
    if (failed()) return nullptr;
    return checked(make_range(std::move(first), std::move(second), std::move(third)));
  }

  // The operand is again a unary expression, so signs can be stacked, and it ends before '*' or a
  // comparison: ~a == b is (~a) == b. Each sign recurses, hence the depth guard.
  NodePtr parse_unary() {
    if (at_op("-") || at_op("+") || at_op("~")) {
      DepthGuard guard(*this);
      if (too_deep()) return nullptr;
      const std::string op = take().text;
      NodePtr operand = parse_unary();
      if (failed()) return nullptr;
      // Unary plus adds no node; the operand is returned as it is.
      if (op == "+") return operand;
      const bool is_not = op == "~";
      return checked(make_unary(is_not ? logical_not : uminus, std::move(operand), is_not));
    }
    return parse_power();
  }

  // Power binds tighter than unary minus (-2^2 is -4) and takes a signed exponent (2^-1).
  NodePtr parse_power() {
    // Powers group from the left, so 2^3^2 is (2^3)^2 = 64. The leading minus of -2^2 was already
    // taken by parse_unary(), which negates the finished power.
    NodePtr base = parse_postfix();
    std::vector<std::pair<BinaryFn, NodePtr>> rest;
    while (!failed()) {
      const BinaryOp* op = match(kPower);
      if (op == nullptr) break;
      take();
      NodePtr exponent = parse_power_operand();
      if (failed()) return nullptr;
      rest.emplace_back(op->fn, std::move(exponent));
    }
    if (failed()) return nullptr;
    if (rest.empty()) return base;
    return checked(make_chain(std::move(base), std::move(rest), false));
  }

  // A signed exponent covers just the next postfix expression and leaves a following '^' to the
  // loop in parse_power(): 2^-1^2 is (2^-1)^2 = 0.25.
  NodePtr parse_power_operand() {
    if (at_op("-") || at_op("+") || at_op("~")) {
      DepthGuard guard(*this);
      if (too_deep()) return nullptr;
      const std::string op = take().text;
      NodePtr operand = parse_power_operand();
      if (failed() || op == "+") return operand;
      const bool is_not = op == "~";
      return checked(make_unary(is_not ? logical_not : uminus, std::move(operand), is_not));
    }
    return parse_postfix();
  }

  // Wraps the node once per suffix, innermost first: x(1).a' indexes, then takes the field, then
  // transposes. A '{' counts as an index only when the lexer delivered it as kLBraceIndex.
  NodePtr parse_postfix() {
    NodePtr node = parse_primary();
    while (!failed()) {
      if (at_op("'") || at_op(".'")) {
        take();
        node = checked(make_transpose(std::move(node)));
      } else if (at(Tok::kLParen) || at(Tok::kLBraceIndex)) {
        node = parse_index(std::move(node));
      } else if (at_op(".") && peek(1).kind == Tok::kIdent) {
        take();
        node = checked(make_field(std::move(node), take().text));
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
    // While this is above zero parse_primary() accepts `end`. Because end_uses_ is never reset, an
    // `end` in a nested index marks the outer ones too: x(y(end)) sets the flag for both.
    ++index_depth_;
    NodeList args = parse_arguments(brace ? Tok::kRBrace : Tok::kRParen);
    --index_depth_;
    if (failed()) return nullptr;
    return checked(make_index(std::move(base), std::move(args), brace, end_uses_ != ends_before));
  }

  // Arguments up to the closing token; a lone ':' is the whole dimension.
  NodeList parse_arguments(Tok closing) {
    // Used for indexes and calls alike, with the opening token already taken. An empty list is
    // valid, but after a comma an argument must follow, so f(1,) fails. On an error the partial
    // list is returned and the caller must check failed().
    NodeList args;
    if (at(closing)) {
      take();
      return args;
    }
    while (!failed()) {
      // A colon counts as bare only directly before a comma or the closing token. This must be
      // tested before parse_expr(), which has no expression starting with ':'.
      if (at_op(":") && (peek(1).kind == Tok::kComma || peek(1).kind == closing)) {
        take();
        args.push_back(make_colon());
      } else {
        NodePtr a = parse_expr();
        if (failed()) break;
        args.push_back(std::move(a));
      }
      if (at(Tok::kComma)) {
        take();
        continue;
      }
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
        return make_constant(Array(t.number));
      case Tok::kString:
        take();
        return make_constant(Array(t.text));
      case Tok::kIdent:
        return parse_name();
      case Tok::kEnd:
        take();
        if (index_depth_ == 0) {
          fail_at(t, "'end' is only allowed inside an index");
          return nullptr;
        }
        ++end_uses_;
        return make_end();
      // Parentheses return the inner node itself: they count towards the nesting limit but not
      // towards the tree height.
      case Tok::kLParen: {
        take();
        NodePtr inner = parse_expr();
        if (failed() || !expect(Tok::kRParen, "')'")) return nullptr;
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
    // Starts with one empty row and opens another only when the last has elements, so [1;;2] has
    // two rows. The empty row left by a trailing ';' is dropped after the loop.
    take();
    // Inside a literal `end` refers to no index unless an index encloses it.
    Rows rows(1);
    while (!failed() && !at(closing)) {
      if (at(Tok::kSemi)) {
        take();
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
      // Two elements need a separator token between them; an expression directly after another is
      // an error.
      if (!at(Tok::kComma) && !at(Tok::kSemi) && !at(closing)) {
        fail_at(peek(), "unexpected " + describe(peek()) + " in a literal");
        return nullptr;
      }
    }
    if (failed() || !expect(closing, cell ? "'}'" : "']'")) return nullptr;
    if (rows.back().empty()) rows.pop_back();
    if (cell) {
      // Cell rows are compared by element count here. Matrix rows are not, because an element may
      // itself be a matrix whose size is known only at evaluation.
      for (const NodeList& r : rows) {
        if (r.size() != rows.front().size()) {
          fail_at(peek(), "the rows of a cell literal have different lengths");
          return nullptr;
        }
      }
      return checked(make_cell_literal(std::move(rows)));
    }
    if (rows.empty()) return make_constant(Array());
    return checked(make_matrix_literal(std::move(rows)));
  }

  // Tries a variable, then a function, then an alias, so a variable hides a function of the same
  // name. For a variable the '(' is left in place and parse_postfix() turns it into an index; for
  // a function it opens the arguments. A function name without '(' becomes a call with no
  // arguments.
  NodePtr parse_name() {
    const Token& t = take();
    const std::string name = t.text;
    const int slot = scope_->find(name);
    if (slot >= 0) return make_slot(slot, name, scope_->logical[slot]);
    const bool called = at(Tok::kLParen);
    std::optional<Target> target = resolve_function(name);
    if (!target) {
      if (const Alias* alias = scope_->alias(name)) return aliased(*alias);
      return unknown_name(name, called);
    }
    NodeList args;
    if (called) {
      take();
      // Arguments of a call belong to the enclosing index, if any, for `end`.
      args = parse_arguments(Tok::kRParen);
      if (failed()) return nullptr;
    }
    return checked(make_call(std::move(*target), name, std::move(args), is_logical_builtin(name)));
  }

  // The variable or element an alias stands for.
  NodePtr aliased(const Alias& alias) {
    const int slot = scope_->find(alias.variable);
    if (slot < 0) return unknown_name(alias.variable, false);
    NodePtr variable = make_slot(slot, alias.variable, scope_->logical[slot]);
    // Element 0 stands for the whole variable. Otherwise an index is built: variable v with
    // element 2 compiles to the same kind of node as v(2).
    if (alias.element == 0) return variable;
    NodeList index;
    index.push_back(make_constant(Array(static_cast<double>(alias.element))));
    return checked(make_index(std::move(variable), std::move(index), false, false));
  }

  NodePtr unknown_name(const std::string& name, bool called) {
    // In command texts the name fails only if it is reached at run time. Its arguments are still
    // parsed, then dropped, to move the cursor past them and to report syntax errors inside.
    if (mode_ == Mode::kCommands) {
      if (called) {
        take();
        parse_arguments(Tok::kRParen);
        if (failed()) return nullptr;
      }
      return make_unknown_name(name);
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
      // An unresolved name is refused only in expression mode and when no variable has it;
      // otherwise the function object holds the name and looks it up when called.
      if (!resolve_function(name) && mode_ == Mode::kExpression && scope_->find(name) < 0) {
        fail_resolution("Unknown function '" + name + "' in expression '" + std::string(source_) +
                        "'");
        return nullptr;
      }
      return make_constant(make_named_function(name));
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
    // Counted before the body is parsed, because captured values take the slots after the
    // parameters. In @(x) x+a, x is slot 0, a is slot 1 and the count stays 1.
    inner.params = static_cast<int>(inner.names.size());
    const std::size_t body_start = pos_;
    Scope* saved = scope_;
    const int saved_index_depth = index_depth_;
    scope_ = &inner;
    // The body runs later, outside the index around it, so `end` in it must not refer to that
    // index: x(@() end) is a syntax error.
    index_depth_ = 0;
    NodePtr body = parse_expr();
    // Restored before the error check, since `inner` is a local and scope_ must not point to it
    // after the return.
    scope_ = saved;
    index_depth_ = saved_index_depth;
    if (failed()) return nullptr;
    std::string text = source_text(at_token.column, body_start);
    return make_anonymous(
        SharedNode(std::move(body)), inner.params, std::move(inner.captured_from), std::move(text));
  }

  // The source from `column` up to the start of the current token, trimmed.
  std::string source_text(int column, std::size_t body_start) const {
    // Columns count from 1. In "@(x) x+1, 2" the '@' is at column 1 and the comma at 9, so
    // characters 0 to 7 are kept: "@(x) x+1".
    const std::size_t from = static_cast<std::size_t>(column - 1);
    std::size_t to = pos_ > body_start ? static_cast<std::size_t>(peek().column - 1) : from;
    // At the end of the text the whole remainder is taken, without relying on the column of the
    // kEof token.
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
  int index_depth_ = 0;
  // A running total of the `end` tokens parsed; only the difference across an argument list has
  // meaning.
  int end_uses_ = 0;
};

}  // namespace

CompiledExpression compile_expression(std::string_view source, Scope& scope) {
  Lexed lexed = lex(source);
  if (lexed.error) return {nullptr, {}, syntax_message(*lexed.error, source)};
  Parser parser(source, std::move(lexed.tokens), Mode::kExpression, &scope);
  NodePtr body = parser.parse_whole_expression();
  if (parser.failed()) return {nullptr, {}, parser.message()};
  // The initial values are copied after the parse, so they match the scope as parsing left it. On
  // an error the list is empty.
  return {std::move(body), scope.initial, {}};
}

// Variables are added to the scope as statements are parsed, so after an error the scope still
// holds those of the statements before it, although no statements are returned.
std::vector<StatementPtr> compile_commands(std::string_view code, Scope& scope) {
  Lexed lexed = lex(code);
  if (lexed.error) raise(syntax_message(*lexed.error, code));
  Parser parser(code, std::move(lexed.tokens), Mode::kCommands, &scope);
  std::vector<StatementPtr> statements = parser.parse_statements();
  if (parser.failed()) raise(parser.message());
  return statements;
}

}  // namespace host::lang
