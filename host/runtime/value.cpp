// Value cells: copy, destruction, counts, the host's conversions between
// kinds, and objects.
#include "internal.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

void release_object(kovo_object *obj) {
  if (--obj->refcount != 0) return;
  if (obj->properties != nullptr) kovo_hash_destroy(obj->properties);
  _efree(obj);
}

HashTable *default_properties(kval *object) { return K_OBJ_P(object)->properties; }
const kovo_object_handlers default_object_handlers = {default_properties};

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f';
}

}  // namespace

// Truncate toward zero, then wrap modulo 2^32: fmod is exact, so this is
// defined for every finite value.
kovo_long tarsk_double_to_long(double d) {
  if (!std::isfinite(d)) return 0;
  const double low = std::fmod(std::trunc(d), 4294967296.0);
  return static_cast<kovo_long>(static_cast<uint32_t>(static_cast<int64_t>(low)));
}

int64_t tarsk_double_to_int64(double d) {
  // 2^63 is the first double past INT64_MAX; -2^63 is INT64_MIN itself.
  constexpr double past_top = 9223372036854775808.0;
  if (std::isnan(d)) return 0;
  if (d >= past_top) return INT64_MAX;
  if (d <= -past_top) return INT64_MIN;
  return static_cast<int64_t>(d);
}

void tarsk_set_int64(kval *cell, int64_t value) {
  if (value >= INT32_MIN && value <= INT32_MAX) {
    KVAL_LONG(cell, static_cast<kovo_long>(value));
  } else {
    KVAL_DOUBLE(cell, static_cast<double>(value));
  }
}

