// Drives stream_context with random options arrays and notifiers, then the
// URL opener's reading of those options (apply_context_options) onto a
// fresh easy handle for http, https, ftp and ftps URLs, under random access
// restrictions, and sends notifications through the context's notifier.
// Then it feeds a URL stream's download store as libcurl would (body pieces,
// header lines, a held transfer offered its piece again) while reading it in
// random pieces, and checks that what comes out is what went in. No
// transfer is ever performed. Each input runs in its own request; leaked
// request memory, a result of a kind stream_context never returns, a store
// that loses, reorders or hoards bytes aborts.
#include "native_call.h"
#include "scratch_dir.h"

#include "interp.h"
#include "stream.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

namespace {

using tarsk_test::call;
using tarsk_test::owned;

std::string scratch_dir;

// Names the opener reads, so that random inputs reach its branches.
constexpr const char *wrapper_names[] = {"http", "ftp", "ssl", "HTTP", ""};
constexpr const char *option_names[] = {
    "method",
    "content",
    "header",
    "user_agent",
    "proxy",
    "max_redirects",
    "curl_verify_ssl_host",
    "curl_verify_ssl_peer",
    "cafile",
    "timeout",
};
constexpr const char *text_pieces[] = {
    "GET",
    "head",
    "POST",
    "PUT",
    "a=1",
    " 7",
    "0x10",
    "-0x10",
    "2147483648",
    "1e3",
    "2.5",
    "socks5h://localhost/",
    "socks5h://LOCALHOST/%2e%2e/etc/",
    "socks4://localhost",
    "http://",
    "localhost/",
    "/etc/ssl/certs/ca-certificates.crt",
    "/..",
    "%00",
    "X-A: 1",
    "\r\n",
    "0.25",
    "1e309",
};
// Functions a notifier may name without side effects beyond a warning; the
// rest of the names are random and name nothing.
constexpr const char *notifier_names[] = {"len", "type", "str", "int"};
constexpr const char *urls[] = {"http://127.0.0.1:1/", "HTTPS://127.0.0.1:1/",
                                "ftps://127.0.0.1:1/", "ftp://127.0.0.1:1/"};

std::string make_text(FuzzedDataProvider &in) {
  std::string s;
  for (int parts = in.ConsumeIntegralInRange(0, 3); parts > 0; --parts) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        s += in.PickValueInArray(text_pieces);
        break;
      case 1:
        s += scratch_dir;
        break;
      default:
        s += in.ConsumeRandomLengthString(24);
        break;
    }
  }
  return s;
}

kval *make_value(FuzzedDataProvider &in, int depth) {
  switch (in.ConsumeIntegralInRange(0, depth < 2 ? 6 : 4)) {
    case 0:
      return tarsk_test::null_cell();
    case 1:
      return tarsk_test::bool_cell(in.ConsumeBool());
    case 2:
      return tarsk_test::long_cell(in.ConsumeIntegral<kovo_long>());
    case 3:
      return tarsk_test::double_cell(in.ConsumeFloatingPoint<double>());
    case 4: {
      std::string s = make_text(in);
      return tarsk_test::string_cell(s);
    }
    default: {
      kval *array = tarsk_test::array_cell();
      for (int n = in.ConsumeIntegralInRange(0, 4); n > 0; --n) {
        kval *element = make_value(in, depth + 1);
        if (in.ConsumeBool()) {
          add_next_index_kval(array, element);
        } else {
          std::string key = make_text(in);
          add_assoc_kval_ex(array, key.c_str(), static_cast<kovo_uint>(key.size() + 1), element);
        }
      }
      return array;
    }
  }
}

// A key from the table, or random bytes (NUL included, which the shape
// check refuses).
std::string make_key(FuzzedDataProvider &in, bool wrapper) {
  if (in.ConsumeIntegralInRange(0, 3) != 0)
    return wrapper ? in.PickValueInArray(wrapper_names) : in.PickValueInArray(option_names);
  return in.ConsumeRandomLengthString(12);
}

