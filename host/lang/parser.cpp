// Recursive-descent parser: statements, then expressions by precedence level
// (lowest first: assignment, ?:, ||, &&, |, ^, &, equality, comparison,
// shifts, + - ., * / %, unary, postfix), as C orders them. Identifiers naming a registered constant
// become literals; any other identifier is a variable of the function being
// parsed.
#include <tarsk/tarsk.h>

#include <unordered_map>

#include "ast.h"
#include "interp.h"
#include "operators.h"
#include "runtime.h"

namespace tarsk::lang {
namespace {

// Deeper nesting than this is refused rather than risking the C stack.
constexpr int max_nesting = 500;
// An expression tree taller than this (a long chain of operators builds
// one level per operator) is refused too: evaluating and destroying the
// tree recurse along it.
constexpr int max_height = 10000;

// Turns a token list into the program tree in a single forward pass. parse_program tokenizes the
// source and starts parser::run, which sends function declarations to prog_->functions and other
// statements to the main body. Statement methods call expression(), which descends through
// assignment(), conditional(), binary(), unary() and postfix() to primary(). They share the
// position pos_ and the current function fn_, whose variables get numbered slots as their names
// are met. An error is thrown as a syntax_error from any depth and becomes a false result in
// run(), which ends the parse.
struct syntax_error {
  std::string detail;
  int line;
};

// The index is the file descriptor, so the order matters: STDIN is 0, STDOUT 1 and STDERR 2.
constexpr std::string_view standard_names[] = {"STDIN", "STDOUT", "STDERR"};

int standard_stream_fd(std::string_view name) {
  for (int fd = 0; fd < 3; ++fd)
    if (standard_names[fd] == name) return fd;
  return -1;
}

// Must accept the same names that primary() turns into literals, so that variable() refuses them.
bool names_constant(std::string_view name) {
  kovo_long ignored;
  return find_constant(name, &ignored) || standard_stream_fd(name) >= 0;
}

// A resource cell on the request's stream on fd; false if it cannot be made.
kval *make_standard_stream(int fd) {
  kval *v = kovo_new_kval();
  if (const int id = standard_stream(fd); id != 0) {
    KVAL_RESOURCE(v, id);
    // The cell holds its own count on the resource, beside those held elsewhere.
    _kovo_list_addref(id);
  } else {
    KVAL_BOOL(v, 0);
  }
  return v;
}

kval *make_literal_long(kovo_long n) {
  kval *v = kovo_new_kval();
  KVAL_LONG(v, n);
  return v;
}

// Good for one run over one token list. Grammar methods leave peek() on the first token after what
// they parsed, so they can be called one after another. Where a token selects a rule, it is
// checked before it is taken.
class parser {
 public:
  // The list must not be empty and must end with tok::end, because peek() falls back on the last
  // token and run() stops at that kind.
  parser(std::vector<token> tokens, program *prog) : toks_(std::move(tokens)), prog_(prog) {}

  // On failure *error and *line are set, but *prog_ may already hold the functions and statements
  // parsed before the error.
  bool run(std::string *error, int *line) {
    try {
      fn_ = &prog_->main;
      prog_->main.name = "{main}";
      while (peek().kind != tok::end) {
        // Declarations are handled here and refused by statement(), which is what limits them to
        // the top level.
        if (peek().kind == tok::kw_function) {
          function_declaration();
        } else {
          prog_->main.body.push_back(statement());
        }
      }
      return true;
    } catch (const syntax_error &e) {
      *error = e.detail;
      *line = e.line;
      return false;
    }
  }

