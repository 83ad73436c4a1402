// The lexer: comments (#, //, /* */), identifiers and keywords (keywords are
// case-insensitive), decimal and hex integers (wider than 32 bits become
// floats), floats, single- and double-quoted strings, operators.
#include "lexer.h"

#include <strings.h>
#include <cstdio>
#include <cstdlib>

namespace tarsk::lang {
namespace {

// The spelling must view a string literal: token_name hands out its data() as a C string, so it
// relies on the NUL that follows the literal.
struct keyword {
  std::string_view spelling;
  tok kind;
};

constexpr keyword keywords[] = {
    {"if", tok::kw_if},       {"elseif", tok::kw_elseif},     {"else", tok::kw_else},
    {"while", tok::kw_while}, {"for", tok::kw_for},           {"foreach", tok::kw_foreach},
    {"as", tok::kw_as},       {"function", tok::kw_function}, {"return", tok::kw_return},
    {"break", tok::kw_break}, {"continue", tok::kw_continue}, {"global", tok::kw_global},
    {"unset", tok::kw_unset}, {"echo", tok::kw_echo},         {"null", tok::kw_null},
    {"true", tok::kw_true},   {"false", tok::kw_false},
};

// As with keywords, token_name returns the spelling's data(), so the view has to cover a whole
// NUL-terminated literal.
struct punct {
  std::string_view spelling;
  tok kind;
};

// Longest spellings first so that "===" wins over "==" and "=".
constexpr punct puncts[] = {
    {"<<=", tok::shl_assign},
    {">>=", tok::shr_assign},
    {"===", tok::identical},
    {"!==", tok::not_identical},
    {"==", tok::eq},
    {"!=", tok::ne},
    {"<=", tok::le},
    {">=", tok::ge},
    {"<<", tok::shl},
    {">>", tok::shr},
    {"||", tok::oror},
    {"&&", tok::andand},
    {".=", tok::concat_assign},
    {"+=", tok::add_assign},
    {"-=", tok::sub_assign},
    {"|=", tok::or_assign},
    {"*=", tok::mul_assign},
    {"/=", tok::div_assign},
    {"%=", tok::mod_assign},
    {"&=", tok::and_assign},
    {"^=", tok::xor_assign},
    {"=>", tok::arrow},
    {"++", tok::incr},
    {"--", tok::decr},
    {"(", tok::lparen},
    {")", tok::rparen},
    {"{", tok::lbrace},
    {"}", tok::rbrace},
    {"[", tok::lbracket},
    {"]", tok::rbracket},
    {",", tok::comma},
    {";", tok::semicolon},
    {"=", tok::assign},
    {"|", tok::bar},
    {"^", tok::caret},
    {"&", tok::amp},
    {"<", tok::lt},
    {">", tok::gt},
    {"+", tok::plus},
    {"-", tok::minus},
    {".", tok::dot},
    {"*", tok::star},
    {"/", tok::slash},
    {"%", tok::percent},
    {"!", tok::bang},
    {"~", tok::tilde},
    {"?", tok::question},
    {":", tok::colon},
};

// Bytes from 0x80 up count as letters, so UTF-8 names pass through whole without being decoded.
// The cast is needed because plain char may be signed.
bool is_ident_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ident_char(char c) { return is_ident_start(c) || is_digit(c); }

// A single pass over the source: run alternates between skipping blanks and reading one token, and
// the first error ends it. The scanning methods return false only by way of error(), which has by
// then stored the message and line that fail() hands out.
class lexer {
 public:
  explicit lexer(std::string_view s) : src_(s) {}

  // On success the list closes with an end token carrying the last line. On failure out keeps the
  // tokens read so far, with no end token.
  bool run(std::vector<token> *out, std::string *error, int *error_line) {
    for (;;) {
      if (!skip_space_and_comments()) return fail(error, error_line);
      if (pos_ >= src_.size()) break;
      token t{tok::end, line_, {}};
      if (!next(&t)) return fail(error, error_line);
      out->push_back(std::move(t));
    }
    out->push_back(token{tok::end, line_, {}});
    return true;
  }

 private:
  bool fail(std::string *error, int *error_line) {
    *error = error_;
    *error_line = error_line_;
    return false;
  }
  // Returning false lets a scanning method record the error and leave in one return statement.
  bool error(std::string text, int line) {
    error_ = std::move(text);
    error_line_ = line;
    return false;
  }
  // Past the end this yields NUL, which lets callers look ahead without a bounds check. A NUL byte
  // in the source looks the same, so loops that must find the real end compare pos_ with the size.
  char peek(size_t ahead = 0) const {
    return pos_ + ahead < src_.size() ? src_[pos_ + ahead] : '\0';
  }

