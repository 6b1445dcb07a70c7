// Conversions between tracer expressions and interpreter values, substitution, and pattern
// matching through the interpreter's own matcher.
#include <gmp.h>

#include "eval/big_num.h"
#include "eval/matcher.h"
#include "eval/spec_equal.h"
#include "trace/trace.h"

namespace zorv::Trace {

using namespace Surface;

namespace {

// The code a tracer cell's stand-in stands for: nothing the interpreter ever runs.
const Code* placeholder_code() {
  // A function-local static gives one object with a stable address, so the thunks built by
  // to_value can all hold the same pointer for the life of the process.
  static const Code c = [] {
    Code x;
    x.op = Rt_op::Undefined;
    x.name = Sym("<trace cell>");
    return x;
  }();
  return &c;
}

// A value that fits int64 becomes an immediate Int. A larger one, such as 9223372036854775808,
// travels as decimal text into a GMP integer, which must be cleared here after the conversion.
Value int_value(const Big_int& b) {
  if (auto small = b.to_int64()) return Value::int_(*small);
  mpz_t z;
  mpz_init_set_str(z, b.decimal().c_str(), 10);
  Value v = Big_num::to_value(VKind::Int, z);
  mpz_clear(z);
  return v;
}

// One shared Sym marks functions: to_value builds a constructor from it and struct_eq searches for
// it, so both must go on using this key.
Sym function_key() {
  static const Sym k("⟨fonction⟩");
  return k;
}

// Compares the two raw words of the representation, not the structure, which lets back recognise
// the very value that was recorded.
bool same_word(Value a, Value b) { return a.raw0() == b.raw0() && a.raw1() == b.raw1(); }

// The parse result is dereferenced unchecked, so the argument must be a well-formed decimal
// number; the callers here pass the output of Big_num::decimal.
SurfaceExpr int_expr(const std::string& decimal) { return ghost(ELit{LInt{*Big_int::parse(decimal)}}); }

}  // namespace

// The two vectors run in parallel: index i of values belongs to index i of exprs. Lookups by
// position in back and match_pat depend on both being pushed together.
void Bridge::record(Value v, const SurfaceExpr& e) {
  values.push_back(v);
  exprs.push_back(e);
}

Bridge new_bridge() { return Bridge(); }

// Converts bottom-up, recording nested parts before the expression that holds them. The bridge
// thus remembers which source expression gave which value, and back can return the user's own text
// after a match.
Value to_value(Bridge& b, const SurfaceExpr& e0) {
  check_depth();
  SurfaceExpr e = e0;
  // Parentheses and annotations may alternate to any depth, so both are peeled until neither is
  // left. The stripped expression is the one recorded, and back therefore returns it without them.
  for (;;) {
    if (const auto* p = std::get_if<EParen>(&e->desc)) e = p->inner;
    else if (const auto* t = std::get_if<EAnnot>(&e->desc)) e = t->expr;
    else break;
  }
  const auto done = [&](Value v) {
    b.record(v, e);
    return v;
  };
  if (const auto* l = std::get_if<ELit>(&e->desc)) {
    return done(std::visit(overloaded{
        [](const LInt& i) { return int_value(i.value); },
        [](const LFloat& f) { return Value::dbl(f.value); },
        [](const LChar& c) { return Value::chr(c.code_point); },
        [](const LString& s) { return Value::str(s.text); }},
        l->lit));
  }
  // Tested before the spine is split, since a suspended expression would otherwise be turned into
  // a constructor or an opaque function. As an idle thunk it can make the matcher report Blocked,
  // which match_pat turns into a request to force it.
  if (is_thunk(e)) return done(Value::thunk(placeholder_code(), Eval::empty_env(), ThunkState::Delay_idle));
  if (const auto* t = std::get_if<ETuple>(&e->desc)) {
    if (t->elems.empty()) return done(Value::con(Sym("Unit")));
    // A one-element tuple has the value of its element. That value is recorded twice, first with
    // the element and then with the tuple, and back, searching from the end, finds the tuple.
    if (t->elems.size() == 1) return done(to_value(b, t->elems[0]));
    Gc_vector<Value> items;
    for (const auto& x : t->elems) items.push_back(to_value(b, x));
    Value v = items.back();
    // Folds from the right: (a, b, c) starts with c, then gives Pair b c, then Pair a (Pair b c).
    // Only the outermost pair is recorded, not the inner ones.
    for (size_t i = items.size() - 1; i-- > 0;) v = Value::con2(Sym("Pair"), items[i], v);
    return done(v);
  }
  auto [head, args] = spine(e);
  if (const auto* c = std::get_if<ECon>(&head->desc)) {
    Gc_vector<Value> vals;
    for (const auto& a : args) vals.push_back(to_value(b, a));
    // S over a known non-negative number folds into a Nat, so S (S Z) becomes 0, then 1, then 2.
    // With any other argument, such as a thunk, S stays an ordinary constructor.
    if (c->name == "S" && vals.size() == 1 && (vals[0].is(VKind::Int) || vals[0].is(VKind::Nat)) &&
        vals[0].sign() >= 0) {
      Value n;
      // The strict bound keeps the addition from overflowing: 9223372036854775807 takes the GMP
      // branch and yields 9223372036854775808.
      if (vals[0].is_small() && vals[0].small() < INT64_MAX) {
        n = Value::nat(vals[0].small() + 1);
      } else {
        Big_num::Z z(vals[0]);
        mpz_add_ui(z.z, z.z, 1);
        n = Big_num::to_value(VKind::Nat, z.z);
      }
      // Also keyed by decimal text, so that back can find the written form of a Nat by its number
      // when the raw words differ.
      b.nats.emplace_back(Big_num::decimal(n), e);
      return done(n);
    }
    if (c->name == "Z" && vals.empty()) {
      b.nats.emplace_back("0", e);
      return done(Value::nat(0));
    }
    return done(Value::con(Sym(c->name), std::span<const Value>(vals.data(), vals.size())));
  }
  // Whatever has no constructor at its head ends here as an opaque function; its arguments are
  // neither converted nor recorded.
  return done(Value::con(function_key()));
}

// Rebuilds an expression from the value alone, without a bridge. One unreadable part, such as a
// thunk inside a constructor, makes the whole result empty rather than partial.
std::optional<SurfaceExpr> readback(Value v) {
  check_depth();
  switch (v.kind()) {
    case VKind::Int:
    case VKind::Nat: return int_expr(Big_num::decimal(v));
    case VKind::Double: return ghost(ELit{LFloat{v.as_double()}});
    case VKind::Char: return ghost(ELit{LChar{v.as_char()}});
    case VKind::String: return ghost(ELit{LString{std::string(v.as_str())}});
    case VKind::Con: {
      std::vector<SurfaceExpr> args;
      for (Value a : v.con_args()) {
        auto r = readback(a);
        if (!r) return std::nullopt;
        args.push_back(*r);
      }
      return mk_app(ghost(ECon{v.con_key().str()}), args);
    }
    default: return std::nullopt;
  }
}

// Tries the most faithful source first: the recorded expression, then a Nat written with the same
// number, then a rebuilt expression, and last an opaque name. It therefore has an answer for every
// value.
SurfaceExpr back(const Bridge& b, Value v) {
  // Runs backwards so that the latest recording wins, which prefers an enclosing expression over a
  // part sharing its value.
  for (size_t i = b.values.size(); i-- > 0;)
    if (same_word(b.values[i], v)) return b.exprs[i];
  if (v.is(VKind::Nat)) {
    const std::string n = Big_num::decimal(v);
    for (auto it = b.nats.rbegin(); it != b.nats.rend(); ++it)
      if (it->first == n) return it->second;
    return int_expr(n);
  }
  if (auto r = readback(v)) return *r;
  return ghost(ECon{"⟨fonction⟩"});
}

// An empty result means undecidable, not unequal, and callers must keep the two apart. Because
// to_value records nested parts too, a function inside a constructor's arguments is enough to give
// it.
std::optional<bool> struct_eq(const SurfaceExpr& a, const SurfaceExpr& b) {
  Bridge ba, bb;
  Value va = to_value(ba, a);
  Value vb = to_value(bb, b);
  // A function stands as an opaque constructor that would compare equal to any other
  // function: two functions are not comparable.
  for (const Bridge* x : {&ba, &bb})
    for (Value v : x->values)
      if (v.is(VKind::Con) && v.con_key() == function_key()) return std::nullopt;
  return std::visit(overloaded{
      [](const Spec_equal::Same&) -> std::optional<bool> { return true; },
      [](const Spec_equal::Different&) -> std::optional<bool> { return false; },
      [](const Spec_equal::Incomparable&) -> std::optional<bool> { return std::nullopt; }},
      Spec_equal::val_equal(va, vb));
}

// ---- Substitution

namespace {

// Appends names in the order they are written, left to right and outer before inner. match_pat
// pairs them by position with the matcher's bindings, so changing this order would attach values
// to the wrong names.
void binds_into(const SurfacePattern& p, std::vector<std::string>& out) {
  check_depth();
  std::visit(overloaded{
      [&](const PVar& v) { out.push_back(v.name); },
      [&](const PCon& c) {
        for (const auto& a : c.args) binds_into(a, out);
      },
      [&](const PTuple& t) {
        for (const auto& a : t.elems) binds_into(a, out);
      },
      [&](const Surface::PList& l) {
        for (const auto& a : l.elems) binds_into(a, out);
      },
      [&](const PParen& g) { binds_into(g.inner, out); },
      [&](const PAnnot& a) { binds_into(a.pat, out); },
      [&](const PAs& a) {
        // The name of an as-pattern precedes those of its inner pattern.
        out.push_back(a.name);
        binds_into(a.inner, out);
      },
      [&](const PRecord& r) {
        for (const auto& [label, q] : r.fields) binds_into(q, out);
      },
      [](const auto&) {}},
      static_cast<const PatternDesc::Base&>(p->desc));
}

// Drops the names a binder shadows. When nothing remains, go returns the subtree untouched.
Subst without(const Subst& s, const std::vector<std::string>& names) {
  Subst out;
  for (const auto& pair : s)
    if (std::find(names.begin(), names.end(), pair.first) == names.end()) out.push_back(pair);
  return out;
}

struct Substituter {
  // The rebuilt node keeps the span of the node it replaces, so positions still refer to the
  // source.
  SurfaceExpr at(ExprDesc d, const SurfaceExpr& like) const { return mk_expr(std::move(d), like->span); }

