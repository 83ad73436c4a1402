// What the tarsk command sets up for its process: signals, descriptor limits,
// the request's large stack and the way the process ends.
#pragma once

#include <functional>

namespace tarsk::cli {

// Before anything else runs: SIGPIPE ignored (the host's writes end the
// process on EPIPE themselves), SIGINT, SIGTERM and SIGHUP caught to end the
// request, and the descriptor limit and table grown.
void tune_process();

// Runs job on a thread with a large stack, so that deep script recursion
// meets the nesting limit, not the end of the C stack; on the calling thread
// when no such thread can be made. Returns job's result.
int run_on_large_stack(const std::function<int()> &job);

// Ends the process with code once the request and the modules are done;
// with 128 + its number after an ending signal.
int finish(int code);

}  // namespace tarsk::cli
