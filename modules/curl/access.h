// The local-file checks under safe_mode and open_basedir, shared by the easy
// handles, the option dispatcher and the URL stream opener.
#pragma once

#include <cstddef>

namespace kcurl {

// 0 allows, 1 refuses (warnings already given).
int check_url_access(const char *url, int length);
int check_local_path(const char *path);
// True when safe_mode is on or open_basedir names at least one folder.
bool restrictions_on();
const char *find_bytes(const char *start, const char *needle, size_t n, const char *end);

}  // namespace kcurl
