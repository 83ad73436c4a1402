// Drives stream_context with random options arrays and notifiers, then the
// URL opener's reading of those options (apply_context_options) onto a
// fresh easy handle for http, https, ftp and ftps URLs, under random access
// restrictions, and sends notifications through the context's notifier. No
// transfer is ever performed. Each input runs in its own request; leaked
// request memory, or a result of a kind stream_context never returns, aborts.
#include "native_call.h"
#include "scratch_dir.h"

#include "interp.h"
#include "stream.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>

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
};
// Functions a notifier may name without side effects beyond a warning; the
// rest of the names are random and name nothing.
constexpr const char *notifier_names[] = {"len", "type", "str", "int"};
constexpr const char *urls[] = {"http://127.0.0.1:1/", "HTTPS://127.0.0.1:1/",
                                "ftps://127.0.0.1:1/", "ftp://127.0.0.1:1/"};

template <typename T, size_t n>
const T &pick(FuzzedDataProvider &in, const T (&table)[n]) {
  return table[in.ConsumeIntegralInRange<size_t>(0, n - 1)];
}

std::string make_text(FuzzedDataProvider &in) {
  std::string s;
  for (int parts = in.ConsumeIntegralInRange(0, 3); parts > 0; --parts) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0:
        s += pick(in, text_pieces);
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
    return wrapper ? pick(in, wrapper_names) : pick(in, option_names);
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
      return tarsk_test::string_cell(pick(in, notifier_names));
    case 1:
      return tarsk_test::string_cell(in.ConsumeRandomLengthString(12));
    case 2:
      return tarsk_test::null_cell();
    default:
      return make_value(in, 1);
  }
}

void apply_restrictions(FuzzedDataProvider &in) {
  int mode = in.ConsumeIntegralInRange(0, 3);
  tarsk::set_setting("open_basedir", (mode & 1) ? scratch_dir : "");
  tarsk::set_setting("safe_mode", (mode & 2) ? "1" : "0");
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
      apply_to_handle(context, pick(in, urls));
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
  }
  // Leaked request memory is a finding.
  if (tarsk::request_shutdown() != 0) std::abort();
  return 0;
}
