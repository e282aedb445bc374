// Lexer of the host language. It turns text into tokens and applies the white-space rules of
// matrix and cell literals: inside [ ] and { } a blank between two values separates elements
// ([1 -2] has two, [1 - 2] one) and a line break separates rows. Errors are returned as
// values, never raised, so that function preparation can report them as a message.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host::lang {

enum class Tok {
  kNumber,
  kString,
  kIdent,
  kEnd,      // the keyword 'end'
  kOp,       // operators: + - * / \ ^ .* ./ .\ .^ ' .' == ~= < <= > >= & | && || ~ : = @ .
  kComma,    // ',' (also a separator inserted between bracket elements)
  kSemi,     // ';' (also a row break inside brackets)
  kNewline,  // a line break that ends a statement
  kLParen,
  kRParen,
  kLBracket,
  kRBracket,
  kLBrace,       // '{' opening a cell literal
  kLBraceIndex,  // '{' opening cell-content indexing, as in c{2}
  kRBrace,
  kEof,
};

struct Token {
  Tok kind;
  std::string text;  // operator text, identifier, string contents
  double number = 0;
  int column = 1;  // 1-based column of the token's first character
};

struct SyntaxError {
  int column;
  std::string what;
};

// The message of a syntax error in `source`: "Parse error at column C of 'source': what", with
// "line L, column C" for a text of several lines, where the quote is the fault's line. A line
// longer than 80 characters is quoted as the 80 around the fault, "..." marking the cuts.
std::string syntax_message(const SyntaxError& error, std::string_view source);

struct Lexed {
  std::vector<Token> tokens;  // ends with kEof
  std::optional<SyntaxError> error;
};

Lexed lex(std::string_view source);

}  // namespace host::lang
