// The module's script functions and its startup, shutdown and information
// hooks, as listed in the function table of module.cpp. Handlers carry the
// prefix script_ so they never hide the libcurl functions of the same name.
#pragma once

#include <curl/curl.h>
#include <tarsk/tarsk.h>

#include <cstring>

namespace kcurl {

int module_startup(int type, int module_number);
int module_shutdown(int type, int module_number);
void module_info(kovo_module_entry *module);

void script_curl_init(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_copy_handle(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_version(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_setopt(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_setopt_array(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_exec(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_getinfo(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_error(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_errno(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_close(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_multi_init(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_multi_add_handle(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_multi_remove_handle(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_multi_select(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_multi_exec(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_multi_getcontent(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_multi_info_read(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_multi_close(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_upload(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_reset(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_escape(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_unescape(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_pause(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_upkeep(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_multi_setopt(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_multi_errno(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_share_init(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_share_setopt(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_share_close(INTERNAL_FUNCTION_PARAMETERS);
void script_curl_share_errno(INTERNAL_FUNCTION_PARAMETERS);

// Registers the constant table under the module number.
void register_constants(int module_number);

// curl_strerror, curl_multi_strerror and curl_share_strerror: libcurl's
// text for a code of the kind.
template <typename Code, const char *(*text_of)(Code)>
void script_error_text(INTERNAL_FUNCTION_PARAMETERS) {
  kovo_long code;
  if (kovo_parse_parameters(ht, "l", &code) == FAILURE) RETURN_NULL();
  const char *text = text_of(static_cast<Code>(code));
  RETURN_STRINGL(text, std::strlen(text));
}
inline constexpr auto script_curl_strerror = script_error_text<CURLcode, curl_easy_strerror>;
inline constexpr auto script_curl_multi_strerror =
    script_error_text<CURLMcode, curl_multi_strerror>;
inline constexpr auto script_curl_share_strerror =
    script_error_text<CURLSHcode, curl_share_strerror>;

}  // namespace kcurl
