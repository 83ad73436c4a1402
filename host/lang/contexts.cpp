// The built-in stream_context: options for URL streams and a script
// function the opener notifies.
#include <iterator>
#include <string>

#include "builtins.h"

namespace tarsk::lang {
namespace {

// The notifier of a context made by stream_context: a counted callable.
struct script_notifier {
  kval *function;
  kovo_fcall_info_cache cache;
};

void release_script_notifier(tarsk_stream_notifier *notifier) {
  auto *sn = static_cast<script_notifier *>(notifier->ptr);
  _kval_ptr_dtor(&sn->function);
  _efree(sn);
}

// Calls the script's notifier with (code, severity, message, message code,
// bytes so far, bytes maximum); the byte counts are 32-bit host integers.
// It runs inside a transfer: the context and the callable keep a count of
// their own until it returns.
void call_script_notifier(tarsk_stream_context *context, int code, int severity, char *message,
                          int message_code, size_t sofar, size_t max, void *) {
  if (stopped()) return;
  auto *sn = static_cast<script_notifier *>(context->notifier->ptr);
  const resource_hold hold(context->rsrc_id);
  kval *function = sn->function;
  kval_add_ref(&function);
  kval *args[] = {new_long(code),
                  new_long(severity),
                  message != nullptr ? new_string(message) : new_null(),
                  new_long(message_code),
                  new_long(static_cast<kovo_long>(static_cast<uint32_t>(sofar))),
                  new_long(static_cast<kovo_long>(static_cast<uint32_t>(max)))};
  kval **params[std::size(args)];
  for (size_t i = 0; i < std::size(args); ++i) params[i] = &args[i];
  kval *result = nullptr;
  kovo_fcall_info call{sizeof call,
                       EG(function_table),
                       function,
                       nullptr,
                       &result,
                       static_cast<kovo_uint>(std::size(args)),
                       params,
                       nullptr,
                       0};
  kovo_call_function(&call, &sn->cache);
  if (result != nullptr) _kval_ptr_dtor(&result);
  for (kval *&arg : args) _kval_ptr_dtor(&arg);
  _kval_ptr_dtor(&function);
}

// A name usable as a hash key: a string without NUL bytes.
bool plain_key(HashTable *table, HashPosition *pos, std::string *key) {
  const array_key k = key_at(table, pos);
  if (k.is_long || k.s.find('\0') != std::string_view::npos) return false;
  key->assign(k.s);
  return true;
}

// Walks options[wrapper][option] = value; false at the first entry of
// another shape. With a context, stores each option in it.
bool walk_context_options(kval *options, tarsk_stream_context *context) {
  HashTable *wrappers = K_ARRVAL_P(options);
  HashPosition wpos;
  void *data;
  std::string wrapper, name;
  kovo_hash_internal_pointer_reset_ex(wrappers, &wpos);
  for (; kovo_hash_get_current_data_ex(wrappers, &data, &wpos) == SUCCESS;
       kovo_hash_move_forward_ex(wrappers, &wpos)) {
    kval *entries = *static_cast<kval **>(data);
    if (!plain_key(wrappers, &wpos, &wrapper) || K_TYPE_P(entries) != IS_ARRAY) return false;
    HashTable *table = K_ARRVAL_P(entries);
    HashPosition pos;
    kovo_hash_internal_pointer_reset_ex(table, &pos);
    for (; kovo_hash_get_current_data_ex(table, &data, &pos) == SUCCESS;
         kovo_hash_move_forward_ex(table, &pos)) {
      if (!plain_key(table, &pos, &name)) return false;
      if (context != nullptr)
        tarsk_stream_context_set_option(context, wrapper.c_str(), name.c_str(),
                                        *static_cast<kval **>(data));
    }
  }
  return true;
}

BUILTIN(stream_context) {
  kval *options, *notify = nullptr;
  if (kovo_parse_parameters(ht, "a|z", &options, &notify) == FAILURE) return;
  if (!walk_context_options(options, nullptr)) {
    kovo_error(E_WARNING, "options must have the form [\"wrapper\" => [\"option\" => value]]");
    RETVAL_FALSE;
    return;
  }
  if (notify != nullptr && K_TYPE_P(notify) == IS_NULL) notify = nullptr;
  if (notify != nullptr) {
    const bool named = K_TYPE_P(notify) == IS_STRING;
    std::string_view name =
        named ? std::string_view(K_STRVAL_P(notify), static_cast<size_t>(K_STRLEN_P(notify)))
              : std::string_view();
    if (!named || !find_callee(name).resolved) {
      kovo_error(E_WARNING, "the notifier must name a function");
      RETVAL_FALSE;
      return;
    }
  }
  tarsk_stream_context *context = tarsk_stream_context_alloc();
  walk_context_options(options, context);
  if (notify != nullptr) {
    auto *sn = static_cast<script_notifier *>(_emalloc(sizeof(script_notifier)));
    sn->function = copy_cell(notify);
    sn->cache = empty_fcall_info_cache;
    tarsk_stream_notifier *notifier = tarsk_stream_notification_alloc();
    notifier->func = call_script_notifier;
    notifier->dtor = release_script_notifier;
    notifier->ptr = sn;
    context->notifier = notifier;
  }
  KVAL_RESOURCE(return_value, context->rsrc_id);  // takes the context's first count
}

const builtin_row contexts[] = {
    {"stream_context", builtin_stream_context, nullptr, 0, "stream_context(options[, notify])",
     "a \"stream-context\" for fopen and read_file: options [wrapper => [option => value]], "
     "notify a function called with (code, severity, message, message_code, bytes_sofar, "
     "bytes_max); false for another shape"},
};

}  // namespace

std::span<const builtin_row> context_builtins() { return contexts; }

}  // namespace tarsk::lang