 private:
  // Looking past the end gives the last token again, so lookahead needs no bounds check. The
  // reference stays valid after take(), since the token list is not changed during the parse.
  const token &peek(size_t ahead = 0) const {
    size_t i = pos_ + ahead;
    return i < toks_.size() ? toks_[i] : toks_.back();
  }
  const token &take() {
    const token &t = toks_[pos_];
    // The position stops on the last token, so taking the end token repeatedly is harmless.
    if (pos_ + 1 < toks_.size()) ++pos_;
    return t;
  }
  bool accept(tok kind) {
    if (peek().kind != kind) return false;
    take();
    return true;
  }
  // Describes the current token without taking it, so it must be called while the offending token
  // is still next. That token also supplies the line.
  [[noreturn]] void unexpected(const char *expecting = nullptr) {
    const token &t = peek();
    std::string detail = "unexpected ";
    switch (t.kind) {
      case tok::end:
        detail += "end of file";
        break;
      case tok::ident:
        detail += "identifier '" + t.text + "'";
        break;
      case tok::integer:
      case tok::number:
        detail += "number '" + t.text + "'";
        break;
      case tok::string:
        detail += "string";
        break;
      default:
        detail += std::string("'") + token_name(t.kind) + "'";
    }
    if (expecting) detail += std::string(", expecting ") + expecting;
    throw syntax_error{detail, t.line};
  }
  void expect(tok kind) {
    if (peek().kind == kind) {
      take();
      return;
    }
    std::string want = std::string("'") + token_name(kind) + "'";
    unexpected(want.c_str());
  }

  // Counts one level of recursion for as long as it is in scope, up to max_nesting. An array
  // inside an array costs two levels, one in array_literal() and one in expression(). When the
  // constructor throws, the destructor does not run and depth_ stays one too high, which does not
  // matter because the error ends the parse.
  struct depth_guard {
    parser *p;
    explicit depth_guard(parser *owner) : p(owner) {
      if (++p->depth_ > max_nesting) throw syntax_error{"nesting too deep", p->peek().line};
    }
    ~depth_guard() { --p->depth_; }
  };

  // Gives a name its slot in the current function, adding it on first sight. The slot is the
  // name's index in vars, so both must grow together: names a, b, a give slots 0, 1, 0.
  int slot_of(const std::string &name) {
    auto &slots = slot_maps_[fn_];
    auto it = slots.find(name);
    if (it != slots.end()) return it->second;
    int slot = static_cast<int>(fn_->vars.size());
    fn_->vars.push_back(name);
    slots.emplace(name, slot);
    return slot;
  }

  void function_declaration() {
    int line = take().line;
    if (peek().kind != tok::ident) unexpected("function name");
    auto fn = std::make_unique<script_function>();
    fn->name = take().text;
    fn->line = line;
    // fn_ is switched before the parameters are read, so that they and the body's variables get
    // slots in the new function, and is put back afterwards.
    script_function *outer = fn_;
    fn_ = fn.get();
    expect(tok::lparen);
    if (peek().kind != tok::rparen) {
      do {
        param p{};
        p.by_ref = accept(tok::amp);
        if (peek().kind != tok::ident) unexpected("parameter name");
        std::string name = take().text;
        // slot_of() would quietly return the first parameter's slot for a repeated name, so
        // duplicates have to be found before it is called.
        for (const param &q : fn->params)
          if (fn->vars[static_cast<size_t>(q.slot)] == name)
            throw syntax_error{"duplicate parameter '" + name + "'", peek().line};
        // The slot is recorded because it can differ from the parameter's position: in (a = b, c)
        // the default value gives b slot 1, so c gets slot 2.
        p.slot = slot_of(name);
        if (accept(tok::assign)) p.default_value = expression();
        fn->params.push_back(std::move(p));
      } while (accept(tok::comma));
    }
    expect(tok::rparen);
    fn->body = braced_block();
    fn_ = outer;
    prog_->functions.push_back(std::move(fn));
  }

  block braced_block() {
    depth_guard guard(this);
    expect(tok::lbrace);
    block body;
    while (peek().kind != tok::rbrace) {
      // Without this check the missing brace would be reported from primary(), with no hint of
      // what was expected.
      if (peek().kind == tok::end) unexpected("'}'");
      body.push_back(statement());
    }
    take();
    return body;
  }

  stmt_ptr make(sk kind, int line) {
    auto s = std::make_unique<stmt>();
    s->kind = kind;
    s->line = line;
    return s;
  }

