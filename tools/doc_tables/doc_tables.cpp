// Prints the code tables the reference in docs/ mirrors, as one JSON object:
// the module's functions (from its module record), its constants, the
// option dispatcher's table, curl_getinfo's items, the language's built-ins
// and the command's settings. tools/gen_docs.py renders the docs' generated
// regions from it, so the docs are read off the tables the code runs on.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "constants.h"
#include "info.h"
#include "interp.h"
#include "multi.h"
#include "operators.h"
#include "options.h"
#include "runtime.h"

// C linkage makes the linker look for the unmangled symbol. The record it returns feeds both
// print_functions, through its function list, and print_settings, through its ini_entry rows.
extern "C" kovo_module_entry *get_module();

namespace {

std::string quoted(std::string_view s) {
  std::string out = "\"";
  for (char c : s) {
    if (c == '"' || c == '\\') {
      out += '\\';
      // Where char is signed, a UTF-8 byte such as 0xC3 is negative; without the cast it would
      // count as a control byte.
      out += c;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      // The escape takes six characters and a terminator, so eight bytes are enough.
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

// Names of the table's enumerators. Each switch lists every enumerator and
// has no default, so a new one stops the build (-Wswitch) until it is named
// here and described in tools/gen_docs.py.
const char *name_of(kcurl::option_class kind) {
  using enum kcurl::option_class;
  // The callers print these words between literal quotes without passing them through quoted, so a
  // name must not contain a quote or a backslash.
  switch (kind) {
    case integer:
      return "integer";
    case large_integer:
      return "large_integer";
    case max_file_size:
      return "max_file_size";
    case follow_location:
      return "follow_location";
    case netrc:
      return "netrc";
    case ssh_auth:
      return "ssh_auth";
    case string:
      return "string";
    case local_path:
      return "local_path";
    case blob:
      return "blob";
    case file_handle:
      return "file_handle";
    case post_fields:
      return "post_fields";
    case string_list:
      return "string_list";
    case output_mode:
      return "output_mode";
    case text_mode:
      return "text_mode";
    case upload_mode:
      return "upload_mode";
    case retry_setting:
      return "retry_setting";
    case script_function:
      return "script_function";
    case header_capture:
      return "header_capture";
    case refused:
      return "refused";
    case share_handle:
      return "share_handle";
    case mime_post:
      return "mime_post";
    case verbose:
      return "verbose";
    case progress_switch:
      return "progress_switch";
  }
  return "unknown";
}

// The using-declaration is local to each overload, so the enumerator none can exist both here and
// in option_route without a clash.
const char *name_of(kcurl::value_check check) {
  using enum kcurl::value_check;
  switch (check) {
    case none:
      return "none";
    case unclassified:
      return "unclassified";
    case abstract_socket:
      return "abstract_socket";
    case key_path:
      return "key_path";
    case key_type:
      return "key_type";
    case cookie_list:
      return "cookie_list";
    case url:
      return "url";
    case path:
      return "path";
    case restricted_path:
      return "restricted_path";
    case pin_path:
      return "pin_path";
    case cache_path:
      return "cache_path";
    case default_protocol:
      return "default_protocol";
    case proxy:
      return "proxy";
    case engine:
      return "engine";
  }
  return "unknown";
}

const char *name_of(kcurl::option_route route) {
  using enum kcurl::option_route;
  switch (route) {
    case none:
      return "none";
    case write:
      return "write";
    case header:
      return "header";
    case read:
      return "read";
    case progress:
      return "progress";
    case xferinfo:
      return "xferinfo";
    case seek:
      return "seek";
    case debug:
      return "debug";
    case prereq:
      return "prereq";
    case libcurl_stderr:
      return "libcurl_stderr";
  }
  return "unknown";
}

const char *name_of(kcurl::info_kind kind) {
  using enum kcurl::info_kind;
  switch (kind) {
    case string:
      return "string";
    case integer:
      return "integer";
    // These texts describe the value a script receives, so they need not match the enumerator:
    // real reads "float", and three kinds begin with "integer".
    case real:
      return "float";
    case large:
      return "integer (a float past 32 bits)";
    case string_list:
      return "array of strings";
    case certificates:
      return "array per certificate of name => value";
    case retries:
      return "integer (the module's own count)";
  }
  return "unknown";
}

// Argument list of a function entry: names, "&" for by-reference arguments,
// and how many lead as required.
void print_arguments(const kovo_arg_info *info, kovo_uint count) {
  // Entry 0 is a header that carries the required count, and the arguments start at entry 1, so a
  // non-null info must hold count + 1 entries. With a null info the output is 0 required and an
  // empty list, whatever count says.
  int required = info != nullptr ? info[0].required_num_args : 0;
  // A negative count means that every argument is required: -1 with three arguments prints 3.
  if (required < 0) required = static_cast<int>(count);
  std::printf("\"required\": %d, \"args\": [", required);
  for (kovo_uint i = 0; i < count && info != nullptr; ++i) {
    const kovo_arg_info &a = info[i + 1];
    std::printf("%s{\"name\": %s, \"by_ref\": %s}", i ? ", " : "", quoted(a.name).c_str(),
                a.pass_by_reference ? "true" : "false");
  }
  std::printf("]");
}

void print_functions() {
  std::printf("\"functions\": [\n");
  bool first = true;
  // The table has no length; an entry with a null fname ends it.
  for (const kovo_function_entry *f = get_module()->functions; f->fname != nullptr; ++f) {
    // The separator goes before each row but the first, so no comma trails the last one, which
    // JSON forbids, and an empty table still prints a valid array. The object stays open for
    // print_arguments to add its members.
    std::printf("%s  {\"name\": %s, ", first ? "" : ",\n", quoted(f->fname).c_str());
    print_arguments(f->arg_info, f->num_args);
    std::printf("}");
    first = false;
  }
  std::printf("\n],\n");
}

void print_multi_options() {
  std::printf("\"multi_options\": [\n");
  bool first = true;
  for (const kcurl::multi_option_row &o : kcurl::multi_option_table) {
    // The strings returned by quoted are temporaries that live until printf returns, so their
    // c_str pointers are valid for this call and must not be kept.
    std::printf("%s  {\"name\": %s, \"note\": %s}", first ? "" : ",\n", quoted(o.name).c_str(),
                quoted(o.note).c_str());
    first = false;
  }
  std::printf("\n],\n");
}

void print_constants() {
  std::printf("\"constants\": [\n");
  bool first = true;
  for (const kcurl::constant_row &c : kcurl::constant_table()) {
    // The cast matches the %d, since a variadic argument gets no conversion to the type the format
    // names.
    std::printf("%s  {\"name\": %s, \"value\": %d}", first ? "" : ",\n", quoted(c.name).c_str(),
                static_cast<int>(c.value));
    first = false;
  }
  std::printf("\n],\n");
}

// libcurl's man page of a row: the row's own, else the page of libcurl's
// name for the number, else none.
std::string man_page(const kcurl::option_row &o) {
  if (!o.man.empty()) return std::string(o.man);
  // The lookup gives null for a number libcurl does not know, and the row then prints an empty
  // "man". libcurl's names lack the prefix, so URL becomes CURLOPT_URL.
  const curl_easyoption *known = curl_easy_option_by_id(static_cast<CURLoption>(o.number));
  return known != nullptr ? std::string("CURLOPT_") + known->name : std::string();
}

void print_options() {
  std::printf("\"options\": [\n");
  bool first = true;
  for (const kcurl::option_row &o : kcurl::option_table) {
    // The three name_of results are fixed words and stand inside literal quotes; the free text
    // goes through quoted, which brings its own.
    std::printf(
        "%s  {\"number\": %d, \"name\": %s, \"class\": \"%s\", \"check\": \"%s\", "
        "\"route\": \"%s\", \"note\": %s, \"man\": %s}",
        first ? "" : ",\n", static_cast<int>(o.number), quoted(o.name).c_str(), name_of(o.kind),
        name_of(o.check), name_of(o.route), quoted(o.note).c_str(), quoted(man_page(o)).c_str());
    first = false;
  }
  std::printf("\n],\n");
}

const char *name_of(curl_easytype type) {
  switch (type) {
    case CURLOT_LONG:
      return "long";
    case CURLOT_VALUES:
      return "values";
    case CURLOT_OFF_T:
      return "off_t";
    case CURLOT_OBJECT:
      return "object";
    case CURLOT_STRING:
      return "string";
    case CURLOT_SLIST:
      return "slist";
    case CURLOT_CBPTR:
      return "cbptr";
    case CURLOT_BLOB:
      return "blob";
    case CURLOT_FUNCTION:
      return "function";
  }
  // A libcurl newer than the headers used for the build can report a type the switch does not
  // list, and that ends here.
  return "unknown";
}

// Every option of the libcurl in use, aliases included, with the class that
// sets it when it has no row of its own.
void print_libcurl_options() {
  std::printf("\"libcurl_options\": [\n");
  bool first = true;
  // Null asks for the first option, each later call takes the previous entry, and a null result
  // ends the walk. The entries come from the library loaded at run time, so the list can change
  // with it.
  for (const curl_easyoption *o = curl_easy_option_next(nullptr); o != nullptr;
       o = curl_easy_option_next(o)) {
    // An alias carries the number of the option it stands for, so numbers can repeat in this list.
    std::printf(
        "%s  {\"number\": %d, \"name\": %s, \"type\": \"%s\", \"class\": \"%s\", "
        "\"alias\": %s}",
        first ? "" : ",\n", static_cast<int>(o->id),
        quoted(std::string("CURLOPT_") + o->name).c_str(), name_of(o->type),
        name_of(kcurl::class_of_type(o->type)),
        (o->flags & CURLOT_FLAG_ALIAS) != 0 ? "true" : "false");
    first = false;
  }
  std::printf("\n],\n");
}

void print_info() {
  std::printf("\"info\": [\n");
  bool first = true;
  for (const kcurl::info_item &i : kcurl::info_table()) {
    // An empty key marks an item that is left out of the array: it prints "key" as an empty string
    // and "in_array" as false.
    std::printf(
        "%s  {\"name\": %s, \"key\": %s, \"code\": %d, \"kind\": \"%s\", "
        "\"in_array\": %s, \"empty_when_absent\": %s}",
        first ? "" : ",\n", quoted(i.name).c_str(), quoted(i.key).c_str(), static_cast<int>(i.code),
        name_of(i.kind), i.key.empty() ? "false" : "true", i.empty_when_absent ? "true" : "false");
    first = false;
  }
  std::printf("\n],\n\"unanswered_info\": [\n");
  // The second array needs a fresh start; otherwise it would open with a comma and break the JSON.
  first = true;
  for (const kcurl::unanswered_info &u : kcurl::unanswered_info_codes()) {
    std::printf("%s  {\"name\": %s, \"reason\": %s}", first ? "" : ",\n", quoted(u.name).c_str(),
                quoted(u.reason).c_str());
    first = false;
  }
  std::printf("\n],\n");
}

void print_builtins() {
  std::printf("\"builtins\": [\n");
  bool first = true;
  for (const tarsk::lang::builtin_row &b : tarsk::lang::builtin_table()) {
    std::printf("%s  {\"name\": %s, \"usage\": %s, \"summary\": %s}", first ? "" : ",\n",
                quoted(b.name).c_str(), quoted(b.usage).c_str(), quoted(b.summary).c_str());
    first = false;
  }
  std::printf("\n],\n");
}

// Each precedence level: its tokens as the lexer spells them, the forms
// the reference adds, and the meaning.
void print_operators() {
  std::printf("\"operators\": [\n");
  bool first = true;
  for (const tarsk::lang::operator_level &l : tarsk::lang::operator_levels()) {
    std::string ops;
    for (tarsk::lang::tok op : l.ops) {
      // tok::end closes a level's list early, so the slots after it are not printed.
      if (op == tarsk::lang::tok::end) break;
      ops += std::string(ops.empty() ? "" : " ") + "`" + tarsk::lang::token_name(op) + "`";
    }
    // Tokens are joined by spaces and the extra text by a comma: tokens spelled + and - with the
    // extra text "x" give "`+` `-`, x". With no tokens the extra text stands alone.
    if (l.extra != nullptr) ops += std::string(ops.empty() ? "" : ", ") + l.extra;
    std::printf("%s  {\"ops\": %s, \"meaning\": %s}", first ? "" : ",\n", quoted(ops).c_str(),
                quoted(l.meaning).c_str());
    first = false;
  }
  std::printf("\n],\n");
}

// The names, the host's first; then what the module's rows say of theirs.
void print_settings() {
  std::string error;
  // Registration comes before the names and rows are read, so that the module's settings are among
  // them. On failure part of the JSON is already on stdout, so the exit status is what tells the
  // caller to discard it.
  if (!tarsk::register_module_settings(get_module()->ini_entry, 1, &error)) {
    std::fprintf(stderr, "doc_tables: %s\n", error.c_str());
    std::exit(1);
  }
  std::printf("\"settings\": [");
  bool first = true;
  for (std::string_view name : tarsk::setting_names()) {
    std::printf("%s%s", first ? "" : ", ", quoted(name).c_str());
    first = false;
  }
  std::printf("],\n\"module_settings\": {");
  first = true;
  // These rows form an object keyed by setting name, each value being a pair of the accepted
  // values and the effect.
  for (const tarsk_setting_entry *row : tarsk::module_setting_rows()) {
    std::printf("%s\n  %s: [%s, %s]", first ? "" : ",", quoted(row->name).c_str(),
                quoted(row->values).c_str(), quoted(row->effect).c_str());
    first = false;
  }
  // No comma follows, because this is the last member of the whole object.
  std::printf("\n}\n");
}

}  // namespace

// The pieces form one object only in sequence: every step before print_settings ends with a comma,
// and print_settings does not. A new section therefore goes before it and must end with a comma
// too.
int main() {
  std::printf("{\n");
  print_functions();
  print_constants();
  print_multi_options();
  print_options();
  print_libcurl_options();
  // This is the version of the loaded library rather than the header's macro, so it matches the
  // options listed just before.
  std::printf("\"libcurl_version\": %s,\n",
              quoted(curl_version_info(CURLVERSION_NOW)->version).c_str());
  print_info();
  print_builtins();
  print_operators();
  print_settings();
  std::printf("}\n");
  return 0;
}
