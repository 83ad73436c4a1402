// The one setup of every libcurl easy handle the module creates.
#include "handle_setup.h"

#include <signal.h>

#include "access.h"

namespace kcurl {

namespace {

// libcurl guards every transfer against SIGPIPE with sigaction calls of its
// own (a dozen per transfer in a group). The guard is needed only where the
// signal would end the process: not when the host already ignores it, and
// name lookups run on libcurl's resolver thread (their timeouts then need
// no alarm signal either).
bool signal_guard_unneeded() {
  static const bool threaded_lookups =
      (curl_version_info(CURLVERSION_NOW)->features & CURL_VERSION_ASYNCHDNS) != 0;
  struct sigaction current {};
  return threaded_lookups && sigaction(SIGPIPE, nullptr, &current) == 0 &&
         current.sa_handler == SIG_IGN;
}

}  // namespace

void prepare_easy_handle(CURL *easy) {
  curl_easy_setopt(easy, CURLOPT_VERBOSE, 0L);
  if (signal_guard_unneeded()) curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  restrict_handle(easy);
}

CURL *new_easy_handle() {
  CURL *easy = curl_easy_init();
  if (easy != nullptr) prepare_easy_handle(easy);
  return easy;
}

}  // namespace kcurl
