// Soak test: 10,000 transfers on one handle, then 2,000 handles and 200 multi
// handles created, used and closed, against the static test server. Request
// memory in use, open descriptors and resident size are sampled at the start,
// the middle and the end and must stay flat within fixed bounds.
#include "native_call.h"

#include "curl_module.h"
#include "server_env.h"

#include <curl/curl.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace {

// Calls as the evaluator makes them, and the cells they take.
using namespace tarsk_test;

constexpr kovo_long option_returntransfer = 19913;
constexpr int transfers_on_one_handle = 10000;
constexpr int single_handles = 2000;  // half of them copies
constexpr int multi_handles = 200;
constexpr int members_per_multi = 5;

// Allowed growth from the start sample to the middle and end samples.
constexpr size_t request_memory_slack = 0;
constexpr long descriptor_slack = 2;
constexpr long resident_slack_kib = 16 * 1024;

// Under AddressSanitizer freed blocks sit in its quarantine, so resident size
// grows without a leak; its leak checker watches that build instead.
#if defined(__SANITIZE_ADDRESS__)
constexpr bool resident_size_meaningful = false;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
constexpr bool resident_size_meaningful = false;
#else
constexpr bool resident_size_meaningful = true;
#endif
#else
constexpr bool resident_size_meaningful = true;
#endif

const std::string expected_body = "Hello from the test server.\n";

[[noreturn]] void fail(const std::string &what) {
  std::fprintf(stderr, "soak: %s\n", what.c_str());
  std::exit(1);
}

void expect(bool ok, const std::string &what) {
  if (!ok) fail(what);
}

struct sample {
  const char *when;
  size_t request_memory;
  long descriptors;
  long resident_kib;
};

long open_descriptors() {
  long n = 0;
  for ([[maybe_unused]] const auto &entry : std::filesystem::directory_iterator("/proc/self/fd"))
    n++;
  return n - 1;  // the directory listing's own descriptor
}

long resident_kib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  fail("no VmRSS in /proc/self/status");
}

sample take(const char *when) {
  sample s{when, tarsk::request_memory_in_use(), open_descriptors(), resident_kib()};
  std::printf("%-28s request memory %8zu bytes, %3ld descriptors, VmRSS %7ld KiB\n", s.when,
              s.request_memory, s.descriptors, s.resident_kib);
  std::fflush(stdout);
  return s;
}

void expect_flat(const sample &start, const sample &now) {
  std::string at = std::string(" (") + now.when + ")";
  expect(now.request_memory <= start.request_memory + request_memory_slack,
         "request memory grew" + at);
  expect(now.descriptors <= start.descriptors + descriptor_slack, "descriptors grew" + at);
  expect(!resident_size_meaningful || now.resident_kib <= start.resident_kib + resident_slack_kib,
         "resident size grew" + at);
}

owned long_value(kovo_long n) { return owned(long_cell(n)); }
owned text(const std::string &s) { return owned(string_cell(s)); }

owned new_handle(const std::string &url) {
  owned u = text(url);
  owned ch = call("curl_init", kcurl::script_curl_init, {u.cell});
  expect(resource_of(ch) != 0, "curl_init failed");
  return ch;
}

void setopt(const owned &ch, kovo_long option, owned value) {
  owned o = long_value(option);
  owned r = call("curl_setopt", kcurl::script_curl_setopt, {ch.cell, o.cell, value.cell});
  expect(K_TYPE_P(r.cell) == IS_BOOL && K_LVAL_P(r.cell), "curl_setopt failed");
}

void close_handle(const owned &ch) { call("curl_close", kcurl::script_curl_close, {ch.cell}); }

// A string result equal to the static server's hello.txt.
bool is_expected_body(const owned &v) {
  return K_TYPE_P(v.cell) == IS_STRING &&
         std::string(K_STRVAL_P(v.cell), static_cast<size_t>(K_STRLEN_P(v.cell))) == expected_body;
}

void exec_and_check(const owned &ch) {
  owned body = call("curl_exec", kcurl::script_curl_exec, {ch.cell});
  expect(is_expected_body(body), "curl_exec did not return hello.txt");
  owned info = call("curl_getinfo", kcurl::script_curl_getinfo, {ch.cell});
  expect(K_TYPE_P(info.cell) == IS_ARRAY, "curl_getinfo did not return an array");
}

// A handle with the options a typical script sets: the body as a string, a
// header list and a text option (each kept alive by the handle).
owned configured_handle(const std::string &url) {
  owned ch = new_handle(url);
  setopt(ch, option_returntransfer, long_value(1));
  owned headers(kovo_new_kval());
  _array_init(headers.cell);
  add_next_index_string(headers.cell, "X-Soak: 1", 1);
  add_next_index_string(headers.cell, "Accept: text/plain", 1);
  setopt(ch, CURLOPT_HTTPHEADER, std::move(headers));
  setopt(ch, CURLOPT_USERAGENT, text("tarsk-soak"));
  return ch;
}

