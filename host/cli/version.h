// tarsk --version.
#pragma once

namespace tarsk::cli {

// Prints the command's version, each loaded module's, and libcurl's version
// line and protocols when a loaded module links libcurl.
void print_version();

}  // namespace tarsk::cli
