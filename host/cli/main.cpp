// The tarsk command: parses its options, loads the modules, runs one script
// (a file or -r code) as one request, and maps the outcome to an exit code.
#include <dirent.h>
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
#include "process.h"
#include "runtime.h"
#include "version.h"

namespace {

constexpr int exit_ok = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;
// Used only with --strict, and only in place of a 0.
constexpr int exit_leaked = 3;

// The usage text; the settings' names come from the settings table, the
// loaded modules' included.
std::string usage_text() {
  // The separator depends on whether a name has been joined yet, so "a" and "b" give "a, b" with
  // no comma at either end.
  std::string names;
  for (std::string_view name : tarsk::setting_names())
    names += (names.empty() ? "" : ", ") + std::string(name);
  return "usage: tarsk [-s name=value]... [-m module.so]... [-n] [--strict] (script.tk | - | -r "
         "code) [args...]\n"
         "       tarsk -i | -h | --version\n"
         "  -s name=value  set a setting (" +
         names +
         ")\n"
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
}

// At most one of have_code, from_stdin and script is set, since each of them ends the option loop
// in parse_options.
struct options {
  std::vector<std::string> modules;
  bool default_modules = true;
  bool strict = false;
  bool help = false;
  bool info = false;
  bool version = false;
  bool have_code = false;
  bool from_stdin = false;  // "-": the script comes from standard input
  std::string code;
  std::string script;
  std::vector<std::string> args;
};

// The format must hold exactly one %s, for detail. The returned code lets a caller report and
// leave in one statement.
int usage_error(const char *format, const char *detail) {
  std::fprintf(stderr, "tarsk: ");
  std::fprintf(stderr, format, detail);
  std::fprintf(stderr, "\n%s", usage_text().c_str());
  return exit_usage;
}

// Parses argv into *o; returns -1 to go on, or an exit code.
int parse_options(int argc, char **argv, options *o) {
  // Shared by both loops: the first leaves it at the first script argument, where the second
  // starts.
  int i = 1;
  for (; i < argc; ++i) {
    std::string a = argv[i];
    // Steps i onto the value, so the loop's own ++i then passes it. A null means the usage error
    // is already printed and the caller only has to return.
    auto value = [&](const char *what) -> const char * {
      return i + 1 < argc ? argv[++i] : (usage_error("%s needs a value", what), nullptr);
    };
    if (a == "-h" || a == "--help") {
      o->help = true;
      // Arguments after -h are not looked at, while any -m or -s before it has already been taken.
      return -1;  // printed once the modules have declared their settings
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
      // The split is at the first '=', so "a=b=c" sets a to "b=c". The view points into argv and
      // has no NUL at its end.
      std::string_view name(v, static_cast<size_t>(eq - v));
      // A module's setting is taken once its module has loaded.
      if (!tarsk::set_setting(name, eq + 1)) tarsk::defer_setting(name, eq + 1);
    } else if (a == "-r") {
      const char *v = value("-r");
      if (!v) return exit_usage;
      o->have_code = true;
      o->code = v;
      // The break skips the loop's ++i, so i has to be moved past the code here; otherwise the
      // code would also become the first script argument.
      ++i;
      break;
    } else if (a == "--") {
      // The argument after "--" is the script even when it starts with a dash, so "-- -x.tk" runs
      // the file -x.tk.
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
  // Whatever follows the script goes to it unparsed: "tarsk a.tk -n" passes "-n" on and still
  // loads the default modules.
  for (; i < argc; ++i) o->args.push_back(argv[i]);
  // The information page and the version need no script, so they skip the check below.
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
  // readlink writes no terminating NUL, so the string is built from the returned length.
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
  // The variable wins as it stands, with no check that the folder exists.
  if (const char *dir = std::getenv("TARSK_MODULE_DIR")) return dir;
  std::string bin = executable_folder();
  std::string beside = bin + "/modules";
  if (is_folder(beside)) return beside;
  std::string installed = bin + "/../" TARSK_INSTALLED_MODULE_DIR;
  char real[PATH_MAX];
  // realpath removes the ".." but fails when the folder is missing; the unresolved path then
  // simply yields no modules.
  return ::realpath(installed.c_str(), real) != nullptr ? std::string(real) : installed;
}

// A folder that cannot be opened gives an empty list, not an error.
std::vector<std::string> folder_modules(const std::string &dir) {
  std::vector<std::string> found;
  DIR *d = ::opendir(dir.c_str());
  if (!d) return found;
  while (dirent *e = ::readdir(d)) {
    std::string name = e->d_name;
    // The size test comes first because size() - 3 would wrap around for a shorter name and make
    // compare throw. It also leaves out a file named just ".so".
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".so") == 0)
      found.push_back(dir + "/" + name);
  }
  ::closedir(d);
  // readdir promises no order; sorting makes modules load in the same order on each run.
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
  // These come after the folder's modules, in command-line order, and the first failure stops the
  // loading.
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

// Only a script file that cannot be opened gives false; code from -r or standard input always
// succeeds.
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
      // A script that did not complete, or a request marked as failing, gives 1 even if the script
      // also asked for an exit code.
      bool completed = tarsk::lang::run_script(source.text, source.file, argv);
      if (!completed || tarsk::request_failing())
        code = exit_failure;
      else if (tarsk::exit_requested())
        code = tarsk::exit_code();
    }
  }
  size_t leaked = tarsk::request_shutdown();
  // A leak replaces only a 0: a script that fails with 1 and leaks still reports 1.
  if (o.strict && leaked != 0 && code == exit_ok) code = exit_leaked;
  tarsk::flush_output();
  return code;
}

