// The registry of native functions (built-ins and module functions, looked
// up without regard to ASCII case) and of registered constants.
#include "internal.h"

#include <string>
#include <unordered_map>

namespace {

// Must fold exactly as folded_equal does, since keys that compare equal have to hash equal. The
// is_transparent member in both lets find take a string_view without building a std::string.
struct folded_hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept {
    size_t h = 1469598103934665603ull;
    // The cast keeps bytes above 127 from being sign-extended into the upper bits of h; the
    // product wraps by unsigned arithmetic.
    for (char c : s) h = (h ^ static_cast<unsigned char>(tarsk::ascii_lower(c))) * 1099511628211ull;
    return h;
  }
};

struct folded_equal {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept {
    // Equal sizes also keep b[i] in range below.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i)
      if (tarsk::ascii_lower(a[i]) != tarsk::ascii_lower(b[i])) return false;
    return true;
  }
};

struct exact_hash {
  using is_transparent = void;
  size_t operator()(std::string_view s) const noexcept { return std::hash<std::string_view>{}(s); }
};

struct exact_equal {
  using is_transparent = void;
  bool operator()(std::string_view a, std::string_view b) const noexcept { return a == b; }
};

// Built on the first call, so registrations made during static initialization find a constructed
// table.
std::unordered_map<std::string, tarsk::native_function, folded_hash, folded_equal> &natives() {
  static std::unordered_map<std::string, tarsk::native_function, folded_hash, folded_equal> table;
  return table;
}

struct constant {
  kovo_long value;
  int module_number;
};

// Case-sensitive constants by their name; the others by their name too but
// looked up without regard to case.
std::unordered_map<std::string, constant, exact_hash, exact_equal> exact_constants;
std::unordered_map<std::string, constant, folded_hash, folded_equal> folded_constants;

template <typename Map>
void erase_module(Map &map, int module_number) {
  for (auto it = map.begin(); it != map.end();) {
    if (it->second.module_number == module_number) {
      // erase returns the following iterator; the erased one can no longer be advanced.
      it = map.erase(it);
    } else {
      ++it;
    }
  }
}

}  // namespace

namespace tarsk {

// A repeated name replaces the function but keeps the first key's spelling: "Foo" then "foo"
// leaves key "Foo" with the second function.
void register_native(native_function f) {
  std::string name = f.name;
  natives().insert_or_assign(std::move(name), std::move(f));
}

// The pointer survives later insertions and rehashing, but not the removal of its entry by
// unregister_module_natives.
const native_function *find_native(std::string_view name) {
  auto &table = natives();
  auto it = table.find(name);
  return it != table.end() ? &it->second : nullptr;
}

// The views point into the table's keys, so they last only as long as their entries; the order is
// unspecified.
std::vector<std::string_view> native_names() {
  std::vector<std::string_view> out;
  for (const auto &entry : natives()) out.emplace_back(entry.first);
  return out;
}

// index counts from 0, while arg_info[0] is the header. With num_args 2, index 1 reads arg_info[2]
// and index 2 falls back to arg_info[0].
bool native_arg_by_reference(const native_function &f, uint32_t index) {
  if (f.arg_info == nullptr) return false;
  // The header entry's flag covers arguments beyond the declared ones.
  return index < f.num_args ? f.arg_info[index + 1].pass_by_reference != 0
                            : f.arg_info[0].pass_by_reference != 0;
}

// An exact match wins over a case-insensitive one; *value is left untouched when neither table has
// the name.
bool find_constant(std::string_view name, kovo_long *value) {
  if (auto it = exact_constants.find(name); it != exact_constants.end()) {
    *value = it->second.value;
    return true;
  }
  if (auto it = folded_constants.find(name); it != folded_constants.end()) {
    *value = it->second.value;
    return true;
  }
  return false;
}

std::vector<std::string_view> constant_names() {
  std::vector<std::string_view> out;
  for (const auto &entry : exact_constants) out.emplace_back(entry.first);
  for (const auto &entry : folded_constants) out.emplace_back(entry.first);
  return out;
}

void unregister_module_natives(int module_number) { erase_module(natives(), module_number); }

void unregister_module_constants(int module_number) {
  erase_module(exact_constants, module_number);
  erase_module(folded_constants, module_number);
}

}  // namespace tarsk

void kovo_register_long_constant(const char *name, kovo_uint name_len, kovo_long lval, int flags,
                                 int module_number) {
  // A nonzero name_len includes the terminating null: "ABC" with 4 gives a three-character key.
  // Zero means the length is measured.
  std::string key(name, name_len != 0 ? name_len - 1 : std::char_traits<char>::length(name));
  kovo_long existing;
  // The first definition stays. A case-insensitive "ABC" also blocks a later "abc" of either kind,
  // whereas a case-sensitive "ABC" blocks only that spelling.
  if (tarsk::find_constant(key, &existing)) {
    tarsk::report(E_NOTICE, "Constant %s already defined", key.c_str());
    return;
  }
  if (flags & CONST_CS) {
    exact_constants.emplace(std::move(key), constant{lval, module_number});
  } else {
    folded_constants.emplace(std::move(key), constant{lval, module_number});
  }
}
