// The scratch folder of a fuzz target's process: made under TMPDIR
// (tools/fuzz.sh points it into its work folder, so a run that ends in a
// crash leaves nothing behind), made the working folder, and removed at
// exit. Aborts when it cannot be made.
#pragma once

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

}  // namespace tarsk_test
