// The return buffer's growth rule: 78 bytes first (or the chunk plus 4096),
// then the new length plus 4096 whenever a chunk would fill it, with room for
// a terminating byte at all times, and an allocation that grows far less often
// than the rule's capacity.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "transfer.h"

namespace {

struct growth_case {
  std::vector<size_t> chunks;
  uint32_t capacity;  // after the last chunk
};

TEST(ReturnBuffer, GrowthRule) {
  const growth_case cases[] = {
      {{1}, 78},
      {{77}, 78},
      {{78}, 78 + 4096},
      {{5000}, 5000 + 4096},
      {{10, 67}, 78},              // 77 bytes still fit
      {{10, 68}, 10 + 68 + 4096},  // 78 would leave no room for the NUL
      {{77, 1}, 78 + 4096},
      {{78, 4095}, 78 + 4096},  // 4173 < 4174
      {{78, 4096}, 78 + 4096 + 4096},
  };
  for (const growth_case &c : cases) {
    kcurl::return_buffer buffer{};
    std::string expected;
    for (size_t n : c.chunks) {
      const std::string chunk(n, static_cast<char>('a' + expected.size() % 26));
      ASSERT_TRUE(kcurl::append_return_buffer(&buffer, chunk.data(), n));
      expected += chunk;
      ASSERT_LT(buffer.length, buffer.capacity);
      ASSERT_LT(buffer.capacity, buffer.reserved);
    }
    EXPECT_EQ(buffer.capacity, c.capacity) << "after " << c.chunks.size() << " chunks";
    ASSERT_EQ(buffer.length, expected.size());
    buffer.data[buffer.length] = '\0';  // the room the invariant promises
    EXPECT_EQ(std::string(buffer.data, buffer.length), expected);
    _efree(buffer.data);
  }
}

// 64 MiB in 16 KiB chunks: the rule's capacity grows with every chunk, the
// allocation a few hundred times.
TEST(ReturnBuffer, ReallocatesRarelyForLargeBodies) {
  kcurl::return_buffer buffer{};
  const std::string chunk(16384, 'b');
  int allocations = 0;
  int capacity_changes = 0;
  for (int i = 0; i < 4096; ++i) {
    const uint32_t reserved = buffer.reserved;
    const uint32_t capacity = buffer.capacity;
    ASSERT_TRUE(kcurl::append_return_buffer(&buffer, chunk.data(), chunk.size()));
    allocations += buffer.reserved != reserved;
    capacity_changes += buffer.capacity != capacity;
  }
  EXPECT_EQ(capacity_changes, 4096);
  EXPECT_LT(allocations, 400);
  EXPECT_EQ(buffer.length, 64u << 20);
  _efree(buffer.data);
}

// With an announced length the allocation takes 1 MiB of room at first, then
// doubles up to that length and the rule's headroom: beyond 1 MiB never more
// than twice what arrived, whatever was announced. A body that outgrows its
// announcement (a compressed one) grows by the 32nd rule again instead of
// once per chunk.
TEST(ReturnBuffer, AnnouncedLengthReservesOnlyWhatArrived) {
  constexpr size_t first_room = size_t{1} << 20;
  struct announced_case {
    const char *what;
    uint64_t announced;
    size_t chunk;
    size_t chunks;
    uint32_t reserved;  // after the last chunk; 0: not checked
    int most_allocations;
  };
  const announced_case cases[] = {
      {"16,000,000 announced, 1,000 sent", 16000000, 1000, 1, first_room, 1},
      {"2^40 announced, 5 sent", uint64_t{1} << 40, 5, 1, first_room, 1},
      {"100 announced and sent", 100, 100, 1, 100 + 4096 + 1, 1},
      {"8 MiB announced and sent", 8 << 20, 16384, 512, (8 << 20) + 4096 + 1, 5},
      {"16,000,000 announced, 4 MiB sent", 16000000, 16384, 256, 0, 4},
      {"1,000 announced, 1 MiB sent", 1000, 1024, 1024, 0, 400},
  };
  for (const announced_case &c : cases) {
    SCOPED_TRACE(c.what);
    kcurl::return_buffer buffer{};
    buffer.announced = c.announced;
    const std::string chunk(c.chunk, 'c');
    int allocations = 0;
    for (size_t i = 0; i < c.chunks; ++i) {
      const uint32_t reserved = buffer.reserved;
      ASSERT_TRUE(kcurl::append_return_buffer(&buffer, chunk.data(), chunk.size()));
      allocations += buffer.reserved != reserved;
      ASSERT_LT(buffer.capacity, buffer.reserved);
      ASSERT_LE(buffer.reserved, std::max(first_room, 2 * (buffer.length + size_t{4096} + 1)));
    }
    if (c.reserved != 0) {
      EXPECT_EQ(buffer.reserved, c.reserved);
    }
    EXPECT_LE(allocations, c.most_allocations);
    _efree(buffer.data);
  }
}

std::string text_of(const kval *cell) {
  return std::string(K_STRVAL_P(cell), static_cast<size_t>(K_STRLEN_P(cell)));
}

// curl_exec hands the body over without copying: the script's string and the
// record share one cell, and neither a reset nor more data changes the
// script's bytes.
TEST(ReturnBuffer, SharedBodyStaysTheScripts) {
  kcurl::transfer_handle *ch = kcurl::new_transfer_handle();
  kcurl::return_buffer &buffer = ch->routes->write->buffer;
  ASSERT_TRUE(kcurl::append_return_buffer(&buffer, "abc", 3));
  kval *result = kovo_new_kval();  // the host's empty result cell
  kcurl::return_collected_body(&buffer, result, &result);
  ASSERT_EQ(result, buffer.shared);
  EXPECT_EQ(result->refcount, 2u);
  EXPECT_EQ(text_of(result), "abc");

  ASSERT_TRUE(kcurl::append_return_buffer(&buffer, "def", 3));
  EXPECT_EQ(buffer.shared, nullptr);
  EXPECT_EQ(std::string(buffer.data, buffer.length), "abcdef");
  EXPECT_EQ(text_of(result), "abc");
  EXPECT_EQ(result->refcount, 1u);

  kval *again = kovo_new_kval();
  kcurl::return_collected_body(&buffer, again, &again);
  kcurl::reset_transfer_state(ch);
  EXPECT_EQ(buffer.data, nullptr);
  EXPECT_EQ(text_of(again), "abcdef");
  EXPECT_EQ(again->refcount, 1u);
  _kval_ptr_dtor(&again);
  _kval_ptr_dtor(&result);
  kovo_rsrc_list_entry entry{ch, 0, 0};
  kcurl::release_transfer_handle(&entry);
}

// A body a script string could not hold is refused before anything is
// allocated or copied (the data pointer is never read).
TEST(ReturnBuffer, RefusesBodiesBeyondStringLength) {
  kcurl::return_buffer buffer{};
  const char byte = 'x';
  EXPECT_FALSE(kcurl::append_return_buffer(&buffer, &byte, size_t{INT32_MAX}));
  EXPECT_EQ(buffer.data, nullptr);
  ASSERT_TRUE(kcurl::append_return_buffer(&buffer, &byte, 1));
  EXPECT_FALSE(kcurl::append_return_buffer(&buffer, &byte, size_t{INT32_MAX} - 4096));
  EXPECT_EQ(buffer.length, 1u);
  _efree(buffer.data);
}

}  // namespace
