// Request memory: a thin layer over malloc (and, for large blocks, their own
// mappings) that threads every block on one circular list, so the end of a
// request can free and report what is left.
#include "internal.h"

#include <sys/mman.h>
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace {

// Header in front of every payload. 32 bytes keep the payload 16-byte
// aligned (malloc's own alignment); `magic` catches foreign or freed pointers.
struct alignas(16) block_header {
  block_header *prev;
  block_header *next;
  size_t size;
  uint64_t magic;
};
static_assert(sizeof(block_header) == 32);

constexpr uint64_t live_magic = 0x6b6f766f6d656d31ULL;  // "kovomem1"
constexpr uint64_t freed_magic = 0x6b6f766f66726565ULL;
constexpr uint64_t mapped_magic = 0x6b6f766f6d6d6170ULL;  // "kovommap"

block_header sentinel{&sentinel, &sentinel, 0, live_magic};
size_t bytes_in_use = 0;
size_t blocks_in_use = 0;

[[noreturn]] void out_of_memory(size_t size) {
  tarsk::flush_output();
  if (size != 0) {
    std::fprintf(stderr, "tarsk: out of memory (%zu bytes)\n", size);
  } else {
    std::fputs("tarsk: out of memory\n", stderr);
  }
  std::abort();
}

[[noreturn]] void bad_pointer(const void *ptr, const char *what) {
  tarsk::flush_output();
  std::fprintf(stderr, "tarsk: %s of a pointer that is not live request memory (%p)\n", what, ptr);
  std::abort();
}

// Allocation failure anywhere in the host ends the process with a message,
// as a failed _emalloc does, so no bad_alloc unwinds through module or
// libcurl frames.
[[noreturn]] void host_new_failed() { out_of_memory(0); }
const bool new_handler_installed = (std::set_new_handler(host_new_failed), true);

inline void link_block(block_header *b) {
  b->next = sentinel.next;
  b->prev = &sentinel;
  sentinel.next->prev = b;
  sentinel.next = b;
}

inline void unlink_block(block_header *b) {
  b->prev->next = b->next;
  b->next->prev = b->prev;
}

inline block_header *header_of(void *ptr, const char *what) {
  auto *b = static_cast<block_header *>(ptr) - 1;
  if (b->magic != live_magic && b->magic != mapped_magic) bad_pointer(ptr, what);
  return b;
}

// Large blocks live in their own 2 MiB-aligned mapping and grow with mremap
// to twice their mapping: no copy. They use ordinary pages, faulted in a
// batch (populate): transparent huge pages made a 256 MiB body 0.2 s or
// 1.1 s by the state of the machine's free memory, since a fresh huge page
// is zeroed whole, and on a VM first touched, where ordinary pages take
// 0.4 s every time. Smaller blocks stay with malloc, which reuses freed
// memory instead of faulting in fresh pages.
constexpr size_t huge_page = size_t{2} << 20;
constexpr size_t large_threshold = size_t{4} << 20;
struct alignas(16) mapped_prefix {
  size_t capacity;  // bytes of the mapping
  size_t pad;
};
constexpr size_t mapped_overhead = sizeof(mapped_prefix) + sizeof(block_header);

// Bytes of the mapping that holds `size`, or 0 when no mapping can.
size_t mapping_for(size_t size) {
  if (size > SIZE_MAX / 4) return 0;
  return (size + mapped_overhead + huge_page - 1) & ~(huge_page - 1);
}

mapped_prefix *prefix_of(block_header *b) { return reinterpret_cast<mapped_prefix *>(b) - 1; }

// Under AddressSanitizer the unused tail of a mapping is poisoned, so an
// overrun of a mapped block is caught as one of a malloc'd block is.
#if defined(__SANITIZE_ADDRESS__)
void mark_mapped_payload(block_header *b) {
  char *payload = reinterpret_cast<char *>(b + 1);
  char *end = reinterpret_cast<char *>(prefix_of(b)) + prefix_of(b)->capacity;
  ASAN_UNPOISON_MEMORY_REGION(payload, b->size);
  ASAN_POISON_MEMORY_REGION(payload + b->size, static_cast<size_t>(end - payload) - b->size);
}
void unmark_mapping(mapped_prefix *prefix) {
  ASAN_UNPOISON_MEMORY_REGION(prefix, prefix->capacity);
}
#else
void mark_mapped_payload(block_header *) {}
void unmark_mapping(mapped_prefix *) {}
#endif

// A 2 MiB-aligned mapping of `length` bytes with protection `prot`, or null.
void *map_aligned(size_t length, int prot) {
  const int flags = MAP_PRIVATE | MAP_ANONYMOUS | (prot == PROT_NONE ? MAP_NORESERVE : 0);
  void *raw = mmap(nullptr, length + huge_page, prot, flags, -1, 0);
  if (raw == MAP_FAILED) return nullptr;
  auto base = reinterpret_cast<uintptr_t>(raw);
  uintptr_t aligned = (base + huge_page - 1) & ~(huge_page - 1);
  if (aligned > base) munmap(raw, aligned - base);
  uintptr_t end = base + length + huge_page;
  if (end > aligned + length)
    munmap(reinterpret_cast<void *>(aligned + length), end - aligned - length);
  return reinterpret_cast<void *>(aligned);
}

block_header *map_block(size_t size) {
  size_t capacity = mapping_for(size);
  void *m = capacity != 0 ? map_aligned(capacity, PROT_READ | PROT_WRITE) : nullptr;
  if (m == nullptr) return nullptr;
  auto *prefix = static_cast<mapped_prefix *>(m);
  prefix->capacity = capacity;
  auto *b = reinterpret_cast<block_header *>(prefix + 1);
  b->magic = mapped_magic;
  return b;
}

// Faults in the pages behind payload bytes [from, to) in one call instead of
// one fault per page as they are first written (a no-op on kernels without
// MADV_POPULATE_WRITE).
void populate(block_header *b, size_t from, size_t to) {
  auto start = reinterpret_cast<uintptr_t>(b + 1) + from;
  auto end = reinterpret_cast<uintptr_t>(b + 1) + to;
  constexpr uintptr_t page = 4096;
  start &= ~(page - 1);
  end = (end + page - 1) & ~(page - 1);
  if (end > start) madvise(reinterpret_cast<void *>(start), end - start, MADV_POPULATE_WRITE);
}

// Grows (or keeps) a mapped block so it holds `size` bytes; null on failure,
// the block unchanged. The pages move to an aligned hole.
block_header *remap_block(block_header *b, size_t size) {
  mapped_prefix *prefix = prefix_of(b);
  if (size + mapped_overhead <= prefix->capacity) return b;
  size_t needed = mapping_for(size);
  if (needed == 0) return nullptr;
  size_t capacity = std::max(needed, prefix->capacity * 2);
  void *hole = map_aligned(capacity, PROT_NONE);
  if (hole == nullptr) return nullptr;
  unmark_mapping(prefix);
  void *m = mremap(prefix, prefix->capacity, capacity, MREMAP_MAYMOVE | MREMAP_FIXED, hole);
  if (m == MAP_FAILED) {
    munmap(hole, capacity);
    mark_mapped_payload(b);
    return nullptr;
  }
  prefix = static_cast<mapped_prefix *>(m);
  prefix->capacity = capacity;
  return reinterpret_cast<block_header *>(prefix + 1);
}

// Freed blocks of a value cell's size, kept for the next ones: a script
// makes and drops a few cells per call, and a pop costs less than malloc's
// path. Pooled blocks are not live (the leak count and the magic say so);
// under AddressSanitizer every block goes back to malloc, so a use after
// free is still caught.
#if defined(__SANITIZE_ADDRESS__)
constexpr size_t pool_limit = 0;
#else
constexpr size_t pool_limit = 1024;
#endif
constexpr size_t pooled_size = sizeof(kval);
block_header *pool[pool_limit + 1];
size_t pooled = 0;

block_header *take_pooled(size_t size) {
  if (size != pooled_size || pooled == 0) return nullptr;
  block_header *b = pool[--pooled];
  b->magic = live_magic;
  return b;
}

bool keep_pooled(block_header *b) {
  if (b->size != pooled_size || pooled == pool_limit) return false;
  pool[pooled++] = b;
  return true;
}

void drain_pool() {
  while (pooled > 0) std::free(pool[--pooled]);
}

}  // namespace