  bool skip_space_and_comments() {
    while (pos_ < src_.size()) {
      char c = src_[pos_];
      if (c == '\n') {
        ++line_;
        ++pos_;
      } else if (c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v') {
        ++pos_;
      } else if (c == '#' || (c == '/' && peek(1) == '/')) {
        while (pos_ < src_.size() && src_[pos_] != '\n') ++pos_;
      } else if (c == '/' && peek(1) == '*') {
        int start = line_;
        size_t close = src_.find("*/", pos_ + 2);
        if (close == std::string_view::npos) return error("unterminated comment", start);
        // The jump to the closing pair bypasses the newline branch above, so the lines inside the
        // comment are counted here.
        for (size_t i = pos_; i < close; ++i)
          if (src_[i] == '\n') ++line_;
        pos_ = close + 2;
      } else {
        break;
      }
    }
    return true;
  }

  // Expects pos_ to be on a byte that is neither blank nor the start of a comment, which run
  // ensures. Comments are gone by now, so a "/" here is an operator.
  bool next(token *t) {
    char c = src_[pos_];
    if (is_ident_start(c)) return identifier(t);
    // Tested before the operators so that ".5" becomes a number, while a dot with no digit behind
    // it stays the dot operator.
    if (is_digit(c) || (c == '.' && is_digit(peek(1)))) return number(t);
    if (c == '"') return double_quoted(t);
    if (c == '\'') return single_quoted(t);
    for (const punct &p : puncts) {
      if (src_.compare(pos_, p.spelling.size(), p.spelling) == 0) {
        t->kind = p.kind;
        pos_ += p.spelling.size();
        return true;
      }
    }
    std::string shown;
    // Control bytes are named by their code to keep the message printable: byte 1 gives "character
    // 0x01". Bytes from 0x80 up never get here, as they start an identifier.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "character 0x%02x", static_cast<unsigned char>(c));
      shown = hex;
    } else {
      shown = std::string("'") + c + "'";
    }
    return error("unexpected " + shown, line_);
  }

  bool identifier(token *t) {
    size_t start = pos_;
    while (pos_ < src_.size() && is_ident_char(src_[pos_])) ++pos_;
    t->text.assign(src_.substr(start, pos_ - start));
    t->kind = tok::ident;
    for (const keyword &k : keywords) {
      // The lengths must agree first: comparing only the token's length would let "fo" match
      // "for". The token's text keeps the case it was written in.
      if (t->text.size() == k.spelling.size() &&
          strncasecmp(t->text.c_str(), k.spelling.data(), t->text.size()) == 0) {
        t->kind = k.kind;
        break;
      }
    }
    return true;
  }

  bool number(token *t) {
    size_t start = pos_;
    // Without a hex digit after the "x" this is no hex literal: "0x" falls through to the decimal
    // path, reads "0" and is refused there because of the letter behind it.
    if (peek() == '0' && (peek(1) == 'x' || peek(1) == 'X') && hex_value(peek(2)) >= 0) {
      pos_ += 2;
      // Summing in a double avoids integer overflow on long literals. For 0x1F the steps are 1,
      // then 1 * 16 + 15 = 31.
      double value = 0;
      while (hex_value(peek()) >= 0) value = value * 16 + hex_value(src_[pos_++]);
      t->text.assign(src_.substr(start, pos_ - start));
      return integer_or_float(t, value);
    }
    bool is_float = false;
    while (is_digit(peek())) ++pos_;
    // A dot counts as a decimal point only with a digit behind it, so in "1 .x" or "1." it is left
    // for the next token. For ".5" the digit loop above reads nothing and the number starts here.
    if (peek() == '.' && is_digit(peek(1))) {
      is_float = true;
      ++pos_;
      while (is_digit(peek())) ++pos_;
    }
    if ((peek() == 'e' || peek() == 'E') &&
        (is_digit(peek(1)) || ((peek(1) == '+' || peek(1) == '-') && is_digit(peek(2))))) {
      is_float = true;
      // Skips the "e" and the sign or first digit after it, whichever the condition found; the
      // loop takes the remaining digits.
      pos_ += 2;
      while (is_digit(peek())) ++pos_;
    }
    // Refuses a name glued to a number, such as "12abc", and an exponent without digits, such as
    // "1e+".
    if (is_ident_char(peek())) return error("invalid numeric literal", line_);
    t->text.assign(src_.substr(start, pos_ - start));
    // A leading zero has no octal meaning: "010" is 10.
    double value = std::strtod(t->text.c_str(), nullptr);
    if (is_float) {
      t->kind = tok::number;
      t->dval = value;
      return true;
    }
    return integer_or_float(t, value);
  }

