// The tarsk command: parses its options, loads the modules, runs one script
// (a file or -r code) as one request, and maps the outcome to an exit code.
// The request runs on a thread with a large stack so that deep script
// recursion meets the nesting limit, not the end of the C stack.
#include <dirent.h>
#include <pthread.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "interp.h"
#include "runtime.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
constexpr int exit_leaked = 3;

constexpr size_t request_stack_size = size_t{512} << 20;

const char usage_text[] =
    "usage: tarsk [-s name=value]... [-m module.so]... [-n] [--strict] (script.tk | -r code) "
    "[args...]\n"
    "       tarsk -i | -h | --version\n"
    "  -s name=value  set a setting (safe_mode, open_basedir, user_agent)\n"
    "  -m module.so   load this module as well\n"
    "  -n             load no modules from the module folder\n"
    "  --strict       exit with 3 when the request leaked memory\n"
    "  -r code        run code instead of a script file\n"
    "  -i             print the information page\n"
    "  -h             print this help\n"
    "  --version      print the version\n"
    "Modules load from TARSK_MODULE_DIR, or from the modules folder beside the executable.\n";

struct options {
  std::vector<std::string> modules;
  bool default_modules = true;
  bool strict = false;
  bool info = false;
  bool have_code = false;
  std::string code;
  std::string script;
  std::vector<std::string> args;
};

int usage_error(const char *format, const char *detail) {
  std::fprintf(stderr, "tarsk: ");
  std::fprintf(stderr, format, detail);
  std::fprintf(stderr, "\n%s", usage_text);
  return exit_usage;
}

// Parses argv into *o; returns -1 to go on, or an exit code.
int parse_options(int argc, char **argv, options *o) {
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](const char *what) -> const char * {
      return i + 1 < argc ? argv[++i] : (usage_error("%s needs a value", what), nullptr);
    };
    if (a == "-h" || a == "--help") {
      std::fputs(usage_text, stdout);
      return exit_ok;
    } else if (a == "--version") {
      std::printf("tarsk %s\n", TARSK_VERSION);
      return exit_ok;
    } else if (a == "-i") {
      o->info = true;
    } else if (a == "-n") {
      o->default_modules = false;
    } else if (a == "--strict") {
      o->strict = true;
    } else if (a == "-m") {
      const char *v = value("-m");
      if (!v) return exit_usage;
      o->modules.push_back(v);
    } else if (a == "-s") {
      const char *v = value("-s");
      if (!v) return exit_usage;
      const char *eq = std::strchr(v, '=');
      if (!eq) return usage_error("-s expects name=value, not '%s'", v);
      std::string_view name(v, static_cast<size_t>(eq - v));
      if (!tarsk::set_setting(name, eq + 1)) return usage_error("unknown setting '%s'", v);
    } else if (a == "-r") {
      const char *v = value("-r");
      if (!v) return exit_usage;
      o->have_code = true;
      o->code = v;
      ++i;
      break;
    } else if (a == "--") {
      ++i;
      if (i < argc) o->script = argv[i++];
      break;
    } else if (a.size() > 1 && a[0] == '-') {
      return usage_error("unknown option '%s'", a.c_str());
    } else {
      o->script = a;
      ++i;
      break;
    }
  }
  for (; i < argc; ++i) o->args.push_back(argv[i]);
  if (o->info) return -1;
  if (!o->have_code && o->script.empty()) return usage_error("%s", "no script given");
  return -1;
}