void *_emalloc(size_t size) {
  if (size > SIZE_MAX - sizeof(block_header)) out_of_memory(size);
  block_header *b = take_pooled(size);
  if (b == nullptr && size >= large_threshold) {
    b = map_block(size);
  } else if (b == nullptr) {
    b = static_cast<block_header *>(std::malloc(sizeof(block_header) + size));
    if (b != nullptr) b->magic = live_magic;
  }
  if (b == nullptr) out_of_memory(size);
  b->size = size;
  if (b->magic == mapped_magic) {
    mark_mapped_payload(b);
    populate(b, 0, size);
  }
  link_block(b);
  bytes_in_use += size;
  ++blocks_in_use;
  return b + 1;
}

void *_ecalloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) out_of_memory(SIZE_MAX);
  void *p = _emalloc(count * size);
  // A fresh mapping is zero already; writing it would only fault it in.
  if (count * size < large_threshold) std::memset(p, 0, count * size);
  return p;
}

void *_erealloc(void *ptr, size_t size) {
  if (ptr == nullptr) return _emalloc(size);
  block_header *b = header_of(ptr, "realloc");
  if (size > SIZE_MAX - sizeof(block_header)) out_of_memory(size);
  size_t old = b->size;
  // The block may move: its neighbours are re-pointed afterwards.
  block_header *moved;
  if (b->magic == mapped_magic) {
    moved = remap_block(b, size);
  } else if (size >= large_threshold) {
    moved = map_block(size);
    if (moved != nullptr) {
      std::memcpy(moved + 1, b + 1, old);
      moved->prev = b->prev;
      moved->next = b->next;
      std::free(b);
    }
  } else {
    moved = static_cast<block_header *>(std::realloc(b, sizeof(block_header) + size));
  }
  if (moved == nullptr) out_of_memory(size);
  moved->prev->next = moved;
  moved->next->prev = moved;
  moved->size = size;
  if (moved->magic == mapped_magic) {
    mark_mapped_payload(moved);
    if (size > old) populate(moved, old, size);
  }
  bytes_in_use += size - old;
  return moved + 1;
}

