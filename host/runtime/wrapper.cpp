// The URL stream wrapper registry: which scheme opens through which module's
// wrapper, and the one open call that the built-ins taking a path share. A
// path without a registered scheme is a local file, checked as always.
#include "internal.h"

#include <string>
#include <string_view>
#include <vector>

namespace {

struct registered_wrapper {
  std::string scheme;  // lower case
  tarsk_stream_wrapper *wrapper;
};

std::vector<registered_wrapper> &registry() {
  static std::vector<registered_wrapper> wrappers;
  return wrappers;
}

bool scheme_char(char c, bool first) {
  const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  if (first) return letter;
  return letter || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
}

// The scheme in lower case, or "" when `text` is not one.
std::string scheme_of(std::string_view text) {
  std::string scheme;
  for (size_t i = 0; i < text.size(); ++i) {
    if (!scheme_char(text[i], i == 0)) return {};
    scheme.push_back(tarsk::ascii_lower(text[i]));
  }
  return scheme;
}

registered_wrapper *find(std::string_view scheme) {
  for (registered_wrapper &row : registry())
    if (row.scheme == scheme) return &row;
  return nullptr;
}

}  // namespace

int tarsk_register_url_stream_wrapper(const char *protocol, tarsk_stream_wrapper *wrapper) {
  std::string scheme = scheme_of(protocol != nullptr ? protocol : "");
  if (scheme.empty() || scheme == "file" || wrapper == nullptr || find(scheme) != nullptr)
    return FAILURE;
  registry().push_back({std::move(scheme), wrapper});
  return SUCCESS;
}

int tarsk_unregister_url_stream_wrapper(const char *protocol) {
  std::string scheme = scheme_of(protocol != nullptr ? protocol : "");
  auto &rows = registry();
  for (auto it = rows.begin(); it != rows.end(); ++it) {
    if (it->scheme == scheme) {
      rows.erase(it);
      return SUCCESS;
    }
  }
  return FAILURE;
}

tarsk_stream_wrapper *tarsk_locate_url_wrapper(const char *path) {
  if (path == nullptr || registry().empty()) return nullptr;
  std::string_view text(path);
  const size_t colon = text.find("://");
  if (colon == std::string_view::npos || colon == 0) return nullptr;
  registered_wrapper *row = find(scheme_of(text.substr(0, colon)));
  return row != nullptr ? row->wrapper : nullptr;
}

tarsk_stream *_tarsk_stream_open_wrapper_ex(const char *path, const char *mode, int options,
                                            char **opened_path, tarsk_stream_context *context) {
  tarsk_stream_wrapper *wrapper = tarsk_locate_url_wrapper(path);
  if (wrapper == nullptr) return _tarsk_stream_fopen(path, mode);
  if (wrapper->wops->stream_opener == nullptr) {
    tarsk::report(E_WARNING, "%s: the %s wrapper cannot open streams", path,
                  wrapper->wops->label != nullptr ? wrapper->wops->label : "URL");
    return nullptr;
  }
  // The opener's interface takes writable strings; it gets copies.
  std::string url(path), open_mode(mode);
  return wrapper->wops->stream_opener(wrapper, url.data(), open_mode.data(), options, opened_path,
                                      context);
}
