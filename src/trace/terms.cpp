// Node operations, by-need cells, built-in arithmetic and the changed-subtree finder.
#include <gmp.h>

#include "core/con_key.h"
#include "support/big_stack.h"
#include "trace/trace.h"

namespace zorv::Trace {

using namespace Surface;

// Recursive walks call this on entry, so a very deep expression ends in a `Too_deep` exception
// while there is still stack left, not in a crash.
void check_depth() {
  if (!Big_stack::has_room()) throw Too_deep();
}

// One instance is shared by the whole tracer. It holds the cell counter, the pending cell updates,
// the grouped `where` definitions and the primitive hook, so runs are not independent of each
// other.
Run_state& state() {
  static Run_state s;
  return s;
}

// Restores every field to its initial value. Locals built earlier point into the `where_defs` memo
// and must not be used afterwards.
void Run_state::reset_for_tests() { *this = Run_state(); }

// ---- Node operations

SurfaceExpr ghost(ExprDesc d) { return mk_expr(std::move(d), Span::none); }

// Applies arguments from the left, so `f` with `a, b` becomes `(f a) b`. The new application nodes
// have no span; with no arguments `f` itself comes back, span included.
SurfaceExpr mk_app(const SurfaceExpr& f, const std::vector<SurfaceExpr>& args) {
  SurfaceExpr e = f;
  for (const auto& a : args) e = ghost(EApp{e, a});
  return e;
}

// Takes an application apart into its head and arguments, dropping parentheses and annotations
// around the function part. `(f a) b` gives `f` with `a, b`.
std::pair<SurfaceExpr, std::vector<SurfaceExpr>> spine(const SurfaceExpr& e) {
  std::vector<SurfaceExpr> rev;
  SurfaceExpr h = e;
  for (;;) {
    if (const auto* a = std::get_if<EApp>(&h->desc)) {
      rev.push_back(a->arg);
      h = a->fn;
    } else if (const auto* p = std::get_if<EParen>(&h->desc)) {
      h = p->inner;
    } else if (const auto* t = std::get_if<EAnnot>(&h->desc)) {
      h = t->expr;
    } else {
      break;
    }
  }
  // The outermost argument was met first, so the list is reversed into written order.
  return {h, std::vector<SurfaceExpr>(rev.rbegin(), rev.rend())};
}

SurfaceDecl strip_pub(const SurfaceDecl& d) {
  SurfaceDecl x = d;
  while (const auto* p = std::get_if<DPub>(&x->desc)) x = p->inner;
  return x;
}

std::string display_con(std::string_view key) { return Con_key::display(key); }

// Judges by the first byte alone: anything but an ASCII letter or underscore counts as an
// operator. `div` is therefore no operator by this test, although it is a built-in one for
// `is_delta_op`.
bool is_operator_name(std::string_view name) {
  if (name.empty()) return false;
  const unsigned char c = static_cast<unsigned char>(name[0]);
  return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_');
}

// Compares names without regard to scope, so `x` is found in a lambda body even when that lambda
// binds `x` itself.
bool occurs_var(std::string_view name, const SurfaceExpr& e) {
  check_depth();
  const auto in = [&](const SurfaceExpr& x) { return occurs_var(name, x); };
  const auto in_all = [&](const std::vector<SurfaceExpr>& xs) {
    for (const auto& x : xs)
      if (in(x)) return true;
    return false;
  };
  return std::visit(overloaded{
      [&](const EVar& v) { return v.name == name; },
      [&](const EApp& a) { return in(a.fn) || in(a.arg); },
      [&](const ELambda& l) { return in(l.body); },
      [&](const ELet& l) { return in(l.bound) || in(l.body); },
      [&](const EParen& p) { return in(p.inner); },
      [&](const ENeg& n) { return in(n.operand); },
      [&](const EAnnot& a) { return in(a.expr); },
      [&](const ECase& c) {
        if (in(c.scrutinee)) return true;
        for (const auto& b : c.branches)
          if (in(b.body)) return true;
        return false;
      },
      [&](const EKeyword& k) { return in_all(k.args); },
      [&](const ETuple& t) { return in_all(t.elems); },
      [&](const EList& l) { return in_all(l.elems); },
      [](const auto&) { return false; }},
      static_cast<const ExprDesc::Base&>(e->desc));
}

// ---- By-need cells

SurfaceExpr mk_thunk(const SurfaceExpr& contents) {
  // The fresh number makes the name unique within a run. Substitution copies the cell, and the
  // shared name is how later updates find the copies.
  const int64_t n = ++state().cell_counter;
  return ghost(EKeyword{std::string(cell_opener) + std::to_string(n), {contents}});
}

// A cell is a keyword node whose keyword begins with `cell_opener` and which has exactly one
// argument. The name returned includes the opener, in the form `Cell_update` expects.
std::optional<std::pair<std::string, SurfaceExpr>> thunk_of(const SurfaceExpr& e) {
  const auto* k = std::get_if<EKeyword>(&e->desc);
  if (!k || k->args.size() != 1 || !k->keyword.starts_with(cell_opener)) return std::nullopt;
  return std::pair{k->keyword, k->args[0]};
}

bool is_thunk(const SurfaceExpr& e) { return thunk_of(e).has_value(); }

// Opens one layer only; a cell directly inside another cell stays closed.
SurfaceExpr un_thunk(const SurfaceExpr& e) {
  auto t = thunk_of(e);
  return t ? t->second : e;
}

// Puts the newest update in front, so the pending list runs from newest to oldest.
// `apply_thunk_news` relies on this when it reverses the list.
void note_thunk(const std::string& name, std::optional<SurfaceExpr> update) {
  auto& p = state().pending;
  p.insert(p.begin(), Cell_update{name, std::move(update)});
}

namespace {

// Rebuilds an expression with the cell updates applied. An update with contents replaces what the
// cell holds; an empty one removes the cell and leaves its contents in place.
struct Rewriter {
  const std::vector<Cell_update>& ups;

