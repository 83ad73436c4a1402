// Ordered hash tables: insertion order, key kinds and lengths, numeric
// string keys, appends, deletion while iterating, copies and growth.
#include "host_test.h"

#include <pthread.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace host_test;
using hash_test = request_test;

// "key=value" for every element in table order; integer keys as "#n".
std::string walk(HashTable *ht) {
  // The walk keeps its place in pos, a cursor of its own, so the table's internal pointer is left
  // out of it.
  std::string out;
  HashPosition pos;
  void *data;
  for (kovo_hash_internal_pointer_reset_ex(ht, &pos);
       kovo_hash_get_current_data_ex(ht, &data, &pos) == SUCCESS;
       kovo_hash_move_forward_ex(ht, &pos)) {
    char *key;
    kovo_uint len;
    kovo_ulong index;
    if (!out.empty()) out += ' ';
    // The 0 asks for the key without a duplicate, so key is not freed here. For a string, len
    // counts the closing NUL, hence len - 1 below: "url" arrives with len 4 and gives three
    // characters.
    if (kovo_hash_get_current_key_ex(ht, &key, &len, &index, 0, &pos) == HASH_KEY_IS_STRING) {
      out += std::string(key, len - 1);
    } else {
      out += '#';
      // The index comes back unsigned; the cast to signed makes a key stored as (kovo_ulong)-9
      // print as "#-9".
      out += std::to_string(static_cast<kovo_long>(index));
    }
    kval *v = *static_cast<kval **>(data);
    // Converting to a string changes a cell in place, so it is done on a copy. The struct
    // assignment alone would still share any string or array with the table's cell; kval_copy_ctor
    // gives the copy its own hold, which kval_dtor releases after the text is taken.
    kval copy = *v;
    kval_copy_ctor(&copy);
    _convert_to_string(&copy);
    out += '=';
    out += str(&copy);
    kval_dtor(&copy);
  }
  return out;
}

// String keys do not advance the append counter: the two appends get 0 and 1 although string keys
// were added before and between them. The second "b" only replaces the value, so it still comes
// first in the walk.
TEST_F(hash_test, KeepsInsertionOrderAcrossKeyKindsAndUpdates) {
  kval *a = array_cell();
  add_assoc_long_ex(a, "b", 2, 1);
  add_next_index_long(a, 2);
  add_assoc_long_ex(a, "a", 2, 3);
  add_assoc_long_ex(a, "b", 2, 4);  // update keeps the place
  add_next_index_long(a, 5);
  EXPECT_EQ(walk(K_ARRVAL_P(a)), "b=4 #0=2 a=3 #1=5");
  _kval_ptr_dtor(&a);
}

TEST_F(hash_test, KeyLengthsCountTheNulAndBytesAfterANulMatter) {
  kval *a = array_cell();
  add_assoc_long_ex(a, "url", 4, 1);
  // Five characters, u r l NUL x, plus the closing NUL make 6. A lookup that stopped at the first
  // NUL would take this for "url" and overwrite the 1 stored above.
  add_assoc_long_ex(a, "url\0x", 6, 2);
  void *p;
  ASSERT_EQ(kovo_hash_find(K_ARRVAL_P(a), "url", 4, &p), SUCCESS);
  EXPECT_EQ(K_LVAL_P(*static_cast<kval **>(p)), 1);
  // Length 3 stands for "ur" and its NUL, so this asks for a different key and must not match as a
  // prefix of "url".
  EXPECT_EQ(kovo_hash_find(K_ARRVAL_P(a), "ur", 3, &p), FAILURE);
  ASSERT_EQ(kovo_hash_find(K_ARRVAL_P(a), "url\0x", 6, &p), SUCCESS);
  EXPECT_EQ(K_LVAL_P(*static_cast<kval **>(p)), 2);
  HashPosition pos;
  kovo_hash_internal_pointer_reset_ex(K_ARRVAL_P(a), &pos);
  char *key;
  kovo_uint len;
  // The 1 asks for a duplicate of the key, which the caller owns and must release with _efree,
  // unlike the borrowed key in walk().
  ASSERT_EQ(kovo_hash_get_current_key_ex(K_ARRVAL_P(a), &key, &len, nullptr, 1, &pos),
            HASH_KEY_IS_STRING);
  EXPECT_EQ(len, 4u);
  EXPECT_STREQ(key, "url");
  _efree(key);
  _kval_ptr_dtor(&a);
}

