// Results of a "cURL handle": curl_getinfo (one table of information keys,
// read for the whole array and for single codes), curl_error and curl_errno.
#include <string_view>

#include "curl_module.h"
#include "easy.h"
#include "info.h"

namespace kcurl {

namespace {

// Array order; CURLINFO_PRIVATE answers only single queries.
constexpr info_item info_items[] = {
    {.key = "url", .code = 0x100001, .kind = info_kind::string, .empty_when_absent = true},
    {"content_type", 0x100012, info_kind::string},
    {"http_code", 0x200002, info_kind::integer},
    {"header_size", 0x20000b, info_kind::integer},
    {"request_size", 0x20000c, info_kind::integer},
    {"filetime", 0x20000e, info_kind::integer},
    {"ssl_verify_result", 0x20000d, info_kind::integer},
    {"redirect_count", 0x200014, info_kind::integer},
    {"total_time", 0x300003, info_kind::real},
    {"namelookup_time", 0x300004, info_kind::real},
    {"connect_time", 0x300005, info_kind::real},
    {"pretransfer_time", 0x300006, info_kind::real},
    {"size_upload", 0x300007, info_kind::real},
    {"size_download", 0x300008, info_kind::real},
    {"speed_download", 0x300009, info_kind::real},
    {"speed_upload", 0x30000a, info_kind::real},
    {"download_content_length", 0x30000f, info_kind::real},
    {"upload_content_length", 0x300010, info_kind::real},
    {"starttransfer_time", 0x300011, info_kind::real},
    {"redirect_time", 0x300013, info_kind::real},
    {.key = "", .code = 0x100015, .kind = info_kind::string, .in_array = false},
    // Today's libcurl, for single queries; the array keeps its keys.
    {.key = "", .code = CURLINFO_SIZE_DOWNLOAD_T, .kind = info_kind::large, .in_array = false},
    {.key = "", .code = CURLINFO_SIZE_UPLOAD_T, .kind = info_kind::large, .in_array = false},
    {.key = "", .code = CURLINFO_SPEED_DOWNLOAD_T, .kind = info_kind::large, .in_array = false},
    {.key = "",
     .code = CURLINFO_CONTENT_LENGTH_DOWNLOAD_T,
     .kind = info_kind::large,
     .in_array = false},
    {.key = "", .code = CURLINFO_TOTAL_TIME_T, .kind = info_kind::large, .in_array = false},
    {.key = "", .code = CURLINFO_PRIMARY_IP, .kind = info_kind::string, .in_array = false},
    {.key = "", .code = CURLINFO_PRIMARY_PORT, .kind = info_kind::integer, .in_array = false},
    {.key = "", .code = CURLINFO_LOCAL_IP, .kind = info_kind::string, .in_array = false},
    {.key = "", .code = CURLINFO_LOCAL_PORT, .kind = info_kind::integer, .in_array = false},
    {.key = "", .code = CURLINFO_HTTP_VERSION, .kind = info_kind::integer, .in_array = false},
    {.key = "", .code = CURLINFO_SCHEME, .kind = info_kind::string, .in_array = false},
    {.key = "", .code = CURLINFO_EFFECTIVE_METHOD, .kind = info_kind::string, .in_array = false},
    {.key = "", .code = CURLINFO_REDIRECT_URL, .kind = info_kind::string, .in_array = false},
    {.key = "", .code = CURLINFO_APPCONNECT_TIME, .kind = info_kind::real, .in_array = false},
    {.key = "", .code = CURLINFO_RETRY_AFTER, .kind = info_kind::large, .in_array = false},
    {.key = "", .code = CURLINFO_NUM_CONNECTS, .kind = info_kind::integer, .in_array = false},
};

}  // namespace

std::span<const info_item> info_table() { return info_items; }

namespace {

constexpr int32_t header_out_code = 2;  // CURLINFO_HEADER_OUT
constexpr std::string_view request_header_key = "request_header";

const info_item *find_info_item(int32_t code) {
  for (const info_item &item : info_items) {
    if (item.code == code) return &item;
  }
  return nullptr;
}

// One answer of libcurl, of the item's kind.
struct info_answer {
  bool ok;
  const char *text;
  long integer;
  double real;
  curl_off_t large;
};

info_answer ask_libcurl(CURL *easy, const info_item &item) {
  info_answer answer{false, nullptr, 0, 0.0, 0};
  const auto code = static_cast<CURLINFO>(item.code);
  switch (item.kind) {
    case info_kind::string: {
      char *text = nullptr;
      answer.ok = curl_easy_getinfo(easy, code, &text) == CURLE_OK;
      answer.text = text;
      break;
    }
    case info_kind::integer:
      answer.ok = curl_easy_getinfo(easy, code, &answer.integer) == CURLE_OK;
      break;
    case info_kind::real:
      answer.ok = curl_easy_getinfo(easy, code, &answer.real) == CURLE_OK;
      break;
    case info_kind::large:
      answer.ok = curl_easy_getinfo(easy, code, &answer.large) == CURLE_OK;
      break;
  }
  return answer;
}

void add_info_item(kval *result, const info_item &item, const info_answer &answer) {
  const char *key = item.key.data();
  const auto key_len = static_cast<kovo_uint>(item.key.size() + 1);
  switch (item.kind) {
    case info_kind::string:
      if (answer.text != nullptr) {
        add_assoc_string_ex(result, key, key_len, const_cast<char *>(answer.text), 1);
      } else if (item.empty_when_absent) {
        add_assoc_string_ex(result, key, key_len, const_cast<char *>(""), 1);
      }
      break;
    case info_kind::integer:
      add_assoc_long_ex(result, key, key_len, static_cast<kovo_long>(answer.integer));
      break;
    case info_kind::real:
      add_assoc_double_ex(result, key, key_len, answer.real);
      break;
    case info_kind::large:
      break;  // no such key in the array
  }
}

void all_info(transfer_handle *ch, kval *result) {
  _array_init(result);
  for (const info_item &item : info_items) {
    if (!item.in_array) continue;
    const info_answer answer = ask_libcurl(ch->easy, item);
    if (answer.ok) add_info_item(result, item, answer);
  }
  if (ch->sent_header_len > 0) {
    add_assoc_string_ex(result, request_header_key.data(),
                        static_cast<kovo_uint>(request_header_key.size() + 1),
                        ch->sent_header != nullptr ? ch->sent_header : const_cast<char *>(""), 1);
  }
}

void one_info(transfer_handle *ch, int32_t code, kval *result) {
  if (code == header_out_code) {
    if (ch->sent_header_len > 0) {
      KVAL_STRINGL(result, ch->sent_header, ch->sent_header_len);
    } else {
      KVAL_BOOL(result, 0);
    }
    return;
  }
  const info_item *item = find_info_item(code);
  if (item == nullptr) return;  // no such code: null
  const info_answer answer = ask_libcurl(ch->easy, *item);
  if (!answer.ok || (item->kind == info_kind::string && answer.text == nullptr)) {
    KVAL_BOOL(result, 0);
    return;
  }
  switch (item->kind) {
    case info_kind::string:
      KVAL_STRINGL(result, answer.text, std::char_traits<char>::length(answer.text));
      break;
    case info_kind::integer:
      KVAL_LONG(result, static_cast<kovo_long>(answer.integer));
      break;
    case info_kind::real:
      KVAL_DOUBLE(result, answer.real);
      break;
    case info_kind::large:
      if (answer.large >= INT32_MIN && answer.large <= INT32_MAX) {
        KVAL_LONG(result, static_cast<kovo_long>(answer.large));
      } else {
        KVAL_DOUBLE(result, static_cast<double>(answer.large));
      }
      break;
  }
}

// The code a curl_getinfo option selects. Only values whose cell holds an
// integer field are read (integers, booleans, resources); a string such as "2"
// or a float selects nothing.
bool selected_code(const kval *option, int32_t *code) {
  switch (K_TYPE_P(option)) {
    case IS_LONG:
    case IS_BOOL:
    case IS_RESOURCE:
      *code = K_LVAL_P(option);
      return true;
    default:
      return false;
  }
}

}  // namespace

void script_curl_getinfo(INTERNAL_FUNCTION_PARAMETERS) {
  kval **handle;
  kval **option;
  if (ht < 1 || ht > 2 || kovo_get_parameters_ex(ht, &handle, &option) == FAILURE) {
    kovo_wrong_param_count();
    RETURN_NULL();
  }
  transfer_handle *ch = fetch_transfer_handle(handle);
  if (ch == nullptr) RETURN_FALSE;
  if (ht == 1) {
    all_info(ch, return_value);
    return;
  }
  int32_t code;
  if (selected_code(*option, &code)) one_info(ch, code, return_value);
}

void script_curl_error(INTERNAL_FUNCTION_PARAMETERS) {
  transfer_handle *ch = only_handle_argument(ht, return_value);
  if (ch == nullptr) return;
  ch->error_text[CURL_ERROR_SIZE] = '\0';
  RETURN_STRINGL(ch->error_text, std::char_traits<char>::length(ch->error_text));
}

void script_curl_errno(INTERNAL_FUNCTION_PARAMETERS) {
  transfer_handle *ch = only_handle_argument(ht, return_value);
  if (ch == nullptr) return;
  RETURN_LONG(ch->error_code);
}

}  // namespace kcurl
