// Arguments: kovo_get_parameters_ex, kovo_wrong_param_count and each
// kovo_parse_parameters format the module uses, with the warnings given.
#include "host_test.h"

#include <functional>
#include <string>
#include <vector>

namespace {

using namespace host_test;
using args_test = request_test;

// The static local registers the type once, on first use, and later calls get the same number.
// Both destructors are null, so the host has nothing to call for the pointer behind a cell.
int resource_type() {
  static const int type = kovo_register_list_destructors_ex(nullptr, nullptr, "test", 0);
  return type;
}

// The resource's pointer is null, which is enough here because the parser's "r" only looks at the
// cell's type.
kval *resource_cell() {
  kval *v = kovo_new_kval();
  kovo_register_resource(v, nullptr, resource_type());
  return v;
}

kval *object_cell() {
  kval *v = kovo_new_kval();
  tarsk::make_object(v, nullptr);
  return v;
}

// The type number is the index, so the order of the names must match the host's numbering: 0 is
// null, 1 is int, and so on up to 7 for resource. Other type numbers have no entry here.
std::string show(const kval *v) {
  static const char *const kinds[] = {"null",  "int",    "float",  "bool",
                                      "array", "object", "string", "resource"};
  return kinds[v->type];
}

// Parses the frame with `format` and describes what came out.
std::string parse(const std::string &format, int argc) {
  // The -1 values show whether the parser wrote anything: an optional argument that was not passed
  // must leave its variable alone, so "|l" without arguments yields "l=-1" and "r|d" with one
  // yields "d=-1.000000".
  kovo_long l = -1;
  double d = -1;
  kval *z1 = nullptr;
  kval *z2 = nullptr;
  int rc;
  if (format == "|l") {
    rc = kovo_parse_parameters(argc, "|l", &l);
    return rc == SUCCESS ? "l=" + std::to_string(l) : "fail";
  }
  if (format == "r|d") {
    rc = kovo_parse_parameters(argc, "r|d", &z1, &d);
    return rc == SUCCESS ? show(z1) + " d=" + std::to_string(d) : "fail";
  }
  if (format == "r") {
    rc = kovo_parse_parameters(argc, "r", &z1);
    return rc == SUCCESS ? show(z1) : "fail";
  }
  // The remaining formats, "za", "rr", "rz" and "r|z", all store two cell pointers. The call is
  // variadic, so nothing checks the pointers against the format: a new format with other outputs
  // needs a branch of its own above.
  rc = kovo_parse_parameters(argc, format.c_str(), &z1, &z2);
  if (rc != SUCCESS) return "fail";
  // A null z2 means the argument was not passed. A script's null would arrive as a cell and show
  // as "null" instead, so the two cases stay apart.
  return show(z1) + " " + (z2 != nullptr ? show(z2) : "unset");
}

struct row {
  const char *format;
  // A function rather than a finished list, so each row's cells are made just before its parse and
  // released right after it.
  std::function<std::vector<kval *>()> args;
  const char *result;
  // Null when the parse must stay silent.
  const char *warning;  // after "t.tk:7: warning: fn(): "
};

TEST_F(args_test, EveryFormatWithItsWarnings) {
  // The int rows fix the conversions: -2.9 is cut towards zero to -2, 4294967297.0 is 2^32 + 1 and
  // wraps to 1, and " 12abc" gives its leading 12. Strings without a leading number are refused,
  // the empty one too.
  const row rows[] = {
      {"|l", [] { return std::vector<kval *>{}; }, "l=-1", nullptr},
      {"|l", [] { return std::vector<kval *>{long_cell(7)}; }, "l=7", nullptr},
      {"|l", [] { return std::vector<kval *>{double_cell(-2.9)}; }, "l=-2", nullptr},
      {"|l", [] { return std::vector<kval *>{double_cell(4294967297.0)}; }, "l=1", nullptr},
      {"|l", [] { return std::vector<kval *>{bool_cell(true)}; }, "l=1", nullptr},
      {"|l", [] { return std::vector<kval *>{kovo_new_kval()}; }, "l=0", nullptr},
      {"|l", [] { return std::vector<kval *>{string_cell(" 12abc")}; }, "l=12", nullptr},
      {"|l", [] { return std::vector<kval *>{string_cell("abc")}; }, "fail",
       "expects parameter 1 to be int, string given"},
      {"|l", [] { return std::vector<kval *>{string_cell("")}; }, "fail",
       "expects parameter 1 to be int, string given"},
      {"|l", [] { return std::vector<kval *>{array_cell()}; }, "fail",
       "expects parameter 1 to be int, array given"},
      {"|l",
       [] {
         // Too many arguments fail even though the first one fits. The wording follows the format:
         // "at most" or "at least" when it has an optional part, "exactly" when it has none.
         return std::vector<kval *>{long_cell(1), long_cell(2)};
       },
       "fail", "expects at most 1 parameter, 2 given"},
      {"za",
       [] {
         // "z" takes a null cell like any other value.
         return std::vector<kval *>{kovo_new_kval(), array_cell()};
       },
       "null array", nullptr},
      {"za",
       [] {
         // The first argument passes, so the warning has to name parameter 2; an object does not
         // count as an array.
         return std::vector<kval *>{resource_cell(), object_cell()};
       },
       "fail", "expects parameter 2 to be array, object given"},
      {"za", [] { return std::vector<kval *>{long_cell(1)}; }, "fail",
       "expects exactly 2 parameters, 1 given"},
      {"rr",
       [] {
         return std::vector<kval *>{resource_cell(), resource_cell()};
       },
       "resource resource", nullptr},
      {"rr",
       [] {
         return std::vector<kval *>{resource_cell(), bool_cell(false)};
       },
       "fail", "expects parameter 2 to be resource, bool given"},
      {"r|d", [] { return std::vector<kval *>{resource_cell()}; }, "resource d=-1.000000", nullptr},
      {"r|d",
       [] {
         return std::vector<kval *>{resource_cell(), string_cell("1.5")};
       },
       "resource d=1.500000", nullptr},
      {"r|d",
       [] {
         return std::vector<kval *>{resource_cell(), long_cell(3)};
       },
       "resource d=3.000000", nullptr},
      {"r|d",
       [] {
         return std::vector<kval *>{resource_cell(), string_cell("x")};
       },
       "fail", "expects parameter 2 to be float, string given"},
      {"r|d", [] { return std::vector<kval *>{}; }, "fail",
       "expects at least 1 parameter, 0 given"},
      {"r|d",
       [] {
         // The count is right and the int would convert to a float, so the one warning is about
         // parameter 1.
         return std::vector<kval *>{double_cell(1), long_cell(1)};
       },
       "fail", "expects parameter 1 to be resource, float given"},
      {"rz",
       [] {
         return std::vector<kval *>{resource_cell(), string_cell("s")};
       },
       "resource string", nullptr},
      {"rz",
       [] {
         return std::vector<kval *>{resource_cell(), long_cell(1), long_cell(2)};
       },
       "fail", "expects exactly 2 parameters, 3 given"},
      {"r", [] { return std::vector<kval *>{resource_cell()}; }, "resource", nullptr},
      {"r", [] { return std::vector<kval *>{string_cell("r")}; }, "fail",
       "expects parameter 1 to be resource, string given"},
      {"r", [] { return std::vector<kval *>{}; }, "fail", "expects exactly 1 parameter, 0 given"},
      {"r|z", [] { return std::vector<kval *>{resource_cell()}; }, "resource unset", nullptr},
      {"r|z",
       [] {
         return std::vector<kval *>{resource_cell(), array_cell()};
       },
       "resource array", nullptr},
      {"r|z",
       [] {
         return std::vector<kval *>{resource_cell(), kovo_new_kval(), kovo_new_kval()};
       },
       "fail", "expects at most 2 parameters, 3 given"},
  };
  // Set once for all rows, as each expected warning starts with "t.tk:7: ".
  tarsk::set_location("t.tk", 7);
  for (const row &r : rows) {
    std::vector<kval *> args = r.args();
    std::string result;
    std::string warnings;
    {
      // The frame points into args instead of copying it, so the vector must stay alive and
      // unchanged in size until the frame is popped.
      tarsk::native_frame nf{"fn", static_cast<int>(args.size()), args.data(), nullptr};
      tarsk::push_native_frame(&nf);
      capture err;
      result = parse(r.format, nf.argc);
      warnings = err.text();
      tarsk::pop_native_frame();
    }
    // Released only after the pop, and through the vector's slots, because a parse may have put
    // another cell into a slot.
    for (kval *&v : args) _kval_ptr_dtor(&v);
    std::string expected =
        r.warning != nullptr ? std::string("t.tk:7: warning: fn(): ") + r.warning + "\n" : "";
    EXPECT_EQ(result, r.result) << r.format << " with " << args.size() << " arguments";
    EXPECT_EQ(warnings, expected) << r.format << " with " << args.size() << " arguments";
  }
}

TEST_F(args_test, StringFormatConvertsASeparatedCopyInTheSlot) {
  // One reference is for the frame and one for this test. The count of 2 is what forces the parser
  // to separate: converting in place would turn the caller's 42 into a string.
  kval *shared = long_cell(42);
  kval_add_ref(&shared);  // the caller's variable holds it too
  frame f("fn", {shared});
  char *s = nullptr;
  int len = 0;
  kovo_bool b = 0;
  ASSERT_EQ(kovo_parse_parameters(1, "s", &s, &len), SUCCESS);
  EXPECT_EQ(std::string(s, static_cast<size_t>(len)), "42");
  EXPECT_EQ(K_TYPE_P(shared), IS_LONG) << "the caller's cell is untouched";
  // Down from 2, since the frame's slot gave up its reference when it took the converted copy.
  EXPECT_EQ(shared->refcount, 1u);
  EXPECT_NE(f.arg(0), shared);
  // This second parse reads the slot as the first one left it, so it converts the string "42", not
  // the int.
  ASSERT_EQ(kovo_parse_parameters(1, "b", &b), SUCCESS);
  EXPECT_EQ(b, 1);
  _kval_ptr_dtor(&shared);
}

TEST_F(args_test, GetParametersHandsOutTheFrameSlotsForAnExactCount) {
  frame f("curl_init", {string_cell("u"), long_cell(1)});
  kval **a = nullptr;
  kval **b = nullptr;
  // Asking for fewer arguments than were passed fails too; the count must match exactly.
  EXPECT_EQ(kovo_get_parameters_ex(1, &a), FAILURE);
  // The results point at the frame's own slots, which is why the conversion through b below shows
  // up in f.arg(1).
  ASSERT_EQ(kovo_get_parameters_ex(2, &a, &b), SUCCESS);
  EXPECT_EQ(*a, f.arg(0));
  convert_to_string_ex(b);  // sole owner: converted in place, visible in the frame
  EXPECT_EQ(str(f.arg(1)), "1");
  capture err;
  kovo_wrong_param_count();
  // No location is set in this test, so the line starts with "tarsk:" instead of a file and line.
  EXPECT_EQ(err.text(), "tarsk: warning: curl_init(): Wrong parameter count\n");
}

}  // namespace
