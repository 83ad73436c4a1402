// "cURL Multi Handle" resources: a libcurl multi handle plus the script
// values of its member easy handles, and the eight curl_multi_* functions
// that drive the members' transfers under script control.
#include "multi.h"

#include <algorithm>
#include <cctype>
#include <climits>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "access.h"
#include "curl_module.h"
#include "retry.h"
#include "trace.h"
#include "transfer.h"

namespace kcurl {

struct host_slots {
  std::unordered_map<std::string, int64_t> next_start_us;
};

namespace {

multi_group *fetch_multi_group(kval **value) {
  return static_cast<multi_group *>(
      kovo_fetch_resource(value, -1, multi_type_name, nullptr, 1, multi_resource_type));
}

// Calls `visit` with the record of every member that is still a live handle.
template <typename F>
void for_each_member(multi_group *group, F visit) {
  kovo_llist_position pos;
  for (auto *member = static_cast<kval *>(kovo_llist_get_first_ex(&group->members, &pos));
       member != nullptr;
       member = static_cast<kval *>(kovo_llist_get_next_ex(&group->members, &pos))) {
    int type = 0;
    auto *ch = static_cast<transfer_handle *>(kovo_list_find(K_RESVAL_P(member), &type));
    if (ch != nullptr && type == easy_resource_type) visit(ch);
  }
}

// Keeps libcurl's code of a call on the group for curl_multi_errno.
CURLMcode noted(multi_group *group, CURLMcode code) {
  group->error_code = code;
  return code;
}

// Cleans up libcurl's handle first, so that no member is still attached to
// it when the members' counts are given back.
void destroy_multi_group(multi_group *group) {
  curl_multi_cleanup(group->multi);
  for_each_member(group, [group](transfer_handle *ch) {
    if (ch->attached == group->multi) {
      ch->attached = nullptr;
      ch->attempt.waiting = false;
    }
  });
  kovo_llist_clean(&group->members);
  kovo_llist_clean(&group->done);
  delete group->accepted;
  delete group->hosts;
  _efree(group);
}

// The entry of the accepted member whose easy handle is `easy`, or null.
member_entry *entry_of(multi_group *group, CURL *easy) {
  auto found = group->accepted->find(easy);
  return found != group->accepted->end() ? &found->second : nullptr;
}

// ---- Per-host start rate ------------------------------------------------------

// The scheme, host and port a member's transfer goes to; empty when libcurl
// cannot tell (the transfer then fails as it would).
std::string host_key(const transfer_handle *ch) {
  const char *url = nullptr;
  if (curl_easy_getinfo(ch->easy, CURLINFO_EFFECTIVE_URL, &url) != CURLE_OK || url == nullptr)
    return {};
  CURLU *parsed = curl_url();
  std::string key;
  char *scheme = nullptr;
  char *host = nullptr;
  char *port = nullptr;
  constexpr unsigned guess = CURLU_GUESS_SCHEME | CURLU_NON_SUPPORT_SCHEME;
  if (curl_url_set(parsed, CURLUPART_URL, url, guess) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(parsed, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    key = std::string(scheme) + "://" + host + ":" + port;
    for (char &c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(parsed);
  return key;
}

// When the member may start under the group's host rate: now, or the next
// free start of its host, which it then takes (later members queue behind).
int64_t reserve_start(multi_group *group, const transfer_handle *ch) {
  const int64_t now = monotonic_us();
  if (group->max_host_rate == 0) return now;
  if (group->hosts == nullptr) group->hosts = new host_slots;
  int64_t &next = group->hosts->next_start_us[host_key(ch)];
  const int64_t start = std::max(next, now);
  next = start + 1000000 / group->max_host_rate;
  return start;
}

// ---- Members between attempts ------------------------------------------------

bool waits_in(const multi_group *group, const transfer_handle *ch) {
  return ch->attempt.waiting && ch->attached == group->multi;
}

// Holds a member out of libcurl's group until `due`.
void wait_until(multi_group *group, transfer_handle *ch, int64_t due) {
  ch->attempt.waiting = true;
  ch->attempt.due_us = due;
  ++group->waiting;
}

// A member whose result may be retried leaves libcurl's group until its next
// attempt falls due, unreported; it stays attached to the group.
bool schedule_retry(multi_group *group, transfer_handle *member, int code) {
  const int64_t wait = next_attempt_wait(member, code);
  if (wait < 0) return false;
  curl_multi_remove_handle(group->multi, member->easy);
  member->error_code = code;
  wait_until(group, member, monotonic_us() + wait * 1000);
  return true;
}

void stop_waiting(multi_group *group, transfer_handle *ch) {
  if (!waits_in(group, ch)) return;
  ch->attempt.waiting = false;
  --group->waiting;
}

// The member's next attempt joins libcurl's group; a member whose file or
// upload cannot be rewound (the script's seek function may run) ends with
// its last attempt's result.
void start_next_attempt(multi_group *group, transfer_handle *ch) {
  const record_hold hold(ch);
  stop_waiting(group, ch);
  int result = ch->error_code;
  if (ch->attempt.ready || prepare_next_attempt(ch)) {
    // Ready; its host may have to wait for a free start.
    attempt_state &a = ch->attempt;
    if (a.host_start_us == 0) a.host_start_us = reserve_start(group, ch);
    if (a.host_start_us > monotonic_us()) {
      a.ready = true;
      wait_until(group, ch, a.host_start_us);
      return;
    }
    a.ready = false;
    a.host_start_us = 0;
    begin_attempt(ch);
    trace_start(ch, group->resource_id);
    if (curl_multi_add_handle(group->multi, ch->easy) == CURLM_OK) return;
    trace_abandon(ch);
    result = CURLE_FAILED_INIT;
  }
  end_transfer_attempts(ch);
  done_message done{ch->easy, result};
  kovo_llist_add_element(&group->done, &done);
  if (member_entry *entry = entry_of(group, ch->easy)) ++entry->queued;
}

// Before a perform: every waiting member whose attempt has fallen due.
void start_due_members(multi_group *group) {
  if (group->waiting == 0) return;
  const int64_t now = monotonic_us();
  std::vector<transfer_handle *> due;
  for_each_member(group, [&](transfer_handle *ch) {
    if (waits_in(group, ch) && ch->attempt.due_us <= now &&
        std::find(due.begin(), due.end(), ch) == due.end())
      due.push_back(ch);
  });
  for (transfer_handle *ch : due) start_next_attempt(group, ch);
}

// Milliseconds until the first waiting member falls due (0 when one is
// due), or -1 when none waits.
int64_t ms_to_next_attempt(multi_group *group) {
  if (group->waiting == 0) return -1;
  int64_t first = INT64_MAX;
  for_each_member(group, [&](transfer_handle *ch) {
    if (waits_in(group, ch)) first = std::min(first, ch->attempt.due_us);
  });
  if (first == INT64_MAX) return -1;
  return std::max<int64_t>(0, (first - monotonic_us() + 999) / 1000);
}

// Milliseconds until the first running member's idle or first-byte limit
// runs out, or -1 when none has one.
int64_t ms_to_member_limit(multi_group *group) {
  int64_t first = -1;
  for_each_member(group, [&](transfer_handle *ch) {
    if (ch->attached != group->multi || ch->attempt.waiting) return;
    const int64_t limit = ms_to_time_limit(ch);
    if (limit >= 0 && (first < 0 || limit < first)) first = limit;
  });
  return first;
}

// Moves libcurl's completion messages to the group's queue; the trace of
// each finished attempt ends with its result, and a member whose result will
// be retried is not reported.
void collect_messages(multi_group *group) {
  int left = 0;
  while (CURLMsg *message = curl_multi_info_read(group->multi, &left)) {
    if (message->msg != CURLMSG_DONE) continue;
    done_message done{message->easy_handle, message->data.result};
    member_entry *entry = entry_of(group, done.easy);
    if (entry != nullptr) {
      transfer_handle *member = entry->record;
      done.result = attempt_result(member, transfer_result(member, done.result));
      trace_finish(member, done.result);
      if (schedule_retry(group, member, done.result)) continue;
      end_transfer_attempts(member);
      ++entry->queued;
    }
    kovo_llist_add_element(&group->done, &done);
  }
}

int same_easy(void *message, void *easy) {
  return static_cast<done_message *>(message)->easy == easy;
}

int first_message(void *, void *) { return 1; }

// libcurl forgets the messages of a handle it lets go of; so does the queue.
// The queue is walked only when it holds some of them.
void forget_messages(multi_group *group, CURL *easy) {
  member_entry *entry = entry_of(group, easy);
  if (entry == nullptr || entry->queued == 0) return;
  entry->queued = 0;
  for (size_t before = SIZE_MAX; kovo_llist_count(&group->done) < before;) {
    before = kovo_llist_count(&group->done);
    kovo_llist_del_element(&group->done, easy, same_easy);
  }
}

// The cell of a by-reference count argument, when writing into it reaches
// only the caller's variable (a reference) or no one (an unshared
// temporary); null for a shared value such as a literal, which must keep
// its value.
kval *writable_argument(kval *cell) { return cell->is_ref || cell->refcount <= 1 ? cell : nullptr; }

// Replaces whatever the cell held by an integer.
void store_long(kval *cell, kovo_long value) {
  kval_dtor(cell);
  KVAL_LONG(cell, value);
}

// After a perform that finished a member: every member's file routes are
// flushed (libcurl does not say which one finished; flushing a running
// member early does no harm).
void flush_member_files(multi_group *group) { for_each_member(group, flush_route_files); }

// Runs curl_multi_perform with every member's record held: a member whose
// last count goes inside a callback is released once libcurl has returned.
// Members that callbacks add meanwhile are held by their group already.
// Before a perform: the receive buffer of each member that has not started,
// by the group's size now that the script has added what it adds at once
// (chosen at each add, the first few dozen of a group of thousands took
// large buffers, which slowed libcurl's walks of its connections 2x).
void choose_new_member_buffers(multi_group *group) {
  for (auto &[easy, entry] : *group->accepted) {
    if (entry.buffer_chosen) continue;
    choose_member_buffer(entry.record, group->accepted->size());
    entry.buffer_chosen = true;
  }
}

CURLMcode perform_holding_members(multi_group *group, int *running) {
  choose_new_member_buffers(group);
  const size_t count = kovo_llist_count(&group->members);
  auto **held = static_cast<transfer_handle **>(_emalloc((count + 1) * sizeof(transfer_handle *)));
  size_t n = 0;
  for_each_member(group, [held, &n](transfer_handle *ch) {
    trace_running(ch);
    hold_record(ch);
    ch->performing = true;  // its debug function hears this perform's reports
    held[n++] = ch;
  });
  CURLMcode code;
  {
    const perform_span span;
    code = curl_multi_perform(group->multi, running);
  }
  for (size_t i = 0; i < n; ++i) {
    held[i]->performing = false;
    release_hold(held[i]);
  }
  _efree(held);
  return code;
}

}  // namespace

timeval seconds_to_timeval(double seconds) {
  // A negative or NaN timeout waits not at all; the longest wait is the
  // longest that libcurl's poll takes (an int of milliseconds).
  constexpr double longest = INT_MAX / 1000;
  const double clamped = seconds > 0 ? std::min(seconds, longest) : 0.0;
  const auto micros = static_cast<int64_t>(clamped * 1000000.0);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(micros / 1000000);
  tv.tv_usec = static_cast<suseconds_t>(micros % 1000000);
  return tv;
}

int timeval_to_poll_ms(timeval wait) {
  // At most INT_MAX / 1000 s and 999999 us: the product fits an int. Whole
  // milliseconds only, rounded down, so the wait never runs longer.
  return static_cast<int>(wait.tv_sec) * 1000 + static_cast<int>(wait.tv_usec / 1000);
}

int wait_for_activity(CURLM *multi, timeval wait) {
  // libcurl's poll wakes for the sockets of the group and for its own timer
  // (a transfer just added is due at once), without fd_set's descriptor
  // ceiling; with nothing to wait on it sleeps the whole time, so a loop
  // over an idle group does not spin.
  int ready = 0;
  if (curl_multi_poll(multi, nullptr, 0, timeval_to_poll_ms(wait), &ready) != CURLM_OK) return -1;
  return ready;
}

int same_member(void *member, void *value) {
  const kval *a = static_cast<const kval *>(member);
  const kval *b = *static_cast<kval **>(value);
  return K_TYPE_P(a) == K_TYPE_P(b) && K_TYPE_P(a) == IS_RESOURCE && K_RESVAL_P(a) == K_RESVAL_P(b);
}

void release_member(void *member) {
  kval *value = static_cast<kval *>(member);
  transfer_handle *ch = fetch_transfer_handle(&value);
  if (ch != nullptr) leave_group(ch, K_RESVAL_P(value));
}

void release_multi_group(kovo_rsrc_list_entry *entry) {
  auto *group = static_cast<multi_group *>(entry->ptr);
  if (group == nullptr) return;
  entry->ptr = nullptr;
  if (group->performing) {
    group->release_pending = true;
    return;
  }
  destroy_multi_group(group);
}

void script_curl_multi_init(INTERNAL_FUNCTION_PARAMETERS) {
  if (ht > 0) {
    kovo_wrong_param_count();
    RETURN_NULL();
  }
  CURLM *multi = curl_multi_init();
  if (multi == nullptr) {
    tarsk_error_docref0(nullptr, E_WARNING, "Could not initialize a new cURL multi handle");
    RETURN_FALSE;
  }
  auto *group = static_cast<multi_group *>(_ecalloc(1, sizeof(multi_group)));
  group->multi = multi;
  kovo_llist_init(&group->members, sizeof(kval), release_member, 0);
  kovo_llist_init(&group->done, sizeof(done_message), nullptr, 0);
  group->accepted = new member_index();
  group->resource_id = kovo_register_resource(return_value, group, multi_resource_type);
}

namespace {

// The "rr" arguments of curl_multi_add_handle and curl_multi_remove_handle,
// the group fetched first. False after the host's warning, with the result
// left null (parse failure) or set to false (not a live resource of its type).
bool group_and_handle(int ht, kval *return_value, multi_group **group, kval **ch_arg,
                      transfer_handle **ch) {
  kval *mh_arg;
  if (kovo_parse_parameters(ht, "rr", &mh_arg, ch_arg) == FAILURE) return false;
  *group = fetch_multi_group(&mh_arg);
  *ch = *group != nullptr ? fetch_transfer_handle(ch_arg) : nullptr;
  if (*ch == nullptr) KVAL_BOOL(return_value, 0);
  return *ch != nullptr;
}

// An accepted member's transfer starts from empty results, counted as
// running in the group.
void enlist(multi_group *group, transfer_handle *ch) {
  group->accepted->insert_or_assign(ch->easy, member_entry{ch, 0, false});
  ch->attached = group->multi;
  ++group->running_bound;
  reset_transfer_state(ch);
}

// A member joining a group with a host rate starts as a waiting member, due
// at once or at its host's next free start, so that every start goes
// through one gate (start_due_members).
void hold_for_host_rate(multi_group *group, transfer_handle *ch) {
  enlist(group, ch);
  ch->attempt.ready = true;
  wait_until(group, ch, monotonic_us());
}

}  // namespace

void script_curl_multi_add_handle(INTERNAL_FUNCTION_PARAMETERS) {
  kval *ch_arg;
  multi_group *group;
  transfer_handle *ch;
  if (!group_and_handle(ht, return_value, &group, &ch_arg, &ch)) return;

  // libcurl does not refuse every call from inside its callbacks (a progress
  // function's among them), and re-entering it there corrupts its state.
  // The group takes no member then.
  if (group->performing) RETURN_LONG(noted(group, CURLM_RECURSIVE_API_CALL));
  // What the options name locally, checked again: a link swapped in since.
  if (paths_refused(ch->paths)) RETURN_FALSE;
  ++ch->multi_refs;
  kval member = *ch_arg;
  kval_copy_ctor(&member);
  kovo_llist_add_element(&group->members, &member);
  if (group->max_host_rate > 0 && !in_transfer(ch)) {
    hold_for_host_rate(group, ch);
    RETURN_LONG(noted(group, CURLM_OK));
  }
  // A member waiting in another group is out of libcurl's groups, but not free.
  const CURLMcode code = noted(group, ch->attempt.waiting && in_transfer(ch)
                                          ? CURLM_ADDED_ALREADY
                                          : curl_multi_add_handle(group->multi, ch->easy));
  // A handle libcurl refuses is already in a group, maybe mid-transfer, and
  // keeps what it collected.
  if (code == CURLM_OK) {
    enlist(group, ch);
    begin_attempt(ch);
    trace_start(ch, group->resource_id);
  }
  RETURN_LONG(code);
}

void script_curl_multi_remove_handle(INTERNAL_FUNCTION_PARAMETERS) {
  kval *ch_arg;
  multi_group *group;
  transfer_handle *ch;
  if (!group_and_handle(ht, return_value, &group, &ch_arg, &ch)) return;

  // Refused from a member's callback, as libcurl refuses it from some: the
  // group keeps its member and count, so that no record is released under a
  // running transfer.
  if (group->performing) RETURN_LONG(noted(group, CURLM_RECURSIVE_API_CALL));

  // Deleting the member may give back the last count on the handle; the
  // record stays until libcurl has let go. A handle that is no member of the
  // group keeps its memberships of other groups.
  const record_hold hold(ch);
  kovo_llist_del_element(&group->members, &ch_arg, same_member);
  const CURLMcode code = noted(group, curl_multi_remove_handle(group->multi, ch->easy));
  if (code == CURLM_OK && ch->attached == group->multi) {
    stop_waiting(group, ch);
    ch->attached = nullptr;
    trace_abandon(ch);
    forget_messages(group, ch->easy);
  }
  // Whatever libcurl answered, the handle is no member of the group's now.
  group->accepted->erase(ch->easy);
  RETURN_LONG(code);
}

void script_curl_multi_select(INTERNAL_FUNCTION_PARAMETERS) {
  kval *mh_arg;
  double timeout = 1.0;
  if (kovo_parse_parameters(ht, "r|d", &mh_arg, &timeout) == FAILURE) RETURN_NULL();
  multi_group *group = fetch_multi_group(&mh_arg);
  if (group == nullptr) RETURN_FALSE;
  timeval wait = seconds_to_timeval(timeout);
  // A member's next attempt falling due, or its time limit running out,
  // ends the wait, too.
  for (const int64_t due_ms : {ms_to_next_attempt(group), ms_to_member_limit(group)}) {
    if (due_ms >= 0 && due_ms < timeval_to_poll_ms(wait))
      wait = seconds_to_timeval(static_cast<double>(due_ms) / 1000.0);
  }
  RETURN_LONG(wait_for_activity(group->multi, wait));
}

void script_curl_multi_exec(INTERNAL_FUNCTION_PARAMETERS) {
  kval *mh_arg;
  kval *running_arg;
  if (kovo_parse_parameters(ht, "rz", &mh_arg, &running_arg) == FAILURE) RETURN_NULL();
  multi_group *group = fetch_multi_group(&mh_arg);
  if (group == nullptr) RETURN_FALSE;

  kval *running_cell = writable_argument(running_arg);
  int running = 0;
  if (running_cell != nullptr) {
    convert_to_long(running_cell);
    running = K_LVAL_P(running_cell);
  }
  // A callback's own curl_multi_exec on this group is refused: libcurl lets
  // a progress function's call re-enter it, which corrupts its state.
  if (group->performing) RETURN_LONG(noted(group, CURLM_RECURSIVE_API_CALL));
  CURLMcode code;
  {
    // The script's seek functions, which restarting a member may call, may
    // not re-enter the group either.
    const flag_scope performing(group->performing);
    start_due_members(group);
    code = perform_holding_members(group, &running);
  }
  collect_messages(group);
  running += group->waiting;
  if (running < group->running_bound) flush_member_files(group);
  group->running_bound = running;
  // A callback may have replaced the variable's value meanwhile.
  if (running_cell != nullptr) store_long(running_cell, running);
  if (group->release_pending) {
    destroy_multi_group(group);
  } else {
    noted(group, code);
  }
  RETURN_LONG(code);
}

void script_curl_multi_getcontent(INTERNAL_FUNCTION_PARAMETERS) {
  kval *ch_arg;
  if (kovo_parse_parameters(ht, "r", &ch_arg) == FAILURE) RETURN_NULL();
  transfer_handle *ch = fetch_transfer_handle(&ch_arg);
  if (ch == nullptr) RETURN_FALSE;

  output_route *write = ch->routes->write;
  if (write->mode == ROUTE_RETURN && write->buffer.length > 0) {
    // The body shared copy-on-write with the record, as curl_exec returns it.
    return_collected_body(&write->buffer, return_value, return_value_ptr);
    return;
  }
  RETURN_NULL();
}

void script_curl_multi_info_read(INTERNAL_FUNCTION_PARAMETERS) {
  kval *mh_arg;
  kval *queued_arg = nullptr;
  if (kovo_parse_parameters(ht, "r|z", &mh_arg, &queued_arg) == FAILURE) RETURN_NULL();
  multi_group *group = fetch_multi_group(&mh_arg);
  if (group == nullptr) RETURN_FALSE;

  kovo_llist_position first;
  auto *queued_message = static_cast<done_message *>(kovo_llist_get_first_ex(&group->done, &first));
  if (queued_message == nullptr) RETURN_FALSE;
  const done_message done = *queued_message;
  kovo_llist_del_element(&group->done, nullptr, first_message);
  member_entry *entry = entry_of(group, done.easy);
  if (entry != nullptr && entry->queued > 0) --entry->queued;
  if (queued_arg != nullptr) {
    if (kval *queued_cell = writable_argument(queued_arg))
      store_long(queued_cell, static_cast<kovo_long>(kovo_llist_count(&group->done)));
  }

  // The queued result is already the module's (collect_messages): the size
  // cap's code, a time limit's, the last attempt's.
  transfer_handle *member = entry != nullptr ? entry->record : nullptr;

  _array_init(return_value);
  add_assoc_long_ex(return_value, "msg", sizeof("msg"), CURLMSG_DONE);
  add_assoc_long_ex(return_value, "result", sizeof("result"), done.result);
  if (member != nullptr) {
    // curl_errno on the member now tells its transfer's result.
    member->error_code = done.result;
    _kovo_list_addref(member->resource_id);
    add_assoc_resource_ex(return_value, "handle", sizeof("handle"), member->resource_id);
  }
}

void script_curl_multi_close(INTERNAL_FUNCTION_PARAMETERS) {
  kval *mh_arg;
  if (kovo_parse_parameters(ht, "r", &mh_arg) == FAILURE) RETURN_NULL();
  if (fetch_multi_group(&mh_arg) == nullptr) RETURN_FALSE;
  _kovo_list_delete(K_RESVAL_P(mh_arg));
  RETURN_NULL();
}

namespace {

const multi_option_row *find_multi_option(kovo_long number) {
  for (const multi_option_row &row : multi_option_table)
    if (row.number == number) return &row;
  return nullptr;
}

}  // namespace

CURLMcode set_max_host_rate(multi_group *group, int32_t, kovo_long value) {
  if (value < 0) return CURLM_BAD_FUNCTION_ARGUMENT;
  group->max_host_rate = value;
  return CURLM_OK;
}

CURLMcode set_libcurl_multi_option(multi_group *group, int32_t option, kovo_long value) {
  return curl_multi_setopt(group->multi, static_cast<CURLMoption>(option),
                           static_cast<long>(value));
}

void script_curl_multi_setopt(INTERNAL_FUNCTION_PARAMETERS) {
  kval *mh_arg;
  kovo_long option;
  kovo_long value;
  if (kovo_parse_parameters(ht, "rll", &mh_arg, &option, &value) == FAILURE) RETURN_NULL();
  multi_group *group = fetch_multi_group(&mh_arg);
  if (group == nullptr) RETURN_FALSE;
  const multi_option_row *row = find_multi_option(option);
  if (row == nullptr) {
    // Other libcurl options take pointers or functions, never a script's integer.
    noted(group, CURLM_UNKNOWN_OPTION);
    tarsk_error_docref0(nullptr, E_WARNING, "Invalid multi option");
    RETURN_FALSE;
  }
  // As for add, remove and perform: not from a member's callback.
  const CURLMcode code = noted(
      group, group->performing ? CURLM_RECURSIVE_API_CALL : row->apply(group, row->number, value));
  if (code != CURLM_OK) RETURN_FALSE;
  RETURN_TRUE;
}

void script_curl_multi_errno(INTERNAL_FUNCTION_PARAMETERS) {
  kval *mh_arg;
  if (kovo_parse_parameters(ht, "r", &mh_arg) == FAILURE) RETURN_NULL();
  multi_group *group = fetch_multi_group(&mh_arg);
  if (group == nullptr) RETURN_FALSE;
  RETURN_LONG(group->error_code);
}

}  // namespace kcurl