// A string key turns into an integer key only if it is the plain decimal form of a 32-bit signed
// value, so that printing the integer gives the same text back.
TEST_F(hash_test, DecimalStringKeysAreIntegerKeys) {
  struct row {
    const char *key;
    bool integer;
    kovo_long value;
  };
  // Both ends of the range are covered: 2147483647 is an integer key, 2147483648 is one too many
  // and stays a string. Leading zeros, "-0", a plus sign, a trailing space and the empty string
  // also stay strings. Their value of 0 makes the index lookup probe key 0, where "-0" or "" would
  // land if parsed loosely.
  const row rows[] = {{"12", true, 12},
                      {"-3", true, -3},
                      {"0", true, 0},
                      {"2147483647", true, INT32_MAX},
                      {"-2147483648", true, INT32_MIN},
                      {"2147483648", false, 0},
                      {"012", false, 0},
                      {"-0", false, 0},
                      {"+1", false, 0},
                      {"1 ", false, 0},
                      {"", false, 0}};
  for (const row &r : rows) {
    kval *a = array_cell();
    // Lengths include the NUL, so "12" is passed as 3 and the empty key as 1.
    auto len = static_cast<kovo_uint>(std::strlen(r.key) + 1);
    add_assoc_long_ex(a, r.key, len, 9);
    void *p;
    EXPECT_EQ(kovo_hash_index_find(K_ARRVAL_P(a), static_cast<kovo_ulong>(r.value), &p) == SUCCESS,
              r.integer)
        << "key '" << r.key << "'";
    // Lookup by text must succeed for both kinds: the find has to apply the same conversion as the
    // add, or "12" would be stored as an integer and then missed as a string.
    EXPECT_EQ(kovo_hash_find(K_ARRVAL_P(a), r.key, len, &p), SUCCESS) << "key '" << r.key << "'";
    HashPosition pos;
    kovo_hash_internal_pointer_reset_ex(K_ARRVAL_P(a), &pos);
    // With null outputs the call reports just the kind of the current key, which also tells "012"
    // from 12.
    EXPECT_EQ(kovo_hash_get_current_key_ex(K_ARRVAL_P(a), nullptr, nullptr, nullptr, 0, &pos),
              r.integer ? HASH_KEY_IS_LONG : HASH_KEY_IS_STRING);
    _kval_ptr_dtor(&a);
  }
}

TEST_F(hash_test, AppendsFollowTheLargestIntegerKey) {
  kval *a = array_cell();
  kval *v = long_cell(1);
  add_index_kval(a, 5, v);
  // The negative key travels as a huge unsigned number. The next append must still get 6, that is
  // 5 + 1, so the largest key is judged as a signed value; judged unsigned, -9 would win.
  add_index_kval(a, static_cast<kovo_ulong>(-9), long_cell(2));
  add_next_index_long(a, 3);
  EXPECT_EQ(walk(K_ARRVAL_P(a)), "#5=1 #-9=2 #6=3");
  // This uses up the last 32-bit integer key. An append has no successor to take and must fail
  // instead of wrapping round to a negative key.
  add_index_kval(a, INT32_MAX, long_cell(4));
  EXPECT_EQ(add_next_index_long(a, 5), FAILURE) << "no key after the largest integer";
  _kval_ptr_dtor(&a);
}