  // The first entry for a name wins, so the order of the list matters when one name occurs twice.
  const Cell_update* find(const std::string& name) const {
    for (const auto& u : ups)
      if (u.first == name) return &u;
    return nullptr;
  }

  SurfaceExpr node(ExprDesc d, const SurfaceExpr& like) const {
    return mk_expr(std::move(d), like->span);
  }

  std::vector<SurfaceExpr> all(const std::vector<SurfaceExpr>& xs) const {
    std::vector<SurfaceExpr> out;
    out.reserve(xs.size());
    for (const auto& x : xs) out.push_back(go(x));
    return out;
  }

  SurfaceExpr go(const SurfaceExpr& e) const {
    check_depth();
    if (auto t = thunk_of(e)) {
      const Cell_update* u = find(t->first);
      // A cell without news of its own may still contain cells that have some.
      if (!u) return node(EKeyword{t->first, {go(t->second)}}, e);
      // The new contents are rewritten too, since they can hold other cells named in the same
      // batch.
      if (u->second) return node(EKeyword{t->first, {go(*u->second)}}, e);
      // The finished cell gives way to its contents, which keep the cell's empty span.
      SurfaceExpr c = go(t->second);
      return mk_expr(c->desc, e->span);
    }
    return std::visit(overloaded{
        [&](const EApp& a) { return node(EApp{go(a.fn), go(a.arg)}, e); },
        [&](const ELambda& l) { return node(ELambda{l.binder, l.annot, go(l.body)}, e); },
        [&](const ELet& l) { return node(ELet{l.binder, l.annot, go(l.bound), go(l.body)}, e); },
        [&](const EParen& p) { return node(EParen{go(p.inner)}, e); },
        [&](const ENeg& n) { return node(ENeg{go(n.operand)}, e); },
        [&](const ECase& c) {
          // Patterns are copied as they are; only the branch bodies are rewritten.
          std::vector<Branch> bs;
          for (const auto& b : c.branches) bs.push_back(Branch{b.pat, go(b.body)});
          return node(ECase{go(c.scrutinee), std::move(bs), c.origin}, e);
        },
        [&](const EAnnot& a) { return node(EAnnot{go(a.expr), a.ty}, e); },
        [&](const EKeyword& k) { return node(EKeyword{k.keyword, all(k.args)}, e); },
        [&](const ETuple& t) { return node(ETuple{all(t.elems)}, e); },
        [&](const ESection& s) { return node(ESection{s.side, s.op, go(s.operand)}, e); },
        [&](const EEqualsOp& q) {
          EqualsOp o = q.eq;
          // A section-like use may lack either side, so each is tested before it is rewritten.
          if (o.left) o.left = go(*o.left);
          if (o.right) o.right = go(*o.right);
          return node(EEqualsOp{std::move(o)}, e);
        },
        [&](const EList& l) { return node(EList{all(l.elems)}, e); },
        [&](const EWhere& w) { return node(EWhere{go(w.body), w.decls}, e); },
        [&](const auto&) { return e; }},
        static_cast<const ExprDesc::Base&>(e->desc));
  }
};

}  // namespace

SurfaceExpr rewrite_thunks(const std::vector<Cell_update>& oldest_first, const SurfaceExpr& e) {
  // With no updates the original tree is returned and nothing is rebuilt.
  if (oldest_first.empty()) return e;
  return Rewriter{oldest_first}.go(e);
}

// Brings the remaining copies of the cells in `e` up to date after a step, and uses up the pending
// updates in doing so.
SurfaceExpr apply_thunk_news(const SurfaceExpr& e) {
  auto& p = state().pending;
  // Reverses the newest-first log into the oldest-first order that `rewrite_thunks` takes.
  std::vector<Cell_update> ups(p.rbegin(), p.rend());
  // Cleared before the rewrite, so a `Too_deep` thrown there does not leave old updates behind for
  // the next call.
  p.clear();
  return rewrite_thunks(ups, e);
}

// ---- Built-in arithmetic

namespace {

// Names that `step_named` offers to `delta2`. A name added here also needs a branch there; without
// one `delta2` returns nothing for it.
constexpr std::string_view binary_ops[] = {"+", "-", "*", "div", "mod", "<", "<=", ">", ">=", "==",
                                           "/=", "&&", "||", "++", "monus", "min", "max"};

// GMP integer read from / written to a literal's decimal text.
struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  // GMP initialises the number even if the text is not valid, so the destructor may clear it in
  // either case.
  explicit Mpz(const std::string& dec) { mpz_init_set_str(z, dec.c_str(), 10); }
  ~Mpz() { mpz_clear(z); }
  // An `mpz_t` refers to memory it owns. A member-wise copy would have both objects clear the same
  // storage.
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  std::string decimal() const {
    // GMP's size leaves out the sign and the terminator, hence the extra two bytes. In base 10 it
    // can also be one digit too high, so the string is cut at the terminator: `-12` ends up three
    // characters long.
    std::string s(mpz_sizeinbase(z, 10) + 2, '\0');
    mpz_get_str(s.data(), 10, z);
    s.resize(std::char_traits<char>::length(s.c_str()));
    return s;
  }
};

const Big_int* int_lit(const SurfaceExpr& e) {
  const auto* l = std::get_if<ELit>(&e->desc);
  if (!l) return nullptr;
  const auto* i = std::get_if<LInt>(&l->lit);
  return i ? &i->value : nullptr;
}

SurfaceExpr int_node(const Mpz& z) { return ghost(ELit{LInt{*Big_int::parse(z.decimal())}}); }
SurfaceExpr int_node(const Big_int& b) { return ghost(ELit{LInt{b}}); }

}  // namespace

