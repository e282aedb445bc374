// Lexer of the host language: one pass over the text with a stack of open brackets, so that
// white space and line breaks inside [ ] and { } can separate elements and rows.

#include "host/lang_lexer.hpp"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace host::lang {
namespace {

bool is_ident_start(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
bool is_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }
bool is_digit(char c) { return std::isdigit(static_cast<unsigned char>(c)) != 0; }
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// Two- and one-character operators, longest first.
constexpr std::string_view kOperators[] = {
    ".*", "./", ".\\", ".^", ".'", "==", "~=", "<=", ">=", "&&", "||", "+", "-", "*",
    "/",  "\\", "^",   "<",  ">",  "&",  "|",  "~",  ":",  "=",  "@",  ".", "!"};

class Lexer {
 public:
  explicit Lexer(std::string_view src) : src_(src) {}

  Lexed run() {
    while (!out_.error) {
      const bool blank = skip_blanks();
      if (pos_ >= src_.size()) break;
      if (blank && in_literal()) insert_separator_if_needed();
      if (!out_.error) next_token(blank);
    }
    if (!out_.error && !stack_.empty()) {
      const char open = stack_.back();
      fail(static_cast<int>(src_.size()), std::string("missing '") + closing(open) + "'");
    }
    push(Tok::kEof, "", static_cast<int>(src_.size()) + 1);
    return std::move(out_);
  }

 private:
  static char closing(char open) {
    return open == '[' ? ']' : (open == '(' || open == 'p') ? ')' : '}';
  }

  bool in_literal() const {
    return !stack_.empty() && (stack_.back() == '[' || stack_.back() == '{');
  }

  // True when the previous token ends a value, so that a following quote is a transpose and a
  // following value inside brackets starts a new element.
  bool after_value() const {
    if (out_.tokens.empty()) return false;
    const Token& t = out_.tokens.back();
    switch (t.kind) {
      case Tok::kNumber:
      case Tok::kString:
      case Tok::kIdent:
      case Tok::kEnd:
      case Tok::kRParen:
      case Tok::kRBracket:
      case Tok::kRBrace:
        return true;
      case Tok::kOp:
        return t.text == "'" || t.text == ".'";
      default:
        return false;
    }
  }

  void fail(int column, std::string what) {
    if (!out_.error) out_.error = SyntaxError{column < 1 ? 1 : column, std::move(what)};
  }

  void push(Tok kind, std::string text, int column, double number = 0) {
    body_follows_ = false;
    out_.tokens.push_back(Token{kind, std::move(text), number, column});
  }

  char peek(std::size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
  }

  // Skips blanks, comments and continuations ("..." to the end of the line); true when
  // anything was skipped.
  bool skip_blanks() {
    bool skipped = false;
    while (pos_ < src_.size()) {
      const char c = src_[pos_];
      if (is_blank(c)) {
        ++pos_;
      } else if (c == '%' || (c == '.' && peek(1) == '.' && peek(2) == '.')) {
        const bool continuation = c == '.';
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
        if (continuation && pos_ < src_.size()) ++pos_;  // the line break is joined
      } else {
        break;
      }
      skipped = true;
    }
    return skipped;
  }

  // Inside a literal a blank between a value and the start of another value separates two
  // elements: [1 -2], [a 'text'], [f (1)], [a ~b]. A blank before a binary operator with a
  // blank after it does not: [1 - 2], [a == b].
  void insert_separator_if_needed() {
    if (!after_value() || body_follows_) return;
    const char c = peek();
    const char next = peek(1);
    const bool starts_value = is_digit(c) || (c == '.' && is_digit(next)) || is_ident_start(c) ||
                              c == '\'' || c == '"' || c == '(' || c == '[' || c == '{' || c == '@';
    const bool signed_value =
        (c == '+' || c == '-') && next != '\0' && !is_blank(next) && next != '=' && next != '\n';
    const bool negated_value = (c == '~' || c == '!') && next != '=';
    if (starts_value || signed_value || negated_value) push(Tok::kComma, ",", column());
  }

  int column() const { return static_cast<int>(pos_) + 1; }

  void next_token(bool after_blank) {
    const char c = peek();
    const int col = column();
    if (c == '\n') {
      ++pos_;
      if (in_literal()) {
        push(Tok::kSemi, ";", col);
      } else if (stack_.empty()) {
        push(Tok::kNewline, "\n", col);
      }
      return;
    }
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return number();
    if (is_ident_start(c)) return identifier();
    if (c == '\'') {
      // A quote right after a value (or after a blank outside a literal) is a transpose.
      const bool transpose = after_value() && !(after_blank && in_literal());
      if (transpose) {
        ++pos_;
        return push(Tok::kOp, "'", col);
      }
      return string();
    }
    if (c == '"') return fail(col, "double-quoted strings are not supported; use single quotes");
    if (c == '(' || c == '[' || c == '{') return open(c, after_blank);
    if (c == ')' || c == ']' || c == '}') return close(c);
    if (c == ',') {
      ++pos_;
      return push(Tok::kComma, ",", col);
    }
    if (c == ';') {
      ++pos_;
      return push(Tok::kSemi, ";", col);
    }
    for (std::string_view op : kOperators) {
      if (src_.substr(pos_, op.size()) == op) {
        pos_ += op.size();
        return push(Tok::kOp, op == "!" ? std::string("~") : std::string(op), col);
      }
    }
    fail(col, std::string("unexpected character '") + c + "'");
  }

