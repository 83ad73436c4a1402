// The operator table, and the test of a token against its levels.
#include "operators.h"

namespace tarsk::lang {
namespace {

using ok = operator_kind;

// Ranks the script's operators in one constant table, a row per precedence level from loosest to
// tightest. Rows whose ops start with tok::end, such as the conditional and postfix ones, describe
// syntax that has no token list here. operator_levels() exposes the rows in this order, which
// callers can count to number the binary levels, and is_operator() searches the rows of one kind.
// Moving a row therefore changes how scripts parse.
constexpr operator_level levels[] = {
    {ok::assignment,
     {tok::assign, tok::concat_assign, tok::add_assign, tok::sub_assign, tok::mul_assign,
      tok::div_assign, tok::mod_assign, tok::or_assign, tok::and_assign, tok::xor_assign,
      tok::shl_assign, tok::shr_assign},
     "`= &x`",
     "assignment; `a op= b` is `a = a op b`; `a = &b` makes `a` and `b` one variable"},
    {ok::conditional,
     {tok::end},
     "`c ? a : b`, `a ?: b`",
     "`a` when `c` is true, else `b`; `a ?: b` is `a` when `a` is true, else `b` (only the "
     "operand chosen is evaluated, `a` once)"},
    {ok::binary, {tok::oror, tok::end}, nullptr, "or (the result is `true` or `false`)"},
    {ok::binary, {tok::andand, tok::end}, nullptr, "and"},
    {ok::binary, {tok::bar, tok::end}, nullptr, "bitwise or"},
    {ok::binary, {tok::caret, tok::end}, nullptr, "bitwise exclusive or"},
    {ok::binary, {tok::amp, tok::end}, nullptr, "bitwise and"},
    {ok::binary,
     {tok::eq, tok::ne, tok::identical, tok::not_identical, tok::end},
     nullptr,
     "loose and strict equality"},
    {ok::binary, {tok::lt, tok::le, tok::gt, tok::ge, tok::end}, nullptr, "comparison"},
    {ok::binary, {tok::shl, tok::shr, tok::end}, nullptr, "shifts"},
    {ok::binary,
     {tok::plus, tok::minus, tok::dot, tok::end},
     nullptr,
     "sum, difference, string join"},
    {ok::binary,
     {tok::star, tok::slash, tok::percent, tok::end},
     nullptr,
     "product, quotient (a float unless it divides evenly), remainder"},
    {ok::unary,
     {tok::bang, tok::minus, tok::plus, tok::tilde, tok::incr, tok::decr, tok::end},
     nullptr,
     "not, negation, the number itself, bitwise not, increment and decrement (before or "
     "after)"},
    {ok::postfix, {tok::end}, "`f(...)` `a[k]` `a[]`", "call, index, append (`a[] = v`)"},
};

}  // namespace

// The span views a constant array, so it stays valid for the whole run.
std::span<const operator_level> operator_levels() { return levels; }

bool is_operator(operator_kind kind, tok k) {
  for (const operator_level &l : levels) {
    if (l.kind != kind) continue;
    // Walks the whole fixed array rather than stopping at tok::end, since the assignment row fills
    // its 12 places and has no terminator. Unused places hold tok::end, so that token is refused
    // explicitly.
    for (tok op : l.ops)
      if (op == k && op != tok::end) return true;
  }
  return false;
}

}  // namespace tarsk::lang