  stmt_ptr statement() {
    const token &t = peek();
    int line = t.line;
    switch (t.kind) {
      case tok::kw_function:
        throw syntax_error{"functions are declared at the top level", line};
      case tok::kw_echo: {
        take();
        auto s = make(sk::echo, line);
        do s->list.push_back(expression());
        while (accept(tok::comma));
        expect(tok::semicolon);
        return s;
      }
      case tok::kw_if:
        return if_statement();
      case tok::kw_while: {
        take();
        auto s = make(sk::while_, line);
        s->e = condition();
        s->body = loop_body();
        return s;
      }
      case tok::kw_for:
        return for_statement();
      case tok::kw_foreach:
        return foreach_statement();
      case tok::kw_return: {
        take();
        auto s = make(sk::return_, line);
        // A bare return leaves e null.
        if (peek().kind != tok::semicolon) s->e = expression();
        expect(tok::semicolon);
        return s;
      }
      case tok::kw_break:
      case tok::kw_continue: {
        take();
        if (loop_depth_ == 0)
          throw syntax_error{std::string("'") + token_name(t.kind) + "' outside a loop", line};
        auto s = make(t.kind == tok::kw_break ? sk::break_ : sk::continue_, line);
        expect(tok::semicolon);
        return s;
      }
      case tok::kw_global: {
        take();
        auto s = make(sk::global, line);
        // Takes plain names through variable(), so elements and constants are refused.
        do s->list.push_back(variable());
        while (accept(tok::comma));
        expect(tok::semicolon);
        return s;
      }
      case tok::kw_unset: {
        take();
        auto s = make(sk::unset, line);
        expect(tok::lparen);
        do {
          expr_ptr target = expression();
          // a[] has an index node with no index expression and names no existing element, so there
          // is nothing to unset.
          if (!target->is_lvalue() || (target->kind == ek::index && !target->b))
            throw syntax_error{"unset() needs a variable or an element", line};
          s->list.push_back(std::move(target));
        } while (accept(tok::comma));
        expect(tok::rparen);
        expect(tok::semicolon);
        return s;
      }
      // A lone semicolon ends up here too and fails in primary(), so empty statements are not
      // accepted.
      default: {
        auto s = make(sk::expr, line);
        s->e = expression();
        expect(tok::semicolon);
        return s;
      }
    }
  }

  expr_ptr condition() {
    expect(tok::lparen);
    expr_ptr e = expression();
    expect(tok::rparen);
    return e;
  }

  // loop_depth_ is above 0 just while a loop's block is parsed, which is how statement() knows
  // whether break and continue are allowed.
  block loop_body() {
    ++loop_depth_;
    block body = braced_block();
    --loop_depth_;
    return body;
  }

  // if, each elseif (or else if) and its block, then an else block: one
  // statement however long the chain is.
  stmt_ptr if_statement() {
    auto s = make(sk::if_, take().line);
    // Condition i in list belongs to block i in branches. Looping instead of recursing keeps a
    // long elseif chain from using up the nesting limit.
    for (;;) {
      s->list.push_back(condition());
      s->branches.push_back(braced_block());
      if (accept(tok::kw_elseif)) continue;
      // Two tokens are checked before either is taken, because a plain else must still be there
      // for the test below.
      if (peek().kind == tok::kw_else && peek(1).kind == tok::kw_if) {
        take();
        take();
        continue;
      }
      if (accept(tok::kw_else)) s->else_body = braced_block();
      return s;
    }
  }

  // Each of the three header parts may be empty; a missing condition leaves e null.
  stmt_ptr for_statement() {
    auto s = make(sk::for_, take().line);
    expect(tok::lparen);
    if (peek().kind != tok::semicolon) {
      do s->list.push_back(expression());
      while (accept(tok::comma));
    }
    expect(tok::semicolon);
    if (peek().kind != tok::semicolon) s->e = expression();
    expect(tok::semicolon);
    if (peek().kind != tok::rparen) {
      do s->step.push_back(expression());
      while (accept(tok::comma));
    }
    expect(tok::rparen);
    s->body = loop_body();
    return s;
  }

