// The "cURL handle" record: creation, duplication, close and release, the
// items it keeps alive for libcurl and the route file counts.
#include "easy.h"

#include <cstring>
#include <type_traits>

#include "access.h"
#include "curl_module.h"
#include "handle_setup.h"
#include "share.h"
#include "trace.h"
#include "transfer.h"

namespace kcurl {

int easy_resource_type;
int multi_resource_type;

namespace {

// ---- Items kept alive for libcurl -------------------------------------------
// List elements are shared_item pointers; a duplicate holds the same items, and
// the last holder's list destructor frees the item.

template <void (*free_item)(void *)>
void release_item(void *element) {
  shared_item *item = *static_cast<shared_item **>(element);
  if (--item->holders == 0) {
    free_item(item->ptr);
    _efree(item);
  }
}

void free_string(void *ptr) { _efree(ptr); }
void free_header_list(void *ptr) { curl_slist_free_all(static_cast<curl_slist *>(ptr)); }
// Form chains come from curl_formadd, which the module keeps using.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
void free_form(void *ptr) { curl_formfree(static_cast<curl_httppost *>(ptr)); }
#pragma GCC diagnostic pop

void own_item(kovo_llist *list, void *ptr) {
  auto *item = static_cast<shared_item *>(_emalloc(sizeof(shared_item)));
  item->holders = 1;
  item->ptr = ptr;
  kovo_llist_add_element(list, &item);
}

// Makes `to` a holder of every item in `from`.
void share_items(kovo_llist *to, kovo_llist *from) {
  kovo_llist_position pos;
  for (void *element = kovo_llist_get_first_ex(from, &pos); element != nullptr;
       element = kovo_llist_get_next_ex(from, &pos)) {
    shared_item *item = *static_cast<shared_item **>(element);
    ++item->holders;
    kovo_llist_add_element(to, &item);
  }
}

// ---- Route file counts ------------------------------------------------------

void hold_file(int32_t *held, int32_t resource) {
  if (resource != 0) _kovo_list_addref(resource);
  if (*held != 0) _kovo_list_delete(*held);
  *held = resource;
}

void release_file(int32_t *held) {
  if (*held != 0) _kovo_list_delete(*held);
  *held = 0;
}

void release_function(kval **function) {
  if (*function != nullptr) _kval_ptr_dtor(function);
  *function = nullptr;
}

// The duplicate holds its own count on the source's function value.
void share_function(kval **to, kval *from) {
  if (from == nullptr) return;
  *to = from;
  kval_add_ref(to);
}

template <typename T>
T *new_zeroed() {
  return static_cast<T *>(_ecalloc(1, sizeof(T)));
}

// Points every piece of user data libcurl hands back at the record: the error
// buffer and the data of each route and of the sent-header capture. curl_init
// and curl_copy_handle call it (a duplicate starts out pointing at its
// source's record); the dispatcher only installs the functions.
void bind_record(transfer_handle *ch) {
  CURL *easy = ch->easy;
  curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, ch->error_text);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, ch);
  curl_easy_setopt(easy, CURLOPT_READDATA, ch);
  curl_easy_setopt(easy, CURLOPT_HEADERDATA, ch);
  curl_easy_setopt(easy, CURLOPT_PROGRESSDATA, ch);  // also CURLOPT_XFERINFODATA
  curl_easy_setopt(easy, CURLOPT_DEBUGDATA, ch);
  curl_easy_setopt(easy, CURLOPT_SEEKDATA, ch);
  curl_easy_setopt(easy, CURLOPT_PREREQDATA, ch);
}

// Registers the record as a "cURL handle"; the result cell takes the resource.
void register_transfer_handle(transfer_handle *ch, kval *result) {
  ch->resource_id = kovo_register_resource(result, ch, easy_resource_type);
}

}  // namespace

void own_string(transfer_handle *ch, char *copy) { own_item(&ch->owned_strings, copy); }
void own_header_list(transfer_handle *ch, curl_slist *list) {
  own_item(&ch->owned_header_lists, list);
}
void own_form(transfer_handle *ch, curl_httppost *first) { own_item(&ch->owned_forms, first); }

void set_route_file(output_route *route, FILE *file, int32_t resource) {
  hold_file(&route->file_resource, resource);
  route->file = file;
}

void set_route_file(input_route *route, FILE *file, int32_t resource) {
  hold_file(&route->file_resource, resource);
  route->file = file;
  route->start = -1;
}

namespace {

ssize_t pass_write(void *file, const char *data, size_t size) {
  const size_t n = std::fwrite(data, 1, size, static_cast<FILE *>(file));
  if (n < size) tarsk_end_on_broken_pipe();
  return n == 0 && size > 0 ? -1 : static_cast<ssize_t>(n);
}

void close_pass_stream(FILE **pass) {
  if (*pass != nullptr) std::fclose(*pass);
  *pass = nullptr;
}

}  // namespace

