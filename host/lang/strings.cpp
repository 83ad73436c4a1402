// The built-in functions of text: formatting (sprintf, printf: numbers
// through C's snprintf one conversion at a time, strings and characters by
// hand so that NUL bytes survive), case, trimming, replacing, prefixes and
// padding. Bytes are bytes: lower and upper change ASCII letters only.
// Arguments become numbers and strings through the runtime's conversions.
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "builtins.h"

namespace tarsk::lang {
namespace {

// A view of the argument's own bytes, not a copy. The length travels with it, so NUL bytes stay
// part of the text, and the view must not outlive the argument.
std::string_view text_arg(const char *s, int len) { return {s, static_cast<size_t>(len)}; }

// Widths and precisions above this are refused rather than allocated.
constexpr long most_width = 1 << 20;

// One conversion: %[flags][width][.precision]kind.
struct conversion {
  std::string flags;
  // -1 means not given, which differs from 0: %.0f asks for no decimals, while %f leaves the
  // precision to snprintf.
  long width = -1;
  long precision = -1;
  char kind = 0;
  bool left() const { return flags.find('-') != std::string::npos; }
};

// Reads digits from *i on and leaves *i at the first byte that is not one. Without digits the
// result is 0, so "%.f" means precision 0. Once n exceeds most_width it stops growing while the
// remaining digits are still consumed; n therefore stays below 10485770, cannot overflow a 32-bit
// long, and is still large enough for the caller to refuse.
long read_number(std::string_view f, size_t *i) {
  long n = 0;
  while (*i < f.size() && f[*i] >= '0' && f[*i] <= '9') {
    if (n <= most_width) n = n * 10 + (f[*i] - '0');
    ++*i;
  }
  return n;
}

// Reads the conversion after a '%' at *at (flags, width, precision and
// kind); null, or what is wrong with it.
const char *read_conversion(std::string_view f, size_t *at, conversion *s) {
  size_t i = *at;
  // Flags come before the width, so a leading zero is taken as a flag: "%05d" gives flags "0" and
  // width 5.
  while (i < f.size() && std::string_view("-0+ ").find(f[i]) != std::string_view::npos)
    s->flags += f[i++];
  if (i < f.size() && f[i] >= '0' && f[i] <= '9') s->width = read_number(f, &i);
  if (i < f.size() && f[i] == '.') {
    ++i;
    s->precision = read_number(f, &i);
  }
  if (s->width > most_width || s->precision > most_width) return "width or precision too large";
  if (i >= f.size()) return "the format ends inside a conversion";
  // Only these kinds may reach snprintf, since append_number passes exactly one value whose type
  // was chosen by kind. Length modifiers as in "%ld" are refused here too; the code adds its own.
  if (std::string_view("sduxXofeEc").find(f[i]) == std::string_view::npos)
    return "unknown conversion";
  s->kind = f[i];
  *at = i + 1;
  return nullptr;
}

// text padded with spaces to the conversion's width.
void append_padded(std::string *out, const conversion &s, std::string_view text) {
  // Text longer than the width is kept whole. Of the flags only '-' counts here, so "%05s" still
  // pads with spaces.
  const size_t width = s.width > 0 ? static_cast<size_t>(s.width) : 0;
  const size_t fill = width > text.size() ? width - text.size() : 0;
  if (!s.left()) out->append(fill, ' ');
  out->append(text);
  if (s.left()) out->append(fill, ' ');
}

// What snprintf writes for the conversion and one number.
template <typename T>
void append_number(std::string *out, const conversion &s, const char *length, T value) {
  // Rebuilds the conversion for snprintf with the length modifier just before the kind: flags "0",
  // width 5, kind d and length "l" give "%05ld". The modifier must match T, because snprintf
  // cannot check the type it receives.
  std::string c = "%" + s.flags;
  if (s.width >= 0) c += std::to_string(s.width);
  if (s.precision >= 0) {  // not "." + text, which GCC 12 at -O3 wrongly flags
    c += '.';
    c += std::to_string(s.precision);
  }
  c += length;
  c += s.kind;
  // The first call only measures. Zero is a valid outcome that adds nothing: "%.0d" of 0 has no
  // digits.
  const int n = std::snprintf(nullptr, 0, c.c_str(), value);
  if (n <= 0) return;
  const size_t start = out->size();
  // snprintf also writes a terminating NUL, so the string grows by n + 1 and then gives that byte
  // back. For "%05.1f" of 3.14159, n is 5 and the text kept is "003.1".
  out->resize(start + static_cast<size_t>(n) + 1);
  std::snprintf(out->data() + start, static_cast<size_t>(n) + 1, c.c_str(), value);
  out->resize(start + static_cast<size_t>(n));
}

void append_converted(std::string *out, const conversion &s, const kval *arg) {
  switch (s.kind) {
    case 's': {
      // Declared ahead of text because the view may point into it, and it has to last until the
      // text is appended.
      std::string scratch;
      std::string_view text = to_string(arg, &scratch);
      // The precision counts bytes and cuts before the padding: "%5.3s" of "abcdef" gives two
      // spaces and "abc". A multi-byte character can be split.
      if (s.precision >= 0 && static_cast<size_t>(s.precision) < text.size())
        text = text.substr(0, static_cast<size_t>(s.precision));
      append_padded(out, s, text);
      return;
    }
    case 'c': {
      // Only the low byte is kept, so 321 gives 'A' (321 - 256 = 65). A 0 appends a real NUL byte,
      // which snprintf's %s would have stopped at.
      const char c = static_cast<char>(to_long(arg));
      append_padded(out, s, std::string_view(&c, 1));
      return;
    }
    case 'd':
      append_number(out, s, "l", static_cast<long>(to_long(arg)));
      return;
    case 'u':
    case 'x':
    case 'X':
    case 'o':  // the integer's 32 bits, unsigned
      // The cut to 32 bits comes before the widening that "l" requires. So -1 prints as ffffffff
      // with %x; widened directly, it would give sixteen f's where long has 64 bits.
      append_number(out, s, "l", static_cast<unsigned long>(static_cast<uint32_t>(to_long(arg))));
      return;
    default:  // f e E
      append_number(out, s, "", to_double(arg));
  }
}

// The text of the format (argument 0) with the arguments after it; false
// after a warning.
bool format_call(int ht, std::string *out) {
  if (ht < 1) {
    kovo_error(E_WARNING, "expects at least 1 parameter, 0 given");
    return false;
  }
  // The arguments are read straight from the native frame, since their number and types depend on
  // the format. The conversions index this array, with next starting at 1 to step over the format
  // itself.
  kval **args = current_native_frame()->args;
  std::string scratch;
  const std::string_view f = to_string(args[0], &scratch);
  int next = 1;
  for (size_t i = 0; i < f.size();) {
    const size_t pct = f.find('%', i);
    // Copies the literal text up to the next '%', or the whole rest when there is none.
    out->append(f.substr(i, pct == std::string_view::npos ? std::string_view::npos : pct - i));
    if (pct == std::string_view::npos) break;
    i = pct + 1;
    // Only two adjacent signs make a literal percent. "%5%" goes on to read_conversion and fails
    // as an unknown conversion.
    if (i < f.size() && f[i] == '%') {
      out->push_back('%');
      ++i;
      continue;
    }
    conversion s;
    if (const char *wrong = read_conversion(f, &i, &s)) {
      // pct is the zero-based offset of the '%', so "ab%q" reports byte 2. The text built so far
      // stays in out, and callers must discard it on false.
      kovo_error(E_WARNING, "%s at byte %zu of the format", wrong, pct);
      return false;
    }
    // With "%s %s" and one value, ht is 2 and the second conversion finds next at 2, so the
    // warning says "more than 1". Surplus arguments are ignored.
    if (next >= ht) {
      kovo_error(E_WARNING, "too few arguments: the format wants more than %d", ht - 1);
      return false;
    }
    append_converted(out, s, args[next++]);
  }
  return true;
}

BUILTIN(sprintf) {
  std::string out;
  if (format_call(ht, &out))
    return_string(return_value, out);
  else
    RETVAL_FALSE;
}

// The whole text is formatted before any of it is written, so a malformed format prints nothing,
// not even the part before the error.
BUILTIN(printf) {
  std::string out;
  if (!format_call(ht, &out)) {
    RETVAL_FALSE;
    return;
  }
  if (!out.empty()) tarsk_body_write(out.data(), static_cast<kovo_uint>(out.size()));
  RETVAL_LONG(static_cast<kovo_long>(out.size()));
}

// Shifts the 26 letters starting at from to those starting at to: 'B' - 'A' + 'a' is 'b'. Bytes
// outside that range, including those of UTF-8 sequences, pass through unchanged.
template <char from, char to>
void change_case(int ht, kval *return_value) {
  char *s;
  int len;
  if (kovo_parse_parameters(ht, "s", &s, &len) == FAILURE) return;
  std::string out(s, static_cast<size_t>(len));
  for (char &c : out)
    if (c >= from && c <= from + 25) c = static_cast<char>(c - from + to);
  return_string(return_value, out);
}

BUILTIN(lower) { change_case<'A', 'a'>(ht, return_value); }
BUILTIN(upper) { change_case<'a', 'A'>(ht, return_value); }

BUILTIN(trim) {
  char *s, *chars = nullptr;
  int len, chars_len = 0;
  if (kovo_parse_parameters(ht, "s|s", &s, &len, &chars, &chars_len) == FAILURE) return;
  // The explicit 6 keeps the final NUL in the set; built from the literal alone, the view would
  // end before it.
  static constexpr std::string_view blanks(" \t\n\r\v\0", 6);
  // chars is a plain set of bytes without ranges: "a-z" strips 'a', '-' and 'z'. An empty one
  // strips nothing.
  const std::string_view strip = chars ? text_arg(chars, chars_len) : blanks;
  std::string_view text = text_arg(s, len);
  const size_t start = text.find_first_not_of(strip);
  // Empty text, or text made up of stripped bytes only. Past this point a byte to keep exists, so
  // find_last_not_of below must find one.
  if (start == std::string_view::npos) {
    return_string(return_value, "");
    return;
  }
  return_string(return_value, text.substr(start, text.find_last_not_of(strip) - start + 1));
}

BUILTIN(replace) {
  char *search, *replacement, *subject;
  int search_len, replacement_len, subject_len;
  if (kovo_parse_parameters(ht, "sss", &search, &search_len, &replacement, &replacement_len,
                            &subject, &subject_len) == FAILURE)
    return;
  const std::string_view from = text_arg(search, search_len), text = text_arg(subject, subject_len);
  // An empty search would match at the same position forever, as the loop advances by its length.
  if (from.empty()) {
    return_string(return_value, text);
    return;
  }
  std::string out;
  size_t at = 0;
  // The search resumes after each match in the subject, so matches do not overlap and replacements
  // are not searched again: "aa" to "b" turns "aaa" into "ba".
  for (size_t hit; (hit = text.find(from, at)) != std::string_view::npos; at = hit + from.size()) {
    out.append(text.substr(at, hit - at));
    out.append(replacement, static_cast<size_t>(replacement_len));
  }
  out.append(text.substr(at));
  return_string(return_value, out);
}

// Compares bytes exactly, with case. An empty part matches any text at both ends.
template <bool at_start>
void affix(int ht, kval *return_value) {
  char *s, *part;
  int len, part_len;
  if (kovo_parse_parameters(ht, "ss", &s, &len, &part, &part_len) == FAILURE) return;
  const std::string_view text = text_arg(s, len), p = text_arg(part, part_len);
  return_bool(return_value, at_start ? text.starts_with(p) : text.ends_with(p));
}

BUILTIN(starts_with) { affix<true>(ht, return_value); }
BUILTIN(ends_with) { affix<false>(ht, return_value); }

BUILTIN(pad) {
  char *s, *fill = nullptr, *where = nullptr;
  int len, fill_len = 1, where_len = 0;
  kovo_long width;
  if (kovo_parse_parameters(ht, "sl|ss", &s, &len, &width, &fill, &fill_len, &where, &where_len) ==
      FAILURE)
    return;
  const std::string_view side = where ? text_arg(where, where_len) : "right";
  if (side != "right" && side != "left" && side != "both") {
    kovo_error(E_WARNING, "where must be \"left\", \"right\" or \"both\"");
    RETVAL_FALSE;
    return;
  }
  const std::string_view with = fill ? text_arg(fill, fill_len) : " ";
  // The filler loop below would never end with an empty fill, as its output would not grow.
  if (with.empty()) {
    kovo_error(E_WARNING, "the fill must not be empty");
    RETVAL_FALSE;
    return;
  }
  if (width > most_width) {
    kovo_error(E_WARNING, "width too large");
    RETVAL_FALSE;
    return;
  }
  const std::string_view text = text_arg(s, len);
  // The comparison is made on signed values before the cast, so a negative width, or one no larger
  // than the text, means no filling. The text is never shortened.
  const size_t missing =
      width > len ? static_cast<size_t>(width) - text.size() : static_cast<size_t>(0);
  // For "both", an odd byte goes to the right: "abc" to width 8 lacks 5, giving 2 before and 3
  // after.
  const size_t before = side == "left" ? missing : side == "both" ? missing / 2 : 0;
  // Repeats the fill and cuts the last copy to fit. Each side starts the pattern anew, so "abc"
  // padded on both sides to 8 with "xy" becomes "xyabcxyx".
  auto filler = [&with](size_t n) {
    std::string out;
    while (out.size() < n) out.append(with.substr(0, n - out.size()));
    return out;
  };
  return_string(return_value, filler(before) + std::string(text) + filler(missing - before));
}

// Each row ties a script name to its handler and help text. A new BUILTIN above needs a row here
// to be included in string_builtins().
const builtin_row string_rows[] = {
    {"sprintf", builtin_sprintf, nullptr, 0, "sprintf(format, ...)",
     "format with each % conversion replaced by the next argument: %s %d %u %f %e %x %X %o "
     "%c, %% for %; flags - (to the left) and 0, a width, a precision (%.2f, %.3s), as C's "
     "printf; false with a warning for a malformed format or too few arguments"},
    {"printf", builtin_printf, nullptr, 0, "printf(format, ...)",
     "prints what sprintf gives; its length in bytes"},
    {"lower", builtin_lower, nullptr, 0, "lower(s)", "s with ASCII letters in lower case"},
    {"upper", builtin_upper, nullptr, 0, "upper(s)", "s with ASCII letters in upper case"},
    {"trim", builtin_trim, nullptr, 0, "trim(s[, chars])",
     "s without the bytes of chars (default: space, \\t, \\n, \\r, \\v, \\0) at either end"},
    {"replace", builtin_replace, nullptr, 0, "replace(search, replacement, subject)",
     "subject with every search replaced, left to right"},
    {"starts_with", builtin_starts_with, nullptr, 0, "starts_with(s, prefix)",
     "whether s begins with prefix"},
    {"ends_with", builtin_ends_with, nullptr, 0, "ends_with(s, suffix)",
     "whether s ends with suffix"},
    {"pad", builtin_pad, nullptr, 0, "pad(s, width[, fill[, where]])",
     "s filled with fill (default \" \") to width bytes, where \"right\" (default), \"left\" or "
     "\"both\""},
};

}  // namespace

// The span refers to the static table, so it stays valid for the life of the program.
std::span<const builtin_row> string_builtins() { return string_rows; }

}  // namespace tarsk::lang
