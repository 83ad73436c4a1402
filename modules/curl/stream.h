// The URL stream opener: a host stream whose bytes a libcurl transfer,
// driven through a multi handle of its own, downloads into a store while the
// script reads. It is reached only through url_wrapper, which startup
// registers with the host when the host's url_streams setting is on.
#pragma once

#include <curl/curl.h>
#include <tarsk/tarsk.h>

#include <cstdint>

namespace kcurl {

// The body between libcurl and the reader; positions count body bytes, so
// a body may pass 4 GiB. In memory only the unread bytes are kept:
// [read_pos, write_pos) lies at memory + begin, and bytes already read
// leave memory. A stream that hands out a file (the synchronous open, a
// stdio cast) keeps its bytes in `store` instead, body position p at file
// offset p - store_base.
struct stream_buffer {
  int64_t read_pos;
  int64_t write_pos;
  char *memory;
  size_t begin;
  size_t capacity;
  tarsk_stream *store;
  int64_t store_base;
};

// The abstract data of every stream opened here. Owns the libcurl handles,
// the URL copy, the "header" string list, the memory of `download` and one
// count on its file store; `headers` is an uncounted pointer into the
// stream's wrapper data.
struct url_stream {
  CURL *easy;
  CURLM *multi;
  char *url;
  stream_buffer download;
  char error_text[CURL_ERROR_SIZE + 1];
  // libcurl's count of running transfers; 0 too once no read is to drive
  // the transfer again (the synchronous open ran it whole, a read timed out
  // or failed).
  int32_t running;
  kval *headers;
  curl_slist *header_list;  // the "header" context option, or null
  int store_resource;       // resource number of download.store
  double timeout;           // seconds the open waits for a response, a read for data
  // The read under way: body bytes go straight to its buffer until it is
  // full (`target` is null between reads).
  char *target;
  size_t target_room;
  size_t target_filled;
  // A notification is running script code inside a libcurl callback: a read
  // of this stream then hands out stored bytes only, as libcurl cannot be
  // driven from inside its own callback.
  bool notifying;
  bool paused;         // deliver_body held the transfer: the store was full
  bool following;      // libcurl follows redirects
  bool location_seen;  // the header block under way has a Location line
  bool headers_done;   // a final response's header block has ended
};

// libcurl receives in pieces this large.
inline constexpr long receive_buffer_size = 512L * 1024;
// A store in memory holding this many unread bytes holds the transfer; it
// then has room for one more of libcurl's pieces.
inline constexpr size_t store_pause_limit = size_t{1} << 20;
inline constexpr size_t store_capacity = store_pause_limit + CURL_MAX_WRITE_SIZE;
inline constexpr size_t min_store_capacity = size_t{256} << 10;

extern const tarsk_stream_ops url_stream_ops;
extern const tarsk_stream_wrapper_ops url_wrapper_ops;
extern tarsk_stream_wrapper url_wrapper;

// Registers url_wrapper for the schemes http, https, ftp and ftps; a scheme
// that another wrapper holds stays that wrapper's. Unregistering gives back
// only the schemes registered here.
void register_url_wrapper();
void unregister_url_wrapper();

tarsk_stream *open_url_stream(tarsk_stream_wrapper *wrapper, char *url, char *mode, int options,
                              char **opened_path, tarsk_stream_context *context);

// Sets the easy handle up from the context options that the URL's scheme
// reads; an option whose local path or socket is refused under safe_mode or
// open_basedir makes it false (after the check's warning).
bool apply_context_options(url_stream *us, tarsk_stream_context *context);

// 0: not numeric; 1: a 32-bit integer, stored in *result; 2: numeric, but
// a float or out of the 32-bit range (*result untouched).
int classify_numeric_string(const char *text, int length, int32_t *result);

size_t url_stream_write(tarsk_stream *stream, const char *buffer, size_t count);
size_t url_stream_read(tarsk_stream *stream, char *buffer, size_t count);
int url_stream_close(tarsk_stream *stream, int close_handle);
int url_stream_flush(tarsk_stream *stream);
int url_stream_stat(tarsk_stream *stream, tarsk_stream_statbuf *ssb);
int url_stream_cast(tarsk_stream *stream, int castas, void **ret);

// libcurl callbacks; `stream` is the host stream. Nothing may unwind through
// libcurl's frames.
size_t deliver_body(char *data, size_t size, size_t count, void *stream) noexcept;
size_t deliver_header(char *data, size_t size, size_t count, void *stream) noexcept;
int deliver_progress(void *stream, double download_total, double downloaded, double upload_total,
                     double uploaded) noexcept;

}  // namespace kcurl