// Deleting key 1 while pos stands on it must leave the cursor able to step on to key 2. Deleting
// key 3 from key 2 must make the next step land on key 4, so 30 is never seen.
TEST_F(hash_test, DeletingDuringIterationContinuesWithTheNextElement) {
  kval *a = array_cell();
  for (int i = 0; i < 6; ++i) add_next_index_long(a, i * 10);
  HashTable *ht = K_ARRVAL_P(a);
  std::vector<kovo_long> seen;
  HashPosition pos;
  void *data;
  for (kovo_hash_internal_pointer_reset_ex(ht, &pos);
       kovo_hash_get_current_data_ex(ht, &data, &pos) == SUCCESS;
       kovo_hash_move_forward_ex(ht, &pos)) {
    // The value is read out before the deletes below, since removing key 1 drops the very element
    // that data points to.
    kovo_long v = K_LVAL_P(*static_cast<kval **>(data));
    seen.push_back(v);
    if (v == 10) kovo_hash_index_del(ht, 1);  // the current element
    if (v == 20) kovo_hash_index_del(ht, 3);  // the one after it
  }
  EXPECT_EQ(seen, (std::vector<kovo_long>{0, 10, 20, 40, 50}));
  // Six elements less keys 1 and 3.
  EXPECT_EQ(kovo_hash_num_elements(ht), 4u);
  _kval_ptr_dtor(&a);
}

std::string key_name(int i) {
  std::string key(1, 'k');
  key += std::to_string(i);
  return key;
}

TEST_F(hash_test, GrowthAndCompactionKeepOrderAndLookups) {
  kval *a = array_cell();
  HashTable *ht = K_ARRVAL_P(a);
  for (int i = 0; i < 1000; ++i) {
    const std::string key = key_name(i);
    // size() leaves out the NUL that the table counts, so "k0" is passed with length 3.
    add_assoc_long_ex(a, key.c_str(), static_cast<kovo_uint>(key.size() + 1), i);
  }
  // Delete most, then insert again so the holes are squeezed out.
  for (int i = 0; i < 1000; ++i)
    if (i % 10 != 0) {
      // Only multiples of ten survive: k0, k10, up to k990, which is 100 of the 1000 keys.
      const std::string key = key_name(i);
      ASSERT_EQ(kovo_hash_del(ht, key.c_str(), static_cast<kovo_uint>(key.size() + 1)), SUCCESS);
    }
  // No integer key has been used yet, so the appends get keys 0 to 1999, and 100 survivors plus
  // 2000 make the 2100 checked next.
  for (int i = 0; i < 2000; ++i) add_next_index_long(a, i);
  EXPECT_EQ(kovo_hash_num_elements(ht), 2100u);
  HashPosition pos;
  kovo_hash_internal_pointer_reset_ex(ht, &pos);
  void *data;
  // The first 100 positions must be the survivors in their old order, with values 0, 10, up to
  // 990. The loop leaves pos on element 101, the first append, whose value is 0.
  for (int i = 0; i < 100; ++i, kovo_hash_move_forward_ex(ht, &pos)) {
    ASSERT_EQ(kovo_hash_get_current_data_ex(ht, &data, &pos), SUCCESS);
    ASSERT_EQ(K_LVAL_P(*static_cast<kval **>(data)), i * 10);
  }
  ASSERT_EQ(kovo_hash_get_current_data_ex(ht, &data, &pos), SUCCESS);
  EXPECT_EQ(K_LVAL_P(*static_cast<kval **>(data)), 0) << "appends follow the survivors";
  EXPECT_EQ(kovo_hash_find(ht, "k990", 5, &data), SUCCESS);
  // 991 is not a multiple of ten, so the key was deleted above; a lookup after the regrowth must
  // not bring it back.
  EXPECT_EQ(kovo_hash_find(ht, "k991", 5, &data), FAILURE);
  EXPECT_EQ(kovo_hash_index_find(ht, 1999, &data), SUCCESS);
  _kval_ptr_dtor(&a);
}

