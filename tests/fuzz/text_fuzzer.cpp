// Drives the text built-ins with random input: sprintf with a random format
// and arguments of every scalar kind (its result is a string or false,
// never a crash or an overrun), the percent-encodings, which must give back
// what they were given, and replace, trim and pad. Each input runs in its
// own request; leaked request memory aborts.
#include "native_call.h"

#include "interp.h"
#include "runtime.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <string>
#include <vector>

namespace {

using tarsk_test::call;
using tarsk_test::owned;

kovo_handler handler_of(const char *name) {
  const tarsk::native_function *f = tarsk::find_native(name);
  if (f == nullptr) std::abort();
  return f->handler;
}

kval *random_scalar(FuzzedDataProvider &in) {
  switch (in.ConsumeIntegralInRange(0, 4)) {
    case 0:
      return tarsk::new_long(in.ConsumeIntegral<int32_t>());
    case 1:
      return tarsk::new_double(in.ConsumeFloatingPoint<double>());
    case 2:
      return tarsk::new_bool(in.ConsumeBool());
    case 3:
      return tarsk::new_null();
    default:
      return tarsk::new_string(in.ConsumeRandomLengthString(64));
  }
}

std::string text_of(const owned &v) {
  if (K_TYPE_P(v.cell) != IS_STRING) std::abort();
  return tarsk_test::str(v.cell);
}

void check_round_trip(const char *encode, const char *decode, const std::string &s) {
  owned in(tarsk::new_string(s));
  owned encoded = call(encode, handler_of(encode), {in.cell});
  owned decoded = call(decode, handler_of(decode), {encoded.cell});
  if (text_of(decoded) != s) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  tarsk::lang::register_builtins();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  tarsk::request_startup();
  {
    std::vector<kval *> args{tarsk::new_string(in.ConsumeRandomLengthString(64))};
    const int extra = in.ConsumeIntegralInRange(0, 4);
    for (int i = 0; i < extra; ++i) args.push_back(random_scalar(in));
    owned r = call("sprintf", handler_of("sprintf"), args);
    if (K_TYPE_P(r.cell) != IS_STRING && K_TYPE_P(r.cell) != IS_BOOL) std::abort();
    for (kval *&a : args) _kval_ptr_dtor(&a);

    const std::string s = in.ConsumeRandomLengthString(256);
    check_round_trip("rawurlencode", "rawurldecode", s);
    check_round_trip("urlencode", "urldecode", s);
    owned subject(tarsk::new_string(s)), search(tarsk::new_string(in.ConsumeRandomLengthString(4))),
        replacement(tarsk::new_string(in.ConsumeRandomLengthString(8))),
        width(tarsk::new_long(in.ConsumeIntegralInRange(-10, 300))),
        fill(tarsk::new_string(in.ConsumeRandomLengthString(3)));
    text_of(call("replace", handler_of("replace"), {search.cell, replacement.cell, subject.cell}));
    text_of(call("trim", handler_of("trim"), {subject.cell, search.cell}));
    call("pad", handler_of("pad"), {subject.cell, width.cell, fill.cell});
  }
  if (tarsk::request_shutdown() != 0) std::abort();
  return 0;
}