namespace tarsk {

const char *type_name(int kind) {
  static const char *const names[] = {"null",  "int",    "float",  "bool",
                                      "array", "object", "string", "resource"};
  return kind >= IS_NULL && kind <= IS_RESOURCE ? names[kind] : "unknown";
}

bool truth(const kval *v) {
  switch (v->type) {
    case IS_LONG:
    case IS_BOOL:
      return v->value.lval != 0;
    case IS_DOUBLE:
      return v->value.dval != 0;
    case IS_STRING:
      return !(v->value.str.len == 0 || (v->value.str.len == 1 && v->value.str.val[0] == '0'));
    case IS_ARRAY:
      return kovo_hash_num_elements(v->value.ht) != 0;
    case IS_OBJECT:
    case IS_RESOURCE:
      return true;
    default:
      return false;
  }
}

int scan_number(const char *s, size_t len, kovo_long *lval, double *dval, size_t *used) {
  size_t i = 0;
  while (i < len && is_space(s[i])) ++i;
  size_t start = i;
  if (i < len && (s[i] == '+' || s[i] == '-')) ++i;
  size_t digits_at = i;
  while (i < len && s[i] >= '0' && s[i] <= '9') ++i;
  size_t mantissa_digits = i - digits_at;
  bool real = false;
  if (i < len && s[i] == '.') {
    size_t j = i + 1;
    while (j < len && s[j] >= '0' && s[j] <= '9') ++j;
    mantissa_digits += j - i - 1;
    real = true;
    i = j;
  }
  if (mantissa_digits == 0) return IS_NULL;
  if (i < len && (s[i] == 'e' || s[i] == 'E')) {
    size_t j = i + 1;
    if (j < len && (s[j] == '+' || s[j] == '-')) ++j;
    size_t exp_digits = j;
    while (j < len && s[j] >= '0' && s[j] <= '9') ++j;
    if (j > exp_digits) {
      real = true;
      i = j;
    }
  }
  if (used != nullptr) *used = i;
  // strtod/strtoll need a terminated copy: the text may not end here.
  char small[64];
  size_t n = i - start;
  char *text = n < sizeof small ? small : static_cast<char *>(std::malloc(n + 1));
  std::memcpy(text, s + start, n);
  text[n] = '\0';
  int kind = IS_DOUBLE;
  double d = std::strtod(text, nullptr);
  if (!real) {
    errno = 0;
    long long v = std::strtoll(text, nullptr, 10);
    if (errno == 0 && v >= INT32_MIN && v <= INT32_MAX) {
      kind = IS_LONG;
      if (lval != nullptr) *lval = static_cast<kovo_long>(v);
    }
  }
  if (kind == IS_DOUBLE && dval != nullptr) *dval = d;
  if (text != small) std::free(text);
  return kind;
}

size_t format_double(double d, char *buf) {
  if (std::isnan(d)) return static_cast<size_t>(std::snprintf(buf, 32, "NAN"));
  if (std::isinf(d)) return static_cast<size_t>(std::snprintf(buf, 32, "%sINF", d < 0 ? "-" : ""));
  if (d == 0)
    return static_cast<size_t>(std::snprintf(buf, 32, "%s", std::signbit(d) ? "-0" : "0"));
  // 14 significant digits, correctly rounded; then the digits without
  // trailing zeros and the decimal exponent.
  char e[40];
  std::snprintf(e, sizeof e, "%.13e", std::fabs(d));
  char digits[16];
  size_t nd = 0;
  digits[nd++] = e[0];
  const char *p = e + 2;
  while (*p != 'e') digits[nd++] = *p++;
  int exp10 = std::atoi(p + 1);
  while (nd > 1 && digits[nd - 1] == '0') --nd;
  int decpt = exp10 + 1;
  char *out = buf;
  if (d < 0) *out++ = '-';
  if (decpt < 0 ? decpt < -3 : decpt > 14) {
    *out++ = digits[0];
    *out++ = '.';
    if (nd == 1) {
      *out++ = '0';
    } else {
      std::memcpy(out, digits + 1, nd - 1);
      out += nd - 1;
    }
    out += std::snprintf(out, 8, "E%c%d", exp10 < 0 ? '-' : '+', std::abs(exp10));
  } else if (decpt <= 0) {
    *out++ = '0';
    *out++ = '.';
    for (int i = decpt; i < 0; ++i) *out++ = '0';
    std::memcpy(out, digits, nd);
    out += nd;
  } else {
    for (int i = 0; i < decpt; ++i) *out++ = static_cast<size_t>(i) < nd ? digits[i] : '0';
    if (static_cast<size_t>(decpt) < nd) {
      *out++ = '.';
      std::memcpy(out, digits + decpt, nd - static_cast<size_t>(decpt));
      out += nd - static_cast<size_t>(decpt);
    }
  }
  *out = '\0';
  return static_cast<size_t>(out - buf);
}

kval *new_null() { return kovo_new_kval(); }

kval *new_long(kovo_long n) {
  kval *v = kovo_new_kval();
  KVAL_LONG(v, n);
  return v;
}

kval *new_double(double d) {
  kval *v = kovo_new_kval();
  KVAL_DOUBLE(v, d);
  return v;
}

kval *new_bool(bool b) {
  kval *v = kovo_new_kval();
  KVAL_BOOL(v, b);
  return v;
}

kval *new_string(std::string_view s) {
  kval *v = kovo_new_kval();
  KVAL_STRINGL(v, s.data(), s.size());
  return v;
}

kval *new_string_owned(char *buf, size_t len) {
  kval *v = kovo_new_kval();
  KVAL_STRINGL_OWNED(v, buf, len);
  return v;
}

void make_object(kval *result, const HashTable *props) {
  auto *obj = static_cast<kovo_object *>(_emalloc(sizeof(kovo_object)));
  obj->refcount = 1;
  obj->properties = props != nullptr ? kovo_hash_copy(props) : kovo_hash_new(0);
  obj->handlers = &default_object_handlers;
  result->type = IS_OBJECT;
  result->value.obj = obj;
}

}  // namespace tarsk

void _kval_copy_ctor_func(kval *value) {
  switch (value->type) {
    case IS_STRING:
      value->value.str.val =
          _estrndup(value->value.str.val, static_cast<size_t>(value->value.str.len));
      break;
    case IS_ARRAY:
      value->value.ht = kovo_hash_copy(value->value.ht);
      break;
    case IS_OBJECT:
      ++value->value.obj->refcount;
      break;
    case IS_RESOURCE:
      _kovo_list_addref(value->value.lval);
      break;
    default:
      break;
  }
}

void _kval_dtor_func(kval *value) {
  switch (value->type) {
    case IS_STRING:
      _efree(value->value.str.val);
      break;
    case IS_ARRAY:
      kovo_hash_destroy(value->value.ht);
      break;
    case IS_OBJECT:
      release_object(value->value.obj);
      break;
    case IS_RESOURCE:
      _kovo_list_delete(value->value.lval);
      break;
    default:
      break;
  }
}

void _kval_ptr_dtor(kval **value) {
  kval *cell = *value;
  if (--cell->refcount != 0) {
    // A reference held by one slot only is an ordinary value again.
    if (cell->refcount == 1) cell->is_ref = 0;
    return;
  }
  kval_dtor(cell);
  _efree(cell);
}