  void number() {
    const int col = column();
    const std::size_t start = pos_;
    while (is_digit(peek())) ++pos_;
    // A dot belongs to the number unless it starts an elementwise operator (1.*x, 2.^k).
    if (peek() == '.' && std::string_view("*/\\^'").find(peek(1)) == std::string_view::npos) {
      ++pos_;
      while (is_digit(peek())) ++pos_;
    }
    if (peek() == 'e' || peek() == 'E') {
      std::size_t k = 1;
      if (peek(k) == '+' || peek(k) == '-') ++k;
      if (is_digit(peek(k))) {
        pos_ += k;
        while (is_digit(peek())) ++pos_;
      }
    }
    if (is_ident_char(peek())) return fail(column(), "malformed number");
    const std::string text(src_.substr(start, pos_ - start));
    push(Tok::kNumber, text, col, std::strtod(text.c_str(), nullptr));
  }

  void identifier() {
    const int col = column();
    const std::size_t start = pos_;
    while (is_ident_char(peek())) ++pos_;
    std::string name(src_.substr(start, pos_ - start));
    const Tok kind = name == "end" ? Tok::kEnd : Tok::kIdent;  // before the name is moved from
    push(kind, std::move(name), col);
  }

  void string() {
    const int col = column();
    ++pos_;
    std::string text;
    while (true) {
      if (pos_ >= src_.size() || src_[pos_] == '\n') return fail(col, "unterminated string");
      if (src_[pos_] == '\'') {
        if (peek(1) != '\'') break;
        ++pos_;  // '' is one quote
      }
      text += src_[pos_++];
    }
    ++pos_;
    push(Tok::kString, std::move(text), col);
  }

  void open(char c, bool after_blank) {
    const int col = column();
    ++pos_;
    if (c == '(') {
      // The parameter list of an anonymous function: its body follows the closing parenthesis
      // without a separator, also inside a literal ({@(x) x + 1, 2}).
      const bool parameters = !out_.tokens.empty() && out_.tokens.back().kind == Tok::kOp &&
                              out_.tokens.back().text == "@";
      stack_.push_back(parameters ? 'p' : '(');
      return push(Tok::kLParen, "(", col);
    }
    if (c == '[') {
      stack_.push_back('[');
      return push(Tok::kLBracket, "[", col);
    }
    // A brace right after a value indexes it; its contents follow the rules of parentheses.
    const bool indexing = after_value() && !(after_blank && in_literal());
    stack_.push_back(indexing ? 'i' : '{');
    push(indexing ? Tok::kLBraceIndex : Tok::kLBrace, "{", col);
  }

  void close(char c) {
    const int col = column();
    ++pos_;
    const char expected_open = c == ')' ? '(' : c == ']' ? '[' : '{';
    if (stack_.empty()) return fail(col, std::string("unbalanced '") + c + "'");
    const char top = stack_.back();
    const char open = top == 'i' ? '{' : top == 'p' ? '(' : top;
    if (open != expected_open) {
      return fail(col, std::string("missing '") + closing(open) + "' before '" + c + "'");
    }
    stack_.pop_back();
    push(c == ')'   ? Tok::kRParen
         : c == ']' ? Tok::kRBracket
                    : Tok::kRBrace,
         std::string(1, c),
         col);
    body_follows_ = top == 'p';
  }

  std::string_view src_;
  std::size_t pos_ = 0;
  std::vector<char> stack_;    // '(' '[' '{' for literals, 'i' for brace indexing, 'p' parameters
  bool body_follows_ = false;  // the last token closed an anonymous function's parameter list
  Lexed out_;
};

}  // namespace

namespace {

// A message quotes at most this many characters of the text around the fault.
constexpr std::size_t kQuotedLength = 80;

// The line of `source` that holds the 1-based character `column`, its number and the column
// within it.
struct Place {
  std::string_view line;
  int line_number;
  int column;
};

Place place_of(std::string_view source, int column) {
  const std::size_t offset = std::min<std::size_t>(column - 1, source.size());
  const std::size_t start = offset == 0 ? 0 : source.rfind('\n', offset - 1) + 1;
  std::size_t end = source.find('\n', start);
  if (end == std::string_view::npos) end = source.size();
  std::string_view line = source.substr(start, end - start);
  if (line.ends_with('\r')) line.remove_suffix(1);
  const auto line_number = std::count(source.begin(), source.begin() + start, '\n') + 1;
  return {line, static_cast<int>(line_number), static_cast<int>(offset - start) + 1};
}

// The line, or the kQuotedLength characters of it centred on the column, with "..." where it
// was cut.
std::string excerpt(std::string_view line, int column) {
  if (line.size() <= kQuotedLength) return std::string(line);
  const std::size_t centre = static_cast<std::size_t>(column - 1);
  const std::size_t start = std::min(centre > kQuotedLength / 2 ? centre - kQuotedLength / 2 : 0,
                                     line.size() - kQuotedLength);
  const std::size_t end = start + kQuotedLength;
  return (start > 0 ? "..." : "") + std::string(line.substr(start, kQuotedLength)) +
         (end < line.size() ? "..." : "");
}

}  // namespace

std::string syntax_message(const SyntaxError& error, std::string_view source) {
  const Place at = place_of(source, error.column);
  const bool several_lines =
      source.substr(0, source.find_last_not_of("\r\n") + 1).find('\n') != std::string_view::npos;
  const std::string where = several_lines ? "line " + std::to_string(at.line_number) + ", column " +
                                                std::to_string(at.column)
                                          : "column " + std::to_string(at.column);
  return "Parse error at " + where + " of '" + excerpt(at.line, at.column) + "': " + error.what;
}

Lexed lex(std::string_view source) { return Lexer(source).run(); }

}  // namespace host::lang
