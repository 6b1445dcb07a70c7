/*
 * Rewrites arithmetic that unpacks fixed-width values to integers, computes, and wraps the result
 * again into primitives working on the fixed-width values directly. spec_fw walks the term and
 * sends primitives to spec_prim and lets to spec_let, which call back into it; operands are
 * rewritten before the node that holds them, so a rule sees their final form. The environment
 * shared along the walk maps let-bound names to variables or unpacked values, letting a rule see
 * through a name. Part of the rules depend on fix64_on; the rest apply up to width 32 without it.
 */
#include "optimiser/fixed_width.h"

#include <cstdlib>
#include <utility>

#include "optimiser/js_simplify.h"
#include "support/overloaded.h"

namespace zorv::Js_simplify {

namespace {

using Prim::Op;

CoreTerm make_node(CoreKind kind, Span span = Span::none, std::optional<CoreType> type = std::nullopt) {
  return make_rc<TermNode>(std::move(kind), std::move(span), std::move(type));
}

// The (signedness, width) of a fixed-width primitive of type P, if `p` is one.
template <typename P>
std::optional<P> as_fixed(const CorePrim& p) {
  if (const auto* f = std::get_if<P>(&p)) return *f;
  return std::nullopt;
}

std::optional<Op> basic_op(const CorePrim& p) {
  if (const auto* b = std::get_if<Prim::Basic>(&p)) return b->op;
  return std::nullopt;
}

const Kind::Prim* as_prim(const CoreTerm& t) { return std::get_if<Kind::Prim>(&t->kind); }

// The one argument of `val` (signed, width), if t is exactly that.
std::optional<CoreTerm> val_arg(const CoreTerm& t, std::optional<std::pair<bool, int>> shape = std::nullopt) {
  // Without a shape, a Val of any signedness and width matches; with one, both must agree, so a
  // signed 8-bit Val is no match for (false, 8).
  const auto* p = as_prim(t);
  if (!p || p->args.size() != 1) return std::nullopt;
  auto v = as_fixed<Prim::Val>(p->prim);
  if (!v) return std::nullopt;
  if (shape && (v->is_signed != shape->first || v->width != shape->second)) return std::nullopt;
  return p->args[0];
}

bool is_comparison(Op op) {
  switch (op) {
    case Op::eq:
    case Op::ne:
    case Op::lt:
    case Op::gt:
    case Op::le:
    case Op::ge:
    case Op::intCmp:
      return true;
    default:
      return false;
  }
}

// The node has no type of its own; spec_prim gives it the type of the node it replaces.
CoreTerm fixed_prim(CorePrim p, std::vector<CoreTerm> args, Span span = Span::none) {
  return make_node(Kind::Prim{std::move(p), std::move(args)}, std::move(span));
}

// The binary operation whose fixed-width form replaces `op` under a wrap (s, w), if any;
// `needs64` says it is one of those that stay off without the 64-bit switch.
std::optional<CorePrim> fixed_binary(Op op, bool s, int w, bool& needs64) {
  // Set before the switch, so the caller can read it whatever the result.
  needs64 = false;
  switch (op) {
    case Op::add: return Prim::FixAdd{s, w};
    case Op::sub: return Prim::FixSub{s, w};
    case Op::mul: return Prim::FixMul{s, w};
    case Op::intAnd: return Prim::FixAnd{s, w};
    case Op::intOr: return Prim::FixOr{s, w};
    case Op::intXor: return Prim::FixXor{s, w};
    // Division and modulo depend on the switch at any width: with it off, an 8-bit multiplication
    // is still rewritten but an 8-bit division is not.
    case Op::div: needs64 = true; return Prim::FixDiv{s, w};
    case Op::mod: needs64 = true; return Prim::FixMod{s, w};
    default: return std::nullopt;
  }
}

// A node like `shape` (its span and node type) holding `kind`.
CoreTerm rebuilt(const CoreTerm& shape, CoreKind kind, Span span) {
  return make_node(std::move(kind), std::move(span), shape->node_type);
}

// wrap (s, w) of `body`, with t's span and node type.
CoreTerm wrap_like(const CoreTerm& t, const Prim::Wrap& w, const CoreTerm& body) {
  return make_node(Kind::Prim{w, {body}}, t->span, t->node_type);
}

// Rule 3 of the primitive rules: a wrap (s, w) of one argument.
CoreTerm spec_wrap(Fw_env& env, const CoreTerm& t, const Prim::Wrap& w) {
  // Throughout this rule, returning t unchanged means that nothing applies.
  const bool on = fix64_on();
  if (w.width > 32 && !on) return t;
  const CoreTerm e = Core::inside_delays(as_prim(t)->args[0]);
  const std::pair<bool, int> shape{w.is_signed, w.width};
  // A wrapped variable goes away when the environment leads to an unpacked value of the same
  // shape: with v bound to Val(y), Wrap(v) becomes y.
  if (std::holds_alternative<Kind::Var>(e->kind)) {
    if (!on) return t;
    if (auto y = val_arg(venv_resolve(env, e), shape)) return Core::inside_delays(*y);
    return t;
  }
  if (const auto* p = as_prim(e)) {
    // Unpacking and wrapping again at the same signedness and width cancel out, leaving y. With a
    // different shape the pair is kept, because the wrap may then change the value.
    if (auto y = val_arg(e, shape)) return on ? Core::inside_delays(*y) : t;
    if (auto op = basic_op(p->prim)) {
      if (p->args.size() == 2) {
        if (*op == Op::intShiftL || *op == Op::intShiftR) {
          if (!on) return t;
          // Just the shifted value has to be an unpacked one of this shape. The shift count is
          // passed on as the integer it is.
          auto x = as_to_int(env, w.is_signed, w.width, p->args[0]);
          if (!x) return t;
          CorePrim fp = *op == Op::intShiftL ? CorePrim(Prim::FixShl{w.is_signed, w.width})
                                             : CorePrim(Prim::FixShr{w.is_signed, w.width});
          return fixed_prim(fp, {*x, p->args[1]}, e->span);
        }
        bool needs64 = false;
        if (auto fp = fixed_binary(*op, w.is_signed, w.width, needs64)) {
          if (needs64 && !on) return t;
          auto x = as_to_int(env, w.is_signed, w.width, p->args[0]);
          // The second operand is examined only if the first qualified, so an empty y covers
          // failure of either. Wrap(add(Val a, Val b)) with one shape throughout becomes FixAdd(a,
          // b); if b is a plain integer, the node stays.
          auto y = x ? as_to_int(env, w.is_signed, w.width, p->args[1]) : std::nullopt;
          if (!y) return t;
          return fixed_prim(*fp, {*x, *y}, needs64 ? e->span : Span::none);
        }
      }
      if (p->args.size() == 1 && (*op == Op::negate || *op == Op::intComplement)) {
        auto x = as_to_int(env, w.is_signed, w.width, p->args[0]);
        if (!x) return t;
        CorePrim fp = *op == Op::negate ? CorePrim(Prim::FixNeg{w.is_signed, w.width})
                                        : CorePrim(Prim::FixComplement{w.is_signed, w.width});
        return fixed_prim(fp, {*x});
      }
    }
    return t;
  }
  // A wrap mentions no variables, so it can move under a binder without capture. The rebuilt node
  // takes t's type, since the let or case now yields the wrapped value and not the integer.
  if (!on) return t;
  // Pushed inwards: the wrap moves into the let's body or each arm, and the rebuilt node is
  // specialised again.
  if (const auto* l = std::get_if<Kind::Let>(&e->kind))
    return spec_fw(env, rebuilt(t, Kind::Let{l->name, l->type, l->rhs, wrap_like(t, w, l->body)}, e->span));
  if (const auto* l = std::get_if<Kind::LetRec>(&e->kind))
    return spec_fw(env, rebuilt(t, Kind::LetRec{l->bindings, wrap_like(t, w, l->body)}, e->span));
  if (const auto* c = std::get_if<Kind::Case>(&e->kind)) {
    std::vector<CaseArm> arms;
    arms.reserve(c->arms.size());
    // Each arm gets its own wrap and is specialised separately: with matching shapes, arms Val(x)
    // and add(Val y, Val z) end as x and FixAdd(y, z). An arm that no rule fits simply keeps its
    // wrap.
    for (const CaseArm& a : c->arms) arms.push_back(CaseArm{a.pattern, wrap_like(t, w, a.body)});
    return spec_fw(env, rebuilt(t, Kind::Case{c->scrutinee, std::move(arms), c->origin}, e->span));
  }
  return t;
}

CoreTerm spec_prim(Fw_env& env, const CoreTerm& node, const Kind::Prim& p) {
  std::vector<CoreTerm> args;
  args.reserve(p.args.size());
  bool same = true;
  for (const CoreTerm& a : p.args) {
    args.push_back(spec_fw(env, a));
    // If no argument changed, the original node is reused, so an untouched subterm is not copied.
    same = same && args.back() == a;
  }
  const CoreTerm t = same ? node : make_node(Kind::Prim{p.prim, std::move(args)}, node->span, node->node_type);
  const auto& targs = as_prim(t)->args;
  CoreTerm result = t;
  // Comparing two unpacked values of one shape gives the same answer as comparing the values
  // themselves, so the primitive stays and the unpacking goes: lt(Val a, Val b) becomes lt(a, b).
  if (auto op = basic_op(p.prim); op && is_comparison(*op) && targs.size() == 2) {
    if (auto xy = as_to_int_pair(env, targs[0], targs[1]))
      result = make_node(Kind::Prim{p.prim, {xy->first, xy->second}});
  } else if (auto w = as_fixed<Prim::Wrap>(p.prim); w && targs.size() == 1) {
    result = spec_wrap(env, t, *w);
  }
  // What a rule returns takes t's node type when it has none; a copy, as the term may be one
  // the input holds.
  if (!result->node_type && t->node_type) result = make_node(result->kind, result->span, t->node_type);
  return result;
}

// The let rule; `make` rebuilds the node from the specialised right-hand side and body.
template <typename Make>
CoreTerm spec_let(Fw_env& env, Sym x, const CoreTerm& rhs, const CoreTerm& body, const CoreTerm& node, Make make) {
  // The right-hand side is specialised before x enters the environment, because x is not in scope
  // there.
  const CoreTerm r = spec_fw(env, rhs);
  const bool on = fix64_on();
  CoreTerm b;
  if (on && venv_transparent(r)) {
    auto it = env.find(x);
    // An inner let may reuse the name. The outer term is copied out and put back after the body,
    // so code following this let does not see the inner meaning.
    std::optional<CoreTerm> before = it == env.end() ? std::nullopt : std::optional<CoreTerm>(it->second);
    env[x] = r;
    b = spec_fw(env, body);
    if (before)
      env[x] = *before;
    else
      env.erase(x);
  } else {
    b = spec_fw(env, body);
  }
  // When the body is just a wrap of x, the binding has no other use and its value can go straight
  // into the wrap. For let x = add(Val p, Val q) in Wrap(x), this yields Wrap(add(Val p, Val q)),
  // which the second pass turns into FixAdd(p, q).
  if (on && wrap_of_var(b, x)) {
    const auto& w = std::get<Prim::Wrap>(as_prim(b)->prim);
    return spec_fw(env, make_node(Kind::Prim{w, {r}}, b->span, b->node_type));
  }
  return make(r, b, node);
}

}  // namespace

// The switch is on unless the variable exists; any value turns it off, even "0". It is read again
// at each call.
bool fix64_on() { return std::getenv("ZORV_NO_FIX64") == nullptr; }

// Tells which right-hand sides spec_let may record: a variable or an unpacked value, looked at
// beneath any delays. Other computations stay opaque behind their name.
bool venv_transparent(const CoreTerm& t) {
  const CoreTerm s = Core::inside_delays(t);
  return std::holds_alternative<Kind::Var>(s->kind) || val_arg(s).has_value();
}

// Follows names until it meets something that is not a variable or a name the environment lacks.
// With a bound to b and b to Val(y), a resolves to Val(y); an unbound variable comes back as
// itself.
CoreTerm venv_resolve(const Fw_env& env, const CoreTerm& t) {
  CoreTerm cur = Core::inside_delays(t);
  // Each step follows a binding made further out, so the walk ends; a bound the size of the
  // environment guards against a cycle all the same.
  for (size_t steps = 0; steps <= env.size(); ++steps) {
    const auto* v = std::get_if<Kind::Var>(&cur->kind);
    if (!v) break;
    auto it = env.find(v->name);
    if (it == env.end()) break;
    cur = Core::inside_delays(it->second);
  }
  return cur;
}

// Gives the fixed-width term under a Val of exactly this shape, or nothing. A direct Val is
// recognised with the switch off too; looking through a variable needs it on.
std::optional<CoreTerm> as_to_int(const Fw_env& env, bool is_signed, int width, const CoreTerm& t) {
  const CoreTerm s = Core::inside_delays(t);
  if (auto x = val_arg(s, std::make_pair(is_signed, width))) return Core::inside_delays(*x);
  if (std::holds_alternative<Kind::Var>(s->kind) && fix64_on())
    if (auto x = val_arg(venv_resolve(env, s), std::make_pair(is_signed, width))) return Core::inside_delays(*x);
  return std::nullopt;
}

std::optional<std::pair<CoreTerm, CoreTerm>> as_to_int_pair(const Fw_env& env, const CoreTerm& a, const CoreTerm& b) {
  const CoreTerm ra = venv_resolve(env, a);
  const auto* p = as_prim(ra);
  if (!p || p->args.size() != 1) return std::nullopt;
  // The first operand sets the shape and the second must match it: signed 8 against signed 8 gives
  // the pair, signed 8 against unsigned 8 gives nothing, as does a comparison with an integer
  // literal.
  auto v = as_fixed<Prim::Val>(p->prim);
  if (!v || (v->width > 32 && !fix64_on())) return std::nullopt;
  auto x = as_to_int(env, v->is_signed, v->width, a);
  auto y = x ? as_to_int(env, v->is_signed, v->width, b) : std::nullopt;
  if (!y) return std::nullopt;
  return std::make_pair(*x, *y);
}

bool wrap_of_var(const CoreTerm& t, Sym x) {
  const auto* p = as_prim(t);
  if (!p || p->args.size() != 1 || !as_fixed<Prim::Wrap>(p->prim)) return false;
  const auto* v = std::get_if<Kind::Var>(&Core::inside_delays(p->args[0])->kind);
  return v && v->name == x;
}

CoreTerm spec_fw(Fw_env& env, const CoreTerm& t) {
  Core::check_depth(t->span);
  if (const auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
  if (const auto* p = std::get_if<Kind::Prim>(&t->kind)) return spec_prim(env, t, *p);
  if (const auto* l = std::get_if<Kind::Let>(&t->kind))
    return spec_let(env, l->name, l->rhs, l->body, t, [&](CoreTerm r, CoreTerm b, const CoreTerm& node) {
      return make_node(Kind::Let{l->name, l->type, std::move(r), std::move(b)}, node->span, node->node_type);
    });
  if (const auto* l = std::get_if<Kind::LetRec>(&t->kind); l && l->bindings.size() == 1) {
    const CoreBinding& one = l->bindings[0];
    // A one-member group that does not mention itself behaves like a plain let and gets the same
    // rule, but is rebuilt as a LetRec to keep its form. Recursive and larger groups go to the
    // general traversal below.
    if (occurs(one.name, one.rhs) == 0)
      return spec_let(env, one.name, one.rhs, l->body, t, [&](CoreTerm r, CoreTerm b, const CoreTerm& node) {
        return make_node(Kind::LetRec{{CoreBinding{one.name, one.type, std::move(r)}}, std::move(b)}, node->span,
                        node->node_type);
      });
  }
  return std::visit(overloaded{
                        [&](const Kind::IntLit&) { return t; },
                        [&](const Kind::DoubleLit&) { return t; },
                        [&](const Kind::CharLit&) { return t; },
                        [&](const Kind::StringLit&) { return t; },
                        [&](const Kind::Var&) { return t; },
                        [&](const Kind::DictHole&) { return t; },
                        [&](const Kind::Hole&) { return t; },
                        [&](const auto&) {
                          return Core::map_children([&](const CoreTerm& c) { return spec_fw(env, c); }, t);
                        },
                    },
                    t->kind);
}

// Starts with no known names; spec_let removes or restores what it adds, so the environment is
// empty again after a normal return.
CoreTerm specialize_fixed_width(const CoreTerm& t) {
  Fw_env env;
  return spec_fw(env, t);
}


}  // namespace zorv::Js_simplify
