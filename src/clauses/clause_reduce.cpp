// The clause normaliser.
#include "clauses/clause_reduce.h"

#include <gmp.h>

#include <cstring>

#include "support/overloaded.h"
#include "unicode/utf8.h"

namespace zorv::Clause_reduce {

namespace {

// Rewrites core terms towards normal form within a fuel budget, and decides when two terms must
// differ. Control enters at norm, which checks fuel, depth and cache, then norm_at picks a rule by
// term kind; the rules call norm again on subterms. Case rules rely on match_pat and match_all,
// whose three-way answer says take this arm, try the next, or give up for now. A ReducerState
// carries fuel, definitions and caches through it all: make builds it, and reset refills it for
// another run. The differs family only inspects terms and reduces nothing.
struct State {
  int deepest = 0;
};
// One high mark shared by every ReducerState. reset leaves it alone, so it spans runs until
// reset_for_tests clears it.
State state;

// Leaves the depth as it found it, also when a failure passes through.
struct Depth_guard {
  ReducerState& st;
  explicit Depth_guard(ReducerState& s) : st(s) { ++st.depth; }
  ~Depth_guard() { --st.depth; }
};

// Null when the primitive is not a Prim::Basic, which makes fold_prim and prim_identity give up on
// it at once.
const Prim::Op* basic(const CorePrim& p) {
  const auto* b = std::get_if<Prim::Basic>(&p);
  return b ? &b->op : nullptr;
}

bool is_op(const CorePrim& p, Prim::Op op) {
  const Prim::Op* o = basic(p);
  return o && *o == op;
}

// Builds a new node that keeps the span and type of the term it replaces, so a reduced term still
// points at the source it came from.
CoreTerm remade(const CoreTerm& like, CoreKind k) {
  std::optional<CoreType> ty = like->node_type;
  return make_rc<TermNode>(std::move(k), like->span, std::move(ty));
}

// Arbitrary-precision arithmetic on the literals' decimal text.
struct Mpz {
  mpz_t z;
  Mpz() { mpz_init(z); }
  // mpz_init_set_str also initialises z, so the destructor's mpz_clear is balanced on this path as
  // well.
  explicit Mpz(const Big_int& b) { mpz_init_set_str(z, b.decimal().c_str(), 10); }
  ~Mpz() { mpz_clear(z); }
  // A member-wise copy would share the limbs, and both destructors would then clear them.
  Mpz(const Mpz&) = delete;
  Mpz& operator=(const Mpz&) = delete;
  Big_int value() const {
    // Given a null buffer, GMP allocates the text with its own allocator. It therefore has to go
    // back through GMP's current free function, which expects the full block size, terminator
    // included.
    char* text = mpz_get_str(nullptr, 10, z);
    Big_int out = *Big_int::parse(text);
    void (*release)(void*, size_t);
    mp_get_memory_functions(nullptr, nullptr, &release);
    release(text, std::strlen(text) + 1);
    return out;
  }
};

// Any operation other than add, natAdd and sub multiplies, so callers may pass only the five
// arithmetic ones. Subtraction does not stop at zero: 2 - 5 gives -3.
Big_int arith(Prim::Op op, const Big_int& a, const Big_int& b) {
  Mpz x(a), y(b), r;
  switch (op) {
    case Prim::Op::add: case Prim::Op::natAdd: mpz_add(r.z, x.z, y.z); break;
    case Prim::Op::sub: mpz_sub(r.z, x.z, y.z); break;
    default: mpz_mul(r.z, x.z, y.z); break;
  }
  return r.value();
}

Big_int plus_one(const Big_int& a) { return arith(Prim::Op::add, a, Big_int(1)); }

// Truth values are ordinary nullary constructors, so a folded comparison such as 1 < 2 can select
// a Pat::Con arm keyed True straight away.
CoreKind boolean(bool b) { return Kind::Con{Sym(b ? "True" : "False"), {}}; }

// The pointer, like those of the three helpers below, reaches into the term's node and is valid
// only while that node lives. Null means the term is not such a literal as it stands; nothing is
// reduced to find out.
const Big_int* int_lit(const CoreTerm& t) {
  const auto* x = std::get_if<Kind::IntLit>(&t->kind);
  return x ? &x->value : nullptr;
}
const double* dbl_lit(const CoreTerm& t) {
  const auto* x = std::get_if<Kind::DoubleLit>(&t->kind);
  return x ? &x->value : nullptr;
}
const std::string* str_lit(const CoreTerm& t) {
  const auto* x = std::get_if<Kind::StringLit>(&t->kind);
  return x ? &x->value : nullptr;
}
const int32_t* chr_lit(const CoreTerm& t) {
  const auto* x = std::get_if<Kind::CharLit>(&t->kind);
  return x ? &x->code_point : nullptr;
}

// These three tests are false for anything but a literal, so a false answer from zero does not
// mean the term is nonzero.
bool zero(const CoreTerm& t) { return int_lit(t) && int_lit(t)->is_zero(); }
bool one(const CoreTerm& t) { return int_lit(t) && *int_lit(t) == Big_int(1); }
bool empty(const CoreTerm& t) { return str_lit(t) && str_lit(t)->empty(); }

CoreTerm norm_at(ReducerState& st, const CoreTerm& t);

// Normalises the scrutinee, then tries the arms in order. If none can be chosen, the case stays
// and its arm bodies are normalised in place.
CoreTerm norm_case(ReducerState& st, const CoreTerm& t, const Kind::Case& c) {
  CoreTerm scrut = norm(st, c.scrutinee);
  Force_fn force = [&st](const CoreTerm& x) { return look(st, x); };
  for (const CaseArm& arm : c.arms) {
    MatchResult r = match_pat(force, st, arm.pattern, scrut);
    // The arm's body is closed over the matched parts first and normalised afterwards, so the
    // reductions these parts make possible happen in the same pass.
    if (auto* m = std::get_if<Matched>(&r)) return norm(st, Clause_term::subst(m->subst, arm.body));
    // A stuck arm might still match once more is known, so no later arm may be taken past it. Only
    // a definite mismatch moves on to the next arm.
    if (std::holds_alternative<Stuck>(r)) break;
  }
  bool same = scrut == c.scrutinee;
  std::vector<CaseArm> arms;
  for (const CaseArm& arm : c.arms) {
    arms.push_back(CaseArm{arm.pattern, norm(st, arm.body)});
    same = same && arms.back().body == arm.body;
  }
  // Handing back t itself when no part changed spares a new node and lets callers see with == that
  // nothing happened.
  return same ? t : remade(t, Kind::Case{scrut, std::move(arms), c.origin});
}

// Works as norm_case does, but over rows of patterns with one column per scrutinee. All scrutinees
// are normalised before the first row is tried, and a row matches only if every column does.
CoreTerm norm_multi(ReducerState& st, const CoreTerm& t, const Kind::CaseMulti& c) {
  std::vector<CoreTerm> scruts;
  bool same = true;
  for (const CoreTerm& s : c.scrutinees) {
    scruts.push_back(norm(st, s));
    same = same && scruts.back() == s;
  }
  Force_fn force = [&st](const CoreTerm& x) { return look(st, x); };
  for (const CaseRow& row : c.rows) {
    MatchResult r = match_all(force, st, row.patterns, scruts);
    if (auto* m = std::get_if<Matched>(&r)) return norm(st, Clause_term::subst(m->subst, row.body));
    if (std::holds_alternative<Stuck>(r)) break;
  }
  std::vector<CaseRow> rows;
  for (const CaseRow& row : c.rows) {
    rows.push_back(CaseRow{row.patterns, norm(st, row.body)});
    same = same && rows.back().body == row.body;
  }
  return same ? t : remade(t, Kind::CaseMulti{std::move(scruts), std::move(rows), c.origin});
}

// Flattens nested applications into one head and an argument list, normalises the arguments once,
// then keeps rewriting the head until it cannot consume more. Take a two-parameter lambda applied
// to a value and a non-value: the first argument is substituted, first becomes 1, and stop
// rebuilds the inner lambda applied to the second.
CoreTerm norm_app(ReducerState& st, const CoreTerm& t) {
  const std::pair<CoreTerm, std::vector<CoreTerm>> cut = Clause_term::spine(t);
  const CoreTerm& head0 = cut.first;
  const std::vector<CoreTerm>& args0 = cut.second;
  std::vector<CoreTerm> args;
  bool same_args = true;
  for (const CoreTerm& a : args0) {
    args.push_back(norm(st, a));
    same_args = same_args && args.back() == a;
  }
  CoreTerm head = head0;
  bool changed = false;
  size_t first = 0;  // the arguments before it were applied
  // Rebuilds the application from the current head and the arguments not yet consumed, or returns
  // t itself if nothing moved. Each early exit of the loop goes through here so that no pending
  // argument is lost.
  auto stop = [&]() -> CoreTerm {
    if (head == head0 && first == 0 && same_args) return t;
    return Clause_term::app_of(head, std::vector<CoreTerm>(args.begin() + long(first), args.end()));
  };
  for (;;) {
    if (st.fuel <= 0) return stop();
    // All arguments are used up. A head that was rewritten may be reducible in its own right, so
    // it is normalised once more.
    if (first == args.size()) return changed ? norm(st, head) : head;
    if (const auto* v = std::get_if<Kind::Var>(&head->kind)) {
      if (!st.unfold) return stop();
      // The frozen name stays folded even when its arguments would allow it to unfold.
      if (st.frozen && Clause_term::written(v->name.view()) == *st.frozen) return stop();
      bool dict = v->name.view().starts_with("$dict_");
      bool inspectable = false;
      // Only the arguments still waiting count. Unfolding needs one whose head is visible,
      // otherwise a recursive function applied to an unknown would unfold again and again without
      // its cases making progress. Names starting with $dict_ are exempt.
      for (size_t i = first; i < args.size(); ++i) inspectable = inspectable || Clause_term::head_of(args[i]).has_value();
      if (!dict && !inspectable) return stop();
      auto def = st.defs.find(v->name);
      if (def == st.defs.end()) return stop();
      --st.fuel;
      // v points into the node held by head, so it must not be used after this assignment.
      head = def->second;
      changed = true;
      continue;
    }
    if (const auto* l = std::get_if<Kind::Lam>(&head->kind)) {
      // Substitution is by value: an argument that is not yet a value stays outside the lambda
      // instead of being copied to each use of the parameter.
      if (!is_value(st, args[first])) return stop();
      --st.fuel;
      head = Clause_term::subst({{l->binder.name, args[first]}}, l->body);
      ++first;
      changed = true;
      continue;
    }
    // Only these kinds can still turn into a function. With any other head, a literal for example,
    // the application is finished.
    bool reducible = std::visit(overloaded{
                                    [](const Kind::App&) { return true; }, [](const Kind::Let&) { return true; },
                                    [](const Kind::LetRec&) { return true; }, [](const Kind::LetTop&) { return true; },
                                    [](const Kind::Case&) { return true; }, [](const Kind::CaseMulti&) { return true; },
                                    [](const Kind::Annot&) { return true; }, [](const auto&) { return false; },
                                },
                                head->kind);
    if (!reducible) return stop();
    CoreTerm h = norm(st, head);
    bool callable = std::holds_alternative<Kind::Var>(h->kind) || std::holds_alternative<Kind::Lam>(h->kind);
    // Going round again needs both a callable result and a change. Without the h != head test, a
    // head that norm hands back untouched would be tried again to no purpose.
    if (callable && st.fuel > 0 && h != head) {
      --st.fuel;
      head = h;
      changed = true;
      continue;
    }
    head = h;
    return stop();
  }
}

// Each call costs one unit of fuel. Kinds returned as they are, such as Lam, Delay and Handle, are
// not entered: a lambda's body is reduced only after norm_app has substituted an argument.
CoreTerm norm_at(ReducerState& st, const CoreTerm& t) {
  --st.fuel;
  return std::visit(
      overloaded{
          [&](const Kind::IntLit&) { return t; }, [&](const Kind::DoubleLit&) { return t; },
          [&](const Kind::CharLit&) { return t; }, [&](const Kind::StringLit&) { return t; },
          [&](const Kind::Delay&) { return t; }, [&](const Kind::Lam&) { return t; },
          [&](const Kind::Handle&) { return t; }, [&](const Kind::DictHole&) { return t; },
          [&](const Kind::Hole&) { return t; }, [&](const Kind::Do&) { return t; },
          [&](const Kind::Known& k) -> CoreTerm { Core::ref_after_typing(k.name); },
          [&](const Kind::Var& v) {
            // A $dict_ variable unfolds even when it stands alone. Other variables stay as they
            // are here and unfold only at the head of an application, in norm_app.
            if (st.unfold && v.name.view().starts_with("$dict_")) {
              auto def = st.defs.find(v.name);
              if (def != st.defs.end()) return norm(st, def->second);
            }
            return t;
          },
          [&](const Kind::Con& c) {
            std::vector<CoreTerm> args;
            bool same = true;
            for (const CoreTerm& a : c.args) {
              args.push_back(norm(st, a));
              same = same && args.back() == a;
            }
            return same ? t : remade(t, Kind::Con{c.key, std::move(args)});
          },
          // Forcing a delayed term is that term: dropping only the Force would leave the
          // Delay in place, and nothing under it would reduce.
          [&](const Kind::Force& f) {
            CoreTerm r = norm(st, f.term);
            if (const auto* d = std::get_if<Kind::Delay>(&r->kind)) return norm(st, d->term);
            return r;
          },
          [&](const Kind::Annot& a) { return norm(st, a.term); },
          [&](const Kind::Site& s) { return norm(st, s.term); },
          [&](const Kind::App&) { return norm_app(st, t); },
          [&](const Kind::Let& l) {
            CoreTerm rhs = norm(st, l.rhs);
            // Only a value is substituted into the body. Any other right-hand side keeps its let,
            // so the computation still appears once however often the name is used.
            if (is_value(st, rhs)) return norm(st, Clause_term::subst({{l.name, rhs}}, l.body));
            CoreTerm body = norm(st, l.body);
            return remade(t, Kind::Let{l.name, std::nullopt, rhs, body});
          },
          [&](const Kind::LetRec& l) {
            // The bindings go into st.defs unreduced and unfold on demand, which is what lets them
            // refer to each other. They replace entries of the same name and remain after the body
            // is done; reset does not remove them.
            for (const CoreBinding& b : l.bindings) st.defs[b.name] = b.rhs;
            return norm(st, l.body);
          },
          [&](const Kind::LetTop& l) {
            for (const BindingGroup& g : l.groups)
              for (const CoreBinding& b : g.bindings) st.defs[b.name] = b.rhs;
            return norm(st, l.body);
          },
          [&](const Kind::Prim& p) {
            std::vector<CoreTerm> args;
            bool same = true;
            for (const CoreTerm& a : p.args) {
              // Primitives need their operands' actual values, so look also strips any Delay,
              // which norm alone would leave in place.
              args.push_back(look(st, a));
              same = same && args.back() == a;
            }
            // Folding comes first because it yields a literal. The identities then cover one known
            // operand: add of 2 and 3 folds to 5, while add of 0 and x can only become x.
            if (std::optional<CoreKind> k = fold_prim(p.prim, args)) return remade(t, std::move(*k));
            if (std::optional<CoreTerm> r = prim_identity(p.prim, args)) return *r;
            return same ? t : remade(t, Kind::Prim{p.prim, std::move(args)});
          },
          [&](const Kind::Case& c) { return norm_case(st, t, c); },
          [&](const Kind::CaseMulti& c) { return norm_multi(st, t, c); },
      },
      t->kind);
}

// A pattern is irrefutable when it cannot fail on a value of its type.
bool irrefutable(const ReducerState& st, const CorePattern& p) {
  if (std::holds_alternative<Pat::Wild>(p->desc) || std::holds_alternative<Pat::Var>(p->desc)) return true;
  const auto* c = std::get_if<Pat::Con>(&p->desc);
  // A constructor pattern cannot fail only if its type has no other constructor.
  if (!c || !single_ctor_type(st, c->key)) return false;
  // Only one level is accepted: Pair(x, _) passes, but Pair(Pair(a, b), _) does not, even though
  // it could not fail either.
  for (const CorePattern& s : c->args)
    if (!std::holds_alternative<Pat::Wild>(s->desc) && !std::holds_alternative<Pat::Var>(s->desc)) return false;
  return true;
}

// The body of a single-arm case that cannot fail, or nothing.
const CoreTerm* irrefutable_body(const ReducerState& st, const CoreTerm& t) {
  const auto* c = std::get_if<Kind::Case>(&t->kind);
  if (!c || c->arms.size() != 1 || !irrefutable(st, c->arms[0].pattern)) return nullptr;
  return &c->arms[0].body;
}

// True means the terms are shown to differ; false means only that no difference was found, not
// that they are equal. When both heads are the same constructor, one differing pair of arguments
// is enough.
bool differ_heads(const ReducerState& st, const CoreTerm& a, const CoreTerm& b) {
  Core::check_depth(a->span);
  std::optional<TermHead> ha = observable_head(st, a), hb = observable_head(st, b);
  if (!ha || !hb) return false;
  if (Clause_term::head_clash(*ha, *hb)) return true;
  const auto* ca = std::get_if<Head::Con>(&*ha);
  const auto* cb = std::get_if<Head::Con>(&*hb);
  if (!ca || !cb || ca->key != cb->key || ca->arity != cb->arity) return false;
  std::optional<std::vector<CoreTerm>> xa = observable_args(st, a), xb = observable_args(st, b);
  if (!xa || !xb || xa->size() != xb->size()) return false;
  for (size_t i = 0; i < xa->size(); ++i)
    if (differ_heads(st, (*xa)[i], (*xb)[i])) return true;
  return false;
}

}  // namespace

// The state keeps a pointer to env, which must outlive it. If two bindings share a name, emplace
// keeps the first.
ReducerState make(const DataEnv& env, const std::vector<BindingGroup>& groups, int64_t fuel) {
  ReducerState st;
  st.defs.reserve(512);
  st.data_env = &env;
  st.fuel = fuel;
  for (const BindingGroup& g : groups)
    for (const CoreBinding& b : g.bindings) st.defs.emplace(b.name, b.rhs);
  return st;
}

// Prepares the state for another run but keeps st.defs and the data environment. It also drops the
// frozen name, so a caller that wants one must set it afterwards.
void reset(ReducerState& st, int64_t fuel, bool unfold) {
  st.fuel = fuel;
  st.depth = 0;
  st.unfold = unfold;
  st.frozen.reset();
  // Whether a term is normal depends on unfold and frozen, so old results cannot carry over. Both
  // caches are keyed by node address and must be emptied along with st.held, which keeps those
  // nodes alive.
  st.normal.clear();
  st.values.clear();
  st.held.clear();
}

// Without fuel the term comes back as it is, so a result may be only partly reduced; callers check
// st.fuel to tell.
CoreTerm norm(ReducerState& st, const CoreTerm& t) {
  if (st.fuel <= 0) return t;
  if (st.depth >= depth_bound) {
    // Spending all the fuel makes the callers further up stop as well, instead of each trying its
    // remaining subterms at the same depth.
    st.fuel = 0;
    return t;
  }
  // Only constructor terms finished with fuel to spare are recorded here. The lookup is by
  // address, which is sound because st.held stops a recorded node from being freed and its address
  // reused. A hit still costs fuel.
  if (st.normal.count(t.get())) {
    --st.fuel;
    return t;
  }
  Depth_guard guard(st);
  if (st.depth > state.deepest) state.deepest = st.depth;
  CoreTerm r = norm_at(st, t);
  // A result reached with fuel left is complete; one cut short may reduce further later.
  if (st.fuel > 0 && std::holds_alternative<Kind::Con>(r->kind) && st.normal.insert(r.get()).second)
    st.held.push_back(r);
  return r;
}

// A constructor is a value when all its arguments are, so one without arguments is a value too.
// Answers are cached by address so that shared subterms are walked once; other kinds go to
// Clause_term::is_value.
bool is_value(ReducerState& st, const CoreTerm& t) {
  Core::check_depth(t->span);
  const auto* c = std::get_if<Kind::Con>(&t->kind);
  if (!c) return Clause_term::is_value(t);
  auto found = st.values.find(t.get());
  if (found != st.values.end()) return found->second;
  bool all = true;
  for (const CoreTerm& a : c->args) all = all && is_value(st, a);
  st.values.emplace(t.get(), all);
  // Keeps the node alive for as long as its address is a key in st.values.
  st.held.push_back(t);
  return all;
}

// Normalises and then opens delays until something else appears, however many are nested. If fuel
// runs out first, the result may still be a Delay.
CoreTerm look(ReducerState& st, const CoreTerm& t) {
  CoreTerm r = norm(st, t);
  while (st.fuel > 0) {
    const auto* d = std::get_if<Kind::Delay>(&r->kind);
    if (!d) break;
    r = norm(st, d->term);
  }
  return r;
}

// Matches column by column from the left, and the first column that fails to match decides the
// answer. A stuck first column thus gives Stuck even if the second would be a mismatch. Two empty
// lists match with no bindings.
MatchResult match_all(const Force_fn& force, ReducerState& st, const std::vector<CorePattern>& ps,
                      const std::vector<CoreTerm>& ts) {
  if (ps.size() != ts.size()) return Stuck{};
  Matched all;
  for (size_t i = 0; i < ps.size(); ++i) {
    MatchResult r = match_pat(force, st, ps[i], ts[i]);
    auto* m = std::get_if<Matched>(&r);
    if (!m) return r;
    all.subst.insert(all.subst.end(), m->subst.begin(), m->subst.end());
  }
  return all;
}

// Works in two steps: the pattern is tried against the term's shape, and if that decides nothing,
// the term's kind alone settles the answer. force is called only when a Delay stands in the way,
// so wildcard and variable patterns leave delayed terms unopened.
MatchResult match_pat(const Force_fn& force, ReducerState& st, const CorePattern& p, const CoreTerm& t0) {
  CoreTerm t = t0;
  if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) t = a->term;
  auto lit = [&](CoreKind k) { return remade(t, std::move(k)); };
  auto yes = [](bool b) -> MatchResult {
    if (b) return Matched{};
    return Mismatch{};
  };
  const auto* prim = std::get_if<Kind::Prim>(&t->kind);
  auto prim_is = [&](Prim::Op op, size_t n) { return prim && is_op(prim->prim, op) && prim->args.size() == n; };
  std::optional<MatchResult> r = std::visit(
      overloaded{
          [&](const Pat::Wild&) -> std::optional<MatchResult> { return Matched{}; },
          [&](const Pat::Var& v) -> std::optional<MatchResult> { return Matched{{{v.binder.name, t}}}; },
          [&](const Pat::As& a) -> std::optional<MatchResult> {
            MatchResult inner = match_pat(force, st, a.pattern, t);
            // The name for the whole term goes ahead of the bindings made inside the pattern.
            if (auto* m = std::get_if<Matched>(&inner)) m->subst.insert(m->subst.begin(), {a.name, t});
            return inner;
          },
          [&](const Pat::Annot& a) -> std::optional<MatchResult> { return match_pat(force, st, a.pattern, t); },
          [&](const Pat::Zero&) -> std::optional<MatchResult> {
            if (const Big_int* n = int_lit(t)) return yes(n->is_zero());
            // A successor is never zero, whatever its argument turns out to be.
            if (prim_is(Prim::Op::S, 1)) return Mismatch{};
            return std::nullopt;
          },
          [&](const Pat::IntLit& n) -> std::optional<MatchResult> {
            if (const Big_int* m = int_lit(t)) return yes(*m == n.value);
            return std::nullopt;
          },
          [&](const Pat::DecimalLit& d) -> std::optional<MatchResult> {
            if (const double* e = dbl_lit(t)) return yes(*e == d.value);
            return std::nullopt;
          },
          [&](const Pat::CharLit& c) -> std::optional<MatchResult> {
            if (const int32_t* d = chr_lit(t)) return yes(*d == c.code_point);
            return std::nullopt;
          },
          [&](const Pat::StringLit& s) -> std::optional<MatchResult> {
            if (const std::string* u = str_lit(t)) return yes(*u == s.value);
            if (prim_is(Prim::Op::strCons, 2)) {
              // strCons puts at least one character in front, so it cannot equal the empty string.
              // Against a longer literal the parts are not compared and the answer stays open.
              if (s.value.empty()) return Mismatch{};
              return Stuck{};
            }
            return std::nullopt;
          },
          [&](const Pat::EmptyString&) -> std::optional<MatchResult> {
            if (const std::string* u = str_lit(t)) return yes(u->empty());
            if (prim_is(Prim::Op::strCons, 2)) return Mismatch{};
            return std::nullopt;
          },
          [&](const Pat::Con& c) -> std::optional<MatchResult> {
            if (const auto* k = std::get_if<Kind::Con>(&t->kind)) {
              if (k->key != c.key) return Mismatch{};
              // The same key with a different argument count cannot be paired up, so it is left
              // undecided rather than called a mismatch.
              if (k->args.size() != c.args.size()) return Stuck{};
              return match_all(force, st, c.args, k->args);
            }
            return std::nullopt;
          },
          [&](const Pat::Succ& s) -> std::optional<MatchResult> {
            if (const Big_int* m = int_lit(t)) {
              // A positive literal is peeled by one: Succ(n) against 3 binds n to 2, while 0 and
              // negative literals mismatch.
              if (*m > Big_int(0)) return match_pat(force, st, s.pred, lit(Kind::IntLit{arith(Prim::Op::sub, *m, Big_int(1))}));
              return Mismatch{};
            }
            if (prim_is(Prim::Op::S, 1)) return match_pat(force, st, s.pred, prim->args[0]);
            return std::nullopt;
          },
          [&](const Pat::Cons& c) -> std::optional<MatchResult> {
            if (const std::string* u = str_lit(t)) {
              if (u->empty()) return Mismatch{};
              // The first character as the interpreter splits it: one UTF-8 sequence.
              Utf8::Decoded d = Utf8::decode_len(*u, 0);
              // The tail starts after the whole sequence, not after one byte. A string holding a
              // two-byte character and then "!" splits into that character and "!".
              std::vector<CoreTerm> parts{lit(Kind::CharLit{d.code_point}), lit(Kind::StringLit{u->substr(size_t(d.length))})};
              return match_all(force, st, {c.head, c.tail}, parts);
            }
            if (prim_is(Prim::Op::strCons, 2)) return match_all(force, st, {c.head, c.tail}, prim->args);
            return std::nullopt;
          },
      },
      p->desc);
  // An empty r means the pattern could not decide. Below, a literal or constructor is already
  // final and so mismatches, while a variable or unfinished computation may yet become anything
  // and is stuck.
  if (r) return *r;
  return std::visit(overloaded{
                        [](const Kind::Var&) -> MatchResult { return Stuck{}; },
                        [](const Kind::Known&) -> MatchResult { return Stuck{}; },
                        [](const Kind::IntLit&) -> MatchResult { return Mismatch{}; },
                        [](const Kind::DoubleLit&) -> MatchResult { return Mismatch{}; },
                        [](const Kind::CharLit&) -> MatchResult { return Mismatch{}; },
                        [](const Kind::StringLit&) -> MatchResult { return Mismatch{}; },
                        [](const Kind::Con&) -> MatchResult { return Mismatch{}; },
                        [&](const Kind::Delay&) -> MatchResult {
                          CoreTerm forced = force(t);
                          // Forcing gives the same term back when, for instance, no fuel is left.
                          // Matching it again would recurse without end.
                          if (forced == t) return Stuck{};
                          return match_pat(force, st, p, forced);
                        },
                        [](const auto&) -> MatchResult { return Stuck{}; },
                    },
                    t->kind);
}

