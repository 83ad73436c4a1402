// json_encode and json_decode (RFC 8259), through nlohmann/json: its SAX
// parser builds host values directly (no tree in between) and checks UTF-8,
// escapes and surrogate pairs; its printer writes what json_encode builds.
// Nesting deeper than max_value_nesting is refused with a warning either
// way, as a value walk is.
#include <cmath>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "builtins.h"

namespace tarsk::lang {
namespace {

using json = nlohmann::ordered_json;

constexpr kovo_long json_unescaped_slashes = 64;
constexpr kovo_long json_pretty_print = 128;

// A JSON integer as the host keeps it (the runtime's rule for 64-bit
// figures: an integer while it fits, else a float).
kval *host_number(int64_t n) {
  kval *v = kovo_new_kval();
  tarsk_set_int64(v, n);
  return v;
}

kval *host_number(uint64_t n) {
  return n > static_cast<uint64_t>(INT64_MAX) ? new_double(static_cast<double>(n))
                                              : host_number(static_cast<int64_t>(n));
}

// Builds the decoded value: each open array or object waits on `open` until
// its end, then goes into its parent under the key read before it.
class host_builder : public nlohmann::json_sax<json> {
 public:
  explicit host_builder(bool assoc) : assoc_(assoc) {}
  host_builder(const host_builder &) = delete;
  host_builder &operator=(const host_builder &) = delete;
  ~host_builder() override {
    for (level &l : open_) drop(l.container);
    if (result_) drop(result_);
  }

  // The value, handed over; null until the document ended well.
  kval *take() {
    kval *v = result_;
    result_ = nullptr;
    return v;
  }
  const std::string &error() const { return error_; }

  bool null() override { return put(new_null()); }
  bool boolean(bool b) override { return put(new_bool(b)); }
  bool number_integer(number_integer_t n) override { return put(host_number(n)); }
  bool number_unsigned(number_unsigned_t n) override { return put(host_number(n)); }
  bool number_float(number_float_t d, const string_t &) override { return put(new_double(d)); }
  bool string(string_t &s) override { return put(new_string(s)); }
  bool binary(binary_t &) override { return false; }  // never in JSON text
  bool start_object(std::size_t) override { return open(true); }
  bool key(string_t &k) override {
    open_.back().key = std::move(k);
    return true;
  }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(false); }
  bool end_array() override { return close(); }
  bool parse_error(std::size_t, const std::string &,
                   const nlohmann::detail::exception &e) override {
    // "[json.exception.parse_error.101] parse error at line 1, ..." without
    // the bracketed name ...
    std::string_view text = e.what();
    if (const size_t at = text.find("] "); at != std::string_view::npos) text.remove_prefix(at + 2);
    // ... and without the bytes it quotes (they may be the invalid ones).
    if (const size_t at = text.find("; last read"); at != std::string_view::npos)
      text = text.substr(0, at);
    error_ = text;
    return false;
  }

 private:
  struct level {
    kval *container;
    bool object;
    std::string key;
  };

  bool open(bool object) {
    if (open_.size() >= static_cast<size_t>(max_value_nesting)) {
      error_ = "nesting deeper than " + std::to_string(max_value_nesting) + " levels";
      return false;
    }
    kval *c = kovo_new_kval();
    _array_init(c);
    open_.push_back(level{c, object, {}});
    return true;
  }

  bool close() {
    level l = std::move(open_.back());
    open_.pop_back();
    if (l.object && !assoc_) {
      kval *obj = kovo_new_kval();
      make_object(obj, K_ARRVAL_P(l.container));
      drop(l.container);
      l.container = obj;
    }
    return put(l.container);
  }

  bool put(kval *v) {
    if (open_.empty()) {
      result_ = v;
      return true;
    }
    level &parent = open_.back();
    HashTable *t = K_ARRVAL_P(parent.container);
    if (!parent.object) return append_value(t, v) != nullptr;
    array_key k;
    make_string_key(parent.key, &k);
    store_key(t, k, v);
    return true;
  }