CURLcode set_stderr_file(transfer_handle *ch, FILE *file, int32_t resource) {
  FILE *pass = fopencookie(file, "w", {nullptr, pass_write, nullptr, nullptr});
  if (pass == nullptr) return CURLE_OUT_OF_MEMORY;
  std::setvbuf(pass, nullptr, _IONBF, 0);
  const CURLcode code = curl_easy_setopt(ch->easy, CURLOPT_STDERR, pass);
  if (code != CURLE_OK) {
    std::fclose(pass);
    return code;
  }
  // libcurl has let go of the stream it wrote to before.
  close_pass_stream(&ch->stderr_pass);
  ch->stderr_pass = pass;
  ch->stderr_file = file;
  hold_file(&ch->stderr_resource, resource);
  return CURLE_OK;
}

transfer_handle *fetch_transfer_handle(kval **value) {
  return static_cast<transfer_handle *>(
      kovo_fetch_resource(value, -1, easy_type_name, nullptr, 1, easy_resource_type));
}

transfer_handle *only_handle_argument(int ht, kval *return_value) {
  kval **handle;
  if (ht != 1 || kovo_get_parameters_ex(1, &handle) == FAILURE) {
    kovo_wrong_param_count();
    return nullptr;
  }
  transfer_handle *ch = fetch_transfer_handle(handle);
  if (ch == nullptr) KVAL_BOOL(return_value, 0);
  return ch;
}

namespace {

// The record as a fresh one has it, its libcurl handle and counts aside.
void reset_record_fields(transfer_handle *ch) {
  transfer_routes *routes = ch->routes;
  for_each_route([routes](auto member) {
    auto *route = routes->*member;
    *route = std::remove_reference_t<decltype(*route)>{};
  });
  routes->read->start = -1;
  ch->capture_header_out = false;
  ch->verbose = false;
  ch->own_buffer_size = false;
  ch->safe_upload = false;
  ch->max_file_size = 0;
  ch->file_size_exceeded = false;
  ch->hsts_set = false;  // libcurl's list of HSTS files went before the reset
  ch->progress_reports = false;
  free_paths(ch->paths);
  ch->paths = nullptr;
  ch->retry = default_retry_settings;
  ch->attempt = attempt_state{};
  ch->http_headers = nullptr;
  std::memset(ch->error_text, 0, sizeof ch->error_text);
  ch->error_code = 0;
}

}  // namespace

transfer_handle *new_transfer_handle() {
  auto *ch = static_cast<transfer_handle *>(_emalloc(sizeof(transfer_handle)));
  transfer_routes *routes = ch->routes = new_zeroed<transfer_routes>();
  for_each_route([routes](auto member) {
    auto &route = routes->*member;
    route = new_zeroed<std::remove_reference_t<decltype(*route)>>();
  });
  ch->paths = nullptr;
  reset_record_fields(ch);
  ch->in_callback = false;
  ch->performing = false;
  ch->attached = nullptr;
  ch->trace = nullptr;
  ch->sent_header = nullptr;
  ch->sent_header_len = 0;
  ch->multi_refs = 0;
  ch->close = close_state::open;
  ch->holds = 0;
  ch->release_pending = false;
  ch->easy = nullptr;
  ch->resource_id = 0;
  ch->stderr_resource = 0;
  ch->stderr_file = nullptr;
  ch->stderr_pass = nullptr;
  ch->share = nullptr;
  ch->mime_post = nullptr;
  kovo_llist_init(&ch->owned_strings, sizeof(shared_item *), release_item<free_string>, 0);
  kovo_llist_init(&ch->owned_header_lists, sizeof(shared_item *), release_item<free_header_list>,
                  0);
  kovo_llist_init(&ch->owned_forms, sizeof(shared_item *), release_item<free_form>, 0);
  return ch;
}