void kval_add_ref(kval **value) { ++(*value)->refcount; }

kval *kovo_new_kval(void) {
  kval *cell;
  ALLOC_KVAL(cell);
  cell->type = IS_NULL;
  cell->value.lval = 0;
  INIT_PKVAL(cell);
  return cell;
}

HashTable *kovo_object_get_properties(kval *object) {
  if (object->type != IS_OBJECT) return nullptr;
  const kovo_object_handlers *h = object->value.obj->handlers;
  if (h != nullptr && h->get_properties != nullptr) return h->get_properties(object);
  return object->value.obj->properties;
}

void convert_to_long(kval *op) {
  kovo_long l = 0;
  switch (op->type) {
    case IS_NULL:
      break;
    case IS_LONG:
    case IS_BOOL:
    case IS_RESOURCE:
      l = op->value.lval;
      if (op->type == IS_RESOURCE) _kovo_list_delete(l);
      break;
    case IS_DOUBLE:
      l = tarsk_double_to_long(op->value.dval);
      break;
    case IS_STRING: {
      double d = 0;
      int kind = tarsk::scan_number(op->value.str.val, static_cast<size_t>(op->value.str.len), &l,
                                    &d, nullptr);
      if (kind == IS_DOUBLE) l = tarsk_double_to_long(d);
      if (kind == IS_NULL) l = 0;
      _efree(op->value.str.val);
      break;
    }
    case IS_ARRAY:
      l = kovo_hash_num_elements(op->value.ht) != 0;
      kovo_hash_destroy(op->value.ht);
      break;
    case IS_OBJECT:
      l = 1;
      release_object(op->value.obj);
      break;
  }
  KVAL_LONG(op, l);
}

void convert_to_double(kval *op) {
  double d = 0;
  switch (op->type) {
    case IS_DOUBLE:
      return;
    case IS_STRING: {
      kovo_long l = 0;
      int kind = tarsk::scan_number(op->value.str.val, static_cast<size_t>(op->value.str.len), &l,
                                    &d, nullptr);
      if (kind == IS_LONG) d = l;
      if (kind == IS_NULL) d = 0;
      _efree(op->value.str.val);
      break;
    }
    default:
      convert_to_long(op);
      d = op->value.lval;
      break;
  }
  KVAL_DOUBLE(op, d);
}

void convert_to_boolean(kval *op) {
  bool b = tarsk::truth(op);
  kval_dtor(op);
  KVAL_BOOL(op, b);
}

void _convert_to_string(kval *op) {
  char buf[64];
  size_t n = 0;
  switch (op->type) {
    case IS_STRING:
      return;
    case IS_NULL:
      break;
    case IS_BOOL:
      if (op->value.lval != 0) buf[n++] = '1';
      break;
    case IS_LONG:
      n = static_cast<size_t>(std::snprintf(buf, sizeof buf, "%d", op->value.lval));
      break;
    case IS_DOUBLE:
      n = tarsk::format_double(op->value.dval, buf);
      break;
    case IS_ARRAY:
      tarsk::report(E_NOTICE, "Array to string conversion");
      kovo_hash_destroy(op->value.ht);
      n = static_cast<size_t>(std::snprintf(buf, sizeof buf, "Array"));
      break;
    case IS_OBJECT:
      release_object(op->value.obj);
      n = static_cast<size_t>(std::snprintf(buf, sizeof buf, "Object"));
      break;
    case IS_RESOURCE:
      n = static_cast<size_t>(std::snprintf(buf, sizeof buf, "Resource id #%d", op->value.lval));
      _kovo_list_delete(op->value.lval);
      break;
  }
  KVAL_STRINGL(op, buf, n);
}

void convert_to_array(kval *op) {
  switch (op->type) {
    case IS_ARRAY:
      return;
    case IS_NULL:
      _array_init(op);
      return;
    case IS_OBJECT: {
      kovo_object *obj = op->value.obj;
      HashTable *props = kovo_object_get_properties(op);
      HashTable *copy = props != nullptr ? kovo_hash_copy(props) : kovo_hash_new(0);
      release_object(obj);
      op->type = IS_ARRAY;
      op->value.ht = copy;
      return;
    }
    default: {
      // A scalar becomes the only element, under key 0.
      kval *element = kovo_new_kval();
      element->value = op->value;
      element->type = op->type;
      _array_init(op);
      add_next_index_kval(op, element);
      return;
    }
  }
}
