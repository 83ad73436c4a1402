// The record behind a "cURL Multi Handle" resource and the operations that
// module startup and the unit tests reach: the resource destructor, the
// member list's destructor and comparison, and the wait of curl_multi_select.
#pragma once

#include <curl/curl.h>
#include <sys/time.h>
#include <tarsk/tarsk.h>

namespace kcurl {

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

}  // namespace kcurl
