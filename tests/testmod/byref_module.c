/* Test module "byref": byref_bump(&counter, step) adds step to the caller's
 * variable through a by-reference argument (declared in its argument
 * information) and returns the new value. */
#include <tarsk/tarsk.h>

static void byref_bump(INTERNAL_FUNCTION_PARAMETERS) {
  kval **counter, **step;
  if (ht != 2 || kovo_get_parameters_ex(2, &counter, &step) == FAILURE) {
    kovo_wrong_param_count();
    return;
  }
  convert_to_long_ex(step);
  convert_to_long(*counter); /* the caller's own cell: bound by reference */
  K_LVAL_P(*counter) += K_LVAL_P(*step);
  RETVAL_LONG(K_LVAL_P(*counter));
}

static const kovo_arg_info bump_args[] = {
    {NULL, 0, NULL, 0, 0, 0, 0, 0, -1},
    {"counter", 7, NULL, 0, 0, 0, 1, 0, 0},
    {"step", 4, NULL, 0, 0, 0, 0, 0, 0},
};

static const kovo_function_entry functions[] = {
    {"byref_bump", byref_bump, bump_args, 2, 0},
    {NULL, NULL, NULL, 0, 0},
};

static kovo_module_entry module = {
    .size = sizeof(kovo_module_entry),
    .kovo_api = KOVO_MODULE_API_NO,
    .name = "byref",
    .functions = functions,
};

TARSK_API kovo_module_entry *get_module(void) { return &module; }