TEST_F(hash_test, AddRefusesAnExistingKeyAndUpdateReplacesIt) {
  HashTable *ht = kovo_hash_new(0);
  kval *one = long_cell(1);
  kval *two = long_cell(2);
  // The elements are cell pointers: the table copies sizeof(kval *) bytes from &one, so it stores
  // the pointer and not the cell.
  ASSERT_EQ(_kovo_hash_add_or_update(ht, "k", 2, &one, sizeof(kval *), nullptr, HASH_ADD), SUCCESS);
  // A refused add stores nothing, so two is still the test's to hand over in the update below.
  EXPECT_EQ(_kovo_hash_add_or_update(ht, "k", 2, &two, sizeof(kval *), nullptr, HASH_ADD), FAILURE);
  void *dest = nullptr;
  ASSERT_EQ(_kovo_hash_add_or_update(ht, "k", 2, &two, sizeof(kval *), &dest, HASH_UPDATE),
            SUCCESS);
  // dest receives the address of the slot inside the table, so reading through it gives the stored
  // pointer.
  EXPECT_EQ(*static_cast<kval **>(dest), two);
  EXPECT_EQ(kovo_hash_num_elements(ht), 1u);
  kovo_hash_destroy(ht);
}

TEST_F(hash_test, InternalPointerIteratesWhenNoPositionIsGiven) {
  kval *a = array_cell();
  add_next_index_long(a, 7);
  add_next_index_long(a, 8);
  HashTable *ht = K_ARRVAL_P(a);
  void *data;
  // A null position selects the pointer kept in the table itself, so the reset and the moves act
  // on state that lasts between calls.
  kovo_hash_internal_pointer_reset_ex(ht, nullptr);
  kovo_hash_move_forward_ex(ht, nullptr);
  ASSERT_EQ(kovo_hash_get_current_data_ex(ht, &data, nullptr), SUCCESS);
  EXPECT_EQ(K_LVAL_P(*static_cast<kval **>(data)), 8);
  // This steps past the second and last element. From there the data call fails and the key call
  // reports that no key exists, so either one can end a loop.
  kovo_hash_move_forward_ex(ht, nullptr);
  EXPECT_EQ(kovo_hash_get_current_data_ex(ht, &data, nullptr), FAILURE);
  EXPECT_EQ(kovo_hash_get_current_key_ex(ht, nullptr, nullptr, nullptr, 0, nullptr),
            HASH_KEY_NON_EXISTANT);
  _kval_ptr_dtor(&a);
}

// Destroying a nested array must not need a C stack frame per level: a
// 200,000-deep array goes on a thread with a 256 KiB stack.
TEST_F(hash_test, DestroyingADeeplyNestedArrayNeedsLittleStack) {
  kval *a = array_cell();
  for (int i = 0; i < 200000; ++i) {
    kval *outer = array_cell();
    // The new outer array takes over the hold on a, so after the loop the outermost cell is the
    // only one the test has to drop, and that one drop reaches all the levels below.
    add_next_index_kval(outer, a);
    a = outer;
  }
  pthread_attr_t attr;
  ASSERT_EQ(pthread_attr_init(&attr), 0);
  // 256 << 10 is 262,144 bytes, little more than one byte for each of the 200,000 levels, so a
  // destructor that called itself per level would overflow the stack.
  ASSERT_EQ(pthread_attr_setstacksize(&attr, 256 << 10), 0);
  pthread_t thread;
  // The lambda captures nothing, which lets it convert to the plain function pointer
  // pthread_create takes; the array comes in through the argument.
  auto destroy = [](void *cell) -> void * {
    auto *v = static_cast<kval *>(cell);
    _kval_ptr_dtor(&v);
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&thread, &attr, destroy, a), 0);
  // Waiting here ensures the destruction has finished before the test goes on to its end.
  pthread_join(thread, nullptr);
  pthread_attr_destroy(&attr);
}

}  // namespace
