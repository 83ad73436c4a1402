// What the evaluator's files share: a call's frame and its slot cache, the
// evaluator's state, and the steps one file asks of another.
#pragma once

#include <vector>

#include "interp.h"
#include "ops.h"

namespace tarsk::lang {

enum class flow { normal, brk, cont, ret };

struct frame {
  const script_function *fn;
  HashTable *symbols;
  size_t cache_base;
  uint32_t epoch = 1;
  kval *retval = nullptr;
  bool returned = false;
};

struct cached_slot {
  uint32_t epoch;
  kval **slot;
};

// Small inline buffer with a heap fallback, for argument and key lists.
template <typename T, size_t N>
class small_vec {
 public:
  void push(T v) {
    if (size_ < N) {
      inline_[size_++] = v;
      return;
    }
    if (size_ == N) heap_.assign(inline_, inline_ + N);
    heap_.push_back(v);
    ++size_;
  }
  T *data() { return size_ > N ? heap_.data() : inline_; }
  size_t size() const { return size_; }
  T &operator[](size_t i) { return data()[i]; }

 private:
  T inline_[N];
  std::vector<T> heap_;
  size_t size_ = 0;
};

struct state {
  const program *prog = nullptr;
  frame *main = nullptr;
  std::vector<cached_slot> cache;
  int depth = 0;
  int value_depth = 0;                // levels of the value walks under way
  const char *stack_floor = nullptr;  // calls stop before the C stack gets this low
  int line = -1;                      // the line last located; -1: set elsewhere since
  bool ending = false;                // the globals are being destroyed
  int callers_noted = 0;              // calls unwound by a fatal error so far
};
extern state g;

// The script file that runs ("Command line code" with none).
const char *script_name();
// Hands line to the diagnostics when it moved.
void locate(int line);

struct frame_scope {
  frame fr;
  frame_scope(const script_function &fn, HashTable *symbols) {
    fr.fn = &fn;
    fr.symbols = symbols;
    fr.cache_base = g.cache.size();
    g.cache.resize(fr.cache_base + fn.vars.size(), cached_slot{0, nullptr});
  }
  ~frame_scope() { g.cache.resize(fr.cache_base); }
};

kval **table_insert(HashTable *ht, const std::string &name, kval *v);
// The cell in *slot made a reference, with one more count for the caller.
kval *make_reference(kval **slot);
kval *eval(const expr &e, frame &f);
flow exec_block(const block &b, frame &f);

// True once the C stack has come down to the floor find_stack_floor set.
inline bool stack_exhausted() {
  char probe;
  return g.stack_floor && &probe < g.stack_floor;
}
const char *find_stack_floor();
// The known function (constant) one or two edits from typed, or "".
std::string closest_function(std::string_view typed);
std::string closest_constant(std::string_view typed);
// ", did you mean NAME?" (with "()" for a function), or "" when none is near.
std::string did_you_mean(std::string_view typed, bool function);

// Destroys the spare tables of the program's functions.
void drop_spare_symbol_tables(const program &prog);

}  // namespace tarsk::lang