void _efree(void *ptr) {
  if (ptr == nullptr) return;
  block_header *b = header_of(ptr, "free");
  unlink_block(b);
  bytes_in_use -= b->size;
  --blocks_in_use;
  const bool mapped = b->magic == mapped_magic;
  b->magic = freed_magic;
  if (mapped) {
    mapped_prefix *prefix = prefix_of(b);
    unmark_mapping(prefix);
    munmap(prefix, prefix->capacity);
  } else if (!keep_pooled(b)) {
    std::free(b);
  }
}

char *_estrndup(const char *s, size_t length) {
  auto *p = static_cast<char *>(_emalloc(length + 1));
  if (length != 0) std::memcpy(p, s, length);
  p[length] = '\0';
  return p;
}

char *_estrdup(const char *s) { return _estrndup(s, std::strlen(s)); }

namespace tarsk {

size_t request_memory_in_use() { return bytes_in_use; }

size_t free_leaked_blocks(bool report) {
  size_t count = 0;
  size_t bytes = 0;
  while (sentinel.prev != &sentinel) {
    block_header *b = sentinel.prev;  // oldest first
    if (report) std::fprintf(stderr, "tarsk: leak: %zu bytes\n", b->size);
    ++count;
    bytes += b->size;
    _efree(b + 1);
  }
  if (report && count != 0)
    std::fprintf(stderr, "tarsk: leak: %zu blocks, %zu bytes\n", count, bytes);
  drain_pool();
  return count;
}

}  // namespace tarsk
