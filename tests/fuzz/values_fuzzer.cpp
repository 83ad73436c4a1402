// Builds arrays and objects of random shape in eight variables (shared
// elements, references, arrays that hold themselves, thousands of nesting
// levels) and runs the recursive walks of values on them: the comparison
// operators, dump(), copies and the destruction of what is left. A walk
// nested too deep must end the request with its fatal error, never run the
// C stack out; a value must stay identical to itself unless the request has
// stopped. Each input runs in its own request.
#include "interp.h"
#include "ops.h"
#include "runtime.h"

#include <fuzzer/FuzzedDataProvider.h>

#include <cstdlib>
#include <iterator>

namespace {

using namespace tarsk::lang;

constexpr int slots = 8;
constexpr int most_operations = 64;
constexpr int most_wrapping = 1500;
// An array appended to an array can double what a walk visits (a[] = a, 64
// times over, is 2^64 elements to compare or dump): a script may ask for that
// much work, the fuzzer does not. Few such appends and dumps per input keep
// every input fast.
constexpr int most_container_appends = 4;
constexpr int most_dumps = 2;

constexpr tok comparisons[] = {tok::eq, tok::ne, tok::identical, tok::not_identical,
                               tok::lt, tok::le, tok::gt,        tok::ge};

const tarsk::native_function *dump_function = nullptr;

// The array behind a slot, separated for writing as the evaluator does;
// null when the slot holds no array.
HashTable *writable_array(kval **slot) {
  if (K_TYPE_P(*slot) != IS_ARRAY) return nullptr;
  SEPARATE_KVAL(slot);
  return K_ARRVAL_P(*slot);
}

// The slot's cell made a reference (as `&x` does), with one more count for
// the new holder.
kval *reference_to(kval **slot) {
  if (!(*slot)->is_ref) {
    SEPARATE_KVAL(slot);
    (*slot)->is_ref = 1;
  }
  ++(*slot)->refcount;
  return *slot;
}

void store(kval **slot, kval *value) {
  kval *old = *slot;
  *slot = value;
  drop(old);
}

bool is_container(const kval *v) { return K_TYPE_P(v) == IS_ARRAY || K_TYPE_P(v) == IS_OBJECT; }

void run(FuzzedDataProvider &in, kval *(&vars)[slots]) {
  int container_appends = 0;
  int dumps = 0;
  for (int step = 0; step < most_operations && in.remaining_bytes() > 0; ++step) {
    const int op = in.ConsumeIntegralInRange(0, 10);
    kval **a = &vars[in.ConsumeIntegralInRange(0, slots - 1)];
    kval **b = &vars[in.ConsumeIntegralInRange(0, slots - 1)];
    switch (op) {
      case 0: {
        kval *array = kovo_new_kval();
        _array_init(array);
        store(a, array);
        break;
      }
      case 1:
        store(a, in.ConsumeBool() ? new_long(in.ConsumeIntegral<kovo_long>())
                                  : new_string(in.ConsumeRandomLengthString(16)));
        break;
      case 2:  // a[] = b
        if (is_container(*b) && ++container_appends > most_container_appends) break;
        if (HashTable *ht = writable_array(a)) append_value(ht, share(*b));
        break;
      case 3: {  // a[] = &b; with a and b the same, the array holds itself
        if (K_TYPE_P(*a) != IS_ARRAY) break;
        if (is_container(*b) && ++container_appends > most_container_appends) break;
        kval *ref = reference_to(b);
        if (HashTable *ht = writable_array(a)) {
          append_value(ht, ref);
        } else {
          drop(ref);
        }
        break;
      }
      case 4: {  // a = [a], many times over
        const int times = in.ConsumeIntegralInRange(0, most_wrapping);
        for (int i = 0; i < times; ++i) {
          kval *outer = kovo_new_kval();
          _array_init(outer);
          append_value(K_ARRVAL_P(outer), share(*a));
          store(a, outer);
        }
        break;
      }
      case 5:  // a = object(a)
        if (K_TYPE_P(*a) == IS_ARRAY) {
          kval *object = kovo_new_kval();
          tarsk::make_object(object, K_ARRVAL_P(*a));
          store(a, object);
        }
        break;
      case 6: {
        const size_t which = in.ConsumeIntegralInRange<size_t>(0, std::size(comparisons) - 1);
        compare_values(comparisons[which], *a, *b);
        break;
      }
      case 7:
        if (!identical(*a, *a) && !stopped()) std::abort();
        break;
      case 8: {
        if (++dumps > most_dumps) break;
        kval *arg = share(*a);
        drop(invoke_native(*dump_function, &arg, 1, nullptr));
        break;
      }
      case 9:
        store(b, copy_cell(*a));
        break;
      default:
        store(a, new_null());
        break;
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  register_builtins();
  dump_function = tarsk::find_native("dump");
  if (dump_function == nullptr) std::abort();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  FuzzedDataProvider in(data, size);
  tarsk::request_startup();
  kval *vars[slots];
  for (kval *&v : vars) v = new_null();
  run(in, vars);
  for (kval *&v : vars) drop(v);
  // Arrays that hold themselves are never freed by counting; the end of the
  // request frees them.
  tarsk::request_shutdown();
  return 0;
}
