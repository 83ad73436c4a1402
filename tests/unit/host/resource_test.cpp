// Resources: counts through cells, destructor at zero, fetch warnings, and
// destruction of what is left at request end, newest first.
#include "host_test.h"

#include <string>
#include <vector>

namespace {

using namespace host_test;
using resource_test = request_test;

// Filled by the destructor below in the order it runs, and shared by the tests, so each test that
// compares it clears it first.
std::vector<std::string> destroyed;

// Reads the resource's pointer as a C string, so a resource of either type below must be
// registered with a text and not with null.
void record_destruction(kovo_rsrc_list_entry *entry) {
  destroyed.push_back(static_cast<const char *>(entry->ptr));
}

int test_type() {
  // The static makes registration happen on the first call only, so the tests in this process
  // share one type number.
  static const int type =
      kovo_register_list_destructors_ex(record_destruction, nullptr, "test thing", 0);
  return type;
}

int other_type() {
  static const int type =
      kovo_register_list_destructors_ex(record_destruction, nullptr, "other thing", 0);
  return type;
}

TEST_F(resource_test, CellCopiesCountAndTheLastDropRunsTheDestructorOnce) {
  destroyed.clear();
  kval *cell = kovo_new_kval();
  int id = kovo_register_resource(cell, const_cast<char *>("a"), test_type());
  EXPECT_EQ(K_TYPE_P(cell), IS_RESOURCE);
  EXPECT_EQ(K_RESVAL_P(cell), id);
  EXPECT_STREQ(kovo_rsrc_list_get_rsrc_type(id), "test thing");

  kval copy = *cell;
  // The struct copy repeats the resource number without counting it; this call adds the count.
  // With two holders, dropping the cell leaves one, and the destructor must wait for kval_dtor.
  kval_copy_ctor(&copy);  // a second holder
  _kval_ptr_dtor(&cell);
  EXPECT_TRUE(destroyed.empty());
  kval_dtor(&copy);
  EXPECT_EQ(destroyed, std::vector<std::string>{"a"});
  EXPECT_EQ(kovo_rsrc_list_get_rsrc_type(id), nullptr);
  EXPECT_EQ(_kovo_list_delete(id), FAILURE) << "a dead number stays dead";
  EXPECT_EQ(destroyed.size(), 1u);

  // With a null cell no value holds the resource, and the returned number is the only way to reach
  // it.
  int next = kovo_register_resource(nullptr, const_cast<char *>("b"), test_type());
  EXPECT_GT(next, id) << "numbers are not reused";
  _kovo_list_delete(next);
}

TEST_F(resource_test, FetchWarnsNamingTheCallersType) {
  tarsk::set_location("t.tk", 3);
  kval *live = kovo_new_kval();
  kovo_register_resource(live, const_cast<char *>("x"), test_type());
  kval *dead = kovo_new_kval();
  kovo_register_resource(dead, const_cast<char *>("y"), test_type());
  // Destroys the resource while its cell still carries the number, which gives the last fetch
  // below a dead resource to refuse.
  _kovo_list_delete(K_RESVAL_P(dead));
  // An integer cell with the number of a live resource: a matching number must not be enough, the
  // cell has to be a resource.
  kval *number = long_cell(K_RESVAL_P(live));

  int found = 0;
  // Two types are accepted here, as the count of 2 says. The resource is of the second, and found
  // reports which one matched.
  EXPECT_STREQ(static_cast<char *>(
                   kovo_fetch_resource(&live, -1, "Thing", &found, 2, other_type(), test_type())),
               "x");
  EXPECT_EQ(found, test_type());

  capture err;
  // In order: not a resource, a resource of another type, and a dead one. The last has its own
  // wording, "supplied resource" in place of "supplied argument".
  EXPECT_EQ(kovo_fetch_resource(&number, -1, "Thing", nullptr, 1, test_type()), nullptr);
  EXPECT_EQ(kovo_fetch_resource(&live, -1, "Other", nullptr, 1, other_type()), nullptr);
  EXPECT_EQ(kovo_fetch_resource(&dead, -1, "Thing", nullptr, 1, test_type()), nullptr);
  EXPECT_EQ(err.text(),
            "t.tk:3: warning: supplied argument is not a valid Thing resource\n"
            "t.tk:3: warning: supplied argument is not a valid Other resource\n"
            "t.tk:3: warning: supplied resource is not a valid Thing resource\n");
  for (kval *v : {live, dead, number}) _kval_ptr_dtor(&v);
}

TEST_F(resource_test, RequestEndDestroysWhatIsLeftNewestFirst) {
  destroyed.clear();
  kovo_register_resource(nullptr, const_cast<char *>("first"), test_type());
  int middle = kovo_register_resource(nullptr, const_cast<char *>("middle"), test_type());
  kovo_register_resource(nullptr, const_cast<char *>("last"), test_type());
  // This raises the count to 2, yet the request end must destroy the resource anyway and run its
  // destructor once.
  _kovo_list_addref(middle);  // a count more changes nothing at the end
  tarsk::request_shutdown();
  EXPECT_EQ(destroyed, (std::vector<std::string>{"last", "middle", "first"}));
  tarsk::request_startup();
  EXPECT_EQ(kovo_register_resource(nullptr, const_cast<char *>("again"), test_type()), 1)
      << "a new request numbers from 1";
  destroyed.clear();
}

// A destructor that drops another resource: the other one dies once, even
// when the request end reaches it first.
int nested_child = 0;
// Runs as the parent's destructor, so nested_child has to be set before the parent is dropped.
void drop_child(kovo_rsrc_list_entry *) { _kovo_list_delete(nested_child); }

TEST_F(resource_test, DestructorsMayDropOtherResources) {
  destroyed.clear();
  static const int parent_type =
      kovo_register_list_destructors_ex(drop_child, nullptr, "parent", 0);
  kovo_register_resource(nullptr, nullptr, parent_type);
  nested_child = kovo_register_resource(nullptr, const_cast<char *>("child"), test_type());
  tarsk::request_shutdown();  // child (newer) first, then the parent's drop finds it dead
  EXPECT_EQ(destroyed, std::vector<std::string>{"child"});
  tarsk::request_startup();

  int parent = kovo_register_resource(nullptr, nullptr, parent_type);
  nested_child = kovo_register_resource(nullptr, const_cast<char *>("child2"), test_type());
  // Here the parent goes first and its destructor deletes the child, so one delete runs inside
  // another. The list still holds "child" from the request end above, and "child2" must be added
  // exactly once.
  _kovo_list_delete(parent);
  EXPECT_EQ(destroyed, (std::vector<std::string>{"child", "child2"}));
  destroyed.clear();
}

}  // namespace
