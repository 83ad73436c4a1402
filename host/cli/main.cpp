// The tarsk command: parses its options, loads the modules, runs one script
// (a file or -r code) as one request, and maps the outcome to an exit code.
// The request runs on a thread with a large stack so that deep script
// recursion meets the nesting limit, not the end of the C stack.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iostream>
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
    "usage: tarsk [-s name=value]... [-m module.so]... [-n] [--strict] (script.tk | - | -r code) "
    "[args...]\n"
    "       tarsk -i | -h | --version\n"
    "  -s name=value  set a setting (safe_mode, open_basedir, user_agent, url_streams)\n"
    "  -m module.so   load this module as well\n"
    "  -n             load no modules from the module folder\n"
    "  --strict       exit with 3 when the request leaked memory\n"
    "  -r code        run code instead of a script file\n"
    "  -              read the script from standard input\n"
    "  -i             print the information page\n"
    "  -h             print this help\n"
    "  --version      print the versions of tarsk, its modules and libcurl\n"
    "Modules load from TARSK_MODULE_DIR, else from the modules folder beside the executable,\n"
    "else from ../" TARSK_INSTALLED_MODULE_DIR " beside it (an installed tarsk).\n";

struct options {
  std::vector<std::string> modules;
  bool default_modules = true;
  bool strict = false;
  bool info = false;
  bool version = false;
  bool have_code = false;
  bool from_stdin = false;  // "-": the script comes from standard input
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
      o->version = true;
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
    } else if (a == "-") {
      o->from_stdin = true;
      ++i;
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
  if (o->info || o->version) return -1;
  if (!o->have_code && !o->from_stdin && o->script.empty())
    return usage_error("%s", "no script given");
  return -1;
}

// The folder of the running executable.
std::string executable_folder() {
  char exe[4096];
  ssize_t n = ::readlink("/proc/self/exe", exe, sizeof exe - 1);
  if (n <= 0) return ".";
  std::string path(exe, static_cast<size_t>(n));
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? std::string(".") : path.substr(0, slash);
}

