// The operators by precedence, lowest first, as C orders them. The parser
// takes its binary levels from this table and the reference's operator
// table is generated from it, so the two cannot disagree.
#pragma once

#include <span>

#include "lexer.h"

namespace tarsk::lang {

enum class operator_kind { assignment, conditional, binary, unary, postfix };

struct operator_level {
  operator_kind kind;
  tok ops[12];        // the level's tokens, tok::end after the last
  const char *extra;  // forms the reference adds to the tokens' spellings
  const char *meaning;
};

std::span<const operator_level> operator_levels();
// Whether k is one of the tokens of a level of this kind.
bool is_operator(operator_kind kind, tok k);

}  // namespace tarsk::lang