  std::vector<SurfaceExpr> all(const Subst& s, const std::vector<SurfaceExpr>& xs) const {
    std::vector<SurfaceExpr> out;
    out.reserve(xs.size());
    for (const auto& x : xs) out.push_back(go(s, x));
    return out;
  }

  // Substitutes all names at once: with x to y and y to 1, the application x y becomes y 1,
  // because a replacement is not visited again. If a name occurs twice in s, its first pair wins.
  SurfaceExpr go(const Subst& s, const SurfaceExpr& e) const {
    if (s.empty()) return e;
    check_depth();
    return std::visit(overloaded{
        [&](const EVar& v) {
          for (const auto& [name, r] : s)
            if (name == v.name) return mk_expr(r->desc, e->span);  // the occurrence's span
          return e;
        },
        [&](const EApp& a) { return at(EApp{go(s, a.fn), go(s, a.arg)}, e); },
        [&](const ELambda& l) { return at(ELambda{l.binder, l.annot, go(without(s, {l.binder.text}), l.body)}, e); },
        [&](const ELet& l) {
          // The binder scopes over the body only, so the bound expression gets the full
          // substitution: with x to 5, the x in the bound part of let x = x in x is replaced and
          // the one in the body is not.
          return at(ELet{l.binder, l.annot, go(s, l.bound), go(without(s, {l.binder.text}), l.body)}, e);
        },
        [&](const ECase& c) {
          std::vector<Branch> bs;
          // Names bound by a pattern shadow only in their own branch; the scrutinee and the other
          // branches are unaffected by them.
          for (const auto& b : c.branches) bs.push_back(Branch{b.pat, go(without(s, pat_binds(b.pat)), b.body)});
          return at(ECase{go(s, c.scrutinee), std::move(bs), c.origin}, e);
        },
        [&](const EWhere& w) {
          // Equation names are collected before anything is rewritten, because they are in scope
          // in the where body and in all the equations, including earlier ones.
          std::vector<std::string> names;
          for (const auto& d : w.decls)
            if (const auto* eq = std::get_if<DEquation>(&strip_pub(d)->desc)) names.push_back(eq->name.text);
          const Subst inner = without(s, names);
          std::vector<SurfaceDecl> ds;
          for (const auto& d : w.decls) {
            const SurfaceDecl x = strip_pub(d);
            const auto* eq = std::get_if<DEquation>(&x->desc);
            if (!eq) {
              ds.push_back(d);
              continue;
            }
            // Parameters shadow only within their own equation, so they are removed on top of the
            // shared inner substitution.
            std::vector<std::string> params;
            for (const auto& p : eq->params)
              for (auto& n : pat_binds(p)) params.push_back(std::move(n));
            ds.push_back(mk_decl(DEquation{eq->name, eq->params, go(without(inner, params), eq->body)}, x->span));
          }
          return at(EWhere{go(inner, w.body), std::move(ds)}, e);
        },
        [&](const EParen& p) { return at(EParen{go(s, p.inner)}, e); },
        [&](const ENeg& n) { return at(ENeg{go(s, n.operand)}, e); },
        [&](const EAnnot& t) { return at(EAnnot{go(s, t.expr), t.ty}, e); },
        [&](const EKeyword& k) { return at(EKeyword{k.keyword, all(s, k.args)}, e); },
        [&](const ETuple& t) { return at(ETuple{all(s, t.elems)}, e); },
        [&](const ESection& x) { return at(ESection{x.side, x.op, go(s, x.operand)}, e); },
        [&](const EEqualsOp& q) {
          EqualsOp o = q.eq;
          // Either operand may be absent, so each is tested before it is rewritten.
          if (o.left) o.left = go(s, *o.left);
          if (o.right) o.right = go(s, *o.right);
          return at(EEqualsOp{std::move(o)}, e);
        },
        [&](const EList& l) { return at(EList{all(s, l.elems)}, e); },
        [&](const auto&) { return e; }},
        static_cast<const ExprDesc::Base&>(e->desc));
  }
};

const Rt_pat* rt_of_kind(Rt_pk k) {
  Rt_pat* p = new Rt_pat();  // one per kind, for the process
  p->k = k;
  return p;
}
const Rt_pat* wildcard_pat() {
  static const Rt_pat* p = rt_of_kind(Rt_pk::Wild);
  return p;
}
const Rt_pat* bind_pat() {
  static const Rt_pat* p = rt_of_kind(Rt_pk::Bind);
  return p;
}

}  // namespace

std::vector<std::string> pat_binds(const SurfacePattern& p) {
  std::vector<std::string> out;
  binds_into(p, out);
  return out;
}

SurfaceExpr subst(const Subst& s, const SurfaceExpr& e) { return Substituter{}.go(s, e); }

const Rt_pat* rt_pat(const SurfacePattern& p) {
  // The lookup uses the span of the pattern as given, before grouping is removed. Only when it
  // finds nothing do wildcards and plain variables get a shared pattern; other shapes yield null,
  // which match_pat reports as Undecided.
  if (const Rt_pat* r = site_pattern(p->span)) return r;
  SurfacePattern q = ungroup_pat(p);
  if (std::holds_alternative<PWild>(q->desc)) return wildcard_pat();
  if (std::holds_alternative<PVar>(q->desc)) return bind_pat();
  return nullptr;
}

// Converts the expression, runs the interpreter's matcher on the value, then maps the bindings
// back to source expressions through the same bridge.
PatternOutcome match_pat(const SurfacePattern& p, const SurfaceExpr& e) {
  const Rt_pat* rt = rt_pat(p);
  if (!rt) return Undecided{};
  Bridge b;
  Value v = to_value(b, e);
  Gc_vector<Value> binds;
  Thunk_obj* blocked = nullptr;
  switch (Matcher::try_match(rt, v, binds, blocked)) {
    case Matcher::Mr::No: return Mismatch{};
    case Matcher::Mr::Blocked:
      // The matcher names the blocking thunk by pointer, so the recorded values are searched for
      // that object to learn which expression must be forced.
      for (size_t i = b.values.size(); i-- > 0;)
        if (b.values[i].is(VKind::Thunk) && b.values[i].thunk() == blocked)
          return is_thunk(b.exprs[i]) ? PatternOutcome(NeedsForce{b.exprs[i]}) : PatternOutcome(Undecided{});
      return Undecided{};
    case Matcher::Mr::Yes: break;
  }
  const auto names = pat_binds(p);
  // Names and values are paired by index alone; if the counts differ the pairing would be
  // meaningless, so no answer is given.
  if (names.size() != binds.size()) return Undecided{};
  Bound out;
  for (size_t i = 0; i < names.size(); ++i) out.binds.emplace_back(names[i], back(b, binds[i]));
  return out;
}

// Matches left to right and stops at the first outcome that is not Bound, discarding earlier
// bindings. A first argument that needs forcing is therefore reported even if the second would
// mismatch. Two empty lists match with no bindings.
PatternOutcome match_list(const std::vector<SurfacePattern>& ps, const std::vector<SurfaceExpr>& es) {
  if (ps.size() != es.size()) return Mismatch{};
  Bound all;
  for (size_t i = 0; i < ps.size(); ++i) {
    PatternOutcome r = match_pat(ps[i], es[i]);
    auto* b = std::get_if<Bound>(&r);
    if (!b) return r;
    for (auto& x : b->binds) all.binds.push_back(std::move(x));
  }
  return all;
}

}  // namespace zorv::Trace