bool is_delta_op(std::string_view name) {
  for (auto op : binary_ops)
    if (op == name) return true;
  return false;
}

bool is_delta1_op(std::string_view name) { return name == "not" || name == "abs"; }

SurfaceExpr bool_con(bool b) { return ghost(ECon{b ? "True" : "False"}); }

std::optional<bool> as_bool(const SurfaceExpr& e) {
  const auto* c = std::get_if<ECon>(&e->desc);
  if (!c) return std::nullopt;
  if (c->name == "True") return true;
  if (c->name == "False") return false;
  return std::nullopt;
}

// Computes a binary built-in on finished operands. Nothing means that no built-in rule applies,
// and `step_named` then looks for another definition. Parentheses must already be removed, since
// only bare nodes are recognised.
std::optional<SurfaceExpr> delta2(std::string_view op, const SurfaceExpr& a, const SurfaceExpr& b,
                                  Struct_eq eq) {
  if (op == "==" || op == "/=") {
    // Equality is left to the callback, which may be absent or unable to decide; either way there
    // is no result.
    if (!eq) return std::nullopt;
    auto r = eq(a, b);
    if (!r) return std::nullopt;
    return bool_con(op == "==" ? *r : !*r);
  }
  if (op == "&&" || op == "||") {
    // Both sides must be Boolean constructors. `False && y` gives nothing while `y` is something
    // else, so there is no short cut here.
    auto x = as_bool(a), y = as_bool(b);
    if (!x || !y) return std::nullopt;
    return bool_con(op == "&&" ? (*x && *y) : (*x || *y));
  }
  if (op == "++") {
    const auto* la = std::get_if<ELit>(&a->desc);
    const auto* lb = std::get_if<ELit>(&b->desc);
    const auto* sa = la ? std::get_if<LString>(&la->lit) : nullptr;
    const auto* sb = lb ? std::get_if<LString>(&lb->lit) : nullptr;
    // Only two string literals are joined; `++` on other operands is not handled by this rule.
    if (!sa || !sb) return std::nullopt;
    return ghost(ELit{LString{sa->text + sb->text}});
  }
  const Big_int* x = int_lit(a);
  const Big_int* y = int_lit(b);
  // From here on the operators need two integer literals, so floats give no result.
  if (!x || !y || !is_delta_op(op)) return std::nullopt;
  if (op == "<") return bool_con(*x < *y);
  if (op == "<=") return bool_con(*x <= *y);
  if (op == ">") return bool_con(*x > *y);
  if (op == ">=") return bool_con(*x >= *y);
  if (op == "min") return int_node(*x <= *y ? *x : *y);
  if (op == "max") return int_node(*x >= *y ? *x : *y);
  Mpz p(x->decimal()), q(y->decimal()), r;
  if (op == "+") {
    mpz_add(r.z, p.z, q.z);
  } else if (op == "-") {
    mpz_sub(r.z, p.z, q.z);
  } else if (op == "*") {
    mpz_mul(r.z, p.z, q.z);
  } else if (op == "monus") {
    mpz_sub(r.z, p.z, q.z);
    // Subtraction cut off at zero: 3 `monus` 5 is 0, not -2.
    if (mpz_sgn(r.z) < 0) mpz_set_ui(r.z, 0);
  } else if (op == "div" || op == "mod") {
    // Division by zero has no result. Returning early also matters because GMP aborts the process
    // on a zero divisor.
    if (mpz_sgn(q.z) == 0) return std::nullopt;
    // Euclidean: 0 <= remainder < |divisor|.
    Mpz quo, rem;
    // The floor remainder takes the divisor's sign and the ceiling remainder the opposite one, so
    // choosing by that sign keeps it from being negative: -7 by 2 gives -4 remainder 1, and 7 by
    // -2 gives -3 remainder 1.
    if (mpz_sgn(q.z) > 0)
      mpz_fdiv_qr(quo.z, rem.z, p.z, q.z);
    else
      mpz_cdiv_qr(quo.z, rem.z, p.z, q.z);
    if (mpz_sgn(rem.z) < 0) {  // a negative divisor with a ceiling quotient
      mpz_add_ui(quo.z, quo.z, 1);
      mpz_sub(rem.z, rem.z, q.z);
    }
    mpz_set(r.z, op == "div" ? quo.z : rem.z);
  } else {
    return std::nullopt;
  }
  return int_node(r);
}