bool is_folder(const std::string &path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// TARSK_MODULE_DIR; else the build's layout, bin/modules beside the
// executable; else the installed one, lib/tarsk/modules beside bin/.
std::string module_folder() {
  if (const char *dir = std::getenv("TARSK_MODULE_DIR")) return dir;
  std::string bin = executable_folder();
  std::string beside = bin + "/modules";
  if (is_folder(beside)) return beside;
  std::string installed = bin + "/../" TARSK_INSTALLED_MODULE_DIR;
  char real[PATH_MAX];
  return ::realpath(installed.c_str(), real) != nullptr ? std::string(real) : installed;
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

// The script to run: its text, the name diagnostics give it, and argv[0].
struct script_source {
  std::string text;
  std::string file;
  std::string argv0;
};

bool load_source(const options &o, script_source *s) {
  if (o.have_code) {
    *s = {o.code, "Command line code", "-r"};
    return true;
  }
  if (o.from_stdin) {
    std::ostringstream buf;
    buf << std::cin.rdbuf();
    *s = {buf.str(), "Standard input code", "-"};
    return true;
  }
  *s = {{}, o.script, o.script};
  return read_script(o.script, &s->text);
}

// The string under key in array cell a, or "".
std::string text_at(const kval *a, const char *key) {
  void *data = nullptr;
  if (K_TYPE_P(a) != IS_ARRAY ||
      kovo_hash_find(K_ARRVAL_P(a), key, static_cast<kovo_uint>(std::strlen(key) + 1), &data) !=
          SUCCESS)
    return "";
  const kval *v = *static_cast<kval **>(data);
  return K_TYPE_P(v) == IS_STRING ? std::string(K_STRVAL_P(v), static_cast<size_t>(K_STRLEN_P(v)))
                                  : "";
}

// libcurl's version line and protocols, as the curl module's curl_version()
// reports them; nothing when no module offers that function.
void print_libcurl_version() {
  const tarsk::native_function *fn = tarsk::find_native("curl_version");
  if (fn == nullptr || fn->module_number == 0) return;
  tarsk::request_startup();
  kval *info = tarsk::lang::invoke_native(*fn, nullptr, 0, nullptr);
  if (K_TYPE_P(info) == IS_ARRAY) {
    std::string line = "libcurl/" + text_at(info, "version");
    if (std::string ssl = text_at(info, "ssl_version"); !ssl.empty()) line += " " + ssl;
    if (std::string z = text_at(info, "libz_version"); !z.empty()) line += " zlib/" + z;
    if (std::string host = text_at(info, "host"); !host.empty()) line += " (" + host + ")";
    std::printf("%s\nProtocols:", line.c_str());
    void *data = nullptr;
    if (kovo_hash_find(K_ARRVAL_P(info), "protocols", sizeof "protocols", &data) == SUCCESS &&
        K_TYPE_P(*static_cast<kval **>(data)) == IS_ARRAY) {
      HashTable *list = K_ARRVAL_P(*static_cast<kval **>(data));
      HashPosition pos;
      kovo_hash_internal_pointer_reset_ex(list, &pos);
      void *item;
      while (kovo_hash_get_current_data_ex(list, &item, &pos) == SUCCESS) {
        const kval *name = *static_cast<kval **>(item);
        if (K_TYPE_P(name) == IS_STRING) std::printf(" %s", K_STRVAL_P(name));
        kovo_hash_move_forward_ex(list, &pos);
      }
    }
    std::printf("\n");
  }
  _kval_ptr_dtor(&info);
  tarsk::request_shutdown();
}

// tarsk --version: the command, each loaded module, and libcurl.
void print_version() {
  std::printf("tarsk %s (module API %u)\n", TARSK_VERSION, KOVO_MODULE_API_NO);
  for (const tarsk::module_report &m : tarsk::loaded_modules()) {
    std::printf("module %s %s(module API %u) %s\n", m.name.c_str(),
                m.version.empty() ? "" : (m.version + " ").c_str(), m.api, m.path.c_str());
  }
  print_libcurl_version();
  std::fflush(stdout);
}

// Runs the request: the script, then the end of the request.
int run_request(const options &o) {
  tarsk::request_startup();
  int code = exit_ok;
  if (o.info) {
    tarsk::print_info_page();
  } else {
    script_source source;
    if (!load_source(o, &source)) {
      code = exit_failure;
    } else {
      std::vector<std::string> argv{source.argv0};
      argv.insert(argv.end(), o.args.begin(), o.args.end());
      bool completed = tarsk::lang::run_script(source.text, source.file, argv);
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

// Lets a script hold as many descriptors as the hard limit allows (the
// soft limit is often 1024): thousands of concurrent transfers need a
// socket each, and nothing here waits with select(), so descriptors above
// FD_SETSIZE are fine. The command owns the process's limits; a module
// does not change them behind its host's back.
void raise_descriptor_limit() {
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= limit.rlim_max) return;
  limit.rlim_cur = limit.rlim_max;
  setrlimit(RLIMIT_NOFILE, &limit);
}

// The kernel grows a descriptor table by doubling it, and in a process with
// more than one thread every growth waits for an RCU grace period, up to
// tens of milliseconds on a busy machine; the request thread makes this
// process such a one. Growing the table once now, while the process has one
// thread, spares thousands of sockets those waits. Capped, since the table
// costs 8 bytes of kernel memory per slot and the hard limit may be huge.
void reserve_descriptor_table() {
  constexpr rlim_t reserve = 16384;
  rlimit limit{};
  if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur < 64) return;
  const int top = static_cast<int>(std::min(limit.rlim_cur, reserve)) - 1;
  const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  if (dup3(fd, top, O_CLOEXEC) == top) close(top);
  close(fd);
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
  // A closed pipe or socket is an error return, not the end of the process:
  // libcurl then needs no SIGPIPE guard around each transfer. The host's own
  // writes end the process on EPIPE as the signal would have.
  signal(SIGPIPE, SIG_IGN);
  options o;
  int early = parse_options(argc, argv, &o);
  if (early >= 0) return early;
  raise_descriptor_limit();
  reserve_descriptor_table();
  tarsk::lang::register_builtins();
  if (!load_modules(o)) {
    tarsk::shutdown_modules();
    return exit_failure;
  }
  if (o.version) {
    print_version();
    tarsk::shutdown_modules();
    return finish(exit_ok);
  }
  int code = run_on_large_stack(o);
  tarsk::shutdown_modules();
  return finish(code);
}
