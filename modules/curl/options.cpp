// The option dispatcher behind curl_setopt and curl_setopt_array: one handler
// per option class (options.h) converts the script's value, keeps alive what
// libcurl borrows, and either sets the libcurl option or changes a route.
#include "options.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "access.h"
#include "curl_module.h"
#include "mime.h"
#include "share.h"
#include "transfer.h"
#include "upload.h"

namespace kcurl {

namespace {

// The routes the handlers below are given: a file handle goes to a route
// that takes a file (or to libcurl's stderr), a script function to one that
// calls it.
constexpr bool rows_route_to(option_class kind, std::initializer_list<option_route> routes) {
  for (const option_row &row : option_table)
    if (row.kind == kind && std::find(routes.begin(), routes.end(), row.route) == routes.end())
      return false;
  return true;
}
static_assert(rows_route_to(option_class::file_handle,
                            {option_route::write, option_route::header, option_route::read,
                             option_route::libcurl_stderr}));
static_assert(rows_route_to(option_class::script_function,
                            {option_route::write, option_route::header, option_route::read,
                             option_route::progress, option_route::xferinfo, option_route::seek,
                             option_route::debug, option_route::prereq}));

kovo_long integer_value(kval **value) {
  convert_to_long_ex(value);
  return K_LVAL_P(*value);
}

// A 64-bit size: a float carries what the host's 32-bit integer cannot.
curl_off_t large_value(kval **value) {
  if (K_TYPE_P(*value) == IS_DOUBLE) return tarsk_double_to_int64(K_DVAL_P(*value));
  return integer_value(value);
}

kval *string_value(kval **value) {
  convert_to_string_ex(value);
  return *value;
}

// The table behind an array or object value, or null.
HashTable *value_table(kval *value) {
  if (K_TYPE_P(value) == IS_ARRAY) return K_ARRVAL_P(value);
  if (K_TYPE_P(value) == IS_OBJECT) return kovo_object_get_properties(value);
  return nullptr;
}

// Gives an element of a post-field or string-list table a private cell (also
// when it is a reference) and makes it a string, so the script's table is left
// holding strings.
kval *prepare_element(kval **slot) {
  kval *element = *slot;
  if (element->refcount > 1) {
    auto *copy = static_cast<kval *>(_emalloc(sizeof(kval)));
    *copy = *element;
    kval_copy_ctor(copy);
    copy->refcount = 1;
    copy->is_ref = 0;
    element->refcount--;
    *slot = copy;
  }
  if (K_TYPE_P(*slot) != IS_STRING) _convert_to_string(*slot);
  return *slot;
}

// Calls visit(slot) for each element, walking with the table's own internal
// position (reset first, left past the end) and stopping at the first answer
// that is a refusal or a failure, which is then returned.
template <typename Visit>
option_result walk_table(HashTable *table, Visit visit) {
  kovo_hash_internal_pointer_reset_ex(table, nullptr);
  kval **slot;
  while (kovo_hash_get_current_data_ex(table, reinterpret_cast<void **>(&slot), nullptr) ==
         SUCCESS) {
    const option_result answer = visit(slot);
    if (answer.refused || answer.code != CURLE_OK) return answer;
    kovo_hash_move_forward_ex(table, nullptr);
  }
  return CURLE_OK;
}

// The row's record flag, set by the option.
void mark(transfer_handle *ch, const option_row &row) {
  if (row.marks != nullptr) ch->*row.marks = true;
}

CURLcode set_long(transfer_handle *ch, const option_row &row, kovo_long value) {
  mark(ch, row);
  return curl_easy_setopt(ch->easy, static_cast<CURLoption>(row.number), static_cast<long>(value));
}

// Hands libcurl a copy of the string that the record keeps alive.
CURLcode set_string_copy(transfer_handle *ch, int32_t option, kval *text) {
  char *copy = _estrndup(K_STRVAL_P(text), static_cast<size_t>(K_STRLEN_P(text)));
  CURLcode code = curl_easy_setopt(ch->easy, static_cast<CURLoption>(option), copy);
  own_string(ch, copy);
  return code;
}

// ---- Classes ------------------------------------------------------------------

option_result set_follow_location(transfer_handle *ch, const option_row &row, kval **value) {
  kovo_long follow = integer_value(value);
  if (follow != 0 && restrictions_on()) {
    tarsk_error_docref0(nullptr, E_WARNING,
                        "CURLOPT_FOLLOWLOCATION cannot be activated when in safe_mode or an "
                        "open_basedir is set");
    return option_result::refusal();
  }
  return set_long(ch, row, follow);
}

CURLcode set_large(transfer_handle *ch, int32_t option, curl_off_t value) {
  return curl_easy_setopt(ch->easy, static_cast<CURLoption>(option), value);
}

// libcurl applies CURLOPT_MAXFILESIZE_LARGE to an announced length only; the
// body route applies the same cap to the bytes it receives.
// CURLOPT_MAXFILESIZE sets the same cap in a 32-bit integer.
CURLcode set_max_file_size(transfer_handle *ch, kval **value) {
  const curl_off_t cap = large_value(value);
  const CURLcode code = curl_easy_setopt(ch->easy, CURLOPT_MAXFILESIZE_LARGE, cap);
  if (code == CURLE_OK) ch->max_file_size = cap > 0 ? cap : 0;
  return code;
}

// libcurl reads the netrc file only when this is non-zero.
option_result set_netrc(transfer_handle *ch, const option_row &row, kval **value) {
  kovo_long use = integer_value(value);
  if (use != 0 && check_netrc_access()) return option_result::refusal();
  return set_long(ch, row, use);
}

bool row_refuses(transfer_handle *ch, const option_row &row, const kval *text) {
  return refuses(row.check, row.name, ch->easy, ch->paths, K_STRVAL_P(text),
                 static_cast<size_t>(K_STRLEN_P(text)));
}

// The file a form part uploads, checked: the path libcurl is to open (under
// restrictions the resolved one, noted for the checks before each
// transfer), or null when refused.
const char *upload_path(transfer_handle *ch, const char *path, std::string *kept) {
  if (check_local_path(path)) return nullptr;
  *kept = resolved_path(value_check::path, path);
  if (kept->empty()) return path;
  remember_path(&ch->paths, CURLOPT_POSTFIELDS, *kept, true);
  return kept->c_str();
}

// libcurl allows only password and keyboard logins on a new handle under
// restrictions; any other method reads the user's keys or the key agent.
option_result set_ssh_auth(transfer_handle *ch, const option_row &row, kval **value) {
  constexpr kovo_long allowed = CURLSSH_AUTH_PASSWORD | CURLSSH_AUTH_KEYBOARD;
  const kovo_long methods = integer_value(value);
  if ((methods & ~allowed) != 0 && restrictions_on()) {
    tarsk_error_docref0(nullptr, E_WARNING,
                        "CURLOPT_SSH_AUTH_TYPES can only allow password and keyboard logins when "
                        "in safe_mode or an open_basedir is set");
    return option_result::refusal();
  }
  return set_long(ch, row, methods);
}

option_result set_blob(transfer_handle *ch, const option_row &row, kval **value) {
  kval *bytes = string_value(value);
  if (row_refuses(ch, row, bytes)) return option_result::refusal();
  curl_blob blob{K_STRVAL_P(bytes), static_cast<size_t>(K_STRLEN_P(bytes)), CURL_BLOB_COPY};
  return curl_easy_setopt(ch->easy, static_cast<CURLoption>(row.number), &blob);
}

option_result refuse_option(const option_row &row) {
  tarsk_error_docref0(nullptr, E_WARNING, "%.*s cannot be set from a script",
                      static_cast<int>(row.name.size()), row.name.data());
  return option_result::refusal();
}

option_result set_string(transfer_handle *ch, const option_row &row, kval **value) {
  kval *text = string_value(value);
  if (row_refuses(ch, row, text)) return option_result::refusal();
  if (row.borrowed) return set_string_copy(ch, row.number, text);
  mark(ch, row);
  // libcurl opens the path as the check resolved it, so a link swapped in
  // later cannot lead it elsewhere; each transfer checks it again.
  if (std::string path = resolved_path(row.check, K_STRVAL_P(text)); !path.empty()) {
    const CURLcode code =
        curl_easy_setopt(ch->easy, static_cast<CURLoption>(row.number), path.c_str());
    remember_path(&ch->paths, row.number, std::move(path), row.adds);
    return code;
  }
  if (row.check == value_check::url)
    remember_url(&ch->paths, K_STRVAL_P(text), static_cast<size_t>(K_STRLEN_P(text)));
  // libcurl copies every other string option, so the script's bytes will do
  // and a handle that is given a new URL per transfer does not grow.
  return curl_easy_setopt(ch->easy, static_cast<CURLoption>(row.number), K_STRVAL_P(text));
}

option_result set_file_handle(transfer_handle *ch, option_route route, kval **value) {
  auto *stream = static_cast<tarsk_stream *>(
      kovo_fetch_resource(value, -1, "File-Handle", nullptr, 1, tarsk_file_le_stream()));
  if (stream == nullptr) return option_result::refusal();
  FILE *file = nullptr;
  if (_tarsk_stream_cast(stream, TARSK_STREAM_AS_STDIO, reinterpret_cast<void **>(&file),
                         REPORT_ERRORS) != SUCCESS ||
      file == nullptr)
    return option_result::refusal();
  int32_t resource = K_RESVAL_P(*value);
  transfer_routes *routes = ch->routes;
  switch (route) {
    case option_route::write:
      set_route_file(routes->write, file, resource);
      routes->write->mode = ROUTE_FILE;
      return CURLE_OK;
    case option_route::header:
      set_route_file(routes->write_header, file, resource);
      routes->write_header->mode = ROUTE_FILE;
      return CURLE_OK;
    case option_route::read:
      // The mode stays: a read function keeps ROUTE_USER and receives the file.
      set_route_file(routes->read, file, resource);
      return CURLE_OK;
    case option_route::libcurl_stderr: {
      return set_stderr_file(ch, file, resource);
    }
    case option_route::none:
    case option_route::progress:
    case option_route::xferinfo:
    case option_route::seek:
    case option_route::debug:
    case option_route::prereq:
      break;  // no file-handle row names them
  }
  __builtin_unreachable();
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"

// A file part for a curl_upload value, its path checked as it is added.
option_result add_upload_part(transfer_handle *ch, curl_httppost **first, curl_httppost **last,
                              const char *name, long name_length, const upload_file &file) {
  std::string kept;
  const char *path = upload_path(ch, file.path, &kept);
  if (path == nullptr) return option_result::refusal();
  curl_forms parts[4];
  size_t n = 0;
  parts[n++] = {CURLFORM_FILE, path};
  if (file.content_type != nullptr) parts[n++] = {CURLFORM_CONTENTTYPE, file.content_type};
  parts[n++] = {CURLFORM_FILENAME,
                file.upload_name != nullptr ? file.upload_name : path_last_part(file.path)};
  parts[n] = {CURLFORM_END, nullptr};
  return curl_formadd(first, last, CURLFORM_COPYNAME, name, CURLFORM_NAMELENGTH, name_length,
                      CURLFORM_ARRAY, parts, CURLFORM_END);
}

// One form part per element, under its string key or the decimal text of its
// integer key; a curl_upload value, or "@path" unless CURLOPT_SAFE_UPLOAD is
// on, uploads a file. A part libcurl refuses fails the whole form, which is
// then freed, rather than being left out silently.
option_result set_post_form(transfer_handle *ch, HashTable *table) {
  curl_httppost *first = nullptr;
  curl_httppost *last = nullptr;
  forget_paths(ch->paths, CURLOPT_POSTFIELDS);
  const option_result answer = walk_table(table, [&](kval **slot) -> option_result {
    char *key;
    kovo_uint key_length;
    kovo_ulong index;
    char number[16];
    const char *name;
    long name_length;
    if (kovo_hash_get_current_key_ex(table, &key, &key_length, &index, 0, nullptr) ==
        HASH_KEY_IS_STRING) {
      name = key;
      name_length = static_cast<long>(key_length) - 1;
    } else {
      name_length = std::snprintf(number, sizeof number, "%d", static_cast<int32_t>(index));
      name = number;
    }
    // Left as it is in the script's array: it is no text.
    if (const upload_file *file = find_upload_file(*slot))
      return add_upload_part(ch, &first, &last, name, name_length, *file);
    kval *element = prepare_element(slot);
    const char *text = K_STRVAL_P(element);
    if (text[0] == '@' && !ch->safe_upload) {
      std::string kept;
      const char *path = upload_path(ch, text + 1, &kept);
      if (path == nullptr) return option_result::refusal();
      return curl_formadd(&first, &last, CURLFORM_COPYNAME, name, CURLFORM_NAMELENGTH, name_length,
                          CURLFORM_FILE, path, CURLFORM_FILENAME, path_last_part(text + 1),
                          CURLFORM_END);
    }
    return curl_formadd(&first, &last, CURLFORM_COPYNAME, name, CURLFORM_NAMELENGTH, name_length,
                        CURLFORM_COPYCONTENTS, text, CURLFORM_CONTENTSLENGTH,
                        static_cast<long>(K_STRLEN_P(element)), CURLFORM_END);
  });
  if (answer.refused || answer.code != CURLE_OK) {
    curl_formfree(first);
    return answer;
  }
  if (first != nullptr) own_form(ch, first);
  return curl_easy_setopt(ch->easy, CURLOPT_HTTPPOST, first);
}

#pragma GCC diagnostic pop

option_result set_post_fields(transfer_handle *ch, kval **value) {
  if (K_TYPE_P(*value) == IS_ARRAY || K_TYPE_P(*value) == IS_OBJECT) {
    HashTable *table = value_table(*value);
    if (table == nullptr) {
      tarsk_error_docref0(nullptr, E_WARNING, "Couldn't get HashTable in CURLOPT_POSTFIELDS");
      return option_result::refusal();
    }
    return set_post_form(ch, table);
  }
  kval *body = string_value(value);
  set_string_copy(ch, CURLOPT_POSTFIELDS, body);
  // The size makes every byte count, zero bytes included.
  return curl_easy_setopt(ch->easy, CURLOPT_POSTFIELDSIZE, static_cast<long>(K_STRLEN_P(body)));
}

// libcurl copies each line, so the list is all the record keeps. Each line
// is a one-entry list of libcurl's linked to the last, since appending to the
// whole list walks it from the head every time.
option_result set_string_list(transfer_handle *ch, const option_row &row, kval **value) {
  HashTable *table = value_table(*value);
  if (table == nullptr) {
    tarsk_error_docref0(nullptr, E_WARNING,
                        "You must pass either an object or an array with the CURLOPT_HTTPHEADER, "
                        "CURLOPT_QUOTE, CURLOPT_HTTP200ALIASES and CURLOPT_POSTQUOTE arguments");
    return option_result::refusal();
  }
  curl_slist *list = nullptr;
  curl_slist *tail = nullptr;
  const option_result answer = walk_table(table, [&](kval **slot) -> option_result {
    curl_slist *line = curl_slist_append(nullptr, K_STRVAL_P(prepare_element(slot)));
    if (line == nullptr) return option_result::refusal();
    (tail != nullptr ? tail->next : list) = line;
    tail = line;
    return CURLE_OK;
  });
  if (answer.refused) {
    curl_slist_free_all(list);
    tarsk_error_docref0(nullptr, E_WARNING, "Could not build curl_slist");
    return answer;
  }
  if (list != nullptr) own_header_list(ch, list);
  const CURLcode code = curl_easy_setopt(ch->easy, static_cast<CURLoption>(row.number), list);
  if (row.keeps != nullptr && code == CURLE_OK) ch->*row.keeps = list;
  return code;
}

// The route keeps the script's own value with one more count; the value it
// replaces is given back and the call cache made empty for the new function.
template <typename Route>
void install_function(Route *route, kval **value) {
  kval *previous = route->function;
  route->function = *value;
  kval_add_ref(&route->function);
  route->call_cache = empty_fcall_info_cache;
  route->mode = ROUTE_USER;
  // Last: the old value may hold the handle and run arbitrary destructors.
  if (previous != nullptr) _kval_ptr_dtor(&previous);
}

CURLcode set_script_function(transfer_handle *ch, option_route route, kval **value) {
  transfer_routes *routes = ch->routes;
  switch (route) {
    case option_route::write:
      install_function(routes->write, value);
      break;
    case option_route::header:
      install_function(routes->write_header, value);
      break;
    case option_route::read:
      install_function(routes->read, value);
      break;
    case option_route::xferinfo:
      install_function(routes->xferinfo, value);
      break;
    case option_route::progress:
      install_function(routes->progress, value);
      break;
    case option_route::seek:  // route_seek is always installed
      install_function(routes->seek, value);
      break;
    case option_route::debug:
      install_function(routes->debug, value);
      sync_debug_callback(ch);
      break;
    case option_route::prereq:
      curl_easy_setopt(ch->easy, CURLOPT_PREREQFUNCTION, route_prereq);
      install_function(routes->prereq, value);
      break;
    case option_route::none:
    case option_route::libcurl_stderr:
      __builtin_unreachable();  // no script-function row names them
  }
  return CURLE_OK;
}

// Any value but 1 also turns CURLOPT_VERBOSE off, whoever turned it on.
CURLcode set_header_capture(transfer_handle *ch, kval **value) {
  ch->capture_header_out = integer_value(value) == 1;
  ch->verbose = false;
  sync_debug_callback(ch);
  return CURLE_OK;
}

CURLcode set_verbose(transfer_handle *ch, kval **value) {
  ch->verbose = integer_value(value) != 0;
  sync_debug_callback(ch);
  return CURLE_OK;
}

// The module's own retry and time-limit settings: none is negative.
option_result set_retry_setting(transfer_handle *ch, const option_row &row, kval **value) {
  const kovo_long setting = integer_value(value);
  if (setting < 0) {
    tarsk_error_docref0(nullptr, E_WARNING, "%.*s cannot be negative",
                        static_cast<int>(row.name.size()), row.name.data());
    return option_result::refusal();
  }
  ch->retry.*row.setting = setting;
  return CURLE_OK;
}

option_result dispatch(transfer_handle *ch, const option_row &row, kval **value) {
  switch (row.kind) {
    case option_class::integer:
      return set_long(ch, row, integer_value(value));
    case option_class::large_integer:
      return set_large(ch, row.number, large_value(value));
    case option_class::max_file_size:
      return set_max_file_size(ch, value);
    case option_class::follow_location:
      return set_follow_location(ch, row, value);
    case option_class::netrc:
      return set_netrc(ch, row, value);
    case option_class::ssh_auth:
      return set_ssh_auth(ch, row, value);
    case option_class::string:
    case option_class::local_path:
      return set_string(ch, row, value);
    case option_class::blob:
      return set_blob(ch, row, value);
    case option_class::file_handle:
      return set_file_handle(ch, row.route, value);
    case option_class::post_fields:
      return set_post_fields(ch, value);
    case option_class::string_list:
      return set_string_list(ch, row, value);
    case option_class::output_mode:
      ch->routes->write->mode = integer_value(value) != 0 ? ROUTE_RETURN : ROUTE_STDOUT;
      return CURLE_OK;
    case option_class::text_mode:
      static_cast<void>(integer_value(value));  // converted as before; bodies never change
      return CURLE_OK;
    case option_class::upload_mode:
      ch->safe_upload = integer_value(value) != 0;
      return CURLE_OK;
    case option_class::retry_setting:
      return set_retry_setting(ch, row, value);
    case option_class::script_function:
      return set_script_function(ch, row.route, value);
    case option_class::header_capture:
      return set_header_capture(ch, value);
    case option_class::refused:
      return refuse_option(row);
    case option_class::share_handle:
      return set_share_option(ch, value);
    case option_class::mime_post:
      return set_mime_post(ch, value);
    case option_class::verbose:
      return set_verbose(ch, value);
    case option_class::progress_switch:
      ch->progress_reports = integer_value(value) == 0;
      return CURLE_OK;
  }
  __builtin_unreachable();
}

// An option without a row is set by libcurl's type of it; a number libcurl
// does not know sets nothing. Aliases share their option's number.
option_result set_by_type(transfer_handle *ch, int32_t option, kval **value) {
  const curl_easyoption *known = curl_easy_option_by_id(static_cast<CURLoption>(option));
  if (known == nullptr) return CURLE_OK;
  const std::string name = std::string("CURLOPT_") + known->name;
  const option_row row{.number = option,
                       .name = name,
                       .kind = class_of_type(known->type),
                       .check = value_check::unclassified};
  return dispatch(ch, row, value);
}

}  // namespace

int set_option(transfer_handle *ch, int32_t option, kval **value, kval *result) {
  const option_row *row = find_option_row(option);
  const option_result answer =
      row != nullptr ? dispatch(ch, *row, value) : set_by_type(ch, option, value);
  if (answer.refused) {
    KVAL_BOOL(result, 0);
    return 1;
  }
  ch->error_code = answer.code;
  return answer.code != CURLE_OK ? 1 : 0;
}

void script_curl_setopt(INTERNAL_FUNCTION_PARAMETERS) {
  kval **handle;
  kval **option;
  kval **value;
  if (ht != 3 || kovo_get_parameters_ex(3, &handle, &option, &value) == FAILURE) {
    kovo_wrong_param_count();
    RETURN_NULL();
  }
  transfer_handle *ch = fetch_transfer_handle(handle);
  if (ch == nullptr) RETURN_FALSE;
  // A value given back on the way may hold the handle's last count.
  const record_hold hold(ch);
  convert_to_long_ex(option);
  if (set_option(ch, K_LVAL_P(*option), value, return_value) != 0) RETURN_FALSE;
  RETURN_TRUE;
}

void script_curl_setopt_array(INTERNAL_FUNCTION_PARAMETERS) {
  kval *handle;
  kval *options;
  if (kovo_parse_parameters(ht, "za", &handle, &options) == FAILURE) RETURN_FALSE;
  transfer_handle *ch = fetch_transfer_handle(&handle);
  if (ch == nullptr) RETURN_FALSE;
  const record_hold hold(ch);
  HashTable *table = K_ARRVAL_P(options);
  HashPosition pos;
  kval **entry;
  // A private position: the script's own iteration of the array is untouched.
  for (kovo_hash_internal_pointer_reset_ex(table, &pos);
       kovo_hash_get_current_data_ex(table, reinterpret_cast<void **>(&entry), &pos) == SUCCESS;
       kovo_hash_move_forward_ex(table, &pos)) {
    char *key;
    kovo_uint key_length;
    kovo_ulong option;
    if (kovo_hash_get_current_key_ex(table, &key, &key_length, &option, 0, &pos) ==
        HASH_KEY_IS_STRING) {
      tarsk_error_docref0(nullptr, E_WARNING,
                          "Array keys must be CURLOPT constants or equivalent integer values");
      RETURN_FALSE;
    }
    if (set_option(ch, static_cast<int32_t>(option), entry, return_value) != 0) RETURN_FALSE;
  }
  RETURN_TRUE;
}

}  // namespace kcurl
