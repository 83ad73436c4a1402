// Arguments of native functions: the frame stack the evaluator pushes around
// each handler call, kovo_get_parameters_ex and kovo_parse_parameters.
#include "internal.h"

#include <cstdarg>
#include <cstring>

namespace {

// Native handlers get their arguments through a linked stack of frames, and this is its top. The
// evaluator pushes a frame before a handler runs and pops it afterwards, so both parameter
// functions read the innermost call. kovo_parse_parameters checks the argument count against the
// format first, then lets parse_one convert one slot per letter into the caller's outputs.
// Diagnostics read the same top frame to name the function.
tarsk::native_frame *top_frame = nullptr;

const char *plural(int n) { return n == 1 ? "" : "s"; }

// The leading number of a scalar for 'l' and 'd'; false for arrays,
// objects, resources and strings that do not start with a number.
bool numeric_value(const kval *v, bool *is_double, kovo_long *l, double *d) {
  switch (v->type) {
    case IS_NULL:
      *is_double = false;
      *l = 0;
      return true;
    case IS_LONG:
    case IS_BOOL:
      *is_double = false;
      *l = v->value.lval;
      return true;
    case IS_DOUBLE:
      *is_double = true;
      *d = v->value.dval;
      return true;
    case IS_STRING: {
      // scan_number fills l or d and returns the kind it found; IS_NULL means there was no leading
      // number, so neither output may be used.
      int kind = tarsk::scan_number(v->value.str.val, static_cast<size_t>(v->value.str.len), l, d,
                                    nullptr);
      *is_double = kind == IS_DOUBLE;
      return kind != IS_NULL;
    }
    default:
      return false;
  }
}

// Relies on the numeric order of the type constants: a type numbered at or below IS_BOOL is
// accepted here for 'b' and 's'.
bool is_scalar(const kval *v) { return v->type <= IS_BOOL || v->type == IS_STRING; }

// Reads one argument into the next output of `ap`; returns the expected type
// name on a mismatch, null on success.
const char *parse_one(char code, kval **slot, va_list *ap) {
  kval *v = *slot;
  // A letter takes its outputs from ap before the type check, and a mismatch leaves them
  // unwritten.
  switch (code) {
    case 'l': {
      auto *out = va_arg(*ap, kovo_long *);
      bool real;
      kovo_long l = 0;
      double d = 0;
      if (!numeric_value(v, &real, &l, &d)) return "int";
      *out = real ? tarsk_double_to_long(d) : l;
      return nullptr;
    }
    case 'd': {
      auto *out = va_arg(*ap, double *);
      bool real;
      kovo_long l = 0;
      double d = 0;
      if (!numeric_value(v, &real, &l, &d)) return "float";
      *out = real ? d : l;
      return nullptr;
    }
    case 'b': {
      auto *out = va_arg(*ap, kovo_bool *);
      if (!is_scalar(v)) return "bool";
      *out = tarsk::truth(v);
      return nullptr;
    }
    case 's': {
      auto **out = va_arg(*ap, char **);
      auto *len = va_arg(*ap, int *);
      if (!is_scalar(v)) return "string";
      // Conversion goes through the slot and may put another cell there, so the results are read
      // from *slot, not v. The pointer handed out is that cell's own text, not a copy.
      convert_to_string_ex(slot);
      *out = K_STRVAL_P(*slot);
      *len = K_STRLEN_P(*slot);
      return nullptr;
    }
    case 'z':
      *va_arg(*ap, kval **) = v;
      return nullptr;
    case 'a': {
      auto **out = va_arg(*ap, kval **);
      if (v->type != IS_ARRAY) return "array";
      *out = v;
      return nullptr;
    }
    case 'r': {
      auto **out = va_arg(*ap, kval **);
      if (v->type != IS_RESOURCE) return "resource";
      *out = v;
      return nullptr;
    }
    // How many outputs an unknown letter takes cannot be known, so ap could not be kept in step
    // and parsing has to end.
    default:
      return "a known format";
  }
}

}  // namespace

namespace tarsk {

// The frame is linked, not copied, so the caller must keep it alive until the matching pop. A
// nested native call hides the outer frame until then.
void push_native_frame(native_frame *frame) {
  frame->previous = top_frame;
  top_frame = frame;
}

void pop_native_frame() {
  if (top_frame != nullptr) top_frame = top_frame->previous;
}

native_frame *current_native_frame() { return top_frame; }

}  // namespace tarsk

// Demands the exact count and fails without a report. The outputs point at the frame's slots, so a
// handler can replace an argument's cell through them.
int kovo_get_parameters_ex(int param_count, ...) {
  tarsk::native_frame *frame = top_frame;
  if (frame == nullptr || frame->argc != param_count) return FAILURE;
  va_list ap;
  va_start(ap, param_count);
  for (int i = 0; i < param_count; ++i) *va_arg(ap, kval ***) = &frame->args[i];
  va_end(ap);
  return SUCCESS;
}

void kovo_wrong_param_count(void) { tarsk::report(E_WARNING, "Wrong parameter count"); }

int kovo_parse_parameters(int num_args, const char *type_spec, ...) {
  tarsk::native_frame *frame = top_frame;
  // Fewer than argc is allowed here; more would read past the frame's slots.
  if (frame == nullptr || num_args > frame->argc) {
    tarsk::report(E_WARNING, "called without its arguments");
    return FAILURE;
  }
  // Letters count arguments, not outputs: "s|l" gives min 1 and max 2, though 's' fills two
  // outputs. No arguments then reports "at least 1 parameter", three "at most 2 parameters".
  int min = 0;
  int max = 0;
  bool optional = false;
  for (const char *p = type_spec; *p != '\0'; ++p) {
    if (*p == '|') {
      optional = true;
      continue;
    }
    ++max;
    if (!optional) ++min;
  }
  if (num_args < min || num_args > max) {
    int expected = num_args < min ? min : max;
    const char *how = min == max ? "exactly" : num_args < min ? "at least" : "at most";
    tarsk::report(E_WARNING, "expects %s %d parameter%s, %d given", how, expected, plural(expected),
                  num_args);
    return FAILURE;
  }
  va_list ap;
  va_start(ap, type_spec);
  int index = 0;
  // Stops at the last argument given, so the outputs of omitted optional ones stay untouched and
  // the caller must set their defaults beforehand.
  for (const char *p = type_spec; *p != '\0' && index < num_args; ++p) {
    if (*p == '|') continue;
    // The increment comes first, so index is already the parameter's number counted from 1 when
    // the message below uses it.
    kval **slot = &frame->args[index++];
    const char *expected = parse_one(*p, slot, &ap);
    // Outputs of earlier parameters have been written by now, so after FAILURE a caller may hold a
    // partly filled set.
    if (expected != nullptr) {
      va_end(ap);
      tarsk::report(E_WARNING, "expects parameter %d to be %s, %s given", index, expected,
                    tarsk::type_name((*slot)->type));
      return FAILURE;
    }
  }
  va_end(ap);
  return SUCCESS;
}