// The unary counterpart of `delta2`: nothing is returned unless `not` gets a Boolean constructor
// or `abs` an integer literal.
std::optional<SurfaceExpr> delta1(std::string_view op, const SurfaceExpr& e) {
  if (op == "not") {
    auto b = as_bool(e);
    if (!b) return std::nullopt;
    return bool_con(!*b);
  }
  if (op == "abs") {
    const Big_int* x = int_lit(e);
    if (!x) return std::nullopt;
    return int_node(x->is_negative() ? x->negated() : *x);
  }
  return std::nullopt;
}

// ---- Changed subtree

namespace {

using Diff = std::optional<SurfaceExpr>;

bool same_literal(const Literal& x, const Literal& y) {
  // Literals of different kinds are unequal. This test must come first, because the `std::get`
  // calls below throw on another alternative.
  if (x.index() != y.index()) return false;
  return std::visit(overloaded{
      [&](const LInt& i) { return i.value == std::get<LInt>(y).value; },
      [&](const LFloat& f) { return f.value == std::get<LFloat>(y).value; },
      [&](const LChar& c) { return c.code_point == std::get<LChar>(y).code_point; },
      [&](const LString& t) { return t.text == std::get<LString>(y).text; }},
      x);
}

// Walks two expressions side by side and returns the smallest subtree that covers every difference
// found, taken from the chosen side. For `f (1 + 2) 4` against `f 3 4` that is `1 + 2` on the old
// side and `3` on the new.
struct Differ {
  Side side;

