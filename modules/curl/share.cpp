// "cURL Share Handle" resources and the five curl_share_* functions, with the
// counts that keep libcurl's share alive while a handle uses it.
#include "share.h"

#include <algorithm>
#include <iterator>

#include "curl_module.h"

namespace kcurl {

int share_resource_type;

namespace {

// The curl_share_setopt options a script may set; the lock functions and
// their user data are not among them (the host has one thread).
constexpr CURLSHoption share_options[] = {CURLSHOPT_SHARE, CURLSHOPT_UNSHARE};

bool known_share_option(kovo_long number) {
  return std::ranges::find(share_options, number) != std::end(share_options);
}

share_record *fetch_share_record(kval **value) {
  return static_cast<share_record *>(
      kovo_fetch_resource(value, -1, share_type_name, nullptr, 1, share_resource_type));
}

void destroy_share_record(share_record *record) {
  // No handle uses the share any more, so libcurl lets it go.
  curl_share_cleanup(record->share);
  _efree(record);
}

// A handle has let go of the share: its count goes, and with the last user a
// deferred curl_share_close gives back the script's count too.
void let_go(share_record *record) {
  --record->users;
  if (record->release_pending) {  // the resource is gone already
    if (record->users == 0) destroy_share_record(record);
    return;
  }
  // Either drop may run the destructor (the script's value may have gone
  // after its curl_share_close), so the record is not read after the first.
  const int32_t id = record->resource_id;
  if (record->users == 0 && record->close == close_state::deferred) {
    record->close = close_state::closed;
    _kovo_list_delete(id);
  }
  _kovo_list_delete(id);  // a no-op once the entry is gone
}

}  // namespace

void release_share_record(kovo_rsrc_list_entry *entry) {
  auto *record = static_cast<share_record *>(entry->ptr);
  if (record->users > 0) {
    record->release_pending = true;  // the last user destroys it
    return;
  }
  destroy_share_record(record);
}

option_result set_share_option(transfer_handle *ch, kval **value) {
  share_record *next = nullptr;
  if (K_TYPE_P(*value) != IS_NULL) {
    next = fetch_share_record(value);
    if (next == nullptr) return option_result::refusal();
  }
  if (next == ch->share) return CURLE_OK;
  // A running transfer holds libcurl's caches of the share.
  if (in_transfer(ch)) {
    tarsk_error_docref0(
        nullptr, E_WARNING,
        "CURLOPT_SHARE cannot change while the handle is in a multi handle or its transfer runs");
    return option_result::refusal();
  }
  const CURLcode code =
      curl_easy_setopt(ch->easy, CURLOPT_SHARE, next != nullptr ? next->share : nullptr);
  if (code != CURLE_OK) return code;
  if (next != nullptr) {
    ++next->users;
    _kovo_list_addref(next->resource_id);
  }
  share_record *previous = ch->share;
  ch->share = next;
  if (previous != nullptr) let_go(previous);
  return CURLE_OK;
}

void leave_share(transfer_handle *ch) {
  share_record *record = ch->share;
  ch->share = nullptr;
  if (record != nullptr) let_go(record);
}

// ---- Script functions -------------------------------------------------------

void script_curl_share_init(INTERNAL_FUNCTION_PARAMETERS) {
  if (ht > 0) {
    kovo_wrong_param_count();
    RETURN_NULL();
  }
  CURLSH *share = curl_share_init();
  if (share == nullptr) {
    tarsk_error_docref0(nullptr, E_WARNING, "Could not initialize a new cURL share handle");
    RETURN_FALSE;
  }
  auto *record = static_cast<share_record *>(_ecalloc(1, sizeof(share_record)));
  record->share = share;
  record->close = close_state::open;
  record->resource_id = kovo_register_resource(return_value, record, share_resource_type);
}

void script_curl_share_setopt(INTERNAL_FUNCTION_PARAMETERS) {
  kval *sh_arg;
  kovo_long option;
  kovo_long value;
  if (kovo_parse_parameters(ht, "rll", &sh_arg, &option, &value) == FAILURE) RETURN_NULL();
  share_record *record = fetch_share_record(&sh_arg);
  if (record == nullptr) RETURN_FALSE;
  if (!known_share_option(option)) {
    record->error_code = CURLSHE_BAD_OPTION;  // what libcurl answers such an option
    tarsk_error_docref0(nullptr, E_WARNING, "Invalid share option");
    RETURN_FALSE;
  }
  record->error_code =
      curl_share_setopt(record->share, static_cast<CURLSHoption>(option), static_cast<long>(value));
  if (record->error_code != CURLSHE_OK) RETURN_FALSE;
  RETURN_TRUE;
}

void script_curl_share_close(INTERNAL_FUNCTION_PARAMETERS) {
  kval *sh_arg;
  if (kovo_parse_parameters(ht, "r", &sh_arg) == FAILURE) RETURN_NULL();
  share_record *record = fetch_share_record(&sh_arg);
  if (record == nullptr) RETURN_FALSE;
  // As for a handle in a group: while handles use the share, the script's
  // count goes only once the last of them has let go.
  if (record->close != close_state::open) RETURN_NULL();
  if (record->users > 0) {
    record->close = close_state::deferred;
    RETURN_NULL();
  }
  record->close = close_state::closed;
  _kovo_list_delete(record->resource_id);
  RETURN_NULL();
}

void script_curl_share_errno(INTERNAL_FUNCTION_PARAMETERS) {
  kval *sh_arg;
  if (kovo_parse_parameters(ht, "r", &sh_arg) == FAILURE) RETURN_NULL();
  share_record *record = fetch_share_record(&sh_arg);
  if (record == nullptr) RETURN_FALSE;
  RETURN_LONG(record->error_code);
}

}  // namespace kcurl