namespace {

void free_routes(transfer_routes *routes) {
  for_each_route([routes](auto member) { _efree(routes->*member); });
  _efree(routes);
}

// Gives back what the record keeps for libcurl and the script: the owned
// items, the collected body and sent header, the route functions and file
// counts, the MIME form and the share. libcurl has let go of all of it
// (curl_easy_cleanup or curl_easy_reset) before. The route records stay.
void release_record_state(transfer_handle *ch) {
  transfer_routes *routes = ch->routes;
  kovo_llist_clean(&ch->owned_strings);
  kovo_llist_clean(&ch->owned_header_lists);
  kovo_llist_clean(&ch->owned_forms);
  clear_return_buffer(ch);
  for_each_route([routes](auto member) { release_function(&(routes->*member)->function); });
  for_each_route([routes](auto member) {
    auto *route = routes->*member;
    if constexpr (requires { route->file_resource; }) release_file(&route->file_resource);
  });
  close_pass_stream(&ch->stderr_pass);
  release_file(&ch->stderr_resource);
  if (ch->sent_header_len > 0) _efree(ch->sent_header);
  ch->sent_header = nullptr;
  ch->sent_header_len = 0;
  if (ch->mime_post != nullptr) curl_mime_free(ch->mime_post);
  ch->mime_post = nullptr;
  leave_share(ch);
}

void destroy_transfer_handle(transfer_handle *ch) {
  // A transfer the trace still follows ends here, with what libcurl knows.
  trace_abandon(ch);
  // libcurl writes the cookie jar as it cleans up: not to a path swapped since.
  keep_jar_only_if_allowed(ch->easy, ch->paths);
  // libcurl first, so it holds nothing that the steps below free.
  curl_easy_cleanup(ch->easy);
  free_paths(ch->paths);
  release_record_state(ch);
  free_routes(ch->routes);
  _efree(ch);
}

}  // namespace

void release_transfer_handle(kovo_rsrc_list_entry *entry) {
  auto *ch = static_cast<transfer_handle *>(entry->ptr);
  if (ch->holds > 0) {
    ch->release_pending = true;  // the last holder releases it
    return;
  }
  destroy_transfer_handle(ch);
}

void hold_record(transfer_handle *ch) { ++ch->holds; }

void release_hold(transfer_handle *ch) {
  if (--ch->holds == 0 && ch->release_pending) destroy_transfer_handle(ch);
}

void leave_group(transfer_handle *ch, int32_t member_id) {
  const record_hold hold(ch);
  if (ch->multi_refs > 0) --ch->multi_refs;
  if (ch->multi_refs == 0 && ch->close == close_state::deferred) {
    ch->close = close_state::closed;
    _kovo_list_delete(ch->resource_id);
  }
  _kovo_list_delete(member_id);
}

namespace {

// What curl_init gives every handle and curl_reset gives back: the route
// modes, the record as libcurl's user data, and the module's libcurl options.
void apply_handle_defaults(transfer_handle *ch) {
  CURL *easy = ch->easy;
  transfer_routes *routes = ch->routes;
  routes->write->mode = ROUTE_STDOUT;
  routes->read->mode = ROUTE_DIRECT;
  routes->write_header->mode = ROUTE_IGNORE;

  bind_record(ch);
  prepare_easy_handle(easy);
  // Progress reports always reach route_xferinfo; the script's
  // CURLOPT_NOPROGRESS decides only whether its functions hear of them.
  curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, route_xferinfo);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, route_body);
  curl_easy_setopt(easy, CURLOPT_READFUNCTION, route_upload);
  curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, route_header);
  // A redirect or a login asked for after the body may need it again.
  curl_easy_setopt(easy, CURLOPT_SEEKFUNCTION, route_seek);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wdeprecated-declarations"
  curl_easy_setopt(easy, CURLOPT_DNS_USE_GLOBAL_CACHE, 1L);
#pragma GCC diagnostic pop
  curl_easy_setopt(easy, CURLOPT_DNS_CACHE_TIMEOUT, 120L);
  curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 20L);
  // The curl tool's receive buffer rather than libcurl's 16 KiB: a large body
  // then takes far fewer route calls (a script's CURLOPT_BUFFERSIZE wins).
  curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, 102400L);
}

// curl_easy_reset, keeping the connections, the name cache and the cookies,
// but not the share, which a fresh handle does not have. libcurl 7.88's
// reset forgets the lists of cookie and HSTS file names without freeing
// them; clearing them first frees them, at the price of the handle's own
// cookies, which are carried over.
void reset_easy_handle(CURL *easy) {
  curl_easy_setopt(easy, CURLOPT_SHARE, static_cast<CURLSH *>(nullptr));
  curl_slist *cookies = nullptr;
  if (curl_easy_getinfo(easy, CURLINFO_COOKIELIST, &cookies) != CURLE_OK) cookies = nullptr;
  curl_easy_setopt(easy, CURLOPT_COOKIEFILE, static_cast<char *>(nullptr));
  curl_easy_setopt(easy, CURLOPT_HSTS, static_cast<char *>(nullptr));
  curl_easy_reset(easy);
  for (const curl_slist *line = cookies; line != nullptr; line = line->next)
    curl_easy_setopt(easy, CURLOPT_COOKIELIST, line->data);
  curl_slist_free_all(cookies);
}

}  // namespace

// ---- Script functions -------------------------------------------------------

