// Settings (one row each, with the global it publishes for modules to read:
// the host's rows, then those the loaded modules declare), and the two
// local-file checks that follow them: the open_basedir
// restriction and the safe-mode owner check.
#include "internal.h"

#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>
#include <utility>
#include <variant>
#include <vector>

tarsk_core_globals core_globals = {0, nullptr, 0};
// The seconds a URL stream waits when stream_timeout is not given.
constexpr double default_stream_timeout = 60;

tarsk_file_globals file_globals = {nullptr, default_stream_timeout};
kovo_executor_globals executor_globals = {nullptr, nullptr};

namespace {

// One row per setting: its name and the global it publishes. A flag is on
// for "1", "on" or "true" in any case; a text is published as given, and
// null while unset; a number (a module's) is a decimal integer, 0 while
// unset; seconds are a number above 0, with a fraction or not, and
// default_stream_timeout while unset. A module's row also names its module
// and its record's entry.
using published = std::variant<kovo_bool *, char **, kovo_long *, double *>;

struct setting {
  const char *name;
  published global;
  std::string text;
  bool set;
  int module_number;  // 0 for the host's
  const tarsk_setting_entry *entry;
};

// A deque: a row stays where it is (its text is published) while module
// rows are appended, and removed from the end (a module that failed to
// start, modules shut down newest first).
std::deque<setting> settings = {
    {"safe_mode", &core_globals.safe_mode, {}, false, 0, nullptr},
    {"open_basedir", &core_globals.open_basedir, {}, false, 0, nullptr},
    {"user_agent", &file_globals.user_agent, {}, false, 0, nullptr},
    {"url_streams", &core_globals.url_streams, {}, false, 0, nullptr},
    {"stream_timeout", &file_globals.stream_timeout, {}, false, 0, nullptr},
};

// -s values given before the module declaring them was loaded.
std::vector<std::pair<std::string, std::string>> deferred;

setting *find_setting(std::string_view name) {
  for (setting &s : settings)
    if (name == s.name) return &s;
  return nullptr;
}

// A decimal integer that fits the host's integer.
bool number_text(std::string_view v, kovo_long *out) {
  const size_t digits_from = !v.empty() && v[0] == '-' ? 1 : 0;
  if (v.size() == digits_from || v.size() > 11) return false;
  long long n = 0;
  for (size_t i = digits_from; i < v.size(); ++i) {
    if (v[i] < '0' || v[i] > '9') return false;
    n = n * 10 + (v[i] - '0');
  }
  if (digits_from == 1) n = -n;
  if (n < INT32_MIN || n > INT32_MAX) return false;
  *out = static_cast<kovo_long>(n);
  return true;
}

// Seconds: a finite decimal number above 0, the whole text.
bool seconds_text(const std::string &v, double *out) {
  if (v.empty() || v.find_first_not_of("0123456789.eE+-") != std::string::npos) return false;
  char *end = nullptr;
  errno = 0;
  const double seconds = std::strtod(v.c_str(), &end);
  if (errno != 0 || *end != '\0' || !(seconds > 0) || seconds > 1e9) return false;
  *out = seconds;
  return true;
}

published global_of(const tarsk_setting_entry &e) {
  switch (e.kind) {
    case TARSK_SETTING_FLAG:
      return static_cast<kovo_bool *>(e.global);
    case TARSK_SETTING_NUMBER:
      return static_cast<kovo_long *>(e.global);
    case TARSK_SETTING_TEXT:
      break;
  }
  return static_cast<char **>(e.global);
}

bool truthy(std::string_view v) {
  auto is = [v](std::string_view word) {
    return v.size() == word.size() && strncasecmp(v.data(), word.data(), v.size()) == 0;
  };
  return is("1") || is("on") || is("true");
}

bool is_flag(const setting &s) { return std::holds_alternative<kovo_bool *>(s.global); }

void publish(setting &s) {
  if (is_flag(s)) {
    *std::get<kovo_bool *>(s.global) = s.set && truthy(s.text);
  } else if (auto *number = std::get_if<kovo_long *>(&s.global)) {
    **number = 0;
    if (s.set) number_text(s.text, *number);
  } else if (auto *seconds = std::get_if<double *>(&s.global)) {
    **seconds = default_stream_timeout;
    if (s.set) seconds_text(s.text, *seconds);
  } else {
    *std::get<char **>(s.global) = s.set ? s.text.data() : nullptr;
  }
}

bool assign(setting &s, std::string_view value) {
  kovo_long n;
  double seconds;
  if (std::holds_alternative<kovo_long *>(s.global) && !number_text(value, &n)) return false;
  if (std::holds_alternative<double *>(s.global) && !seconds_text(std::string(value), &seconds))
    return false;
  s.text.assign(value);
  s.set = true;
  publish(s);
  return true;
}

std::string folder_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  if (slash == std::string::npos) return ".";
  if (slash == 0) return "/";
  return path.substr(0, slash);
}

