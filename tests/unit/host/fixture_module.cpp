// A small module for the loader tests. FIXTURE_KIND_* picks the flaw: none,
// a wrong API number, a wrong record size, or a startup that fails.
#include <tarsk/tarsk.h>

#include <cstdio>
#include <cstdlib>

#if defined(FIXTURE_KIND_ok)
#define FIXTURE_NAME "fixture"
#elif defined(FIXTURE_KIND_bad_api)
#define FIXTURE_NAME "fixture_bad_api"
#elif defined(FIXTURE_KIND_bad_size)
#define FIXTURE_NAME "fixture_bad_size"
#else
// Any kind not named above gets this name, but startup fails only when
// FIXTURE_KIND_failing_startup is defined.
#define FIXTURE_NAME "fixture_failing"
#endif

namespace {

// The module number given to startup, or -100 if the type was not MODULE_PERSISTENT. The answer
// function returns it, so a caller can see what the loader passed.
int started_with = 0;
kovo_long level = 0;
char *label = nullptr;

// Each entry carries the address of its variable, which is where the host stores the value. The
// entry with a null name ends the table.
const tarsk_setting_entry settings[] = {
    {FIXTURE_NAME ".level", TARSK_SETTING_NUMBER, &level, "a number", "what startup reports"},
    {FIXTURE_NAME ".label", TARSK_SETTING_TEXT, &label, "any text", "nothing"},
    {nullptr, TARSK_SETTING_TEXT, nullptr, nullptr, nullptr},
};

// Leaves a count the test can read: an environment variable.
void count_in(const char *variable) {
  // An unset variable counts as zero, so the calls leave "1", "2" and so on. The old text is read
  // in full before setenv replaces it.
  const char *old = std::getenv(variable);
  char text[16];
  std::snprintf(text, sizeof text, "%d", old != nullptr ? std::atoi(old) + 1 : 1);
  setenv(variable, text, 1);
}

int request_end(int, int) {
  count_in("FIXTURE_REQUEST_ENDS");
  return SUCCESS;
}

void fixture_answer(INTERNAL_FUNCTION_PARAMETERS) {
  (void)ht;
  (void)return_value_ptr;
  (void)this_ptr;
  (void)return_value_used;
  KVAL_LONG(return_value, started_with);
}

int startup(int type, int module_number) {
  started_with = type == MODULE_PERSISTENT ? module_number : -100;
  // Recorded here because it shows whether the host had stored the setting before it called
  // startup.
  char text[16];
  std::snprintf(text, sizeof text, "%d", static_cast<int>(level));
  setenv("FIXTURE_LEVEL_AT_STARTUP", text, 1);
  // The sizeof includes the terminating zero: "fixture_CONSTANT" has 16 characters and is passed
  // as 17.
  kovo_register_long_constant(FIXTURE_NAME "_CONSTANT", sizeof(FIXTURE_NAME "_CONSTANT"), 42,
                              CONST_CS | CONST_PERSISTENT, module_number);
#ifdef FIXTURE_KIND_failing_startup
  return FAILURE;
#else
  return SUCCESS;
#endif
}

// Shutdown leaves a trace the test can read after dlclose: an environment
// variable.
int shutdown(int, int module_number) {
  char text[16];
  std::snprintf(text, sizeof text, "%d", module_number);
  setenv("FIXTURE_SHUTDOWN", text, 1);
  return SUCCESS;
}

void info(kovo_module_entry *) {
  tarsk_info_print_table_start();
  tarsk_info_print_table_row(2, "fixture support", "enabled");
  tarsk_info_print_table_end();
}

// The first entry names no parameter; "out" is the only one, so the function table counts 1 for
// these two entries.
const kovo_arg_info answer_args[] = {
    {nullptr, 0, nullptr, 0, 0, 0, 0, 0, -1},
    {"out", 3, nullptr, 0, 0, 0, 1, 0, 0},
};

const kovo_function_entry functions[] = {
    {FIXTURE_NAME "_answer", fixture_answer, answer_args, 1, 0},
    {nullptr, nullptr, nullptr, 0, 0},
};

// The values are positional and must follow the record's field order. The two flawed kinds differ
// only in the size, 8 bytes short, or the API number, plus their names.
kovo_module_entry entry = {
#ifdef FIXTURE_KIND_bad_size
    static_cast<unsigned short>(sizeof(kovo_module_entry) - 8),
#else
    sizeof(kovo_module_entry),
#endif
#ifdef FIXTURE_KIND_bad_api
    20050922,
#else
    KOVO_MODULE_API_NO,
#endif
    0,
    0,
    settings,
    nullptr,
    FIXTURE_NAME,
    functions,
    startup,
    shutdown,
    nullptr,
    request_end,
    info,
    nullptr,
    0,
    nullptr,
    nullptr,
    nullptr,
    nullptr,
    0,
    0,
    nullptr,
    0};

}  // namespace

// C linkage keeps the plain name that dlsym looks up, and default visibility exports it even from
// a build that hides symbols. The record lives in the module, so the pointer is valid only until
// dlclose unloads it.
extern "C" __attribute__((visibility("default"))) kovo_module_entry *get_module() { return &entry; }
