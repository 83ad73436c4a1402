// Request memory: a thin layer over malloc that threads every block on one
// circular list, so the end of a request can free and report what is left.
#include "internal.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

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
  std::fprintf(stderr, "tarsk: %s of a pointer that is not live request memory (%p)\n", what,
               ptr);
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
  if (b->magic != live_magic) bad_pointer(ptr, what);
  return b;
}

}  // namespace

void *_emalloc(size_t size) {
  if (size > SIZE_MAX - sizeof(block_header)) out_of_memory(size);
  auto *b = static_cast<block_header *>(std::malloc(sizeof(block_header) + size));
  if (b == nullptr) out_of_memory(size);
  b->size = size;
  b->magic = live_magic;
  link_block(b);
  bytes_in_use += size;
  ++blocks_in_use;
  return b + 1;
}

void *_ecalloc(size_t count, size_t size) {
  if (size != 0 && count > SIZE_MAX / size) out_of_memory(SIZE_MAX);
  void *p = _emalloc(count * size);
  std::memset(p, 0, count * size);
  return p;
}

void *_erealloc(void *ptr, size_t size) {
  if (ptr == nullptr) return _emalloc(size);
  block_header *b = header_of(ptr, "realloc");
  if (size > SIZE_MAX - sizeof(block_header)) out_of_memory(size);
  size_t old = b->size;
  // realloc may move the block: its neighbours are re-pointed afterwards.
  auto *moved = static_cast<block_header *>(std::realloc(b, sizeof(block_header) + size));
  if (moved == nullptr) out_of_memory(size);
  moved->prev->next = moved;
  moved->next->prev = moved;
  moved->size = size;
  bytes_in_use += size - old;
  return moved + 1;
}

void _efree(void *ptr) {
  if (ptr == nullptr) return;
  block_header *b = header_of(ptr, "free");
  unlink_block(b);
  b->magic = freed_magic;
  bytes_in_use -= b->size;
  --blocks_in_use;
  std::free(b);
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
  if (report && count != 0) std::fprintf(stderr, "tarsk: leak: %zu blocks, %zu bytes\n", count, bytes);
  return count;
}

}  // namespace tarsk
