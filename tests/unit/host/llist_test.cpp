// Host linked lists: copies in, first-match deletion, clean order, copy.
#include "host_test.h"

#include <vector>

namespace {

using namespace host_test;
using llist_test = request_test;

std::vector<int> cleaned;
// Installed as the list's element destructor, this records each destroyed value in order. Tests
// clear cleaned first because it is shared between them.
void note(void *element) { cleaned.push_back(*static_cast<int *>(element)); }
// Comparison for deletion: nonzero means a match.
int same(void *element, void *data) {
  return *static_cast<int *>(element) == *static_cast<int *>(data);
}

// Walks with a position of its own; a null element marks the end.
std::vector<int> items(kovo_llist *l) {
  std::vector<int> out;
  kovo_llist_position pos;
  for (void *e = kovo_llist_get_first_ex(l, &pos); e != nullptr;
       e = kovo_llist_get_next_ex(l, &pos))
    out.push_back(*static_cast<int *>(e));
  return out;
}

TEST_F(llist_test, DeletesOnlyTheFirstMatchAndCleansFirstToLast) {
  cleaned.clear();
  kovo_llist l;
  kovo_llist_init(&l, sizeof(int), note, 0);
  // The list copies sizeof(int) bytes from &v, so reusing the loop variable does not disturb
  // earlier elements.
  for (int v : {1, 2, 3, 2, 4}) kovo_llist_add_element(&l, &v);  // copied in
  int two = 2;
  kovo_llist_del_element(&l, &two, same);
  EXPECT_EQ(cleaned, std::vector<int>{2});
  EXPECT_EQ(items(&l), (std::vector<int>{1, 3, 2, 4}));
  int missing = 9;
  // Without a match nothing is removed and note is not called.
  kovo_llist_del_element(&l, &missing, same);
  EXPECT_EQ(kovo_llist_count(&l), 4u);
  int last = 4;
  kovo_llist_del_element(&l, &last, same);  // the tail
  int first = 1;
  kovo_llist_del_element(&l, &first, same);  // the head
  EXPECT_EQ(items(&l), (std::vector<int>{3, 2}));
  cleaned.clear();
  kovo_llist_clean(&l);
  EXPECT_EQ(cleaned, (std::vector<int>{3, 2}));
  EXPECT_EQ(kovo_llist_count(&l), 0u);
  EXPECT_EQ(kovo_llist_get_first_ex(&l, nullptr), nullptr);
}

TEST_F(llist_test, CopyIsIndependentWithTheSameDestructor) {
  cleaned.clear();
  kovo_llist src, dst;
  kovo_llist_init(&src, sizeof(int), note, 0);
  for (int v : {5, 6}) kovo_llist_add_element(&src, &v);
  // The copy sets dst up, so it needs no init of its own.
  kovo_llist_copy(&dst, &src);
  kovo_llist_clean(&src);
  EXPECT_EQ(items(&dst), (std::vector<int>{5, 6}));
  int extra = 7;
  kovo_llist_add_element(&dst, &extra);
  kovo_llist_clean(&dst);
  // Cleaning src notes 5 and 6; cleaning dst notes its own 5 and 6, then the 7 added only there.
  EXPECT_EQ(cleaned, (std::vector<int>{5, 6, 5, 6, 7}));
}

}  // namespace
