// The module's face toward the host: the module record that get_module hands
// out, the function table with its argument information, startup, shutdown,
// the information page rows and curl_version.
#include <cstddef>
#include <string_view>

#include "curl_module.h"
#include "easy.h"
#include "multi.h"
#include "share.h"
#include "stream.h"
#include "trace.h"
#include "upload.h"

namespace kcurl {

namespace {

// ---- Argument information -----------------------------------------------------

constexpr kovo_arg_info arg(std::string_view name, kovo_uchar by_reference = 0) {
  // The entry keeps the pointer from name.data() and copies nothing, so the name has to outlive
  // the table; the literals passed below do. The length leaves out the terminator: "ch" gives
  // name_len 2. A by_reference of 1 marks an argument through which the handler writes back to the
  // caller's variable.
  return {.name = name.data(),
          .name_len = static_cast<kovo_uint>(name.size()),
          .class_name = nullptr,
          .class_name_len = 0,
          .array_type_hint = 0,
          .allow_null = 0,
          .pass_by_reference = by_reference,
          .return_reference = 0,
          .required_num_args = 0};
}

// The header entry: how many leading arguments are required (-1: all).
constexpr kovo_arg_info required(int count) {
  // A null name sets this entry apart from a real argument. It has to be element 0 of each array
  // below, because function() subtracts exactly one entry for it when it counts the arguments.
  return {.name = nullptr,
          .name_len = 0,
          .class_name = nullptr,
          .class_name_len = 0,
          .array_type_hint = 0,
          .allow_null = 0,
          .pass_by_reference = 0,
          .return_reference = 0,
          .required_num_args = count};
}

// These arrays sit at namespace scope because the function table stores their addresses. The
// required count has to agree with the format the handler parses: here 0 makes "url" optional,
// while curl_getinfo's 1 demands "ch" and leaves "option" out if the script does.
constexpr kovo_arg_info curl_init_args[] = {required(0), arg("url")};
constexpr kovo_arg_info curl_copy_handle_args[] = {required(-1), arg("ch")};
constexpr kovo_arg_info curl_version_args[] = {required(0), arg("version")};
constexpr kovo_arg_info curl_setopt_args[] = {required(-1), arg("ch"), arg("option"), arg("value")};
constexpr kovo_arg_info curl_setopt_array_args[] = {required(-1), arg("ch"), arg("options")};
constexpr kovo_arg_info curl_exec_args[] = {required(-1), arg("ch")};
constexpr kovo_arg_info curl_getinfo_args[] = {required(1), arg("ch"), arg("option")};
constexpr kovo_arg_info curl_error_args[] = {required(-1), arg("ch")};
constexpr kovo_arg_info curl_errno_args[] = {required(-1), arg("ch")};
constexpr kovo_arg_info curl_close_args[] = {required(-1), arg("ch")};
// With no arguments listed, "all required" comes to zero; the handler itself warns and returns
// null when it is given any.
constexpr kovo_arg_info curl_multi_init_args[] = {required(-1)};
constexpr kovo_arg_info curl_multi_add_handle_args[] = {required(-1), arg("mh"), arg("ch")};
constexpr kovo_arg_info curl_multi_remove_handle_args[] = {required(-1), arg("mh"), arg("ch")};
constexpr kovo_arg_info curl_multi_select_args[] = {required(1), arg("mh"), arg("timeout")};
// still_running goes by reference because script_curl_multi_exec stores the count of running
// members in it, those waiting for a next attempt included. Without the flag the handler could
// receive a shared value, which writable_argument turns down, and the script would never see the
// count.
constexpr kovo_arg_info curl_multi_exec_args[] = {required(1), arg("mh"), arg("still_running", 1)};
constexpr kovo_arg_info curl_multi_getcontent_args[] = {required(-1), arg("ch")};
// msgs_in_queue may be left out, in which case the handler's pointer stays null and no count is
// stored. When given, it receives the number of messages left after the one being returned.
constexpr kovo_arg_info curl_multi_info_read_args[] = {required(1), arg("mh"),
                                                       arg("msgs_in_queue", 1)};
constexpr kovo_arg_info curl_multi_close_args[] = {required(-1), arg("mh")};
constexpr kovo_arg_info curl_upload_args[] = {required(1), arg("path"), arg("content_type"),
                                              arg("upload_name")};
constexpr kovo_arg_info curl_reset_args[] = {required(-1), arg("ch")};
constexpr kovo_arg_info curl_escape_args[] = {required(-1), arg("ch"), arg("string")};
constexpr kovo_arg_info curl_unescape_args[] = {required(-1), arg("ch"), arg("string")};
constexpr kovo_arg_info curl_pause_args[] = {required(-1), arg("ch"), arg("bitmask")};
constexpr kovo_arg_info curl_upkeep_args[] = {required(-1), arg("ch")};
constexpr kovo_arg_info curl_strerror_args[] = {required(-1), arg("code")};
constexpr kovo_arg_info curl_multi_setopt_args[] = {required(-1), arg("mh"), arg("option"),
                                                    arg("value")};
constexpr kovo_arg_info curl_multi_errno_args[] = {required(-1), arg("mh")};
constexpr kovo_arg_info curl_multi_strerror_args[] = {required(-1), arg("code")};
constexpr kovo_arg_info curl_share_init_args[] = {required(-1)};
constexpr kovo_arg_info curl_share_setopt_args[] = {required(-1), arg("sh"), arg("option"),
                                                    arg("value")};
constexpr kovo_arg_info curl_share_close_args[] = {required(-1), arg("sh")};
constexpr kovo_arg_info curl_share_errno_args[] = {required(-1), arg("sh")};
constexpr kovo_arg_info curl_share_strerror_args[] = {required(-1), arg("code")};

// ---- Function table -----------------------------------------------------------

template <size_t n>
constexpr kovo_function_entry function(const char *name, kovo_handler handler,
                                       const kovo_arg_info (&args)[n]) {
  // The array is taken by reference so that n is deduced from its real size and cannot drift from
  // the list. One entry is the header: curl_setopt_args has 4 elements, so num_args is 3, and a
  // header-only array such as curl_share_init_args gives 0.
  return {.fname = name,
          .handler = handler,
          .arg_info = args,
          .num_args = static_cast<kovo_uint>(n - 1),
          .flags = 0};
}

// The module record holds only a pointer to this table and no count, so the last row, with its
// null name, marks the end. New functions go above it, each with the argument array whose required
// count fits its handler.
constexpr kovo_function_entry functions[] = {
    function("curl_init", script_curl_init, curl_init_args),
    function("curl_copy_handle", script_curl_copy_handle, curl_copy_handle_args),
    function("curl_version", script_curl_version, curl_version_args),
    function("curl_setopt", script_curl_setopt, curl_setopt_args),
    function("curl_setopt_array", script_curl_setopt_array, curl_setopt_array_args),
    function("curl_exec", script_curl_exec, curl_exec_args),
    function("curl_getinfo", script_curl_getinfo, curl_getinfo_args),
    function("curl_error", script_curl_error, curl_error_args),
    function("curl_errno", script_curl_errno, curl_errno_args),
    function("curl_close", script_curl_close, curl_close_args),
    function("curl_multi_init", script_curl_multi_init, curl_multi_init_args),
    function("curl_multi_add_handle", script_curl_multi_add_handle, curl_multi_add_handle_args),
    function("curl_multi_remove_handle", script_curl_multi_remove_handle,
             curl_multi_remove_handle_args),
    function("curl_multi_select", script_curl_multi_select, curl_multi_select_args),
    function("curl_multi_exec", script_curl_multi_exec, curl_multi_exec_args),
    function("curl_multi_getcontent", script_curl_multi_getcontent, curl_multi_getcontent_args),
    function("curl_multi_info_read", script_curl_multi_info_read, curl_multi_info_read_args),
    function("curl_multi_close", script_curl_multi_close, curl_multi_close_args),
    function("curl_upload", script_curl_upload, curl_upload_args),
    function("curl_reset", script_curl_reset, curl_reset_args),
    function("curl_escape", script_curl_escape, curl_escape_args),
    function("curl_unescape", script_curl_unescape, curl_unescape_args),
    function("curl_pause", script_curl_pause, curl_pause_args),
    function("curl_upkeep", script_curl_upkeep, curl_upkeep_args),
    function("curl_strerror", script_curl_strerror, curl_strerror_args),
    function("curl_multi_setopt", script_curl_multi_setopt, curl_multi_setopt_args),
    function("curl_multi_errno", script_curl_multi_errno, curl_multi_errno_args),
    function("curl_multi_strerror", script_curl_multi_strerror, curl_multi_strerror_args),
    function("curl_share_init", script_curl_share_init, curl_share_init_args),
    function("curl_share_setopt", script_curl_share_setopt, curl_share_setopt_args),
    function("curl_share_close", script_curl_share_close, curl_share_close_args),
    function("curl_share_errno", script_curl_share_errno, curl_share_errno_args),
    function("curl_share_strerror", script_curl_share_strerror, curl_share_strerror_args),
    {.fname = nullptr, .handler = nullptr, .arg_info = nullptr, .num_args = 0, .flags = 0},
};

// ---- Settings -------------------------------------------------------------------

const tarsk_setting_entry settings[] = {
    {"curl.trace", TARSK_SETTING_TEXT, &trace_config.file,
     "a file path; one ending in `.html` gets a waterfall page",
     "at the end of the request, every transfer's requests are written there as an HTTP archive "
     "(HAR 1.2), checked like any file a script writes ([trace.md](trace.md))"},
    {"curl.trace_bodies", TARSK_SETTING_NUMBER, &trace_config.bodies, "a number of bytes",
     "the trace keeps up to that many bytes of each request and response body (0: none)"},
    {"curl.trace_secrets", TARSK_SETTING_FLAG, &trace_config.secrets,
     "`1`, `on` or `true` turn it on (any case)",
     "the trace shows `Authorization`, `Proxy-Authorization`, `Cookie`, `Set-Cookie` and URL "
     "passwords as sent, instead of `***`"},
    {nullptr, TARSK_SETTING_TEXT, nullptr, nullptr, nullptr},
};

// Installed as the record's request_shutdown_func, so the trace is written once the request's
// transfers have been recorded. Neither argument is used, and the answer is SUCCESS whatever
// became of the trace.
int request_end(int, int) {
  trace_write();
  return SUCCESS;
}

// ---- Module record --------------------------------------------------------------

kovo_module_entry curl_module = {
    .size = sizeof(kovo_module_entry),
    .kovo_api = KOVO_MODULE_API_NO,
    .kovo_debug = 0,
    .zts = 0,
    .ini_entry = settings,
    .deps = nullptr,
    .name = "curl",
    .functions = functions,
    .module_startup_func = module_startup,
    .module_shutdown_func = module_shutdown,
    .request_startup_func = nullptr,
    .request_shutdown_func = request_end,
    .info_func = module_info,
    .version = nullptr,
    .globals_size = 0,
    .globals_ptr = nullptr,
    .globals_ctor = nullptr,
    .globals_dtor = nullptr,
    .post_deactivate_func = nullptr,
    // Filled in by the host.
    .module_started = 0,
    .type = 0,
    .handle = nullptr,
    .module_number = 0,
};

// The 32-bit layout with 8-byte pointers.
static_assert(sizeof(kovo_module_entry) == 160);
// The total size alone would not notice two fields of equal width changing places, so the offsets
// are pinned as well. A mismatch stops the build instead of letting the host read a wrong field
// through the record.
static_assert(offsetof(kovo_module_entry, kovo_api) == 4);
static_assert(offsetof(kovo_module_entry, kovo_debug) == 8);
static_assert(offsetof(kovo_module_entry, zts) == 9);
// The two one-byte fields end at offset 10, and the pointer that follows needs 8-byte alignment,
// so bytes 10 to 15 are padding. The unasserted deps pointer fills 24 to 31, which puts name at
// 32.
static_assert(offsetof(kovo_module_entry, ini_entry) == 16);
static_assert(offsetof(kovo_module_entry, name) == 32);
static_assert(offsetof(kovo_module_entry, functions) == 40);
static_assert(offsetof(kovo_module_entry, module_startup_func) == 48);
// Five function pointers in a row: startup at 48, then shutdown, request startup and request
// shutdown, so info_func lands at 48 + 4 * 8 = 80.
static_assert(offsetof(kovo_module_entry, info_func) == 80);
static_assert(offsetof(kovo_module_entry, version) == 88);
static_assert(offsetof(kovo_module_entry, globals_size) == 96);
static_assert(offsetof(kovo_module_entry, globals_ptr) == 104);
static_assert(offsetof(kovo_module_entry, post_deactivate_func) == 128);
static_assert(offsetof(kovo_module_entry, module_started) == 136);
static_assert(offsetof(kovo_module_entry, type) == 140);
static_assert(offsetof(kovo_module_entry, handle) == 144);
// The module number ends at 156, and alignment to 8 rounds the whole record up to the 160 asserted
// above.
static_assert(offsetof(kovo_module_entry, module_number) == 152);
// The size counts here because the table is an array: the step from one row to the next is this
// size. Three pointers take 24 bytes and two 4-byte fields the other 8.
static_assert(sizeof(kovo_function_entry) == 32);
static_assert(offsetof(kovo_function_entry, num_args) == 24);
static_assert(offsetof(kovo_function_entry, flags) == 28);
// The last field ends at 36 and padding brings the entry to 40, which is also the step between the
// entries of an argument array. The four one-byte fields occupy 28 to 31.
static_assert(sizeof(kovo_arg_info) == 40);
static_assert(offsetof(kovo_arg_info, name_len) == 8);
static_assert(offsetof(kovo_arg_info, class_name) == 16);
static_assert(offsetof(kovo_arg_info, class_name_len) == 24);
static_assert(offsetof(kovo_arg_info, array_type_hint) == 28);
static_assert(offsetof(kovo_arg_info, pass_by_reference) == 30);
static_assert(offsetof(kovo_arg_info, required_num_args) == 32);

// ---- curl_version ---------------------------------------------------------------

void add_text(kval *result, std::string_view key, const char *text) {
  // The host's key length counts the terminating zero, so "host" is passed as 5, and the key must
  // come from a literal for that zero to be there. A null text becomes "", which keeps the key in
  // the array; libz_version is null when libcurl was built without zlib.
  add_assoc_string_ex(result, key.data(), static_cast<kovo_uint>(key.size() + 1),
                      const_cast<char *>(text != nullptr ? text : ""), 1);
}

void add_integer(kval *result, std::string_view key, long value) {
  add_assoc_long_ex(result, key.data(), static_cast<kovo_uint>(key.size() + 1),
                    static_cast<kovo_long>(value));
}

}  // namespace

int module_startup(int, int module_number) {
  // All four types share the label "curl", so only the registered number tells them apart;
  // for_each_member, for one, compares it before it treats a record as an easy handle. Each number
  // is tied to the release function for its kind of record.
  easy_resource_type =
      kovo_register_list_destructors_ex(release_transfer_handle, nullptr, "curl", module_number);
  // release_multi_group may run while the group performs; it then only marks the group, and
  // script_curl_multi_exec destroys it after libcurl has returned.
  multi_resource_type =
      kovo_register_list_destructors_ex(release_multi_group, nullptr, "curl", module_number);
  upload_resource_type =
      kovo_register_list_destructors_ex(release_upload_file, nullptr, "curl", module_number);
  share_resource_type =
      kovo_register_list_destructors_ex(release_share_record, nullptr, "curl", module_number);
  // Left at the end of a request, a group goes before its members, and a
  // member before what it uses: its share, the files it writes to.
  tarsk_set_resource_sweep_level(multi_resource_type, 2);
  // destroy_multi_group looks its members up in the resource list to detach them, so their records
  // must still be there when a group goes. Hence the easy handles' level lies below the groups' 2.
  tarsk_set_resource_sweep_level(easy_resource_type, 1);
  register_constants(module_number);
  // Paired with curl_global_cleanup in module_shutdown. If it fails, startup ends here and the URL
  // wrapper is not registered.
  if (curl_global_init(CURL_GLOBAL_SSL) != CURLE_OK) return FAILURE;
  // Only on request: the host's file functions then open these URLs too.
  if (PG(url_streams)) register_url_wrapper();
  return SUCCESS;
}

int module_shutdown(int, int) {
  // The wrapper goes before libcurl's global state, so the host cannot open a URL through a
  // library already cleaned up. The call is made whether or not startup registered the wrapper.
  unregister_url_wrapper();
  curl_global_cleanup();
  return SUCCESS;
}

void module_info(kovo_module_entry *) {
  tarsk_info_print_table_start();
  tarsk_info_print_table_row(2, "cURL support", "enabled");
  // The 2 is the number of cells that follow. curl_version() is libcurl's own function, which
  // returns one line of text, not the script function below.
  tarsk_info_print_table_row(2, "cURL Information", curl_version());
  tarsk_info_print_table_end();
}

void script_curl_version(INTERNAL_FUNCTION_PARAMETERS) {
  kovo_long age = 3;  // CURLVERSION_NOW among the script constants
  // The argument is optional and age keeps its 3 when it is missing; arguments that do not parse
  // make the result null, whereas an unanswered query below gives false.
  if (kovo_parse_parameters(ht, "|l", &age) == FAILURE) RETURN_NULL();
  const curl_version_info_data *info = curl_version_info(static_cast<CURLversion>(age));
  if (info == nullptr) RETURN_FALSE;
  _array_init(return_value);
  // libcurl packs the version as one byte each for major, minor and patch: 7.88.0 is 0x075800,
  // which the script sees as 481280.
  add_integer(return_value, "version_number", static_cast<long>(info->version_num));
  add_integer(return_value, "age", info->age);
  add_integer(return_value, "features", info->features);
  add_integer(return_value, "ssl_version_number", info->ssl_version_num);
  add_text(return_value, "version", info->version);
  add_text(return_value, "host", info->host);
  add_text(return_value, "ssl_version", info->ssl_version);
  add_text(return_value, "libz_version", info->libz_version);

  // The nested array is allocated on the heap because the result array keeps a pointer to this
  // value, which therefore has to outlive the function. It is not freed here: it belongs to the
  // result once added.
  kval *protocols = static_cast<kval *>(_emalloc(sizeof(kval)));
  INIT_PKVAL(protocols);
  _array_init(protocols);
  // libcurl ends the list with a null pointer and gives no count. Should the list itself be null,
  // the script still gets an empty array under "protocols".
  for (const char *const *name = info->protocols; name != nullptr && *name != nullptr; ++name) {
    add_next_index_string(protocols, *name, 1);
  }
  // Pointer and length both come from this one literal: 9 characters, so 10 is passed with the
  // terminator.
  constexpr std::string_view protocols_key = "protocols";
  add_assoc_kval_ex(return_value, protocols_key.data(),
                    static_cast<kovo_uint>(protocols_key.size() + 1), protocols);
}

}  // namespace kcurl

// C linkage keeps the symbol's plain name, and default visibility exports it even when the build
// hides symbols, so the host can look it up in the loaded library. The record is returned
// non-const and by address because the host fills in its last fields.
extern "C" __attribute__((visibility("default"))) kovo_module_entry *get_module() {
  return &kcurl::curl_module;
}