// Transfers on one live handle; with a sample taken after the first tenth,
// what the handle holds must not grow with the number of transfers.
void one_handle_many_transfers(const std::string &url, int count, bool sampled) {
  owned ch = configured_handle(url);
  sample early{};
  for (int i = 0; i < count; i++) {
    exec_and_check(ch);
    if (sampled && i + 1 == count / 10) early = take("one handle, early");
  }
  if (sampled) {
    sample late = take("one handle, late");
    expect(late.request_memory == early.request_memory, "a live handle's memory grew");
    expect(late.descriptors == early.descriptors, "a live handle's descriptors grew");
  }
  close_handle(ch);
}

// count handles: half made with curl_init, half copied from those.
void many_handles(const std::string &url, int count) {
  for (int i = 0; i < count / 2; i++) {
    owned ch = configured_handle(url);
    exec_and_check(ch);
    owned copy = call("curl_copy_handle", kcurl::script_curl_copy_handle, {ch.cell});
    expect(resource_of(copy) != 0, "curl_copy_handle failed");
    close_handle(ch);
    exec_and_check(copy);  // the copy keeps the shared options alive
    close_handle(copy);
  }
}

void run_group(const std::string &url) {
  owned mh = call("curl_multi_init", kcurl::script_curl_multi_init, {});
  std::vector<owned> members;
  for (int i = 0; i < members_per_multi; i++) {
    members.push_back(configured_handle(url));
    owned code = call("curl_multi_add_handle", kcurl::script_curl_multi_add_handle,
                      {mh.cell, members.back().cell});
    expect(K_TYPE_P(code.cell) == IS_LONG && K_LVAL_P(code.cell) == 0, "add_handle failed");
  }
  owned running = long_value(1);
  int done = 0;
  for (int rounds = 0; K_LVAL_P(running.cell) > 0; rounds++) {
    expect(rounds < 100000, "multi transfers did not finish");
    // Bound to the caller's variable, as the evaluator passes a by-reference
    // argument (the host clears the flag when the count falls back to 1).
    running.cell->is_ref = 1;
    call("curl_multi_exec", kcurl::script_curl_multi_exec, {mh.cell, running.cell});
    for (;;) {
      owned msg = call("curl_multi_info_read", kcurl::script_curl_multi_info_read, {mh.cell});
      if (K_TYPE_P(msg.cell) != IS_ARRAY) break;
      void *result = nullptr;
      expect(kovo_hash_find(K_ARRVAL_P(msg.cell), "result", 7, &result) == SUCCESS &&
                 K_LVAL_P(*static_cast<kval **>(result)) == 0,
             "a multi transfer failed");
      done++;
    }
    if (K_LVAL_P(running.cell) > 0) {
      owned timeout(kovo_new_kval());
      KVAL_DOUBLE(timeout.cell, 0.01);  // libcurl may have no socket to wait on yet
      call("curl_multi_select", kcurl::script_curl_multi_select, {mh.cell, timeout.cell});
    }
  }
  for (int rounds = 0; done < members_per_multi; rounds++) {
    expect(rounds < 10, "completion messages missing");
    owned msg = call("curl_multi_info_read", kcurl::script_curl_multi_info_read, {mh.cell});
    if (K_TYPE_P(msg.cell) == IS_ARRAY) done++;
  }
  for (owned &ch : members) {
    owned body = call("curl_multi_getcontent", kcurl::script_curl_multi_getcontent, {ch.cell});
    expect(is_expected_body(body), "curl_multi_getcontent did not return hello.txt");
    call("curl_multi_remove_handle", kcurl::script_curl_multi_remove_handle, {mh.cell, ch.cell});
    close_handle(ch);
  }
  call("curl_multi_close", kcurl::script_curl_multi_close, {mh.cell});
}

}  // namespace

int main() {
  std::string base = tarsk_test::server_env("STATIC_URL");
  if (base.empty()) fail("STATIC_URL unknown: the test servers are not running");
  std::string url = base + "/hello.txt";
  if (kcurl::module_startup(MODULE_PERSISTENT, 1) != 0) fail("module startup failed");
  tarsk::request_startup();

  // Warm up libcurl's and the host's one-time state before the first sample.
  one_handle_many_transfers(url, 50, false);
  many_handles(url, 40);
  run_group(url);
  sample start = take("start");

  one_handle_many_transfers(url, transfers_on_one_handle, true);
  sample middle = take("after 10000 transfers");
  expect_flat(start, middle);

  many_handles(url, single_handles / 2);
  for (int i = 0; i < multi_handles / 2; i++) run_group(url);
  sample half = take("after half of the handles");
  expect_flat(start, half);

  many_handles(url, single_handles / 2);
  for (int i = 0; i < multi_handles / 2; i++) run_group(url);
  sample end = take("end");
  expect_flat(start, end);
  expect_flat(half, end);

  size_t leaked = tarsk::request_shutdown();
  kcurl::module_shutdown(MODULE_PERSISTENT, 1);
  expect(leaked == 0, "request memory leaked at the end of the request");
  std::printf("soak: flat\n");
  return 0;
}
