// The scratch folder of a fuzz target's process: made under TMPDIR
// (tools/fuzz.sh points it into its work folder, so a run that ends in a
// crash leaves nothing behind), made the working folder, and removed at
// exit. Aborts when it cannot be made.
#pragma once

#include "runtime.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace tarsk_test {

inline std::string make_scratch_dir() {
  static std::string made;
  const char *tmp = std::getenv("TMPDIR");
  std::string pattern =
      std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/tarsk-fuzz-XXXXXX";
  const char *dir = mkdtemp(pattern.data());
  if (!dir || chdir(dir) != 0) std::abort();
  made = dir;
  std::atexit([] {
    std::error_code ignored;
    std::filesystem::remove_all(made, ignored);
  });
  return made;
}

// The access restrictions by the low bits of mode: open_basedir on the
// scratch folder (1), safe_mode (2).
inline void restrict_access(int mode, const std::string &scratch) {
  tarsk::set_setting("open_basedir", (mode & 1) ? scratch : "");
  tarsk::set_setting("safe_mode", (mode & 2) ? "1" : "0");
}

}  // namespace tarsk_test
