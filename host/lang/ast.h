// The syntax tree the parser builds and the evaluator walks. Variables are
// resolved to per-function slot numbers at parse time; constants become
// literal cells; calls keep a cache of the function they resolved to.
#pragma once

#include <tarsk/tarsk.h>

#include <memory>
#include <string>
#include <vector>

#include "lexer.h"
#include "runtime.h"

namespace tarsk::lang {

struct script_function;

enum class ek : uint8_t {
  literal,     // value
  array_lit,   // keys[i] (may be null) => items[i]
  var,         // slot
  index,       // a[b]; b null for an append a[]
  call,        // name(items...)
  assign,      // a = b
  assign_ref,  // a = &b
  compound,    // a op= b, op is the binary operator
  binary,      // a op b
  logical,     // a && b, a || b (op)
  unary,       // op a
  incdec,      // ++a, a++, --a, a-- (op is incr or decr; prefix flag)
  ternary,     // a ? b : c, and a ?: c with b null
};

// What a call node resolved to, filled on its first execution.
struct callee {
  const script_function *script = nullptr;
  const native_function *native = nullptr;
  bool resolved = false;
};

struct expr {
  ek kind;
  tok op = tok::end;
  bool prefix = false;
  int line = 0;
  int height = 1;  // levels of the tree from this node down
  int slot = -1;
  kval *value = nullptr;  // literal: one count held by the tree
  std::unique_ptr<expr> a, b, c;
  std::vector<std::unique_ptr<expr>> items;
  std::vector<std::unique_ptr<expr>> keys;
  std::string name;  // call: function name
  mutable callee target;

  ~expr() {
    if (value) _kval_ptr_dtor(&value);
  }
  bool is_lvalue() const { return kind == ek::var || kind == ek::index; }
};

using expr_ptr = std::unique_ptr<expr>;

enum class sk : uint8_t {
  expr,
  echo,
  if_,
  while_,
  for_,
  foreach_,
  return_,
  break_,
  continue_,
  global,
  unset,
};

struct stmt;
using stmt_ptr = std::unique_ptr<stmt>;
using block = std::vector<stmt_ptr>;

struct stmt {
  sk kind;
  int line = 0;
  expr_ptr e;                   // expression, loop condition, foreach subject, return value
  std::vector<expr_ptr> list;   // echo items, for-init, unset targets, global variables,
                                // the conditions of if and each elseif
  std::vector<block> branches;  // if: the block of each condition in list
  std::vector<expr_ptr> step;   // for-step
  expr_ptr key, val;            // foreach targets (key may be null)
  block body, else_body;
};

struct param {
  int slot;
  bool by_ref;
  expr_ptr default_value;  // null when required
};

struct script_function {
  std::string name;
  int line = 0;
  std::vector<param> params;
  block body;
  // Slot i is the variable vars[i]; the string's NUL ends the hash key.
  std::vector<std::string> vars;
  // An emptied symbol table of an earlier call, kept for the next one (a
  // recursive call makes its own); the evaluator destroys it at program end.
  mutable HashTable *spare_symbols = nullptr;
};

struct program {
  std::string file;  // the name diagnostics use
  script_function main;
  std::vector<std::unique_ptr<script_function>> functions;
};

// Parses source into *out. On a syntax error returns false with *error
// holding "<detail>" and *line its line.
bool parse_program(std::string_view source, program *out, std::string *error, int *line);

}  // namespace tarsk::lang