  Diff differ(const SurfaceExpr& a, const SurfaceExpr& b) const { return side == Side::Old ? a : b; }

  // Pairwise children: nothing, the one differing pair's answer, or the node itself.
  Diff children(const SurfaceExpr& a, const SurfaceExpr& b, const std::vector<SurfaceExpr>& xs,
                const std::vector<SurfaceExpr>& ys) const {
    if (xs.size() != ys.size()) return differ(a, b);
    Diff found;
    int n = 0;
    for (size_t i = 0; i < xs.size(); ++i) {
      Diff d = go(xs[i], ys[i]);
      if (d) {
        // Two differing children cannot be covered by either one alone, so the parent is the
        // answer: `1 + 2` against `3 + 4` yields the whole sum.
        if (++n > 1) return differ(a, b);
        found = d;
      }
    }
    return found;
  }

  // Tells whether two nodes line up well enough to compare their children. They must be of the
  // same kind and agree on binder name, branch count or keyword; otherwise the whole node counts
  // as changed.
  static bool comparable(const SurfaceExpr& a, const SurfaceExpr& b) {
    if (a->desc.index() != b->desc.index()) return false;
    return std::visit(overloaded{
        [&](const ELambda& l) { return l.binder.text == std::get<ELambda>(b->desc).binder.text; },
        [&](const ELet& l) { return l.binder.text == std::get<ELet>(b->desc).binder.text; },
        [&](const ECase& c) { return c.branches.size() == std::get<ECase>(b->desc).branches.size(); },
        [&](const EKeyword& k) { return k.keyword == std::get<EKeyword>(b->desc).keyword; },
        [](const EApp&) { return true; },
        [](const ENeg&) { return true; },
        [](const ETuple&) { return true; },
        [](const EList&) { return true; },
        [](const auto&) { return false; }},
        static_cast<const ExprDesc::Base&>(a->desc));
  }