std::string module_folder() {
  if (const char *dir = std::getenv("TARSK_MODULE_DIR")) return dir;
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return "modules";
  std::string path(exe, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return (slash == std::string::npos ? std::string(".") : path.substr(0, slash)) + "/modules";
}

std::vector<std::string> folder_modules(const std::string &dir) {
  std::vector<std::string> found;
  DIR *d = ::opendir(dir.c_str());
  if (!d) return found;
  while (dirent *e = ::readdir(d)) {
    std::string name = e->d_name;
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
      found.push_back(dir + "/" + name);
  }
  ::closedir(d);
  std::sort(found.begin(), found.end());
  return found;
}

// Loads the modules; false after reporting when one named with -m fails.
bool load_modules(const options &o) {
  std::string error;
  if (o.default_modules) {
    for (const std::string &path : folder_modules(module_folder()))
      if (!tarsk::load_module(path, &error))
        std::fprintf(stderr, "tarsk: warning: cannot load module %s\n", error.c_str());
  }
  for (const std::string &path : o.modules) {
    if (!tarsk::load_module(path, &error)) {
      std::fprintf(stderr, "tarsk: error: cannot load module %s\n", error.c_str());
      return false;
    }
  }
  return true;
}

bool read_script(const std::string &path, std::string *source) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "tarsk: error: cannot open script %s: %s\n", path.c_str(),
                 std::strerror(errno));
    return false;
  }
  std::ostringstream buf;
  buf << in.rdbuf();
  *source = buf.str();
  return true;
}

// Runs the request: the script, then the end of the request.
int run_request(const options &o) {
  tarsk::request_startup();
  int code = exit_ok;
  if (o.info) {
    tarsk::print_info_page();
  } else {
    std::string source;
    std::string file = o.have_code ? "Command line code" : o.script;
    if (!o.have_code && !read_script(o.script, &source)) {
      code = exit_failure;
    } else {
      if (o.have_code) source = o.code;
      std::vector<std::string> argv{o.have_code ? "-r" : o.script};
      argv.insert(argv.end(), o.args.begin(), o.args.end());
      bool completed = tarsk::lang::run_script(source, file, argv);
      if (!completed || tarsk::request_failing())
        code = exit_failure;
      else if (tarsk::exit_requested())
        code = tarsk::exit_code();
    }
  }
  size_t leaked = tarsk::request_shutdown();
  if (o.strict && leaked != 0 && code == exit_ok) code = exit_leaked;
  tarsk::flush_output();
  return code;
}

struct thread_job {
  const options *o;
  int code;
};

void *request_thread(void *arg) {
  auto *job = static_cast<thread_job *>(arg);
  try {
    job->code = run_request(*job->o);
  } catch (const std::exception &e) {
    tarsk::flush_output();
    std::fprintf(stderr, "tarsk: error: %s\n", e.what());
    job->code = exit_failure;
  }
  return nullptr;
}

// Runs the request on a thread with a large stack; on the calling thread
// when no such thread can be made.
int run_on_large_stack(const options &o) {
  thread_job job{&o, exit_failure};
  pthread_attr_t attr;
  pthread_t thread;
  bool started = pthread_attr_init(&attr) == 0 &&
                 pthread_attr_setstacksize(&attr, request_stack_size) == 0 &&
                 pthread_create(&thread, &attr, request_thread, &job) == 0;
  pthread_attr_destroy(&attr);
  if (!started) {
    request_thread(&job);
    return job.code;
  }
  pthread_join(thread, nullptr);
  return job.code;
}

// Ends the process once the request and the modules are done. Everything is
// freed and every stream flushed by then: the libraries' exit handlers
// (OpenSSL's clean-up and the like) and static destructors would only free
// memory that the process gives back anyway. Sanitizer builds return
// normally, so the leak check at exit still runs.
int finish(int code) {
  std::fflush(nullptr);
#if defined(__SANITIZE_ADDRESS__)
  return code;
#else
  std::_Exit(code);
#endif
}

}  // namespace

int main(int argc, char **argv) {
  options o;
  int early = parse_options(argc, argv, &o);
  if (early >= 0) return early;
  tarsk::lang::register_builtins();
  if (!load_modules(o)) {
    tarsk::shutdown_modules();
    return exit_failure;
  }
  int code = run_on_large_stack(o);
  tarsk::shutdown_modules();
  return finish(code);
}
