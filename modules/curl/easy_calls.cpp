// The easy-handle functions that are one libcurl call each: URL escaping,
// pausing and resuming a transfer, connection upkeep and the texts of
// libcurl's result codes.
#include <curl/curl.h>

#include <cstring>

#include "curl_module.h"
#include "easy.h"
#include "transfer.h"

namespace kcurl {

namespace {

// The "rs" arguments of curl_escape and curl_unescape: the record, or null
// with the result left null (parse failure) or set to false (no live handle).
transfer_handle *handle_and_text(int ht, kval *return_value, char **text, int *length) {
  kval *ch_arg;
  if (kovo_parse_parameters(ht, "rs", &ch_arg, text, length) == FAILURE) return nullptr;
  transfer_handle *ch = fetch_transfer_handle(&ch_arg);
  if (ch == nullptr) KVAL_BOOL(return_value, 0);
  return ch;
}

// libcurl's allocation handed to the script as a copy in request memory.
void return_libcurl_text(kval *return_value, char *text, size_t length) {
  KVAL_STRINGL(return_value, text, length);
  curl_free(text);
}

}  // namespace

void script_curl_escape(INTERNAL_FUNCTION_PARAMETERS) {
  char *text;
  int length;
  transfer_handle *ch = handle_and_text(ht, return_value, &text, &length);
  if (ch == nullptr) return;
  char *escaped = curl_easy_escape(ch->easy, text, length);
  if (escaped == nullptr) RETURN_FALSE;
  return_libcurl_text(return_value, escaped, std::strlen(escaped));
}

void script_curl_unescape(INTERNAL_FUNCTION_PARAMETERS) {
  char *text;
  int length;
  transfer_handle *ch = handle_and_text(ht, return_value, &text, &length);
  if (ch == nullptr) return;
  int decoded_length = 0;
  char *decoded = curl_easy_unescape(ch->easy, text, length, &decoded_length);
  if (decoded == nullptr) RETURN_FALSE;
  return_libcurl_text(return_value, decoded, static_cast<size_t>(decoded_length));
}

void script_curl_pause(INTERNAL_FUNCTION_PARAMETERS) {
  kval *ch_arg;
  kovo_long bitmask;
  if (kovo_parse_parameters(ht, "rl", &ch_arg, &bitmask) == FAILURE) RETURN_NULL();
  transfer_handle *ch = fetch_transfer_handle(&ch_arg);
  if (ch == nullptr) RETURN_FALSE;
  // Unpausing hands libcurl's held bytes to the routes at once, so script
  // functions may run (and drop the handle) before libcurl returns.
  const record_hold hold(ch);
  CURLcode code;
  {
    const perform_span span;
    code = curl_easy_pause(ch->easy, static_cast<int>(bitmask));
  }
  RETURN_LONG(code);
}

void script_curl_upkeep(INTERNAL_FUNCTION_PARAMETERS) {
  transfer_handle *ch = only_handle_argument(ht, return_value);
  if (ch == nullptr) return;
  RETURN_LONG(curl_easy_upkeep(ch->easy));
}

}  // namespace kcurl