  static bool integer_or_float(token *t, double value) {
    // 2147483647 stays an integer and 2147483648 becomes a float. The value is never negative,
    // since a minus sign is a token of its own; the digits of -2147483648 therefore arrive as a
    // float.
    if (value <= 2147483647.0) {
      t->kind = tok::integer;
      t->ival = static_cast<int32_t>(value);
    } else {
      t->kind = tok::number;
      t->dval = value;
    }
    return true;
  }

  bool double_quoted(token *t) {
    int start = line_;
    ++pos_;
    t->kind = tok::string;
    while (pos_ < src_.size() && src_[pos_] != '"') {
      char c = src_[pos_++];
      if (c == '\n') ++line_;
      // A backslash that is the last byte of the source is kept as text, which avoids reading past
      // the end; the string is then reported as unterminated.
      if (c != '\\' || pos_ >= src_.size()) {
        t->text += c;
        continue;
      }
      char e = src_[pos_++];
      switch (e) {
        case 'n':
          t->text += '\n';
          break;
        case 'r':
          t->text += '\r';
          break;
        case 't':
          t->text += '\t';
          break;
        case 'v':
          t->text += '\v';
          break;
        case 'f':
          t->text += '\f';
          break;
        case '0':
          t->text += '\0';
          break;
        case '\\':
          t->text += '\\';
          break;
        case '"':
          t->text += '"';
          break;
        case 'x': {
          // Takes one or two hex digits: "\x41" gives 4 * 16 + 1 = 65, "A", while "\x4g" gives
          // byte 4 followed by "g".
          int hi = hex_value(peek()), lo = hi >= 0 ? hex_value(peek(1)) : -1;
          if (hi < 0) {
            t->text += "\\x";  // not an escape: kept as written
          } else if (lo < 0) {
            t->text += static_cast<char>(hi);
            pos_ += 1;
          } else {
            t->text += static_cast<char>(hi * 16 + lo);
            pos_ += 2;
          }
          break;
        }
        default:
          // An unknown escape keeps its backslash. A newline after a backslash was consumed as e,
          // so the count at the top of the loop has not seen it.
          if (e == '\n') ++line_;
          t->text += '\\';
          t->text += e;
      }
    }
    // The loop ends at a closing quote or at the end of the source; only the latter is an error,
    // reported on the line where the string opened.
    if (pos_ >= src_.size()) return error("unterminated string", start);
    ++pos_;
    return true;
  }

  bool single_quoted(token *t) {
    int start = line_;
    ++pos_;
    t->kind = tok::string;
    while (pos_ < src_.size() && src_[pos_] != '\'') {
      char c = src_[pos_++];
      if (c == '\n') ++line_;
      if (c == '\\' && (peek() == '\'' || peek() == '\\')) c = src_[pos_++];
      t->text += c;
    }
    if (pos_ >= src_.size()) return error("unterminated string", start);
    ++pos_;
    return true;
  }

  // A view, not a copy: the source must outlive the lexer. Tokens own their text and do not depend
  // on it afterwards.
  std::string_view src_;
  size_t pos_ = 0;
  int line_ = 1;
  std::string error_;
  int error_line_ = 0;
};

}  // namespace

bool tokenize(std::string_view source, std::vector<token> *out, std::string *error,
              int *error_line) {
  return lexer(source).run(out, error, error_line);
}

// The result points to static text, so callers need not free or copy it. Keywords and operators
// are named by their spelling, looked up in the same tables the lexer matches against.
const char *token_name(tok kind) {
  switch (kind) {
    case tok::end:
      return "end of file";
    case tok::ident:
      return "identifier";
    case tok::integer:
    case tok::number:
      return "number";
    case tok::string:
      return "string";
    default:
      break;
  }
  for (const keyword &k : keywords)
    if (k.kind == kind) return k.spelling.data();
  for (const punct &p : puncts)
    if (p.kind == kind) return p.spelling.data();
  return "token";
}

}  // namespace tarsk::lang
