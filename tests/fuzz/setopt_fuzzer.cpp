// Drives curl_setopt, curl_setopt_array, curl_copy_handle, curl_close,
// curl_reset and curl_upload on live handles with random option numbers and values of every
// kind (curl_upload values among them), under random access restrictions.
// No transfer is ever performed. Each input runs in its own request; leaked
// request memory, or a result of a kind the function never returns, aborts.
#include "native_call.h"
#include "scratch_dir.h"

#include "curl_module.h"
#include "options.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <unistd.h>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <limits>
#include <string>
#include <vector>

namespace {

// Calls as the evaluator makes them, and the cells they take.
using namespace tarsk_test;

// Option numbers come from the dispatcher's own table and from libcurl's
// list (options without a row go by libcurl's type); the fuzzer also tries
// their neighbours and arbitrary numbers.
using kcurl::option_table;

// Text pieces that reach the interesting branches: "@" uploads, "file:" URLs
// in their spellings, paths inside and outside the base directory, proxies
// to unix sockets, a listed SSL engine.
struct piece {
  const char *bytes;
  size_t length;
};
constexpr piece string_pieces[] = {
    {"@", 1},
    {"file:", 5},
    {"FILE://", 7},
    {"file://localhost/", 17},
    {"file:///", 8},
    {"/../", 4},
    {"%2e%2e/", 7},
    {"?q", 2},
    {"#f", 2},
    {"http://127.0.0.1:9/", 19},
    {"/etc/passwd", 11},
    {"./", 2},
    {"..", 2},
    {"\n", 1},
    {"\0", 1},
    {"Content-Type: x", 15},
    {"socks5h://localhost/", 20},
    {"localhost/", 10},
    {"bob:pw@", 7},
    {"dynamic", 7},
    {"ENG", 3},
    {"pkcs11:", 7},
    {"FLUSH", 5},
    {"RELOAD", 6},
    {"ALL", 3},
    {"sha256//", 8},
    {"Set-Cookie: a=1", 15},
};

// libcurl's option numbers, aliases included.
const std::vector<kovo_long> &libcurl_options() {
  static const std::vector<kovo_long> numbers = [] {
    std::vector<kovo_long> all;
    for (const curl_easyoption *o = curl_easy_option_next(nullptr); o != nullptr;
         o = curl_easy_option_next(o))
      all.push_back(static_cast<kovo_long>(o->id));
    return all;
  }();
  return numbers;
}

// What one input works on: handles, their closed relatives and a file.
struct fuzz_state {
  std::vector<owned> easy;    // easy handles, live until the input closes them
  std::vector<owned> others;  // a closed easy handle, live and closed multi and file handles
};

std::string scratch_dir;

owned make_value(FuzzedDataProvider &in, fuzz_state &st, int depth);

owned make_number(FuzzedDataProvider &in) {
  owned v(kovo_new_kval());
  switch (in.ConsumeIntegralInRange(0, 3)) {
    case 0: {
      constexpr kovo_long limits[] = {0,
                                      1,
                                      -1,
                                      std::numeric_limits<kovo_long>::max(),
                                      std::numeric_limits<kovo_long>::min(),
                                      2,
                                      0x100000};
      KVAL_LONG(v.cell, in.PickValueInArray(limits));
      break;
    }
    case 1:
      KVAL_LONG(v.cell, in.ConsumeIntegral<kovo_long>());
      break;
    case 2: {
      constexpr double specials[] = {std::numeric_limits<double>::quiet_NaN(),
                                     std::numeric_limits<double>::infinity(),
                                     -std::numeric_limits<double>::infinity(),
                                     -0.0,
                                     1e300,
                                     -1e300,
                                     2147483648.0,
                                     -2147483649.0,
                                     4294967296.5,
                                     0.5};
      KVAL_DOUBLE(v.cell, in.PickValueInArray(specials));
      break;
    }
    default:
      KVAL_DOUBLE(v.cell, in.ConsumeFloatingPoint<double>());
      break;
  }
  return v;
}

owned make_text(FuzzedDataProvider &in) {
  std::string s;
  int parts = in.ConsumeIntegralInRange(0, 4);
  for (int i = 0; i < parts; i++) {
    switch (in.ConsumeIntegralInRange(0, 3)) {
      case 0: {
        const piece &p = in.PickValueInArray(string_pieces);
        s.append(p.bytes, p.length);
        break;
      }
      case 1:
        s += scratch_dir;
        break;
      default:
        s += in.ConsumeRandomLengthString(48);
        break;
    }
  }
  return owned(string_cell(s));
}

owned make_array(FuzzedDataProvider &in, fuzz_state &st, int depth) {
  owned v(kovo_new_kval());
  _array_init(v.cell);
  int n = in.ConsumeIntegralInRange(0, 5);
  for (int i = 0; i < n; i++) {
    owned element = make_value(in, st, depth + 1);
    kval *cell = element.cell;
    element.cell = nullptr;  // the array takes the count
    if (in.ConsumeBool()) {
      // The keys of a CURLOPT_MIMEPOST part, or any text.
      static constexpr const char *part_keys[] = {"name",     "data",    "file",   "type",
                                                  "filename", "encoder", "headers"};
      std::string key =
          in.ConsumeBool() ? in.PickValueInArray(part_keys) : in.ConsumeRandomLengthString(12);
      add_assoc_kval_ex(v.cell, key.c_str(), static_cast<kovo_uint>(key.size() + 1), cell);
    } else {
      add_index_kval(v.cell, static_cast<kovo_ulong>(in.ConsumeIntegral<kovo_long>()), cell);
    }
  }
  return v;
}

owned pick(std::vector<owned> &pool, FuzzedDataProvider &in) {
  owned v(kovo_new_kval());
  if (pool.empty()) return v;
  kval *chosen = pool[in.ConsumeIntegralInRange<size_t>(0, pool.size() - 1)].cell;
  *v.cell = *chosen;
  v.cell->refcount = 1;
  v.cell->is_ref = 0;
  kval_copy_ctor(v.cell);
  return v;
}

owned make_value(FuzzedDataProvider &in, fuzz_state &st, int depth) {
  int kind = in.ConsumeIntegralInRange(0, depth < 3 ? 11 : 7);
  owned v(kovo_new_kval());
  switch (kind) {
    case 0:
      return v;  // null
    case 1:
      KVAL_BOOL(v.cell, in.ConsumeBool());
      return v;
    case 2:
    case 3:
      return make_number(in);
    case 4:
    case 5:
      return make_text(in);
    case 6:
      return pick(st.easy, in);
    case 7:
      if (in.ConsumeBool()) return pick(st.others, in);
      // A number that may name no resource, or one of another kind; like
      // every script value it holds a count on a resource it names.
      KVAL_RESOURCE(v.cell, in.ConsumeIntegralInRange<kovo_long>(-2, 64));
      kval_copy_ctor(v.cell);
      return v;
    case 8:
    case 9:
      return make_array(in, st, depth);
    case 10: {
      owned props = make_array(in, st, depth);
      tarsk::make_object(v.cell, K_ARRVAL_P(props.cell));
      return v;
    }
    default: {
      // A reference cell, as an argument bound to a variable would be.
      owned inner = make_value(in, st, depth + 1);
      inner.cell->is_ref = 1;
      return inner;
    }
  }
}

// libcurl 7.88 keeps an engine name it rejected for CURLOPT_SSLENGINE, so
// every later curl_easy_duphandle of that handle fails, and that failure
// path leaks the clone's cookie store when a cookie option is set. The
// fuzzer leaves the option out so that this known libcurl defect does not
// hide findings of our own.
constexpr kovo_long option_sslengine = 10089;

kovo_long make_option(FuzzedDataProvider &in) {
  const std::vector<kovo_long> &known = libcurl_options();
  kovo_long base = in.ConsumeBool() ? in.PickValueInArray(option_table).number
                                    : known[in.ConsumeIntegralInRange<size_t>(0, known.size() - 1)];
  kovo_long option = base;
  switch (in.ConsumeIntegralInRange(0, 5)) {
    case 0:
      option = base - 1;
      break;
    case 1:
      option = base + 1;
      break;
    case 2:
      option = in.ConsumeIntegral<kovo_long>();
      break;
    default:
      break;
  }
  return option == option_sslengine ? option + 1 : option;
}

// An option given as any kind of value, unless it converts to
// CURLOPT_SSLENGINE (see above). Only numbers and strings can.
owned make_option_value(FuzzedDataProvider &in, fuzz_state &st) {
  owned v = make_value(in, st, 2);
  int kind = K_TYPE_P(v.cell);
  if (kind != IS_LONG && kind != IS_DOUBLE && kind != IS_STRING) return v;
  owned probe(kovo_new_kval());
  if (kind == IS_STRING) {
    KVAL_STRINGL(probe.cell, K_STRVAL_P(v.cell), static_cast<size_t>(K_STRLEN_P(v.cell)));
  } else {
    probe.cell->value = v.cell->value;
    probe.cell->type = static_cast<kovo_uchar>(kind);
  }
  convert_to_long(probe.cell);
  if (K_LVAL_P(probe.cell) == option_sslengine) return owned(long_cell(option_sslengine + 1));
  return v;
}

void apply_restrictions(FuzzedDataProvider &in) {
  tarsk_test::restrict_access(in.ConsumeIntegralInRange(0, 3), scratch_dir);
}

void setopt(FuzzedDataProvider &in, fuzz_state &st) {
  owned ch = in.ConsumeIntegralInRange(0, 7) ? pick(st.easy, in) : make_value(in, st, 2);
  owned option = in.ConsumeIntegralInRange(0, 7) ? owned(long_cell(make_option(in)))
                                                 : make_option_value(in, st);
  owned value = make_value(in, st, 0);
  owned r = call("curl_setopt", kcurl::script_curl_setopt, {ch.cell, option.cell, value.cell});
  if (K_TYPE_P(r.cell) != IS_BOOL) std::abort();  // true or false, nothing else
}

void setopt_array(FuzzedDataProvider &in, fuzz_state &st) {
  owned ch = pick(st.easy, in);
  owned options(kovo_new_kval());
  _array_init(options.cell);
  int n = in.ConsumeIntegralInRange(0, 6);
  for (int i = 0; i < n; i++) {
    owned value = make_value(in, st, 0);
    kval *cell = value.cell;
    value.cell = nullptr;
    if (in.ConsumeIntegralInRange(0, 9) == 0) {
      std::string key = in.ConsumeRandomLengthString(8);
      add_assoc_kval_ex(options.cell, key.c_str(), static_cast<kovo_uint>(key.size() + 1), cell);
    } else {
      add_index_kval(options.cell, static_cast<kovo_ulong>(make_option(in)), cell);
    }
  }
  owned r = call("curl_setopt_array", kcurl::script_curl_setopt_array, {ch.cell, options.cell});
  if (K_TYPE_P(r.cell) != IS_BOOL) std::abort();
}

void copy_handle(FuzzedDataProvider &in, fuzz_state &st) {
  owned source = pick(st.easy, in);
  owned copy = call("curl_copy_handle", kcurl::script_curl_copy_handle, {source.cell});
  if (K_TYPE_P(copy.cell) != IS_RESOURCE && K_TYPE_P(copy.cell) != IS_BOOL) std::abort();
  if (resource_of(copy) && st.easy.size() < 8) st.easy.push_back(std::move(copy));
}

// A curl_upload value of one to three texts (or of any value), which later
// values of post arrays may pick.
void make_upload(FuzzedDataProvider &in, fuzz_state &st) {
  std::vector<owned> texts;
  std::vector<kval *> args;
  int n = in.ConsumeIntegralInRange(0, 3);
  for (int i = 0; i < n; i++) {
    texts.push_back(in.ConsumeIntegralInRange(0, 7) ? make_text(in) : make_value(in, st, 2));
    args.push_back(texts.back().cell);
  }
  owned upload = call("curl_upload", kcurl::script_curl_upload, args);
  int kind = K_TYPE_P(upload.cell);
  if (kind != IS_RESOURCE && kind != IS_BOOL && kind != IS_NULL) std::abort();
  if (kind == IS_RESOURCE && st.others.size() < 12) st.others.push_back(std::move(upload));
}

void reset_handle(FuzzedDataProvider &in, fuzz_state &st) {
  owned ch = pick(st.easy, in);
  owned r = call("curl_reset", kcurl::script_curl_reset, {ch.cell});
  if (K_TYPE_P(r.cell) != IS_NULL && K_TYPE_P(r.cell) != IS_BOOL) std::abort();
}

void close_handle(FuzzedDataProvider &in, fuzz_state &st) {
  owned ch = pick(st.easy, in);
  owned r = call("curl_close", kcurl::script_curl_close, {ch.cell});
  if (K_TYPE_P(r.cell) != IS_NULL && K_TYPE_P(r.cell) != IS_BOOL) std::abort();
}

void run_input(FuzzedDataProvider &in) {
  fuzz_state st;
  apply_restrictions(in);
  {
    owned url;
    std::vector<kval *> args;
    if (in.ConsumeBool()) {
      url = make_text(in);
      args.push_back(url.cell);
    }
    owned first = call("curl_init", kcurl::script_curl_init, args);
    if (resource_of(first)) st.easy.push_back(std::move(first));
  }
  st.easy.push_back(call("curl_init", kcurl::script_curl_init, {}));
  // Closed resources keep their numbers in the script's cells, as after a
  // script's curl_close, curl_multi_close or fclose.
  st.others.push_back(call("curl_init", kcurl::script_curl_init, {}));
  call("curl_close", kcurl::script_curl_close, {st.others.back().cell});
  for (int closed = 0; closed < 2; closed++) {
    st.others.push_back(call("curl_multi_init", kcurl::script_curl_multi_init, {}));
    // Dropping the only count is what curl_multi_close does.
    if (closed) _kovo_list_delete(K_RESVAL_P(st.others.back().cell));
    tarsk_stream *file = _tarsk_stream_fopen_tmpfile(0);
    owned v(kovo_new_kval());
    KVAL_RESOURCE(v.cell, file->rsrc_id);  // takes over the stream's first count
    if (closed) _kovo_list_delete(file->rsrc_id);
    st.others.push_back(std::move(v));
    // A share, for CURLOPT_SHARE; handles that use it keep it past its close.
    st.others.push_back(call("curl_share_init", kcurl::script_curl_share_init, {}));
    call("curl_share_setopt", kcurl::script_curl_share_setopt,
         {st.others.back().cell, owned(long_cell(CURLSHOPT_SHARE)).cell,
          owned(long_cell(CURL_LOCK_DATA_CONNECT + closed)).cell});
    if (closed) call("curl_share_close", kcurl::script_curl_share_close, {st.others.back().cell});
  }

  for (int steps = 0; steps < 48 && in.remaining_bytes() > 0; steps++) {
    switch (in.ConsumeIntegralInRange(0, 9)) {
      case 0:
        setopt_array(in, st);
        break;
      case 1:
        copy_handle(in, st);
        break;
      case 2:
        close_handle(in, st);
        break;
      case 3:
        apply_restrictions(in);
        break;
      case 4:
        make_upload(in, st);
        break;
      case 5:
        reset_handle(in, st);
        break;
      default:
        setopt(in, st);
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  // Cookie jars that libcurl writes when a handle is released land in the
  // scratch folder, which is also the base directory of restricted inputs.
  scratch_dir = tarsk_test::make_scratch_dir();
  if (kcurl::module_startup(MODULE_PERSISTENT, 1) != 0) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  tarsk::request_startup();
  {
    FuzzedDataProvider in(data, size);
    run_input(in);
  }
  // Leaked request memory is a finding.
  if (tarsk::request_shutdown() != 0) std::abort();
  return 0;
}