  stmt_ptr foreach_statement() {
    auto s = make(sk::foreach_, take().line);
    expect(tok::lparen);
    s->e = expression();
    expect(tok::kw_as);
    // Whether this is the key or the value is not known until the next token, so it is held until
    // the arrow has been checked.
    expr_ptr first = target();
    if (accept(tok::arrow)) {
      s->key = std::move(first);
      s->val = target();
    } else {
      s->val = std::move(first);
    }
    expect(tok::rparen);
    s->body = loop_body();
    return s;
  }

  // A variable or element that can be assigned.
  expr_ptr target() {
    int line = peek().line;
    // Parses at postfix level, not as a full expression, so it stops before a following = or =>
    // and leaves that to the caller.
    expr_ptr e = postfix();
    if (!e->is_lvalue()) throw syntax_error{"cannot assign to this expression", line};
    return e;
  }

  expr_ptr variable() {
    if (peek().kind != tok::ident) unexpected("variable name");
    const token &t = take();
    // primary() would read this name as a literal, so a variable slot under it could not be
    // reached by later code.
    if (names_constant(t.text)) throw syntax_error{"cannot assign to constant " + t.text, t.line};
    auto e = node(ek::var, t.line);
    e->slot = slot_of(t.text);
    return e;
  }

  // e, its height taken from its children; refused when too tall.
  static expr_ptr sized(expr_ptr e) {
    int below = 0;
    auto see = [&below](const expr_ptr &c) {
      if (c && c->height > below) below = c->height;
    };
    see(e->a);
    see(e->b);
    see(e->c);
    for (const expr_ptr &c : e->items) see(c);
    for (const expr_ptr &c : e->keys) see(c);
    e->height = below + 1;
    if (e->height > max_height) throw syntax_error{"nesting too deep", e->line};
    return e;
  }

  static expr_ptr node(ek kind, int line) {
    auto e = std::make_unique<expr>();
    e->kind = kind;
    e->line = line;
    return e;
  }

  // The guarded way into the grammar for nested expressions, such as those in parentheses, indexes
  // and arguments.
  expr_ptr expression() {
    depth_guard guard(this);
    return assignment();
  }

  // The binary operator of a compound assignment (+= gives +); tok::end
  // for any other token.
  static tok compound_op(tok k) {
    struct pair {
      tok assign, op;
    };
    static constexpr pair pairs[] = {
        {tok::concat_assign, tok::dot},  {tok::add_assign, tok::plus},
        {tok::sub_assign, tok::minus},   {tok::or_assign, tok::bar},
        {tok::mul_assign, tok::star},    {tok::div_assign, tok::slash},
        {tok::mod_assign, tok::percent}, {tok::and_assign, tok::amp},
        {tok::xor_assign, tok::caret},   {tok::shl_assign, tok::shl},
        {tok::shr_assign, tok::shr},
    };
    for (const pair &p : pairs)
      if (p.assign == k) return p.op;
    return tok::end;
  }

  // Parses the left side as an ordinary conditional and checks that it can be assigned once an
  // assignment operator follows, so no backtracking is needed. The right side calls this method
  // again, so a = b = 3 groups as a = (b = 3).
  expr_ptr assignment() {
    expr_ptr lhs = conditional();
    tok k = peek().kind;
    if (!is_operator(operator_kind::assignment, k)) return lhs;
    int line = take().line;
    if (!lhs->is_lvalue()) {
      // primary() marks constants with slot -2 and keeps their name, which allows an error naming
      // the constant.
      if (lhs->kind == ek::literal && lhs->slot == -2)
        throw syntax_error{"cannot assign to constant " + lhs->name, line};
      throw syntax_error{"cannot assign to this expression", line};
    }
    expr_ptr e;
    // Checked for plain = alone; after += an ampersand cannot start an operand and is an error.
    if (k == tok::assign && accept(tok::amp)) {
      e = node(ek::assign_ref, line);
      e->b = target();
      if (e->b->kind == ek::index && !e->b->b)
        throw syntax_error{"cannot take a reference to []", line};
    } else {
      e = node(k == tok::assign ? ek::assign : ek::compound, line);
      e->op = compound_op(k);
      // This recursion does not go through expression(), so it needs a guard of its own.
      depth_guard guard(this);
      e->b = assignment();
    }
    e->a = std::move(lhs);
    return sized(std::move(e));
  }

