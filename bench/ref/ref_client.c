/* Plain C libcurl reference for the benchmark workloads: the floor that any
 * binding pays for libcurl itself. Modes: return URL | return-huge URL |
 * return-linear URL | reuse URL N | multi URL N PARALLEL | group URL N |
 * count URL | start.
 * Prints the same totals line as the workload scripts. */
#define _GNU_SOURCE
#include <curl/curl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>

struct body {
  char *data;
  size_t length, capacity;
};

/* Grows like a binding's return buffer: doubling, so copies stay linear. */
static size_t collect(char *data, size_t size, size_t count, void *user) {
  struct body *b = user;
  size_t n = size * count;
  if (b->length + n > b->capacity) {
    size_t capacity = b->capacity ? b->capacity : 16384;
    while (capacity < b->length + n) capacity *= 2;
    char *grown = realloc(b->data, capacity);
    if (!grown) return 0;
    b->data = grown;
    b->capacity = capacity;
  }
  memcpy(b->data + b->length, data, n);
  b->length += n;
  return n;
}

/* The same buffer in an anonymous mapping with transparent huge pages, grown
 * by mremap: 2 MiB first-touch faults instead of 4 KiB ones, and no copy. */
#define HUGE_PAGE ((size_t)2 << 20)

static size_t collect_huge(char *data, size_t size, size_t count, void *user) {
  struct body *b = user;
  size_t n = size * count;
  if (b->length + n > b->capacity) {
    size_t capacity = b->capacity ? b->capacity : HUGE_PAGE;
    while (capacity < b->length + n) capacity *= 2;
    void *grown =
        b->data ? mremap(b->data, b->capacity, capacity, MREMAP_MAYMOVE)
                : mmap(NULL, capacity, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (grown == MAP_FAILED) return 0;
    madvise(grown, capacity, MADV_HUGEPAGE);
    b->data = grown;
    b->capacity = capacity;
  }
  memcpy(b->data + b->length, data, n);
  b->length += n;
  return n;
}

/* The return buffer's growth rule: 4096 bytes of headroom past each new
 * length, so 16 KiB chunks realloc on nearly every call; the caller then
 * copies the body into the string it returns. */
static size_t collect_linear(char *data, size_t size, size_t count, void *user) {
  struct body *b = user;
  size_t n = size * count;
  if (b->length + n >= b->capacity) {
    b->capacity = b->data ? b->length + n + 4096 : (n < 78 ? 78 : n + 4096);
    char *grown = realloc(b->data, b->capacity + 1);
    if (!grown) return 0;
    b->data = grown;
  }
  memcpy(b->data + b->length, data, n);
  b->length += n;
  return n;
}

static size_t counted_bytes, counted_calls;

static size_t count_only(char *data, size_t size, size_t count, void *user) {
  (void)data;
  (void)user;
  counted_bytes += size * count;
  counted_calls++;
  return size * count;
}

static CURL *easy_for(const char *url, struct body *b) {
  CURL *easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(easy, CURLOPT_WRITEDATA, b);
  return easy;
}

static int fail(CURLcode code) {
  fprintf(stderr, "error %d %s\n", (int)code, curl_easy_strerror(code));
  return 1;
}

enum growth { DOUBLING, HUGE_PAGES, LINEAR_THEN_COPY };

static int run_return(const char *url, enum growth growth) {
  static curl_write_callback const collectors[] = {collect, collect_huge, collect_linear};
  struct body b = {0};
  CURL *easy = easy_for(url, &b);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, collectors[growth]);
  CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  if (code != CURLE_OK) return fail(code);
  char *result = b.data;
  if (growth == LINEAR_THEN_COPY) {
    result = malloc(b.length + 1);
    if (!result) return 1;
    memcpy(result, b.data, b.length);
    free(b.data);
  }
  /* Reading the result keeps the compiler from dropping the copy. */
  printf("bytes=%zu transfers=1 last=%d\n", b.length, b.length ? result[b.length - 1] : 0);
  if (growth == HUGE_PAGES)
    munmap(result, b.capacity);
  else
    free(result);
  return 0;
}

static int run_reuse(const char *url, long count) {
  struct body b = {0};
  CURL *easy = easy_for(url, &b);
  size_t total = 0;
  for (long i = 0; i < count; i++) {
    b.length = 0;
    CURLcode code = curl_easy_perform(easy);
    if (code != CURLE_OK) return fail(code);
    total += b.length;
  }
  curl_easy_cleanup(easy);
  free(b.data);
  printf("bytes=%zu transfers=%ld\n", total, count);
  return 0;
}

