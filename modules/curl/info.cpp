// Results of a "cURL handle": curl_getinfo (one table of information keys,
// read for the whole array and for single codes), curl_error and curl_errno.
#include <string>
#include <string_view>

#include "curl_module.h"
#include "easy.h"
#include "info.h"

namespace kcurl {

namespace {

// The kind libcurl's type bits give a code. CURLINFO_PTR shares its bits with
// CURLINFO_SLIST, so the certificates' row names its kind itself. A socket
// code (no row answers one) stops the build.
consteval info_kind kind_of_code(int32_t code) {
  // The mask keeps just the type bits and drops the number below them. CURLINFO_HTTP_CODE is
  // 0x200002, which masks to 0x200000, CURLINFO_LONG, and so becomes an integer row.
  switch (code & CURLINFO_TYPEMASK) {
    case CURLINFO_STRING:
      return info_kind::string;
    case CURLINFO_LONG:
      return info_kind::integer;
    case CURLINFO_DOUBLE:
      return info_kind::real;
    case CURLINFO_OFF_T:
      return info_kind::large;
    case CURLINFO_SLIST:
      return info_kind::string_list;
  }
  // Since the function is consteval, arriving here is not a constant expression, so a code with
  // other type bits is a compile error and never undefined behaviour at run time.
  __builtin_unreachable();
}

// A row of the kind its code's type bits give, and one that names its kind.
#define KCURL_INFO(info, ...) \
  info_item { .name = #info, .code = info, .kind = kind_of_code(info), __VA_ARGS__ }
// There is no place for a key here, so these rows stay out of the whole array and answer single
// queries only.
#define KCURL_INFO_AS(info, kind_) \
  info_item { .name = #info, .code = info, .kind = info_kind::kind_ }

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// Row order is the order of the script's array, and a row without a key is skipped there. A keyed
// row must be a string, integer or real: add_info_item drops the other libcurl kinds, and a string
// list fetched for it would never be freed.
constexpr info_item info_items[] = {
    // The whole array, in its order ("filetime" before "ssl_verify_result").
    KCURL_INFO(CURLINFO_EFFECTIVE_URL, .key = "url", .empty_when_absent = true),
    KCURL_INFO(CURLINFO_CONTENT_TYPE, .key = "content_type"),
    KCURL_INFO(CURLINFO_HTTP_CODE, .key = "http_code"),
    KCURL_INFO(CURLINFO_HEADER_SIZE, .key = "header_size"),
    KCURL_INFO(CURLINFO_REQUEST_SIZE, .key = "request_size"),
    KCURL_INFO(CURLINFO_FILETIME, .key = "filetime"),
    KCURL_INFO(CURLINFO_SSL_VERIFYRESULT, .key = "ssl_verify_result"),
    KCURL_INFO(CURLINFO_REDIRECT_COUNT, .key = "redirect_count"),
    KCURL_INFO(CURLINFO_TOTAL_TIME, .key = "total_time"),
    KCURL_INFO(CURLINFO_NAMELOOKUP_TIME, .key = "namelookup_time"),
    KCURL_INFO(CURLINFO_CONNECT_TIME, .key = "connect_time"),
    KCURL_INFO(CURLINFO_PRETRANSFER_TIME, .key = "pretransfer_time"),
    KCURL_INFO(CURLINFO_SIZE_UPLOAD, .key = "size_upload"),
    KCURL_INFO(CURLINFO_SIZE_DOWNLOAD, .key = "size_download"),
    KCURL_INFO(CURLINFO_SPEED_DOWNLOAD, .key = "speed_download"),
    KCURL_INFO(CURLINFO_SPEED_UPLOAD, .key = "speed_upload"),
    KCURL_INFO(CURLINFO_CONTENT_LENGTH_DOWNLOAD, .key = "download_content_length"),
    KCURL_INFO(CURLINFO_CONTENT_LENGTH_UPLOAD, .key = "upload_content_length"),
    KCURL_INFO(CURLINFO_STARTTRANSFER_TIME, .key = "starttransfer_time"),
    KCURL_INFO(CURLINFO_REDIRECT_TIME, .key = "redirect_time"),
    // Single queries only.
    KCURL_INFO(CURLINFO_PRIVATE),
    KCURL_INFO(CURLINFO_SIZE_DOWNLOAD_T),
    KCURL_INFO(CURLINFO_SIZE_UPLOAD_T),
    KCURL_INFO(CURLINFO_SPEED_DOWNLOAD_T),
    KCURL_INFO(CURLINFO_SPEED_UPLOAD_T),
    KCURL_INFO(CURLINFO_CONTENT_LENGTH_DOWNLOAD_T),
    KCURL_INFO(CURLINFO_CONTENT_LENGTH_UPLOAD_T),
    KCURL_INFO(CURLINFO_FILETIME_T),
    // The timings in microseconds.
    KCURL_INFO(CURLINFO_TOTAL_TIME_T),
    KCURL_INFO(CURLINFO_NAMELOOKUP_TIME_T),
    KCURL_INFO(CURLINFO_CONNECT_TIME_T),
    KCURL_INFO(CURLINFO_APPCONNECT_TIME_T),
    KCURL_INFO(CURLINFO_PRETRANSFER_TIME_T),
    KCURL_INFO(CURLINFO_STARTTRANSFER_TIME_T),
    KCURL_INFO(CURLINFO_REDIRECT_TIME_T),
    KCURL_INFO(CURLINFO_APPCONNECT_TIME),
    KCURL_INFO(CURLINFO_PRIMARY_IP),
    KCURL_INFO(CURLINFO_PRIMARY_PORT),
    KCURL_INFO(CURLINFO_LOCAL_IP),
    KCURL_INFO(CURLINFO_LOCAL_PORT),
    KCURL_INFO(CURLINFO_HTTP_VERSION),
    KCURL_INFO(CURLINFO_SCHEME),
    KCURL_INFO(CURLINFO_EFFECTIVE_METHOD),
    KCURL_INFO(CURLINFO_REDIRECT_URL),
    KCURL_INFO(CURLINFO_REFERER),
    KCURL_INFO(CURLINFO_RETRY_AFTER),
    KCURL_INFO(CURLINFO_NUM_CONNECTS),
    KCURL_INFO(CURLINFO_OS_ERRNO),
    KCURL_INFO(CURLINFO_CONDITION_UNMET),
    KCURL_INFO(CURLINFO_HTTPAUTH_AVAIL),
    KCURL_INFO(CURLINFO_PROXYAUTH_AVAIL),
    KCURL_INFO(CURLINFO_HTTP_CONNECTCODE),
    KCURL_INFO(CURLINFO_PROXY_ERROR),
    KCURL_INFO(CURLINFO_PROXY_SSL_VERIFYRESULT),
    KCURL_INFO_AS(CURLINFO_CERTINFO, certificates),
    KCURL_INFO(CURLINFO_CAINFO),
    KCURL_INFO(CURLINFO_CAPATH),
    KCURL_INFO(CURLINFO_SSL_ENGINES),
    KCURL_INFO(CURLINFO_COOKIELIST),
    KCURL_INFO(CURLINFO_FTP_ENTRY_PATH),
    KCURL_INFO(CURLINFO_RTSP_SESSION_ID),
    KCURL_INFO(CURLINFO_RTSP_CLIENT_CSEQ),
    KCURL_INFO(CURLINFO_RTSP_SERVER_CSEQ),
    KCURL_INFO(CURLINFO_RTSP_CSEQ_RECV),
    KCURL_INFO_AS(CURLINFO_RETRY_COUNT, retries),
};

// None of these has a row, so a single query for one leaves the result null. The two TLS pointers
// must not get a KCURL_INFO row: they share CURLINFO_SLIST's type bits, so one_info would walk and
// free them as a list.
constexpr unanswered_info unanswered[] = {
    {"CURLINFO_LASTSOCKET", "deprecated by libcurl for `CURLINFO_ACTIVESOCKET`"},
    {"CURLINFO_ACTIVESOCKET", "a socket number, which no script function takes"},
    {"CURLINFO_TLS_SESSION", "a pointer into the TLS library; deprecated by libcurl"},
    {"CURLINFO_TLS_SSL_PTR", "a pointer into the TLS library"},
    {"CURLINFO_PROTOCOL", "deprecated by libcurl for `CURLINFO_SCHEME`"},
};

#pragma GCC diagnostic pop
#undef KCURL_INFO
#undef KCURL_INFO_AS

}  // namespace

// The span views a constexpr table of static lifetime, so callers may keep it.
std::span<const info_item> info_table() { return info_items; }
std::span<const unanswered_info> unanswered_info_codes() { return unanswered; }

namespace {

constexpr std::string_view request_header_key = "request_header";

// The whole code is compared, type bits included. That keeps CURLINFO_SIZE_DOWNLOAD (0x300008)
// apart from CURLINFO_SIZE_DOWNLOAD_T (0x600008), which share the number 8. Should a code have two
// rows, the first one answers.
const info_item *find_info_item(int32_t code) {
  for (const info_item &item : info_items) {
    if (item.code == code) return &item;
  }
  return nullptr;
}

// One answer of libcurl, of the item's kind. A string list is the caller's
// to free; the certificates stay libcurl's.
struct info_answer {
  // True when the query itself succeeded. A string answer can still have a null text then, which
  // callers test separately.
  bool ok;
  const char *text;
  long integer;
  double real;
  curl_off_t large;
  curl_slist *list;
  curl_certinfo *certificates;
};

// Fills the one field that belongs to the item's kind and leaves the rest zero. curl_easy_getinfo
// is variadic, so the compiler cannot check the pointer passed: the kind must match the code's
// real type, or libcurl writes a value of another size or type.
info_answer ask_libcurl(const transfer_handle *ch, const info_item &item) {
  info_answer answer{false, nullptr, 0, 0.0, 0, nullptr, nullptr};
  const auto code = static_cast<CURLINFO>(item.code);
  CURL *easy = ch->easy;
  switch (item.kind) {
    // The count comes from the record's own attempts, so libcurl is not asked and the query cannot
    // fail.
    case info_kind::retries:
      answer.ok = true;
      answer.integer = ch->attempt.count;
      break;
    // The text belongs to the libcurl handle, so callers copy it and do not free it.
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
    case info_kind::string_list:
      answer.ok = curl_easy_getinfo(easy, code, &answer.list) == CURLE_OK;
      break;
    case info_kind::certificates:
      answer.ok = curl_easy_getinfo(easy, code, &answer.certificates) == CURLE_OK;
      break;
  }
  return answer;
}

void add_info_item(kval *result, const info_item &item, const info_answer &answer) {
  // The keys come from string literals, so data() ends in a zero byte. The length passed on counts
  // that byte: "url" gives 3 + 1 = 4.
  const char *key = item.key.data();
  const auto key_len = static_cast<kovo_uint>(item.key.size() + 1);
  switch (item.kind) {
    case info_kind::string:
      // A null text normally leaves the key out altogether, as for "content_type" when the server
      // sent none. Only a row marked empty_when_absent, "url", is then present as an empty string.
      if (answer.text != nullptr) {
        add_assoc_string_ex(result, key, key_len, const_cast<char *>(answer.text), 1);
      } else if (item.empty_when_absent) {
        add_assoc_string_ex(result, key, key_len, const_cast<char *>(""), 1);
      }
      break;
    case info_kind::integer:
    case info_kind::retries:
      add_assoc_long_ex(result, key, key_len, static_cast<kovo_long>(answer.integer));
      break;
    case info_kind::real:
      add_assoc_double_ex(result, key, key_len, answer.real);
      break;
    case info_kind::large:
    case info_kind::string_list:
    case info_kind::certificates:
      break;  // no such key in the array
  }
}

void all_info(transfer_handle *ch, kval *result) {
  _array_init(result);
  for (const info_item &item : info_items) {
    if (item.key.empty()) continue;
    const info_answer answer = ask_libcurl(ch, item);
    // A query that fails leaves its key out, where one_info would give false.
    if (answer.ok) add_info_item(result, item, answer);
  }
  // The header captured from the request comes last, and only if one was captured. No length is
  // passed here, so the text runs to its terminator, whereas one_info passes sent_header_len.
  if (ch->sent_header_len > 0) {
    add_assoc_string_ex(result, request_header_key.data(),
                        static_cast<kovo_uint>(request_header_key.size() + 1),
                        ch->sent_header != nullptr ? ch->sent_header : const_cast<char *>(""), 1);
  }
}

// A null list gives an empty array. The list stays the caller's to free.
void list_to_array(const curl_slist *list, kval *result) {
  _array_init(result);
  for (; list != nullptr; list = list->next) add_next_index_string(result, list->data, 1);
}

// One array per certificate; libcurl's "Name:value" lines become name =>
// value (a line without a colon is appended as it is).
void certificates_to_array(const curl_certinfo *certificates, kval *result) {
  // The array is made before the pointer is tested, so no certificates at all gives an empty
  // array.
  _array_init(result);
  for (int i = 0; certificates != nullptr && i < certificates->num_of_certs; ++i) {
    kval *certificate = kovo_new_kval();
    _array_init(certificate);
    for (const curl_slist *line = certificates->certinfo[i]; line != nullptr; line = line->next) {
      const std::string_view text(line->data);
      // Only the first colon splits, so values may hold more of them: "Signature:ab:cd" has colon
      // = 9 and becomes "Signature" => "ab:cd".
      const size_t colon = text.find(':');
      if (colon == std::string_view::npos) {
        add_next_index_string(certificate, line->data, 1);
        continue;
      }
      // The name needs a copy of its own because in the line it ends at a colon, not at a zero
      // byte. The value is the tail of the line and is already terminated.
      const std::string name(text.substr(0, colon));
      add_assoc_string_ex(certificate, name.c_str(), static_cast<kovo_uint>(name.size() + 1),
                          line->data + colon + 1, 1);
    }
    add_next_index_kval(result, certificate);
  }
}

// Leaves the result untouched, thus null, for an unknown code, and sets false for a known one that
// has no answer.
void one_info(transfer_handle *ch, int32_t code, kval *result) {
  // This constant is one of libcurl's debug report types, not a getinfo code, so it is answered
  // from the record before the table is searched.
  if (code == CURLINFO_HEADER_OUT) {
    if (ch->sent_header_len > 0) {
      KVAL_STRINGL(result, ch->sent_header, ch->sent_header_len);
    } else {
      KVAL_BOOL(result, 0);
    }
    return;
  }
  const info_item *item = find_info_item(code);
  if (item == nullptr) return;  // no such code: null
  const info_answer answer = ask_libcurl(ch, *item);
  // Only a string treats an absent value as failure. A zero number is a real answer, and a null
  // list or null certificates become an empty array.
  if (!answer.ok || (item->kind == info_kind::string && answer.text == nullptr)) {
    KVAL_BOOL(result, 0);
    return;
  }
  switch (item->kind) {
    case info_kind::string:
      KVAL_STRINGL(result, answer.text, std::char_traits<char>::length(answer.text));
      break;
    case info_kind::integer:
    case info_kind::retries:
      KVAL_LONG(result, static_cast<kovo_long>(answer.integer));
      break;
    case info_kind::real:
      KVAL_DOUBLE(result, answer.real);
      break;
    case info_kind::large:
      // Passed on at full width: a size such as 5000000000 bytes does not fit in 32 bits.
      tarsk_set_int64(result, answer.large);
      break;
    case info_kind::string_list:
      // The entries must be copied into the array before the list is freed. Freeing a null list is
      // allowed.
      list_to_array(answer.list, result);
      curl_slist_free_all(answer.list);
      break;
    // Nothing is freed here, since the certificate data remains the libcurl handle's.
    case info_kind::certificates:
      certificates_to_array(answer.certificates, result);
      break;
  }
}

// The code a curl_getinfo option selects. Only values whose cell holds an
// integer field are read (integers, booleans, resources); a string such as "2"
// or a float selects nothing.
bool selected_code(const kval *option, int32_t *code) {
  // The cell's type is tested before its integer field is read. `code` is written only when the
  // result is true, so callers must not use it otherwise.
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
  // The count is checked first because only two pointers are there to receive arguments.
  if (ht < 1 || ht > 2 || kovo_get_parameters_ex(ht, &handle, &option) == FAILURE) {
    kovo_wrong_param_count();
    RETURN_NULL();
  }
  transfer_handle *ch = fetch_transfer_handle(handle);
  if (ch == nullptr) RETURN_FALSE;
  // With one argument `option` was never filled in, so this branch must return before it is
  // dereferenced.
  if (ht == 1) {
    all_info(ch, return_value);
    return;
  }
  int32_t code;
  // An option that selects nothing leaves the result as it was, the same outcome as an unknown
  // code.
  if (selected_code(*option, &code)) one_info(ch, code, return_value);
}

void script_curl_error(INTERNAL_FUNCTION_PARAMETERS) {
  transfer_handle *ch = only_handle_argument(ht, return_value);
  if (ch == nullptr) return;
  // The buffer has CURL_ERROR_SIZE + 1 bytes, so this is its last one. Ending it here keeps the
  // length scan below inside the array whatever was written before.
  ch->error_text[CURL_ERROR_SIZE] = '\0';
  RETURN_STRINGL(ch->error_text, std::char_traits<char>::length(ch->error_text));
}

void script_curl_errno(INTERNAL_FUNCTION_PARAMETERS) {
  transfer_handle *ch = only_handle_argument(ht, return_value);
  if (ch == nullptr) return;
  // The code is the one stored in the record; libcurl is not asked.
  RETURN_LONG(ch->error_code);
}

}  // namespace kcurl