  bool assoc_;
  std::vector<level> open_;
  kval *result_ = nullptr;
  std::string error_;
};

BUILTIN(json_decode) {
  char *text;
  int len;
  kovo_bool assoc = 0;
  if (kovo_parse_parameters(ht, "s|b", &text, &len, &assoc) == FAILURE) return;
  const std::string_view input(text, static_cast<size_t>(len));
  // The parser takes a NUL byte for the end of the text; in JSON text it
  // can only be an error.
  if (input.find('\0') != std::string_view::npos) {
    kovo_error(E_WARNING, "a NUL byte is not allowed in JSON text");
    RETVAL_FALSE;
    return;
  }
  host_builder builder(assoc != 0);
  bool ok;
  try {
    ok = json::sax_parse(input, &builder);
  } catch (const std::exception &e) {
    ok = false;
    kovo_error(E_WARNING, "%s", e.what());
  }
  kval *v = ok ? builder.take() : nullptr;
  if (v == nullptr) {
    if (!builder.error().empty()) kovo_error(E_WARNING, "%s", builder.error().c_str());
    RETVAL_FALSE;
    return;
  }
  return_cell(return_value, v);
}

// --- Encoding ------------------------------------------------------------------

// Why a value cannot be encoded; empty while it can.
struct encode_state {
  std::string refusal;
  int depth = 0;
};

// Keys 0, 1, ..., n-1 in this order.
bool is_list(HashTable *t) {
  HashPosition pos;
  kovo_hash_internal_pointer_reset_ex(t, &pos);
  void *data;
  for (kovo_long i = 0; kovo_hash_get_current_data_ex(t, &data, &pos) == SUCCESS; ++i) {
    const array_key k = key_at(t, &pos);
    if (!k.is_long || k.n != i) return false;
    kovo_hash_move_forward_ex(t, &pos);
  }
  return true;
}

json to_json(kval *v, encode_state *st);

json table_to_json(HashTable *t, bool as_object, encode_state *st) {
  if (++st->depth > max_value_nesting) {
    st->refusal = "nesting deeper than " + std::to_string(max_value_nesting) + " levels";
    return nullptr;
  }
  const bool list = !as_object && is_list(t);
  json out = list ? json::array() : json::object();
  HashPosition pos;
  kovo_hash_internal_pointer_reset_ex(t, &pos);
  void *data;
  for (; st->refusal.empty() && kovo_hash_get_current_data_ex(t, &data, &pos) == SUCCESS;
       kovo_hash_move_forward_ex(t, &pos)) {
    json item = to_json(*static_cast<kval **>(data), st);
    if (list) {
      out.push_back(std::move(item));
      continue;
    }
    std::string name = key_at(t, &pos).text();
    // The host's keys are distinct already: no search for an equal one.
    json::object_t &members = out.get_ref<json::object_t &>();
    members.json::object_t::Container::emplace_back(std::move(name), std::move(item));
  }
  --st->depth;
  return out;
}

json to_json(kval *v, encode_state *st) {
  switch (K_TYPE_P(v)) {
    case IS_NULL:
      return nullptr;
    case IS_BOOL:
      return K_LVAL_P(v) != 0;
    case IS_LONG:
      return K_LVAL_P(v);
    case IS_DOUBLE:
      if (!std::isfinite(K_DVAL_P(v))) st->refusal = "Inf and NaN cannot be encoded";
      return K_DVAL_P(v);
    case IS_STRING:
      return std::string(K_STRVAL_P(v), static_cast<size_t>(K_STRLEN_P(v)));
    case IS_ARRAY:
    case IS_OBJECT:
      return table_to_json(table_of(v), K_TYPE_P(v) == IS_OBJECT, st);
    default:
      st->refusal =
          std::string("a value of type ") + tarsk::type_name(K_TYPE_P(v)) + " cannot be encoded";
      return nullptr;
  }
}

// Escapes every "/" (in JSON text it only occurs inside strings).
std::string escape_slashes(const std::string &text) {
  std::string out;
  out.reserve(text.size());
  for (char c : text) {
    if (c == '/') out += '\\';
    out += c;
  }
  return out;
}

BUILTIN(json_encode) {
  kval *value;
  kovo_long flags = 0;
  if (kovo_parse_parameters(ht, "z|l", &value, &flags) == FAILURE) return;
  encode_state st;
  std::string text;
  try {
    json j = to_json(value, &st);
    if (st.refusal.empty()) text = j.dump((flags & json_pretty_print) ? 4 : -1);
  } catch (const nlohmann::json::type_error &) {
    st.refusal = "a string is not valid UTF-8";  // the printer checks every string
  } catch (const std::exception &e) {
    st.refusal = e.what();
  }
  if (!st.refusal.empty()) {
    kovo_error(E_WARNING, "%s", st.refusal.c_str());
    RETVAL_FALSE;
    return;
  }
  if (!(flags & json_unescaped_slashes)) text = escape_slashes(text);
  return_string(return_value, text);
}

const builtin_row json_rows[] = {
    {"json_encode", builtin_json_encode, nullptr, 0, "json_encode(v[, flags])",
     "v as JSON text: a list array (keys 0..n-1 in order) as an array, other arrays and objects "
     "as objects; strings must be UTF-8; \"/\" is escaped unless flags has "
     "JSON_UNESCAPED_SLASHES, JSON_PRETTY_PRINT indents by 4; false with a warning for what "
     "JSON cannot hold"},
    {"json_decode", builtin_json_decode, nullptr, 0, "json_decode(s[, assoc])",
     "the value of JSON text s, objects as objects (as arrays when assoc is true), integers "
     "beyond 32 bits as floats; false with a warning for text that is not JSON"},
};

}  // namespace

std::span<const builtin_row> json_builtins() { return json_rows; }

void register_json_constants() {
  kovo_register_long_constant("JSON_UNESCAPED_SLASHES", sizeof "JSON_UNESCAPED_SLASHES",
                              json_unescaped_slashes, CONST_CS, 0);
  kovo_register_long_constant("JSON_PRETTY_PRINT", sizeof "JSON_PRETTY_PRINT", json_pretty_print,
                              CONST_CS, 0);
}

}  // namespace tarsk::lang
