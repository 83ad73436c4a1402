// Request memory: alignment, growth keeping content and accounting, and the
// leak report at request end.
#include "host_test.h"

#include <cstring>

namespace {

using namespace host_test;
using memory_test = request_test;

TEST_F(memory_test, BlocksAreAlignedAndReallocKeepsContentAndCount) {
  size_t base = tarsk::request_memory_in_use();
  char *a = static_cast<char *>(_emalloc(3));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  std::memcpy(a, "xyz", 3);
  char *b = static_cast<char *>(_emalloc(5));  // a neighbour on the block list
  a = static_cast<char *>(_erealloc(a, 8 * 1024 * 1024));
  EXPECT_EQ(std::memcmp(a, "xyz", 3), 0);
  EXPECT_EQ(tarsk::request_memory_in_use(), base + 8 * 1024 * 1024 + 5);
  a = static_cast<char *>(_erealloc(a, 2));
  EXPECT_EQ(tarsk::request_memory_in_use(), base + 7);
  _efree(b);
  _efree(a);
  auto *z = static_cast<unsigned char *>(_ecalloc(4, 4));
  for (int i = 0; i < 16; ++i) EXPECT_EQ(z[i], 0);
  _efree(z);
  char *d = _estrndup("ab\0cd", 5);
  EXPECT_EQ(std::memcmp(d, "ab\0cd\0", 6), 0);
  _efree(d);
  _efree(nullptr);
  EXPECT_EQ(tarsk::request_memory_in_use(), base);
}

TEST_F(memory_test, RequestEndFreesAndReportsEveryLeakedBlock) {
  _emalloc(10);
  void *grown = _erealloc(nullptr, 1);
  _erealloc(grown, 300);
  _estrdup("abc");
  capture err;
  EXPECT_EQ(tarsk::request_shutdown(), 3u);
  EXPECT_EQ(err.text(),
            "tarsk: leak: 10 bytes\n"
            "tarsk: leak: 300 bytes\n"
            "tarsk: leak: 4 bytes\n"
            "tarsk: leak: 3 blocks, 314 bytes\n");
  EXPECT_EQ(tarsk::request_memory_in_use(), 0u);
  tarsk::request_startup();
}

}  // namespace