void add_entry(FuzzedDataProvider &in, kval *array, const std::string &key, kval *value) {
  if (in.ConsumeIntegralInRange(0, 15) == 0) {
    add_index_kval(array, in.ConsumeIntegral<kovo_ulong>(), value);  // a shape the check refuses
  } else {
    add_assoc_kval_ex(array, key.data(), static_cast<kovo_uint>(key.size() + 1), value);
  }
}

kval *make_options(FuzzedDataProvider &in) {
  kval *options = tarsk_test::array_cell();
  for (int wrappers = in.ConsumeIntegralInRange(0, 3); wrappers > 0; --wrappers) {
    std::string wrapper = make_key(in, true);
    if (in.ConsumeIntegralInRange(0, 15) == 0) {
      add_entry(in, options, wrapper, make_value(in, 2));  // not an array of options
      continue;
    }
    kval *entries = tarsk_test::array_cell();
    for (int n = in.ConsumeIntegralInRange(0, 6); n > 0; --n) {
      std::string name = make_key(in, false);
      add_entry(in, entries, name, make_value(in, 0));
    }
    add_entry(in, options, wrapper, entries);
  }
  return options;
}

kval *make_notifier(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0:
      return tarsk_test::string_cell(in.PickValueInArray(notifier_names));
    case 1:
      return tarsk_test::string_cell(in.ConsumeRandomLengthString(12));
    case 2:
      return tarsk_test::null_cell();
    default:
      return make_value(in, 1);
  }
}

void apply_restrictions(FuzzedDataProvider &in) {
  tarsk_test::restrict_access(in.ConsumeIntegralInRange(0, 3), scratch_dir);
}

// What the opener does with the context before any transfer, on a handle
// of its own.
void apply_to_handle(tarsk_stream_context *context, const char *url) {
  kcurl::url_stream us{};
  us.easy = curl_easy_init();
  if (us.easy == nullptr) std::abort();
  us.url = _estrdup(url);
  kcurl::apply_context_options(&us, context);
  curl_easy_cleanup(us.easy);
  curl_slist_free_all(us.header_list);
  _efree(us.url);
}

// A body piece as libcurl hands them over (at most CURL_MAX_WRITE_SIZE).
std::string body_piece(FuzzedDataProvider &in) {
  std::string piece(in.ConsumeIntegralInRange<size_t>(1, CURL_MAX_WRITE_SIZE), '\0');
  const std::string seed = in.ConsumeRandomLengthString(8);
  for (size_t i = 0; i < piece.size(); ++i) {
    piece[i] = seed.empty() ? static_cast<char>(i) : seed[i % seed.size()];
  }
  return piece;
}

