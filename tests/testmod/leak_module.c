/* Test module "leak": leak_bytes(n) takes n bytes of request memory and
 * never frees them, so the end of the request has a leak to report. */
#include <tarsk/tarsk.h>

static void leak_bytes(INTERNAL_FUNCTION_PARAMETERS) {
  kovo_long n;
  if (kovo_parse_parameters(ht, "l", &n) == FAILURE) return;
  char *block = (char *)_emalloc(n > 0 ? (size_t)n : 1);
  block[0] = 'x';
  RETVAL_TRUE;
}

static const kovo_arg_info leak_args[] = {
    {NULL, 0, NULL, 0, 0, 0, 0, 0, -1},
    {"n", 1, NULL, 0, 0, 0, 0, 0, 0},
};

static const kovo_function_entry functions[] = {
    {"leak_bytes", leak_bytes, leak_args, 1, 0},
    {NULL, NULL, NULL, 0, 0},
};

static kovo_module_entry module = {
    .size = sizeof(kovo_module_entry),
    .kovo_api = KOVO_MODULE_API_NO,
    .name = "leak",
    .functions = functions,
};

TARSK_API kovo_module_entry *get_module(void) { return &module; }