  // Lists the children in a fixed order, because `children` pairs them by position. A case gives
  // its scrutinee first and then the branch bodies.
  static std::vector<SurfaceExpr> kids(const SurfaceExpr& e) {
    return std::visit(overloaded{
        [](const EApp& a) { return std::vector<SurfaceExpr>{a.fn, a.arg}; },
        [](const ELambda& l) { return std::vector<SurfaceExpr>{l.body}; },
        [](const ELet& l) { return std::vector<SurfaceExpr>{l.bound, l.body}; },
        [](const ENeg& n) { return std::vector<SurfaceExpr>{n.operand}; },
        [](const ECase& c) {
          std::vector<SurfaceExpr> v{c.scrutinee};
          for (const auto& br : c.branches) v.push_back(br.body);
          return v;
        },
        [](const EKeyword& k) { return k.args; },
        [](const ETuple& t) { return t.elems; },
        [](const EList& l) { return l.elems; },
        [](const auto&) { return std::vector<SurfaceExpr>{}; }},
        static_cast<const ExprDesc::Base&>(e->desc));
  }

  // Leaves equal by content: nothing; -1 when a or b is no such leaf.
  static int leaf_equal(const SurfaceExpr& a, const SurfaceExpr& b) {
    if (a->desc.index() != b->desc.index()) return -1;
    return std::visit(overloaded{
        [&](const ELit& l) { return int(same_literal(l.lit, std::get<ELit>(b->desc).lit)); },
        [&](const EVar& v) { return int(v.name == std::get<EVar>(b->desc).name); },
        [&](const ECon& c) { return int(c.name == std::get<ECon>(b->desc).name); },
        [&](const EQualVar& q) {
          const auto& r = std::get<EQualVar>(b->desc);
          return int(q.path == r.path && q.name == r.name);
        },
        [&](const EHole& h) { return int(h.name == std::get<EHole>(b->desc).name); },
        [&](const EForeign& f) { return int(f.symbol == std::get<EForeign>(b->desc).symbol); },
        [&](const EGuarded& g) {
          return int(g.guards.empty() && std::get<EGuarded>(b->desc).guards.empty());
        },
        [](const auto&) { return -1; }},
        static_cast<const ExprDesc::Base&>(a->desc));
  }

  // Takes its arguments by value so that parentheses can be peeled off locally. Parentheses alone
  // are no difference: `(x)` against `x` yields nothing.
  Diff go(SurfaceExpr a, SurfaceExpr b) const {
    check_depth();
    if (const auto* p = std::get_if<EParen>(&a->desc)) {
      a = p->inner;
      if (const auto* q = std::get_if<EParen>(&b->desc)) b = q->inner;
      return go(a, b);
    }
    if (const auto* q = std::get_if<EParen>(&b->desc)) return go(a, q->inner);
    // Leaves have to be settled before `comparable`, which rejects them and would report two equal
    // variables as changed.
    if (int l = leaf_equal(a, b); l >= 0) return l ? Diff() : differ(a, b);
    if (!comparable(a, b)) return differ(a, b);
    return children(a, b, kids(a), kids(b));
  }
};

}  // namespace

// True for the steps that follow the program's own structure: equations, instance equations, case
// branches, conditions and demands. Arithmetic, beta, suspension, sharing and primitives are not.
bool just_structural(const Justification& j) {
  return std::holds_alternative<Just::Eq>(j) || std::holds_alternative<Just::Case>(j) ||
         std::holds_alternative<Just::If>(j) || std::holds_alternative<Just::Demand>(j) ||
         std::holds_alternative<Just::EqInst>(j);
}

// Returns nothing when the comparison finds no difference. Otherwise the subtree comes from
// `before` or `after`, according to `side`.
std::optional<SurfaceExpr> diff_subtree(Side side, const SurfaceExpr& before, const SurfaceExpr& after) {
  return Differ{side}.go(before, after);
}

}  // namespace zorv::Trace
