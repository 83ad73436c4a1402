// The record behind a "cURL Multi Handle" resource and the operations that
// module startup and the unit tests reach: the resource destructor, the
// member list's destructor and comparison, and the wait of curl_multi_select.
#pragma once

#include <curl/curl.h>
#include <sys/time.h>
#include <tarsk/tarsk.h>

#include <cstdint>
#include <string_view>
#include <unordered_map>

namespace kcurl {

struct transfer_handle;

// What the group knows of one easy handle libcurl has accepted: its record,
// how many of its completion messages wait in `done`, and whether its
// receive buffer was chosen (before the first perform that runs it).
struct member_entry {
  transfer_handle *record;
  uint32_t queued;
  bool buffer_chosen;
};

// The members libcurl has accepted, by easy handle: finding a message's
// member and forgetting a removed member's messages do not walk the group,
// so a group of thousands costs each call no more than a small one.
using member_index = std::unordered_map<CURL *, member_entry>;
// The module's own group option, past libcurl's numbers (and the module's
// own easy options, so that neither is mistaken for the other).
inline constexpr int32_t CURLMOPT_MAX_HOST_RATE = 19922;

// When each host may next start a transfer under CURLMOPT_MAX_HOST_RATE.
struct host_slots;

// A group of easy handles driven together. Each element of `members` is a
// whole kval (a resource value naming one "cURL handle"), copied in by
// curl_multi_add_handle with one count on that resource; duplicates allowed.
struct multi_group {
  CURLM *multi;
  kovo_llist members;
  // True while curl_multi_perform runs on `multi`: the members' script
  // callbacks may then try to close the group, which is deferred until the
  // perform returns (libcurl refuses to clean up a multi handle from inside
  // its own callbacks), and their add, remove and perform on the group are
  // refused (libcurl lets some of them re-enter it).
  bool performing;
  bool release_pending;
  // At least the number of unfinished members: libcurl's running count
  // after the last perform plus the members added since. A perform that
  // reports fewer has finished a member.
  int running_bound;
  // libcurl's code of the last add, remove, perform or option call, for
  // curl_multi_errno (the module's refusals included).
  int error_code;
  // libcurl's completion messages, read after each perform (the trace
  // learns each member's result then), handed out by curl_multi_info_read.
  // Elements: done_message.
  kovo_llist done;
  // Members between attempts (retry.h): libcurl's group has let go of them
  // until their next attempt falls due; they count as running.
  int waiting;
  member_index *accepted;
  // CURLMOPT_MAX_HOST_RATE: at most this many starts per second to one
  // scheme, host and port (0: no limit), and each host's next free start.
  kovo_long max_host_rate;
  host_slots *hosts;
  int32_t resource_id;
};

struct done_message {
  CURL *easy;
  int result;
};

// Destructor of the "cURL Multi Handle" resource type.
void release_multi_group(kovo_rsrc_list_entry *entry);
// Element destructor of `members`; `member` points at one kval.
void release_member(void *member);
// 1 when both kvals are resources with the same number, else 0.
int same_member(void *member, void *value);
// The select timeout for a number of seconds: microseconds truncated, split
// into s and us; none for a negative or NaN timeout, at most INT_MAX ms.
timeval seconds_to_timeval(double seconds);
// The wait in whole milliseconds, rounded down.
int timeval_to_poll_ms(timeval wait);
// Waits on the group's sockets and libcurl's own timer for at most `wait`:
// the number of descriptors with activity, 0 when none had any (the time ran
// out or libcurl has work due), -1 when libcurl refuses the wait.
int wait_for_activity(CURLM *multi, timeval wait);

// The group options curl_multi_setopt takes, each an integer, one row each:
// `apply` sets it, libcurl's own by default; an option of the module's own
// gives its setter (and its number, past libcurl's).
CURLMcode set_libcurl_multi_option(multi_group *group, int32_t option, kovo_long value);
CURLMcode set_max_host_rate(multi_group *group, int32_t option, kovo_long value);

struct multi_option_row {
  int32_t number;
  std::string_view name;  // the registered constant that carries the number
  std::string_view note;  // what it does, in one line (docs/functions.md)
  CURLMcode (*apply)(multi_group *, int32_t, kovo_long) = set_libcurl_multi_option;
};

#define KCURL_MULTI_OPTION(option, ...) \
  multi_option_row { .number = option, .name = #option, __VA_ARGS__ }

inline constexpr multi_option_row multi_option_table[] = {
    KCURL_MULTI_OPTION(CURLMOPT_PIPELINING,
                       .note = "`CURLPIPE_MULTIPLEX` (the default) runs transfers to one HTTP/2 "
                               "server over one connection, `CURLPIPE_NOTHING` does not"),
    KCURL_MULTI_OPTION(CURLMOPT_MAXCONNECTS,
                       .note = "how many idle connections the group keeps for reuse"),
    KCURL_MULTI_OPTION(CURLMOPT_MAX_HOST_CONNECTIONS,
                       .note = "most connections to one host at once (0: no limit); transfers "
                               "beyond it wait their turn"),
    KCURL_MULTI_OPTION(CURLMOPT_MAX_TOTAL_CONNECTIONS,
                       .note = "most connections at once in all (0: no limit)"),
    KCURL_MULTI_OPTION(CURLMOPT_MAX_CONCURRENT_STREAMS,
                       .note = "most transfers over one HTTP/2 connection (default 100)"),
    KCURL_MULTI_OPTION(CURLMOPT_MAX_HOST_RATE,
                       .note = "the module's own: at most n transfers (and retries) start per "
                               "second to one scheme, host and port, evenly spaced, the others "
                               "held back without busy waiting (0, the default: no limit); "
                               "`CURLMOPT_MAX_HOST_CONNECTIONS` applies on top",
                       .apply = set_max_host_rate),
};

#undef KCURL_MULTI_OPTION

}  // namespace kcurl