// The request on its own thread: what escapes it ends it as a failure.
int request_job(const options &o) {
  // An exception leaving the thread's start function would terminate the process. Caught here it
  // becomes exit code 1, and main still shuts the modules down.
  try {
    return run_request(o);
  } catch (const std::exception &e) {
    // Flushed first, so that the script's output comes before the error message.
    tarsk::flush_output();
    std::fprintf(stderr, "tarsk: error: %s\n", e.what());
    return exit_failure;
  }
}

}  // namespace

int main(int argc, char **argv) {
  // Has to run while the process has one thread, since growing the descriptor table is cheap only
  // then.
  tarsk::cli::tune_process();
  options o;
  int early = parse_options(argc, argv, &o);
  // No module is loaded yet, so there is nothing to shut down.
  if (early >= 0) return early;
  tarsk::lang::register_builtins();
  if (!load_modules(o)) {
    // Other modules may have loaded before the one that failed.
    tarsk::shutdown_modules();
    return exit_failure;
  }
  // Help comes before the check for unclaimed settings, so a misspelt -s name does not keep it
  // from being printed.
  if (o.help) {
    std::fputs(usage_text().c_str(), stdout);
    tarsk::shutdown_modules();
    return tarsk::cli::finish(exit_ok);
  }
  // What is left here are deferred -s names that no loaded module took, such as a misspelt one;
  // the first is reported.
  if (std::vector<std::string> unknown = tarsk::unclaimed_settings(); !unknown.empty()) {
    // The usage lists the loaded modules' settings too: shut them down after.
    const int code = usage_error("%s", unknown.front().c_str());
    tarsk::shutdown_modules();
    return code;
  }
  if (o.version) {
    tarsk::cli::print_version();
    tarsk::shutdown_modules();
    return tarsk::cli::finish(exit_ok);
  }
  // Capturing o by reference works because the call returns only after the job has ended.
  int code = tarsk::cli::run_on_large_stack([&o] { return request_job(o); });
  tarsk::shutdown_modules();
  // An ending signal overrides code here: after SIGINT, number 2, the process exits with 130.
  return tarsk::cli::finish(code);
}