// The download store of a stream whose transfer has ended (so reads never
// drive libcurl), fed and read in a random order.
void drive_store(FuzzedDataProvider &in) {
  auto *us = static_cast<kcurl::url_stream *>(_ecalloc(1, sizeof(kcurl::url_stream)));
  tarsk_stream *stream = _tarsk_stream_alloc(&kcurl::url_stream_ops, us, nullptr, "rb");
  us->easy = curl_easy_init();
  us->multi = curl_multi_init();
  if (us->easy == nullptr || us->multi == nullptr) std::abort();
  us->url = _estrdup("http://127.0.0.1:1/");
  stream->wrapperdata = tarsk_test::array_cell();
  us->headers = tarsk_test::array_cell();
  add_assoc_kval_ex(stream->wrapperdata, "headers", sizeof("headers"), us->headers);

  std::string sent, got, held;
  std::vector<char> buffer;
  const auto unread = [&] {
    return static_cast<size_t>(us->download.write_pos - us->download.read_pos);
  };
  // libcurl offers a held piece again once the transfer goes on.
  const auto offer = [&](std::string piece) {
    const size_t n = kcurl::deliver_body(piece.data(), 1, piece.size(), stream);
    if (n == CURL_WRITEFUNC_PAUSE) {
      if (!us->paused || !held.empty()) std::abort();
      held = std::move(piece);
    } else if (n == piece.size()) {
      sent += piece;
    } else {
      std::abort();
    }
    if (us->download.store == nullptr && unread() > kcurl::store_capacity) std::abort();
  };
  const auto resume = [&] {
    if (!us->paused || unread() != 0) return;
    us->paused = false;
    offer(std::exchange(held, {}));
  };
  while (in.remaining_bytes() > 0) {
    switch (in.ConsumeIntegralInRange(0, 5)) {
      case 0:
      case 1:
        if (held.empty()) {
          for (int n = in.ConsumeIntegralInRange(1, 80); n > 0 && held.empty(); --n) {
            offer(body_piece(in));
          }
        }
        break;
      case 2: {
        std::string line = in.ConsumeRandomLengthString(40);
        kcurl::deliver_header(line.data(), 1, line.size(), stream);
        break;
      }
      case 3: {
        // A read that finds nothing stored takes the next piece straight.
        if (unread() != 0 || !held.empty()) break;
        buffer.assign(in.ConsumeIntegralInRange<size_t>(1, 1 << 17), '\0');
        us->target = buffer.data();
        us->target_room = buffer.size();
        offer(body_piece(in));
        got.append(buffer.data(), us->target_filled);
        us->target = nullptr;
        us->target_room = us->target_filled = 0;
        break;
      }
      case 4:
        if (in.ConsumeIntegralInRange(0, 7) == 0) {
          void *file = nullptr;
          kcurl::url_stream_cast(stream, TARSK_STREAM_AS_STDIO, &file);
          break;
        }
        [[fallthrough]];
      default: {
        buffer.assign(in.ConsumeIntegralInRange<size_t>(1, 1 << 17), '\0');
        got.append(buffer.data(), kcurl::url_stream_read(stream, buffer.data(), buffer.size()));
        resume();
        break;
      }
    }
  }
  for (;;) {
    buffer.assign(1 << 16, '\0');
    const size_t n = kcurl::url_stream_read(stream, buffer.data(), buffer.size());
    got.append(buffer.data(), n);
    if (n == 0 && held.empty()) break;
    resume();
  }
  if (got != sent || !stream->eof) std::abort();
  _tarsk_stream_free(stream, TARSK_STREAM_FREE_CLOSE);
}

void run_input(FuzzedDataProvider &in) {
  apply_restrictions(in);
  owned options(make_options(in));
  std::vector<kval *> args{options.cell};
  owned notifier;
  if (in.ConsumeBool()) {
    notifier.cell = make_notifier(in);
    args.push_back(notifier.cell);
  }
  owned result = call("stream_context", tarsk::find_native("stream_context")->handler, args);
  if (K_TYPE_P(result.cell) == IS_BOOL || K_TYPE_P(result.cell) == IS_NULL) return;
  if (K_TYPE_P(result.cell) != IS_RESOURCE) std::abort();
  int type = 0;
  auto *context =
      static_cast<tarsk_stream_context *>(kovo_list_find(K_RESVAL_P(result.cell), &type));
  if (context == nullptr || type != tarsk_le_stream_context()) std::abort();

  for (int steps = in.ConsumeIntegralInRange(1, 6); steps > 0 && in.remaining_bytes() > 0;
       --steps) {
    if (in.ConsumeIntegralInRange(0, 3) == 0) {
      std::string message = in.ConsumeRandomLengthString(16);
      tarsk_stream_notification_notify(
          context, in.ConsumeIntegralInRange(1, 7), 0, in.ConsumeBool() ? message.data() : nullptr,
          0, in.ConsumeIntegral<uint32_t>(), in.ConsumeIntegral<uint32_t>(), nullptr);
    } else {
      apply_restrictions(in);
      apply_to_handle(context, in.PickValueInArray(urls));
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  scratch_dir = tarsk_test::make_scratch_dir();
  tarsk::lang::register_builtins();
  if (curl_global_init(CURL_GLOBAL_SSL) != CURLE_OK) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tarsk::request_startup();
  {
    FuzzedDataProvider in(data, size);
    run_input(in);
    drive_store(in);
  }
  // Leaked request memory is a finding.
  if (tarsk::request_shutdown() != 0) std::abort();
  return 0;
}
