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

// Blocks from 4 MiB up have mappings of their own: growth through several
// remappings and shrinking keep content and exact accounting, a large calloc
// is zero, and a large block left over is freed and reported like any other.
TEST_F(memory_test, LargeBlocksKeepContentAccountingAndLeakReport) {
  constexpr size_t mib = size_t{1} << 20;
  size_t base = tarsk::request_memory_in_use();
  auto *a = static_cast<unsigned char *>(_emalloc(5 * mib));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(a) % 16, 0u);
  for (size_t i = 0; i < 5 * mib; i += 4096) a[i] = static_cast<unsigned char>(i / 4096);
  a[5 * mib - 1] = 0xee;
  for (size_t size : {6 * mib, 13 * mib, 40 * mib, 41 * mib, 3 * mib}) {
    a = static_cast<unsigned char *>(_erealloc(a, size));
    EXPECT_EQ(tarsk::request_memory_in_use(), base + size);
    for (size_t i = 0; i < 3 * mib; i += 4096) {
      ASSERT_EQ(a[i], static_cast<unsigned char>(i / 4096)) << size;
    }
    if (size > 5 * mib) {
      EXPECT_EQ(a[5 * mib - 1], 0xee) << size;
    }
  }
  _efree(a);
  auto *z = static_cast<unsigned char *>(_ecalloc(5, mib));
  size_t nonzero = 0;
  for (size_t i = 0; i < 5 * mib; ++i) nonzero += z[i] != 0;
  EXPECT_EQ(nonzero, 0u);
  _efree(z);
  EXPECT_EQ(tarsk::request_memory_in_use(), base);

  _emalloc(6 * mib);
  capture err;
  EXPECT_EQ(tarsk::request_shutdown(), 1u);
  EXPECT_EQ(err.text(), "tarsk: leak: 6291456 bytes\ntarsk: leak: 1 blocks, 6291456 bytes\n");
  tarsk::request_startup();
}

#if defined(__SANITIZE_ADDRESS__)
TEST_F(memory_test, OverrunOfALargeBlockIsCaughtBySanitizer) {
  auto *a = static_cast<char *>(_emalloc(5 << 20));
  a = static_cast<char *>(_erealloc(a, (5 << 20) + 1));
  EXPECT_DEATH(a[(5 << 20) + 1] = 1, "use-after-poison");
  _efree(a);
}
#endif

}  // namespace

// Freed cell-sized blocks are kept for reuse: one freed twice is still
// refused, a reused one counts as live again, and a cell left over at
// request end is reported like any other block.
TEST_F(memory_test, ReusedCellBlocksKeepAccountingAndRefuseDoubleFree) {
  size_t base = tarsk::request_memory_in_use();
  void *cells[3];
  for (void *&cell : cells) cell = _emalloc(sizeof(kval));
  for (void *cell : cells) _efree(cell);
  EXPECT_EQ(tarsk::request_memory_in_use(), base);
  // (AddressSanitizer, which reuses nothing, catches the read itself.)
  EXPECT_DEATH(_efree(cells[0]), "not live request memory|heap-use-after-free");
  void *again = _emalloc(sizeof(kval));
  EXPECT_EQ(tarsk::request_memory_in_use(), base + sizeof(kval));
  _erealloc(again, 3 * sizeof(kval));
  capture err;
  EXPECT_EQ(tarsk::request_shutdown(), 1u);
  EXPECT_NE(err.text().find("leak: 1 blocks"), std::string::npos);
  tarsk::request_startup();
}