std::string base_of(const std::string &path) {
  size_t slash = path.find_last_of('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

bool real_path(const std::string &path, std::string *out) {
  char buf[PATH_MAX];
  if (::realpath(path.c_str(), buf) == nullptr) return false;
  *out = buf;
  return true;
}

bool is_directory(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The real path of `path`, or, when only its last component is missing, the
// real path of its folder joined with that component. "." and ".." as the
// missing component would escape the folder, so they are refused. A dangling
// symbolic link is judged by the file it would create.
bool resolve(const std::string &path, std::string *out, int depth = 0) {
  std::string p = path;
  while (p.size() > 1 && p.back() == '/') p.pop_back();
  if (p.empty()) return false;
  if (real_path(p, out)) return true;
  if (errno != ENOENT) return false;
  struct stat st;
  if (::lstat(p.c_str(), &st) == 0) {
    if (!S_ISLNK(st.st_mode) || depth >= 40) return false;
    char target[PATH_MAX];
    ssize_t n = ::readlink(p.c_str(), target, sizeof target - 1);
    if (n < 0) return false;
    target[n] = '\0';
    return resolve(target[0] == '/' ? std::string(target) : folder_of(p) + "/" + target, out,
                   depth + 1);
  }
  std::string base = base_of(p);
  if (base.empty() || base == "." || base == "..") return false;
  std::string folder;
  if (!real_path(folder_of(p), &folder) || !is_directory(folder)) return false;
  *out = folder == "/" ? "/" + base : folder + "/" + base;
  return true;
}

// True when `resolved` is `base` or lies below it; the match ends at a '/'.
bool within(const std::string &resolved, const std::string &base) {
  if (base.empty()) return false;
  if (resolved.compare(0, base.size(), base) != 0) return false;
  return resolved.size() == base.size() || base.back() == '/' || resolved[base.size()] == '/';
}

bool allowed_by(const std::string &resolved, std::string_view list) {
  size_t start = 0;
  while (start <= list.size()) {
    size_t end = list.find(':', start);
    if (end == std::string_view::npos) end = list.size();
    std::string entry(list.substr(start, end - start));
    start = end + 1;
    if (entry.empty()) continue;
    std::string base;
    if (!real_path(entry, &base)) base = entry;
    if (within(resolved, base)) return true;
  }
  return false;
}

bool owner_of(const std::string &path, uid_t *uid) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return false;
  *uid = st.st_uid;
  return true;
}

// The owner of the folder that the file `path` reaches lies in, links
// followed: a dangling link's target is the file opening it would create.
// False when that file cannot be told, a dangling link to a missing folder
// included.
bool folder_owner(const std::string &path, uid_t *uid) {
  std::string file;
  return resolve(path, &file) && owner_of(folder_of(file), uid);
}

uid_t script_owner() {
  uid_t uid;
  const char *script = tarsk::current_script();
  if (script != nullptr && owner_of(script, &uid)) return uid;
  return ::getuid();
}

}  // namespace

namespace tarsk {

bool set_setting(std::string_view name, std::string_view value) {
  setting *s = find_setting(name);
  return s != nullptr && assign(*s, value);
}

void defer_setting(std::string_view name, std::string_view value) {
  deferred.emplace_back(name, value);
}

std::vector<std::string> unclaimed_settings() {
  std::vector<std::string> problems;
  for (const auto &[name, value] : deferred) {
    const setting *s = find_setting(name);
    if (s == nullptr) {
      problems.push_back("unknown setting '" + name + "=" + value + "'");
      continue;
    }
    const char *wanted = std::holds_alternative<double *>(s->global) ? "a number of seconds above 0"
                                                                     : "a whole number";
    problems.push_back("setting '" + name + "' takes " + wanted + ", not '" + value + "'");
  }
  return problems;
}

bool register_module_settings(const tarsk_setting_entry *rows, int module_number,
                              std::string *error) {
  for (const tarsk_setting_entry *r = rows; r != nullptr && r->name != nullptr; ++r) {
    if (find_setting(r->name) != nullptr) {
      *error = std::string("setting ") + r->name + " already exists";
      return false;
    }
  }
  for (const tarsk_setting_entry *r = rows; r != nullptr && r->name != nullptr; ++r)
    publish(settings.emplace_back(setting{r->name, global_of(*r), {}, false, module_number, r}));
  // Values given before the module was loaded, in order; one that does not
  // fit stays behind for unclaimed_settings to report.
  std::erase_if(deferred, [](const std::pair<std::string, std::string> &d) {
    setting *s = find_setting(d.first);
    return s != nullptr && assign(*s, d.second);
  });
  return true;
}

void unregister_module_settings(int module_number) {
  std::erase_if(settings, [module_number](const setting &s) {
    return s.module_number != 0 && s.module_number == module_number;
  });
}

std::vector<const tarsk_setting_entry *> module_setting_rows() {
  std::vector<const tarsk_setting_entry *> rows;
  for (const setting &s : settings)
    if (s.entry != nullptr) rows.push_back(s.entry);
  return rows;
}

const char *get_setting(std::string_view name) {
  setting *s = find_setting(name);
  return s != nullptr && s->set ? s->text.c_str() : nullptr;
}

void print_setting_rows() {
  for (const setting &s : settings) {
    char number[32];
    const char *shown = is_flag(s) ? (truthy(s.text) && s.set ? "On" : "Off")
                                   : (s.set && !s.text.empty() ? s.text.c_str() : "no value");
    if (auto *seconds = std::get_if<double *>(&s.global)) {
      std::snprintf(number, sizeof number, "%g", **seconds);
      shown = number;
    }
    tarsk_info_print_table_row(2, s.name, shown);
  }
}

std::vector<std::string_view> setting_names() {
  std::vector<std::string_view> names;
  for (const setting &s : settings) names.emplace_back(s.name);
  return names;
}

}  // namespace tarsk

int tarsk_check_open_basedir(const char *path) {
  const char *list = core_globals.open_basedir;
  if (list == nullptr || *list == '\0') return 0;
  std::string resolved;
  if (path != nullptr && resolve(path, &resolved) && allowed_by(resolved, list)) return 0;
  tarsk::report(
      E_WARNING,
      "open_basedir restriction in effect. File(%s) is not within the allowed path(s): (%s)",
      path != nullptr ? path : "", list);
  return -1;
}

int tarsk_checkuid(const char *filename, const char *, int mode) {
  std::string path = filename != nullptr ? filename : "";
  uid_t owner = 0;
  bool found = false;
  // Which of the file and its folder decide: the folder alone, the file
  // alone, or the file and, when it does not exist, its folder. The folder
  // is the one the file is (or would be created) in: a dangling link
  // creates its target, so it is judged by the target's folder.
  if (mode == CHECKUID_ALLOW_ONLY_DIR) {
    found = folder_owner(path, &owner);
  } else {
    found = owner_of(path, &owner);
    if (!found && mode != CHECKUID_DISALLOW_FILE_NOT_EXISTS && mode != CHECKUID_ALLOW_ONLY_FILE) {
      found = folder_owner(path, &owner);
    }
  }
  if (!found) {
    tarsk::report(E_WARNING, "Unable to access %s", path.c_str());
    return 0;
  }
  uid_t uid = script_owner();
  if (owner == uid) return 1;
  tarsk::report(E_WARNING,
                "SAFE MODE Restriction in effect.  The script whose uid is %ld is not allowed to "
                "access %s owned by uid %ld",
                static_cast<long>(uid), path.c_str(), static_cast<long>(owner));
  return 0;
}
