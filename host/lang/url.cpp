// The built-in functions of URLs: percent-encoding as forms use it
// (urlencode: a space is "+") and as RFC 3986 has it (rawurlencode: only
// A-Z a-z 0-9 - . _ ~ stay), their decoders, query strings from arrays,
// and parse_url through the host's URL parser (the one the curl module
// checks URLs with).
#include <cstring>
#include <string>
#include <string_view>

#include "builtins.h"
#include "lexer.h"

namespace tarsk::lang {
namespace {

// These built-ins turn script strings and arrays into URL text and back. The four coding functions
// share one wrapper, which reads the string argument, runs percent_encode or percent_decode and
// returns the new string. http_build_query walks an array depth first through add_query, which
// appends encoded pairs to one shared output string. parse_url copies the parts the host parser
// found into a new array and then frees the parser's result. The table at the end lists the
// handlers, and url_builtins hands it out.
bool is_alnum(unsigned char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// form: the application/x-www-form-urlencoded variant.
std::string percent_encode(std::string_view s, bool form) {
  static constexpr char hex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (const char ch : s) {
    // The shift below needs an unsigned byte: 0xE9 gives the indexes 14 and 9, so "%E9", where a
    // negative char would index outside hex.
    const auto c = static_cast<unsigned char>(ch);
    if (is_alnum(c) || c == '-' || c == '.' || c == '_' || (!form && c == '~')) {
      out += static_cast<char>(c);
    } else if (form && c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s, bool form) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Both digits must lie inside s, so the "%" in "%4" fails the bound and is kept. "%41" gives 4
    // and 1, and 4 * 16 + 1 is 65, "A".
    const int hi = s[i] == '%' && i + 2 < s.size() ? hex_value(s[i + 1]) : -1;
    const int lo = hi >= 0 ? hex_value(s[i + 2]) : -1;
    if (lo >= 0) {
      out += static_cast<char>(hi * 16 + lo);
      // Steps over the digits, the loop adding the third step. Decoded bytes are not scanned
      // again: "%2541" becomes "%41", not "A".
      i += 2;
    } else {
      out += form && s[i] == '+' ? ' ' : s[i];
    }
  }
  return out;
}

template <std::string (*code)(std::string_view, bool), bool form>
void coding_builtin(int ht, kval *return_value) {
  char *s;
  int len;
  if (kovo_parse_parameters(ht, "s", &s, &len) == FAILURE) return;
  // The view is built from the parsed length, not up to a NUL, so a zero byte inside the string is
  // coded like the others.
  return_string(return_value, code(std::string_view(s, static_cast<size_t>(len)), form));
}

BUILTIN(urlencode) { coding_builtin<percent_encode, true>(ht, return_value); }
BUILTIN(rawurlencode) { coding_builtin<percent_encode, false>(ht, return_value); }
BUILTIN(urldecode) { coding_builtin<percent_decode, true>(ht, return_value); }
BUILTIN(rawurldecode) { coding_builtin<percent_decode, false>(ht, return_value); }

// Adds name=value pairs for each entry of t; a nested array or object
// adds prefix[key]=... for its entries. Null values are left out.
void add_query(std::string *out, HashTable *t, const std::string &prefix) {
  const value_nesting level;
  // A refused level adds nothing for this table, while the calling level goes on with its next
  // entry.
  if (level.refused()) return;
  HashPosition pos;
  void *data;
  kovo_hash_internal_pointer_reset_ex(t, &pos);
  // Once stopped() holds, the walk ends early and out keeps the pairs added so far.
  for (; !stopped() && kovo_hash_get_current_data_ex(t, &data, &pos) == SUCCESS;
       kovo_hash_move_forward_ex(t, &pos)) {
    kval *v = *static_cast<kval **>(data);
    const std::string key = key_at(t, &pos).text();
    // Brackets become part of the name and are encoded with it: x => 1 inside a is named a[x] and
    // comes out as a%5Bx%5D=1.
    const std::string name = prefix.empty() ? key : prefix + "[" + key + "]";
    // An empty nested table leaves no trace in the output, not even its name.
    if (HashTable *inner = table_of(v)) {
      add_query(out, inner, name);
      continue;
    }
    if (K_TYPE_P(v) == IS_NULL) continue;
    std::string scratch;
    // Testing the whole output rather than a first-entry flag keeps the separators right across
    // nesting levels and skipped nulls.
    if (!out->empty()) *out += '&';
    *out += percent_encode(name, true);
    *out += '=';
    *out += percent_encode(
        K_TYPE_P(v) == IS_BOOL ? (K_LVAL_P(v) ? "1" : "0") : to_string(v, &scratch), true);
  }
}

BUILTIN(http_build_query) {
  kval *arr;
  if (kovo_parse_parameters(ht, "a", &arr) == FAILURE) return;
  std::string out;
  // The "a" format has accepted only an array, so its table can be taken without another check; an
  // object is accepted only as a nested value.
  add_query(&out, K_ARRVAL_P(arr), "");
  return_string(return_value, out);
}

BUILTIN(parse_url) {
  char *s;
  int len;
  if (kovo_parse_parameters(ht, "s", &s, &len) == FAILURE) return;
  tarsk_url *url = tarsk_url_parse_ex(s, len);
  if (url == nullptr) {
    kovo_error(E_WARNING, "not a URL the parser understands");
    RETVAL_FALSE;
    return;
  }
  // Made only after the parse has succeeded, since the failure path sets the return value to false
  // instead.
  _array_init(return_value);
  // These pointers are borrowed from url, so url must outlive the loop. The order here is the
  // order of the resulting array.
  const struct {
    const char *name;
    const char *part;
  } parts[] = {{"scheme", url->scheme},    {"host", url->host}, {"user", url->user},
               {"pass", url->pass},        {"path", url->path}, {"query", url->query},
               {"fragment", url->fragment}};
  // Key lengths count the closing NUL, as the hash calls expect. The last argument, 1, asks for a
  // copy of the text, which the array needs once url is freed.
  for (const auto &p : parts) {
    if (p.part != nullptr)
      add_assoc_stringl_ex(return_value, p.name, static_cast<kovo_uint>(std::strlen(p.name) + 1),
                           const_cast<char *>(p.part), static_cast<kovo_uint>(std::strlen(p.part)),
                           1);
    // Handled on the host's turn so that port follows host in the array. A port of 0 is left out.
    if (std::string_view(p.name) == "host" && url->port != 0)
      add_assoc_long_ex(return_value, "port", sizeof "port", url->port);
  }
  tarsk_url_free(url);
}

const builtin_row url_rows[] = {
    {"urlencode", builtin_urlencode, nullptr, 0, "urlencode(s)",
     "s for a form or query string: A-Z a-z 0-9 - . _ kept, space as +, other bytes as %XX"},
    {"rawurlencode", builtin_rawurlencode, nullptr, 0, "rawurlencode(s)",
     "s for a URL part (RFC 3986): A-Z a-z 0-9 - . _ ~ kept, other bytes as %XX"},
    {"urldecode", builtin_urldecode, nullptr, 0, "urldecode(s)",
     "s with each %XX decoded and + as a space"},
    {"rawurldecode", builtin_rawurldecode, nullptr, 0, "rawurldecode(s)",
     "s with each %XX decoded (+ stays)"},
    {"http_build_query", builtin_http_build_query, nullptr, 0, "http_build_query(a)",
     "a query string key=value&...: names and values urlencoded, a nested array as "
     "key[inner]=value, null values left out, true and false as 1 and 0"},
    {"parse_url", builtin_parse_url, nullptr, 0, "parse_url(url)",
     "the parts of url as an array (scheme, host, port, user, pass, path, query, fragment: "
     "those present), as the curl module reads URLs; false with a warning when it cannot"},
};

}  // namespace

// The span only points at url_rows, whose static storage keeps it valid after the return.
std::span<const builtin_row> url_builtins() { return url_rows; }

}  // namespace tarsk::lang
