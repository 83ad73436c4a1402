// Tokens of the script language and the lexer that produces them from a
// script's text. Strings come out with their escapes already decoded.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace tarsk::lang {

// A hex digit's value (0 to 15), or -1: for "\x" escapes, 0x literals and
// the %XX of URL decoding alike.
inline int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

enum class tok : uint8_t {
  end,
  ident,
  integer,  // fits in 32 bits
  number,   // a float literal, or an integer too wide for 32 bits
  string,
  // keywords
  kw_if,
  kw_elseif,
  kw_else,
  kw_while,
  kw_for,
  kw_foreach,
  kw_as,
  kw_function,
  kw_return,
  kw_break,
  kw_continue,
  kw_global,
  kw_unset,
  kw_echo,
  kw_null,
  kw_true,
  kw_false,
  // punctuation and operators
  lparen,
  rparen,
  lbrace,
  rbrace,
  lbracket,
  rbracket,
  comma,
  semicolon,
  arrow,
  assign,
  concat_assign,
  add_assign,
  sub_assign,
  or_assign,
  mul_assign,
  div_assign,
  mod_assign,
  and_assign,
  xor_assign,
  shl_assign,
  shr_assign,
  question,
  colon,
  oror,
  andand,
  bar,
  caret,
  amp,
  eq,
  ne,
  identical,
  not_identical,
  lt,
  le,
  gt,
  ge,
  shl,
  shr,
  plus,
  minus,
  dot,
  star,
  slash,
  percent,
  bang,
  tilde,
  incr,
  decr,
};

struct token {
  tok kind;
  int line;
  std::string text;  // identifier name, decoded string, or number spelling
  int32_t ival = 0;
  double dval = 0;
};

// Splits source into tokens; on a lexical error returns false with *error
// holding the detail and *error_line its line.
bool tokenize(std::string_view source, std::vector<token> *out, std::string *error,
              int *error_line);

const char *token_name(tok kind);

}  // namespace tarsk::lang
