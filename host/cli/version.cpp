// tarsk --version: the command, each loaded module, and the libcurl that the
// modules link, as libcurl itself describes itself.
#include "version.h"

#include <curl/curl.h>

#include <cstdio>

#include "runtime.h"

namespace tarsk::cli {

namespace {

// libcurl's own version line (what curl_version() gives) and its protocols,
// from the libcurl a loaded module links; nothing when none does.
void print_libcurl() {
  using version_line = char *(*)();
  using version_info = curl_version_info_data *(*)(CURLversion);
  auto line = reinterpret_cast<version_line>(module_library_symbol("curl_version"));
  auto info = reinterpret_cast<version_info>(module_library_symbol("curl_version_info"));
  if (line == nullptr || info == nullptr) return;
  std::printf("%s\nProtocols:", line());
  const curl_version_info_data *data = info(CURLVERSION_NOW);
  for (const char *const *p = data != nullptr ? data->protocols : nullptr; p && *p; ++p)
    std::printf(" %s", *p);
  std::printf("\n");
}

}  // namespace

void print_version() {
  std::printf("tarsk %s (module API %u)\n", TARSK_VERSION, KOVO_MODULE_API_NO);
  for (const module_report &m : loaded_modules()) {
    std::printf("module %s %s(module API %u) %s\n", m.name.c_str(),
                m.version.empty() ? "" : (m.version + " ").c_str(), m.api, m.path.c_str());
  }
  print_libcurl();
  std::fflush(stdout);
}

}  // namespace tarsk::cli