void script_curl_init(INTERNAL_FUNCTION_PARAMETERS) {
  kval **url = nullptr;
  if (ht > 1 || (ht == 1 && kovo_get_parameters_ex(1, &url) == FAILURE)) {
    kovo_wrong_param_count();
    RETURN_NULL();
  }
  if (url != nullptr) {
    convert_to_string_ex(url);
    if (check_url_access(K_STRVAL_P(*url), K_STRLEN_P(*url)) != 0) RETURN_FALSE;
  }
  CURL *easy = curl_easy_init();
  if (easy == nullptr) {
    tarsk_error_docref0(nullptr, E_WARNING, "Could not initialize a new cURL handle");
    RETURN_FALSE;
  }
  transfer_handle *ch = new_transfer_handle();
  ch->easy = easy;
  apply_handle_defaults(ch);

  if (url != nullptr) {
    char *copy = _estrndup(K_STRVAL_P(*url), static_cast<size_t>(K_STRLEN_P(*url)));
    curl_easy_setopt(easy, CURLOPT_URL, copy);
    own_string(ch, copy);
  }
  register_transfer_handle(ch, return_value);
}

void script_curl_copy_handle(INTERNAL_FUNCTION_PARAMETERS) {
  transfer_handle *source = only_handle_argument(ht, return_value);
  if (source == nullptr) return;
  if (source->hsts_set) {
    tarsk_error_docref0(nullptr, E_WARNING, "Cannot duplicate a cURL handle with CURLOPT_HSTS set");
    RETURN_FALSE;
  }
  CURL *easy = curl_easy_duphandle(source->easy);
  if (easy == nullptr) {
    tarsk_error_docref0(nullptr, E_WARNING, "Cannot duplicate cURL handle");
    RETURN_FALSE;
  }
  transfer_handle *ch = new_transfer_handle();
  ch->easy = easy;
  ch->own_buffer_size = source->own_buffer_size;
  ch->safe_upload = source->safe_upload;
  ch->max_file_size = source->max_file_size;
  ch->progress_reports = source->progress_reports;
  ch->retry = source->retry;
  ch->http_headers = source->http_headers;  // libcurl's duplicate points at the shared list
  const transfer_routes *from = source->routes;
  transfer_routes *to = ch->routes;
  // The duplicate holds its own counts on the functions and script file handles.
  for_each_route([to, from](auto member) {
    auto *route = to->*member;
    const auto *source_route = from->*member;
    route->mode = source_route->mode;
    share_function(&route->function, source_route->function);
    if constexpr (requires { route->file; })
      set_route_file(route, source_route->file, source_route->file_resource);
  });
  ch->capture_header_out = source->capture_header_out;
  ch->verbose = source->verbose;
  // libcurl's duplicate writes to the source's stream; it gets its own.
  if (source->stderr_resource != 0 &&
      set_stderr_file(ch, source->stderr_file, source->stderr_resource) != CURLE_OK)
    curl_easy_setopt(easy, CURLOPT_STDERR, stderr);

  bind_record(ch);
  ch->paths = copy_paths(source->paths);
  share_items(&ch->owned_strings, &source->owned_strings);
  share_items(&ch->owned_header_lists, &source->owned_header_lists);
  share_items(&ch->owned_forms, &source->owned_forms);
  register_transfer_handle(ch, return_value);
}

void script_curl_reset(INTERNAL_FUNCTION_PARAMETERS) {
  transfer_handle *ch = only_handle_argument(ht, return_value);
  if (ch == nullptr) return;
  if (ch->in_callback) {
    tarsk_error_docref0(nullptr, E_WARNING, "Attempt to reset cURL handle from a callback");
    RETURN_FALSE;
  }
  // libcurl would change the options of a transfer the group may be running.
  if (in_transfer(ch)) {
    tarsk_error_docref0(nullptr, E_WARNING, "Cannot reset a cURL handle in a multi handle");
    RETURN_FALSE;
  }
  // Giving back route functions and files may drop the handle's last count.
  const record_hold hold(ch);
  reset_easy_handle(ch->easy);
  release_record_state(ch);
  reset_record_fields(ch);
  apply_handle_defaults(ch);
  RETURN_NULL();
}

void script_curl_close(INTERNAL_FUNCTION_PARAMETERS) {
  transfer_handle *ch = only_handle_argument(ht, return_value);
  if (ch == nullptr) return;
  if (ch->in_callback) {
    tarsk_error_docref0(nullptr, E_WARNING, "Attempt to close cURL handle from a callback");
    return;
  }
  // The script holds one count: a later curl_close must not give back one
  // that a copy of the value, a group or a running call holds.
  // In a group it is given back once the last group has let go, so that the
  // script's own value, dropped meanwhile, cannot take the group's count.
  if (ch->close == close_state::closed) return;
  if (ch->multi_refs > 0) {
    ch->close = close_state::deferred;
    return;
  }
  ch->close = close_state::closed;
  _kovo_list_delete(ch->resource_id);
}

}  // namespace kcurl