  // c ? a : b and a ?: b, right-associative as in C: the middle is any
  // expression, the last operand another conditional.
  expr_ptr conditional() {
    expr_ptr cond = binary(0);
    if (peek().kind != tok::question) return cond;
    depth_guard guard(this);
    auto e = node(ek::ternary, take().line);
    e->a = std::move(cond);
    // In a ?: b the colon follows at once and b stays null, which tells the short form from the
    // full one.
    if (!accept(tok::colon)) {
      e->b = expression();
      expect(tok::colon);
    }
    // Recursing on the last operand makes a ? b : c ? d : e group as a ? b : (c ? d : e).
    e->c = conditional();
    return sized(std::move(e));
  }

  // The binary level of k (0 is the lowest), or -1.
  static int level_of(tok k) {
    // Counts only the binary rows, so || is level 0 and * / % level 9, wherever the other kinds of
    // row stand.
    int level = 0;
    for (const operator_level &l : operator_levels()) {
      if (l.kind != operator_kind::binary) continue;
      for (tok op : l.ops)
        if (op == k && op != tok::end) return level;
      ++level;
    }
    return -1;
  }

  static int binary_levels() {
    int n = 0;
    for (const operator_level &l : operator_levels()) n += l.kind == operator_kind::binary;
    return n;
  }

  // Each level reads its operands from the next tighter one. For 1 + 2 * 3, level 8 reads 1, takes
  // the +, and asks level 9 for the right side, which returns 2 * 3 as one node.
  expr_ptr binary(int level) {
    static const int levels = binary_levels();
    if (level >= levels) return unary();
    expr_ptr lhs = binary(level + 1);
    for (;;) {
      tok k = peek().kind;
      if (level_of(k) != level) return lhs;
      int line = take().line;
      // || and && get their own kind because binary_op has no case for them.
      auto e = node(k == tok::oror || k == tok::andand ? ek::logical : ek::binary, line);
      e->op = k;
      e->a = std::move(lhs);
      e->b = binary(level + 1);
      // The finished node becomes the left operand of the next round, so 8 - 3 - 2 groups as (8 -
      // 3) - 2. The loop adds no nesting depth, so sized() is what limits a long chain.
      lhs = sized(std::move(e));
    }
  }

  expr_ptr unary() {
    tok k = peek().kind;
    if (is_operator(operator_kind::unary, k) && k != tok::incr && k != tok::decr) {
      depth_guard guard(this);
      int line = take().line;
      expr_ptr operand = unary();
      if (k == tok::plus) return operand;
      // Fold a negated literal number so that -2147483648 stays an integer.
      if (k == tok::minus && operand->kind == ek::literal && operand->slot == -1 &&
          K_TYPE_P(operand->value) == IS_LONG) {
        kovo_long n = K_LVAL_P(operand->value);
        if (n != 0) {
          // Changes the literal's own cell, which primary() made for this node alone.
          K_LVAL_P(operand->value) = -n;
          return operand;
        }
      }
      auto e = node(ek::unary, line);
      e->op = k;
      e->a = std::move(operand);
      return sized(std::move(e));
    }
    if (k == tok::incr || k == tok::decr) {
      int line = take().line;
      auto e = node(ek::incdec, line);
      e->op = k;
      e->prefix = true;
      // The operand must be a variable or element, so ++a[0] increments the element.
      e->a = target();
      return sized(std::move(e));
    }
    return postfix();
  }

  // Wraps the expression once per suffix, so a[0][1] is an index into the result of a[0].
  expr_ptr postfix() {
    expr_ptr e = primary();
    for (;;) {
      if (peek().kind == tok::lbracket) {
        int line = take().line;
        auto idx = node(ek::index, line);
        idx->a = std::move(e);
        // An empty pair of brackets leaves b null, the mark for appending that statement() and
        // assignment() look for.
        if (peek().kind != tok::rbracket) idx->b = expression();
        expect(tok::rbracket);
        e = sized(std::move(idx));
      } else if ((peek().kind == tok::incr || peek().kind == tok::decr) && e->is_lvalue()) {
        auto inc = node(ek::incdec, peek().line);
        inc->op = take().kind;
        inc->a = std::move(e);
        e = sized(std::move(inc));
      } else {
        return e;
      }
    }
  }

