// Loadable modules: dlopen, the module record check, registration of the
// module's functions, startup and shutdown, and the information page.
#include "internal.h"

#include <dlfcn.h>

#include <string>
#include <vector>

#ifndef TARSK_VERSION
#define TARSK_VERSION "0.0.0"
#endif

namespace {

// Sanitizer builds keep unloaded modules mapped, so a leak report can still
// name the library behind each frame (and its suppressions match).
#if defined(__SANITIZE_ADDRESS__)
constexpr int open_flags = RTLD_NOW | RTLD_LOCAL | RTLD_NODELETE;
#else
// Lazy binding: libcurl's ~30 libraries resolve a function on its first call
// instead of all of them at start-up.
constexpr int open_flags = RTLD_LAZY | RTLD_LOCAL;
#endif

struct loaded_module {
  kovo_module_entry *entry;
  void *handle;
  std::string path;
};

std::vector<loaded_module> modules;
int last_module_number = 0;
// The modules' request end has run for the current request.
bool requests_ended = true;

bool fail(std::string *error, const std::string &path, const std::string &why) {
  if (error != nullptr) *error = path + ": " + why;
  return false;
}

}  // namespace

namespace tarsk {

bool load_module(const std::string &path, std::string *error) {
  void *handle = ::dlopen(path.c_str(), open_flags);
  if (handle == nullptr) {
    const char *why = ::dlerror();
    return fail(error, path, why != nullptr ? why : "cannot be loaded");
  }
  using get_module_fn = kovo_module_entry *(*)();
  auto get_module = reinterpret_cast<get_module_fn>(::dlsym(handle, "get_module"));
  kovo_module_entry *entry = get_module != nullptr ? get_module() : nullptr;
  std::string why;
  if (get_module == nullptr) {
    why = "no get_module function";
  } else if (entry == nullptr) {
    why = "get_module returned no module";
  } else if (entry->kovo_api != KOVO_MODULE_API_NO) {
    why = "module API " + std::to_string(entry->kovo_api) + ", host API " +
          std::to_string(KOVO_MODULE_API_NO);
  } else if (entry->size != sizeof(kovo_module_entry)) {
    why = "module record of " + std::to_string(entry->size) + " bytes, host expects " +
          std::to_string(sizeof(kovo_module_entry));
  } else if (entry->name == nullptr) {
    why = "module has no name";
  } else {
    for (const loaded_module &m : modules)
      if (std::string_view(m.entry->name) == entry->name)
        why = std::string("module ") + entry->name + " is already loaded";
    for (const kovo_function_entry *f = entry->functions; why.empty() && f && f->fname; ++f)
      if (find_native(f->fname) != nullptr)
        why = std::string("function ") + f->fname + " already exists";
  }
  if (!why.empty()) {
    ::dlclose(handle);
    return fail(error, path, why);
  }

  int number = ++last_module_number;
  if (!register_module_settings(entry->ini_entry, number, &why)) {
    ::dlclose(handle);
    return fail(error, path, why);
  }
  entry->type = MODULE_PERSISTENT;
  entry->handle = handle;
  entry->module_number = number;
  for (const kovo_function_entry *f = entry->functions; f != nullptr && f->fname != nullptr; ++f)
    register_native({f->fname, f->handler, f->arg_info, f->num_args, number});
  if (entry->module_startup_func != nullptr &&
      entry->module_startup_func(MODULE_PERSISTENT, number) == FAILURE) {
    // The library stays mapped: the resource types it registered point
    // into it. Its functions and constants are gone.
    unregister_module_natives(number);
    unregister_module_constants(number);
    unregister_module_settings(number);
    return fail(error, path, std::string("startup of module ") + entry->name + " failed");
  }
  entry->module_started = 1;
  modules.push_back({entry, handle, path});
  return true;
}

void print_info_page() {
  tarsk_body_write("tarsk information\n\n", 19);
  tarsk_info_print_table_start();
  tarsk_info_print_table_row(2, "Version", TARSK_VERSION);
  tarsk_info_print_table_row(2, "Module API", std::to_string(KOVO_MODULE_API_NO).c_str());
  print_setting_rows();
  tarsk_info_print_table_end();
  for (const loaded_module &m : modules) {
    std::string title = std::string(m.entry->name) + "\n";
    tarsk_body_write(title.data(), static_cast<kovo_uint>(title.size()));
    if (m.entry->info_func != nullptr) {
      m.entry->info_func(m.entry);
    } else {
      tarsk_body_write("\n", 1);
    }
  }
}

void *module_library_symbol(const char *name) {
  for (const loaded_module &m : modules)
    if (void *symbol = ::dlsym(m.handle, name)) return symbol;
  return nullptr;
}

std::vector<module_report> loaded_modules() {
  std::vector<module_report> out;
  for (const loaded_module &m : modules)
    out.push_back({m.entry->name, m.entry->version != nullptr ? m.entry->version : "",
                   m.entry->kovo_api, m.path});
  return out;
}

void start_module_requests() {
  requests_ended = false;
  for (const loaded_module &m : modules)
    if (m.entry->request_startup_func != nullptr)
      m.entry->request_startup_func(MODULE_PERSISTENT, m.entry->module_number);
}

void end_module_requests() {
  if (requests_ended) return;
  requests_ended = true;
  for (auto m = modules.rbegin(); m != modules.rend(); ++m)
    if (m->entry->request_shutdown_func != nullptr)
      m->entry->request_shutdown_func(MODULE_PERSISTENT, m->entry->module_number);
}

void shutdown_modules() {
  while (!modules.empty()) {
    loaded_module m = modules.back();
    modules.pop_back();
    if (m.entry->module_shutdown_func != nullptr)
      m.entry->module_shutdown_func(MODULE_PERSISTENT, m.entry->module_number);
    m.entry->module_started = 0;
    unregister_module_natives(m.entry->module_number);
    unregister_module_constants(m.entry->module_number);
    unregister_module_settings(m.entry->module_number);
    // The process ends next: unmapping libcurl and its libraries is wasted
    // work, so the module stays mapped (no dlclose).
  }
}

}  // namespace tarsk
