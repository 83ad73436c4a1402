/* Test module "byref": byref_bump(&counter, step) adds step to the caller's
 * variable through a by-reference argument (declared in its argument
 * information) and returns the new value; byref_call(callable, value) calls
 * a script function through kovo_call_function, the way the curl module's
 * callbacks do, and reports what the host handed back; byref_define(name,
 * value) sets a variable of the caller through the host, the way the URL
 * opener sets http_response_header; byref_stringify(array) converts the
 * elements of its by-value array argument in place without separating the
 * array, as curl_setopt_array converts option values. */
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

/* Returns ["status" => "success"|"failure", "cached" => bool, "result" =>
 * the result cell (absent when the slot stayed empty), "argument" => the
 * argument cell after the call]. The call runs twice through one cache when
 * the first succeeded, as a transfer's repeated callbacks do. */
static void byref_call(INTERNAL_FUNCTION_PARAMETERS) {
  kval **callable, **value;
  if (ht != 2 || kovo_get_parameters_ex(2, &callable, &value) == FAILURE) {
    kovo_wrong_param_count();
    return;
  }
  kovo_fcall_info_cache cache = empty_fcall_info_cache;
  kval *argument = kovo_new_kval();
  *argument = **value;
  kval_copy_ctor(argument);
  argument->refcount = 1;
  argument->is_ref = 0;
  kval *result = NULL;
  int status = FAILURE;
  for (int round = 0; round < 2; ++round) {
    kval **params[1] = {&argument};
    kovo_fcall_info call = {
        sizeof call, EG(function_table), *callable, NULL, &result, 1, params, NULL, 0};
    if (result != NULL) _kval_ptr_dtor(&result);
    result = NULL;
    status = kovo_call_function(&call, &cache);
    if (status == FAILURE) break;
  }
  _array_init(return_value);
  add_assoc_string_ex(return_value, "status", sizeof "status",
                      status == SUCCESS ? "success" : "failure", 1);
  add_assoc_bool_ex(return_value, "cached", sizeof "cached", cache.initialized);
  if (result != NULL) add_assoc_kval_ex(return_value, "result", sizeof "result", result);
  add_assoc_kval_ex(return_value, "argument", sizeof "argument", argument);
}

static void byref_define(INTERNAL_FUNCTION_PARAMETERS) {
  char *name;
  int name_len;
  kval *value;
  if (kovo_parse_parameters(ht, "sz", &name, &name_len, &value) == FAILURE) return;
  kval *copy = kovo_new_kval();
  *copy = *value;
  kval_copy_ctor(copy);
  copy->refcount = 1;
  copy->is_ref = 0;
  if (tarsk_set_caller_variable(name, copy) != SUCCESS) RETURN_FALSE;
  RETURN_TRUE;
}

static void byref_stringify(INTERNAL_FUNCTION_PARAMETERS) {
  kval *array;
  if (kovo_parse_parameters(ht, "a", &array) == FAILURE) return;
  HashTable *elements = K_ARRVAL_P(array);
  HashPosition pos;
  void *data;
  for (kovo_hash_internal_pointer_reset_ex(elements, &pos);
       kovo_hash_get_current_data_ex(elements, &data, &pos) == SUCCESS;
       kovo_hash_move_forward_ex(elements, &pos))
    _convert_to_string(*(kval **)data);
  RETURN_TRUE;
}

static const kovo_arg_info define_args[] = {
    {NULL, 0, NULL, 0, 0, 0, 0, 0, -1},
    {"name", 4, NULL, 0, 0, 0, 0, 0, 0},
    {"value", 5, NULL, 0, 0, 0, 0, 0, 0},
};

static const kovo_arg_info call_args[] = {
    {NULL, 0, NULL, 0, 0, 0, 0, 0, -1},
    {"callable", 8, NULL, 0, 0, 0, 0, 0, 0},
    {"value", 5, NULL, 0, 0, 0, 0, 0, 0},
};

static const kovo_arg_info bump_args[] = {
    {NULL, 0, NULL, 0, 0, 0, 0, 0, -1},
    {"counter", 7, NULL, 0, 0, 0, 1, 0, 0},
    {"step", 4, NULL, 0, 0, 0, 0, 0, 0},
};

static const kovo_function_entry functions[] = {
    {"byref_bump", byref_bump, bump_args, 2, 0},
    {"byref_call", byref_call, call_args, 2, 0},
    {"byref_define", byref_define, define_args, 2, 0},
    {"byref_stringify", byref_stringify, NULL, 0, 0},
    {NULL, NULL, NULL, 0, 0},
};

static kovo_module_entry module = {
    .size = sizeof(kovo_module_entry),
    .kovo_api = KOVO_MODULE_API_NO,
    .name = "byref",
    .functions = functions,
};

TARSK_API kovo_module_entry *get_module(void) { return &module; }