// Computes a primitive whose operands are all literals of the expected kind and number; otherwise
// it returns nothing and the caller keeps the primitive. Operands must already be reduced, as
// norm_at does with look.
std::optional<CoreKind> fold_prim(const CorePrim& p, const std::vector<CoreTerm>& a) {
  const Prim::Op* o = basic(p);
  if (!o) return std::nullopt;
  using enum Prim::Op;
  const Prim::Op op = *o;
  auto ints2 = [&] { return a.size() == 2 && int_lit(a[0]) && int_lit(a[1]); };
  auto dbls2 = [&] { return a.size() == 2 && dbl_lit(a[0]) && dbl_lit(a[1]); };
  auto strs2 = [&] { return a.size() == 2 && str_lit(a[0]) && str_lit(a[1]); };
  switch (op) {
    case add: case natAdd: case sub: case mul: case natMul:
      if (ints2()) return Kind::IntLit{arith(op, *int_lit(a[0]), *int_lit(a[1]))};
      return std::nullopt;
    case negate:
      if (a.size() == 1 && int_lit(a[0])) return Kind::IntLit{int_lit(a[0])->negated()};
      return std::nullopt;
    case S:
      if (a.size() == 1 && int_lit(a[0])) return Kind::IntLit{plus_one(*int_lit(a[0]))};
      return std::nullopt;
    case toInt: case toNat:
      // A negative literal is left unfolded, so the conversion stays in the term.
      if (a.size() == 1 && int_lit(a[0]) && !int_lit(a[0])->is_negative()) return Kind::IntLit{*int_lit(a[0])};
      return std::nullopt;
    case eq: case natEq: case ne: case lt: case natLt: case le: case natLe: case gt: case ge: {
      // Past this check every branch of the inner switch returns, so control cannot run on into
      // the double cases.
      if (!ints2()) return std::nullopt;
      const Big_int &x = *int_lit(a[0]), &y = *int_lit(a[1]);
      switch (op) {
        case eq: case natEq: return boolean(x == y);
        case ne: return boolean(x != y);
        case lt: case natLt: return boolean(x < y);
        case le: case natLe: return boolean(x <= y);
        case gt: return boolean(x > y);
        default: return boolean(x >= y);
      }
    }
    case dblAdd: case dblSub: case dblMul: {
      if (!dbls2()) return std::nullopt;
      double x = *dbl_lit(a[0]), y = *dbl_lit(a[1]);
      return Kind::DoubleLit{op == dblAdd ? x + y : op == dblSub ? x - y : x * y};
    }
    case dblNeg:
      if (a.size() == 1 && dbl_lit(a[0])) return Kind::DoubleLit{-*dbl_lit(a[0])};
      return std::nullopt;
    // Strings count and split by character, as the interpreter does.
    case strLength:
      if (a.size() == 1 && str_lit(a[0])) {
        const std::string& s = *str_lit(a[0]);
        int64_t n = 0;
        // Steps by whole UTF-8 sequences: a two-byte character followed by "!" has length 2, not
        // 3.
        for (size_t i = 0; i < s.size(); i += size_t(Utf8::decode_len(s, i).length)) ++n;
        return Kind::IntLit{Big_int(n)};
      }
      return std::nullopt;
    case strIsEmpty:
      if (a.size() == 1 && str_lit(a[0])) return boolean(str_lit(a[0])->empty());
      return std::nullopt;
    case strCons:
      if (a.size() == 2 && chr_lit(a[0]) && str_lit(a[1])) return Kind::StringLit{Utf8::encode(*chr_lit(a[0])) + *str_lit(a[1])};
      return std::nullopt;
    case strAppend:
      if (strs2()) return Kind::StringLit{*str_lit(a[0]) + *str_lit(a[1])};
      return std::nullopt;
    case strEq:
      if (strs2()) return boolean(*str_lit(a[0]) == *str_lit(a[1]));
      return std::nullopt;
    case chrEq:
      if (a.size() == 2 && chr_lit(a[0]) && chr_lit(a[1])) return boolean(*chr_lit(a[0]) == *chr_lit(a[1]));
      return std::nullopt;
    case ord:
      if (a.size() == 1 && chr_lit(a[0])) return Kind::IntLit{Big_int(*chr_lit(a[0]))};
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// Drops a neutral operand when the other one is unknown: x + 0, x - 0, x * 1 and x appended to the
// empty string all become x. 0 - x and 0 * x are not rewritten. The tests look at integer and
// string literals, so double arithmetic is untouched.
std::optional<CoreTerm> prim_identity(const CorePrim& p, const std::vector<CoreTerm>& a) {
  const Prim::Op* o = basic(p);
  if (!o || a.size() != 2) return std::nullopt;
  using enum Prim::Op;
  auto keep = [](const CoreTerm& t) -> std::optional<CoreTerm> {
    // The surviving operand is returned only if it is a value; otherwise the primitive stays
    // around it.
    if (Clause_term::is_value(t)) return t;
    return std::nullopt;
  };
  switch (*o) {
    case add: case natAdd:
      if (zero(a[0])) return keep(a[1]);
      if (zero(a[1])) return keep(a[0]);
      return std::nullopt;
    case sub:
      if (zero(a[1])) return keep(a[0]);
      return std::nullopt;
    case mul: case natMul:
      if (one(a[0])) return keep(a[1]);
      if (one(a[1])) return keep(a[0]);
      return std::nullopt;
    case strAppend:
      if (empty(a[0])) return keep(a[1]);
      if (empty(a[1])) return keep(a[0]);
      return std::nullopt;
    default:
      return std::nullopt;
  }
}

// A key absent from the data environment, or a state without one, counts as single only for Pair.
// Every other unknown key gives false, which keeps irrefutable on the cautious side.
bool single_ctor_type(const ReducerState& st, Sym key) {
  const ConstructorInfo* info = st.data_env ? st.data_env->constructors_by_key.find(key) : nullptr;
  if (!info) return key.view() == "Pair";
  const std::vector<Sym>* ctors = st.data_env->type_constructors.find(info->type_name);
  return ctors && ctors->size() == 1;
}

bool known_head(const ReducerState&, const CoreTerm& t) { return Clause_term::head_of(t).has_value(); }

// Finds a head without reducing, by looking through annotations and through single-arm cases that
// cannot fail. A case on any e with the one arm Pair(x, y) and a constructor as its body shows
// that constructor.
std::optional<TermHead> observable_head(const ReducerState& st, const CoreTerm& t) {
  if (std::optional<TermHead> h = Clause_term::head_of(t)) return h;
  if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) return observable_head(st, a->term);
  if (const CoreTerm* body = irrefutable_body(st, t)) return observable_head(st, *body);
  return std::nullopt;
}

// Looks through the same wrappers as observable_head, so the arguments belong to the head reported
// there. Keep the two in step, since differ_heads pairs their results.
std::optional<std::vector<CoreTerm>> observable_args(const ReducerState& st, const CoreTerm& t) {
  if (const auto* c = std::get_if<Kind::Con>(&t->kind)) return c->args;
  if (const auto* p = std::get_if<Kind::Prim>(&t->kind); p && is_op(p->prim, Prim::Op::S) && p->args.size() == 1)
    return p->args;
  if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) return observable_args(st, a->term);
  if (const CoreTerm* body = irrefutable_body(st, t)) return observable_args(st, *body);
  return std::nullopt;
}

bool differs(const ReducerState& st, const CoreTerm& a, const CoreTerm& b) {
  // At least one side must be a value; two unfinished terms are never reported as different, even
  // when their heads are visible.
  if (!Clause_term::is_value(a) && !Clause_term::is_value(b)) return false;
  return differ_heads(st, a, b);
}

int deepest_depth() { return state.deepest; }
void reset_for_tests() { state = State{}; }

}  // namespace zorv::Clause_reduce