  expr_ptr literal(kval *v, int line) {
    auto e = node(ek::literal, line);
    // The node takes the caller's cell as it is, with no copy and no extra count.
    e->value = v;
    return e;
  }

  expr_ptr primary() {
    const token &t = peek();
    int line = t.line;
    switch (t.kind) {
      case tok::integer:
        take();
        return literal(make_literal_long(t.ival), line);
      case tok::number: {
        take();
        kval *v = kovo_new_kval();
        KVAL_DOUBLE(v, t.dval);
        return literal(v, line);
      }
      case tok::string: {
        take();
        kval *v = kovo_new_kval();
        KVAL_STRINGL(v, t.text.data(), t.text.size());
        return literal(v, line);
      }
      case tok::kw_null:
        take();
        return literal(kovo_new_kval(), line);
      case tok::kw_true:
      case tok::kw_false: {
        take();
        kval *v = kovo_new_kval();
        KVAL_BOOL(v, t.kind == tok::kw_true);
        return literal(v, line);
      }
      case tok::lparen: {
        take();
        // Parentheses add no node; they take effect through the order of parsing alone.
        expr_ptr e = expression();
        expect(tok::rparen);
        return e;
      }
      case tok::lbracket:
        return array_literal();
      case tok::ident: {
        take();
        // Tested before the constant lookup, so a call can use a name that is also a constant's.
        if (peek().kind == tok::lparen) return call(t.text, line);
        kovo_long value;
        const int fd = standard_stream_fd(t.text);
        if (fd >= 0 || find_constant(t.text, &value)) {
          // The value or stream is fetched now, during parsing, and stored in the tree.
          expr_ptr e = literal(fd >= 0 ? make_standard_stream(fd) : make_literal_long(value), line);
          e->slot = -2;  // marks a constant, for the assignment error
          e->name = t.text;
          return e;
        }
        auto e = node(ek::var, line);
        // Even a first mention that merely reads the name creates its slot.
        e->slot = slot_of(t.text);
        return e;
      }
      default:
        unexpected();
    }
  }

  // Stores the name without looking it up, so a call may come before the function's declaration.
  expr_ptr call(const std::string &name, int line) {
    auto e = node(ek::call, line);
    e->name = name;
    take();  // (
    if (peek().kind != tok::rparen) {
      do e->items.push_back(expression());
      while (accept(tok::comma));
    }
    expect(tok::rparen);
    return sized(std::move(e));
  }

  expr_ptr array_literal() {
    depth_guard guard(this);
    auto e = node(ek::array_lit, take().line);
    // Testing for the bracket at the top of each round allows both [] and a trailing comma, as in
    // [1, 2,].
    while (peek().kind != tok::rbracket) {
      expr_ptr first = expression();
      if (accept(tok::arrow)) {
        e->keys.push_back(std::move(first));
        e->items.push_back(expression());
      } else {
        // The null keeps keys and items the same length, so that index i means the same element in
        // both.
        e->keys.push_back(nullptr);
        e->items.push_back(std::move(first));
      }
      if (!accept(tok::comma)) break;
    }
    expect(tok::rbracket);
    return sized(std::move(e));
  }

  std::vector<token> toks_;
  size_t pos_ = 0;
  program *prog_;
  script_function *fn_ = nullptr;
  // Keyed by the function's address, which stays the same when its unique_ptr is moved into the
  // program.
  std::unordered_map<const script_function *, std::unordered_map<std::string, int>> slot_maps_;
  int depth_ = 0;
  int loop_depth_ = 0;
};

}  // namespace

std::span<const std::string_view> standard_stream_names() { return standard_names; }

bool parse_program(std::string_view source, program *out, std::string *error, int *line) {
  std::vector<token> tokens;
  // The whole text is tokenized first, so a lexical error near the end is reported before a syntax
  // error near the start.
  if (!tokenize(source, &tokens, error, line)) return false;
  return parser(std::move(tokens), out).run(error, line);
}

}  // namespace tarsk::lang