/* Removes and frees the handle of a transfer the message says is done: 1,
 * or 0 for another message; -1 after the report when the transfer failed. */
static int finish_transfer(CURLM *multi, const CURLMsg *msg) {
  if (msg->msg != CURLMSG_DONE) return 0;
  if (msg->data.result != CURLE_OK) return -fail(msg->data.result);
  CURL *easy = msg->easy_handle;
  curl_multi_remove_handle(multi, easy);
  curl_easy_cleanup(easy);
  return 1;
}

/* Frees the kept bodies and prints their totals. */
static int report_bodies(struct body *bodies, long count, long transfers) {
  size_t total = 0;
  for (long i = 0; i < count; i++) {
    total += bodies[i].length;
    free(bodies[i].data);
  }
  free(bodies);
  printf("bytes=%zu transfers=%ld\n", total, transfers);
  return 0;
}

static int run_multi(const char *url, long count, long parallel) {
  CURLM *multi = curl_multi_init();
  struct body *bodies = calloc((size_t)count, sizeof *bodies);
  long started = 0, done = 0;
  for (; started < parallel && started < count; started++)
    curl_multi_add_handle(multi, easy_for(url, &bodies[started]));
  while (done < count) {
    int running, queued;
    curl_multi_perform(multi, &running);
    CURLMsg *msg;
    while ((msg = curl_multi_info_read(multi, &queued))) {
      int finished = finish_transfer(multi, msg);
      if (finished < 0) return 1;
      if (finished == 0) continue;
      done++;
      if (started < count) {
        curl_multi_add_handle(multi, easy_for(url, &bodies[started]));
        started++;
      }
    }
    if (done < count) curl_multi_poll(multi, NULL, 0, 1000, NULL);
  }
  curl_multi_cleanup(multi);
  return report_bodies(bodies, count, count);
}

/* All N added at once and run to the end; then every message is read and
 * every handle removed, in the order the messages come. */
static int run_group(const char *url, long count) {
  CURLM *multi = curl_multi_init();
  struct body *bodies = calloc((size_t)count, sizeof *bodies);
  for (long i = 0; i < count; i++) curl_multi_add_handle(multi, easy_for(url, &bodies[i]));
  int running = 1, queued;
  while (running) {
    curl_multi_perform(multi, &running);
    if (running) curl_multi_poll(multi, NULL, 0, 1000, NULL);
  }
  long done = 0;
  CURLMsg *msg;
  while ((msg = curl_multi_info_read(multi, &queued))) {
    int finished = finish_transfer(multi, msg);
    if (finished < 0) return 1;
    done += finished;
  }
  curl_multi_cleanup(multi);
  return report_bodies(bodies, count, done);
}

static int run_count(const char *url) {
  CURL *easy = curl_easy_init();
  curl_easy_setopt(easy, CURLOPT_URL, url);
  curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, count_only);
  CURLcode code = curl_easy_perform(easy);
  curl_easy_cleanup(easy);
  if (code != CURLE_OK) return fail(code);
  printf("bytes=%zu transfers=1 calls=%zu\n", counted_bytes, counted_calls);
  return 0;
}

int main(int argc, char **argv) {
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return 1;
  const char *mode = argc > 1 ? argv[1] : "";
  int rc = 2;
  if (!strcmp(mode, "start"))
    rc = 0;
  else if (!strcmp(mode, "return") && argc == 3)
    rc = run_return(argv[2], DOUBLING);
  else if (!strcmp(mode, "return-huge") && argc == 3)
    rc = run_return(argv[2], HUGE_PAGES);
  else if (!strcmp(mode, "return-linear") && argc == 3)
    rc = run_return(argv[2], LINEAR_THEN_COPY);
  else if (!strcmp(mode, "reuse") && argc == 4)
    rc = run_reuse(argv[2], atol(argv[3]));
  else if (!strcmp(mode, "multi") && argc == 5)
    rc = run_multi(argv[2], atol(argv[3]), atol(argv[4]));
  else if (!strcmp(mode, "group") && argc == 4)
    rc = run_group(argv[2], atol(argv[3]));
  else if (!strcmp(mode, "count") && argc == 3)
    rc = run_count(argv[2]);
  else
    fprintf(stderr,
            "usage: ref_client start | return[-huge|-linear] URL | reuse URL N | multi URL N "
            "PARALLEL | group URL N | count URL\n");
  curl_global_cleanup();
  return rc;
}
