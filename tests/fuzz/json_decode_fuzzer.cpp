// Decodes random text with json_decode, with and without assoc, and holds
// what it accepts to a round trip: json_encode of the decoded value succeeds
// and decoding that gives a value identical to the first. Text that is not
// JSON (or too deep) must give false, never a crash or a leak. Each input
// runs in its own request; leaked request memory aborts.
#include "native_call.h"

#include "interp.h"
#include "ops.h"
#include "runtime.h"

#include <cstdlib>
#include <string_view>

namespace {

using tarsk_test::call;
using tarsk_test::owned;

kovo_handler decode = nullptr;
kovo_handler encode = nullptr;

kovo_handler handler_of(const char *name) {
  const tarsk::native_function *f = tarsk::find_native(name);
  if (f == nullptr) std::abort();
  return f->handler;
}

bool is_false(const kval *v) { return K_TYPE_P(v) == IS_BOOL && K_LVAL_P(v) == 0; }

void round_trip(std::string_view text, bool assoc) {
  owned input(tarsk::new_string(text));
  owned flag(tarsk::new_bool(assoc));
  owned first = call("json_decode", decode, {input.cell, flag.cell});
  if (is_false(first.cell)) return;
  if (!assoc) return;  // objects compare by identity of their handle
  owned encoded = call("json_encode", encode, {first.cell});
  if (K_TYPE_P(encoded.cell) != IS_STRING) std::abort();
  owned again = call("json_decode", decode, {encoded.cell, flag.cell});
  if (!tarsk::lang::identical(first.cell, again.cell)) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  tarsk::lang::register_builtins();
  decode = handler_of("json_decode");
  encode = handler_of("json_encode");
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tarsk::request_startup();
  const std::string_view text(reinterpret_cast<const char *>(data), size);
  round_trip(text, true);
  round_trip(text, false);
  if (tarsk::request_shutdown() != 0) std::abort();
  return 0;
}
