// The URL stream opener when libcurl cannot make its easy or multi handle:
// libcurl's own allocations go through curl_global_init_mem to functions
// that can be told to fail, and the opener must give back everything it made
// before the failure, the download store included.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <string>

#include "runtime.h"
#include "stream.h"

namespace {

// Allocations left before one fails; negative: none fails. Counts every
// allocation while `counting` is set.
std::atomic<long> allocations_before_failure{-1};
std::atomic<long> allocations_counted{0};

bool allocation_fails() {
  ++allocations_counted;
  long left = allocations_before_failure.load();
  while (left >= 0 && !allocations_before_failure.compare_exchange_weak(left, left - 1)) {
  }
  return left == 0;
}

void *failing_malloc(size_t n) { return allocation_fails() ? nullptr : std::malloc(n); }
void *failing_realloc(void *p, size_t n) {
  return allocation_fails() ? nullptr : std::realloc(p, n);
}
void *failing_calloc(size_t count, size_t n) {
  return allocation_fails() ? nullptr : std::calloc(count, n);
}
char *failing_strdup(const char *s) { return allocation_fails() ? nullptr : strdup(s); }

// libcurl takes the allocators only at its first initialisation, so they are
// installed before any test of this executable runs.
class failing_curl_allocators : public testing::Environment {
 public:
  void SetUp() override {
    ASSERT_EQ(curl_global_init_mem(CURL_GLOBAL_DEFAULT, failing_malloc, std::free, failing_realloc,
                                   failing_strdup, failing_calloc),
              CURLE_OK);
  }
  void TearDown() override { curl_global_cleanup(); }
};
testing::Environment *const allocators =
    testing::AddGlobalTestEnvironment(new failing_curl_allocators);

// How many allocations curl_easy_init makes: failing the next one after
// those fails the opener's curl_multi_init, which follows it.
long easy_init_allocations() {
  allocations_counted = 0;
  CURL *easy = curl_easy_init();
  const long made = allocations_counted.load();
  curl_easy_cleanup(easy);
  return made;
}

TEST(UrlStreamOpenFailure, AFailedHandleCreationReleasesTheDownloadStore) {
  tarsk::request_startup();
  const long easy_allocations = easy_init_allocations();
  ASSERT_GT(easy_allocations, 0) << "libcurl does not use the test's allocators";
  struct row {
    const char *failing;
    long allocations_before;
  };
  const row rows[] = {{"curl_easy_init", 0}, {"curl_multi_init", easy_allocations}};
  for (const row &r : rows) {
    for (int flags : {0, TARSK_STREAM_MUST_SEEK}) {
      SCOPED_TRACE(std::string(r.failing) + (flags != 0 ? ", synchronous" : ""));
      const size_t before = tarsk::request_memory_in_use();
      std::string url = "http://127.0.0.1:9/";
      char mode[] = "rb";
      testing::internal::CaptureStderr();
      allocations_before_failure = r.allocations_before;
      tarsk_stream *stream = kcurl::url_wrapper.wops->stream_opener(&kcurl::url_wrapper, url.data(),
                                                                    mode, flags, nullptr, nullptr);
      allocations_before_failure = -1;
      const std::string err = testing::internal::GetCapturedStderr();
      EXPECT_EQ(stream, nullptr);
      EXPECT_NE(err.find("Could not initialize a new cURL handle"), std::string::npos) << err;
      EXPECT_EQ(tarsk::request_memory_in_use(), before) << "the opener left memory behind";
    }
  }
  EXPECT_EQ(tarsk::request_shutdown(), 0u);
}

}  // namespace
