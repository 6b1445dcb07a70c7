// Comprehension fusion over the shared fusion scaffolding.
#include "optimiser/comp_fuse.h"

#include <algorithm>

#include "core/unique_binders.h"
#include "optimiser/fuse_general.h"
#include "optimiser/fusion_scaffold.h"
#include "support/overloaded.h"
#include "optimiser/js_simplify.h"
#include "support/failure.h"

namespace zorv::Comp_fuse {

using namespace Fusion;

namespace {

// A recognised bind: source, element binder, continuation span, body.
struct Site {
  // The source as written, not yet rewritten: the loop builders walk it themselves.
  CoreTerm source;
  Sym x;
  // Span of the whole continuation lambda, not of its body; it is given to the list case of the
  // generated loop.
  Span k;
  CoreTerm body;
};

// A match on both key and arity, so a caller that asked for "::" with 2 may read args[0] and
// args[1]. The pointer leads into t and is valid only while t lives.
const Kind::Con* con_of(const CoreTerm& t, std::string_view key, size_t arity) {
  const auto* c = std::get_if<Kind::Con>(&t->kind);
  return c && c->key.view() == key && c->args.size() == arity ? c : nullptr;
}

bool is_nil_con(const CoreTerm& t) { return con_of(t, "Nil", 0) != nullptr; }

bool is_bool_branches(const std::vector<CaseArm>& arms) {
  if (arms.size() != 2) return false;
  return (is_bool_con_pat(arms[0].pattern, "True") && is_bool_con_pat(arms[1].pattern, "False")) ||
         (is_bool_con_pat(arms[0].pattern, "False") && is_bool_con_pat(arms[1].pattern, "True"));
}

// Accepts patterns at most one constructor deep. A cons pattern with a variable head and a
// wildcard tail passes; the same pattern with the literal 1 as its head does not, although a
// literal alone is accepted.
bool simple_pat(const CorePattern& p) {
  return std::visit(overloaded{
                        [](const Pat::Wild&) { return true; },
                        [](const Pat::IntLit&) { return true; },
                        [](const Pat::DecimalLit&) { return true; },
                        [](const Pat::Var&) { return true; },
                        [](const Pat::Con& c) {
                          return std::all_of(c.args.begin(), c.args.end(), [](const CorePattern& a) {
                            return std::holds_alternative<Pat::Wild>(a->desc) ||
                                   std::holds_alternative<Pat::Var>(a->desc);
                          });
                        },
                        [](const auto&) { return false; },
                    },
                    p->desc);
}

// The rewriting proper. in_order is a wish and not a promise: walk follows it for a bind only when
// can_inorder accepts the shape, and otherwise uses the accumulator lowering.
struct Pass {
  Run& run;
  bool in_order;

  // Matches a selector applied to a source and then to a literal lambda: bind xs (\x -> e) gives
  // source xs, binder x and body e. A continuation that is not written as a lambda, such as a
  // named function, is no match and stays an ordinary call.
  std::optional<Site> recognize_bind(size_t i, const CoreTerm& t) const {
    const auto* outer = std::get_if<Kind::App>(&t->kind);
    if (!outer) return std::nullopt;
    const auto* inner = std::get_if<Kind::App>(&outer->fn->kind);
    const auto* k = std::get_if<Kind::Lam>(&outer->arg->kind);
    if (!inner || !k || !run.is_bind_list_sel(i, inner->fn)) return std::nullopt;
    return Site{inner->arg, k->binder.name, outer->arg->span, k->body};
  }

  CoreTerm walk(size_t i, const CoreTerm& t) {
    Core::check_depth(t->span);
    if (auto site = recognize_bind(i, t)) {
      // This is the one place that records a change: the lowerings below are entered only from
      // here, starting with an empty list as the accumulator or tail.
      run.changed = true;
      if (in_order && can_inorder(i, t)) return f_lower(i, t, nil(t));
      return r_lower(i, t, nil(t));
    }
    return map_kids<false>(t, [&](const CoreTerm& c, std::span<const Sym>) { return walk(i, c); });
  }

  // The free variables a loop must take as leading parameters, in byte order.
  std::vector<Sym> captured(const NameSet& free) const {
    // Loops become top-level bindings, so they can name other loops and top-level definitions
    // directly. Any other free variable is local to the place of the bind and would be unbound in
    // the loop unless passed.
    std::vector<Sym> out;
    for (Sym n : free)
      if (!run.generated.count(n) && !run.top_names.count(n)) out.push_back(n);
    return out;
  }

  // The list t denotes in front of acc. The loops walk their sources from the last element
  // to the first, as the binds' right fold does: elements are computed in the same order
  // (a failing element reports the same failure) and come out in order onto acc.
  CoreTerm r_lower(size_t i, const CoreTerm& t, const CoreTerm& acc) {
    Core::check_depth(t->span);
    // The accumulator is either the empty list or a loop's fresh variable. Copying it into several
    // branches therefore repeats no work, and no let or pattern it is moved under can capture it.
    if (auto site = recognize_bind(i, t)) return loop_r(i, t, *site, acc);
    if (is_nil_con(t)) return acc;
    // Cells are kept and the end is replaced: 1 :: 2 :: [] in front of acc becomes 1 :: 2 :: acc.
    if (const auto* c = con_of(t, "::", 2)) {
      CoreTerm h = walk(i, c->args[0]);
      return con(t, "::", {h, r_lower(i, c->args[1], acc)});
    }
    if (auto h = run.list_pure_arg(i, t)) return con(t, "::", {walk(i, *h), acc});
    if (run.is_list_empty(i, t)) return acc;
    if (auto ite = run.if_then_else(i, t)) {
      CoreTerm yes = r_lower(i, std::get<1>(*ite), acc);
      CoreTerm no = r_lower(i, std::get<2>(*ite), acc);
      CoreTerm cond = walk(i, std::get<0>(*ite));
      return bool_case(t, cond, yes, no);
    }
    if (auto shaped = around(i, t, [&](const CoreTerm& b) { return r_lower(i, b, acc); })) return *shaped;
    // Any other list expression is joined on by two reversals: [1, 2] becomes [2, 1], and
    // reversing that onto acc gives 1 :: 2 :: acc.
    CoreTerm leaf = walk(i, t);
    CoreTerm reversed = run.revapp(t, leaf, nil(t));
    return run.revapp(t, reversed, acc);
  }

  // The list t denotes in front of tl.
  CoreTerm f_lower(size_t i, const CoreTerm& t, const CoreTerm& tl) {
    Core::check_depth(t->span);
    if (auto site = recognize_bind(i, t)) return loop_f(i, t, *site, tl);
    if (is_nil_con(t)) return tl;
    if (const auto* c = con_of(t, "::", 2)) {
      CoreTerm h = walk(i, c->args[0]);
      if (is_nil_con(c->args[1])) return con(t, "::", {h, tl});
      return con(t, "::", {h, f_lower(i, c->args[1], tl)});
    }
    if (auto h = run.list_pure_arg(i, t)) return con(t, "::", {walk(i, *h), tl});
    if (run.is_list_empty(i, t)) return tl;
    // tl may be a recursive call of the enclosing loop. It is copied into both branches, but just
    // one of them runs, so the call is made once.
    if (auto ite = run.if_then_else(i, t)) {
      CoreTerm yes = f_lower(i, std::get<1>(*ite), tl);
      CoreTerm no = f_lower(i, std::get<2>(*ite), tl);
      CoreTerm cond = walk(i, std::get<0>(*ite));
      return bool_case(t, cond, yes, no);
    }
    if (auto shaped = around(i, t, [&](const CoreTerm& b) { return f_lower(i, b, tl); })) return *shaped;
    // There is no general fallback as in r_lower, so each shape that can_inorder accepts needs a
    // case above.
    throw InternalError("comp_fuse: f_lower leaf outside can_inorder (lock-step breach)");
  }

  // Let, LetRec, Case and annotations: the same node with the result positions lowered.
  template <typename Lower>
  std::optional<CoreTerm> around(size_t i, const CoreTerm& t, Lower&& lower) {
    // Result positions are lowered before the right-hand side is walked. Both steps may create
    // loops with fresh names, so swapping them would change the numbering of the output.
    if (const auto* l = std::get_if<Kind::Let>(&t->kind)) {
      CoreTerm body = lower(l->body);
      CoreTerm rhs = walk(i, l->rhs);
      return make_rc<TermNode>(Kind::Let{l->name, l->type, rhs, body}, t->span, t->node_type);
    }
    if (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) {
      CoreTerm body = lower(r->body);
      std::vector<CoreBinding> bs;
      for (const CoreBinding& b : r->bindings) bs.push_back(CoreBinding{b.name, b.type, walk(i, b.rhs)});
      return make_rc<TermNode>(Kind::LetRec{std::move(bs), body}, t->span, t->node_type);
    }
    if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
      std::vector<CaseArm> arms;
      for (const CaseArm& a : c->arms) arms.push_back({a.pattern, lower(a.body)});
      CoreTerm s = walk(i, c->scrutinee);
      return make_rc<TermNode>(Kind::Case{s, std::move(arms), c->origin}, t->span, t->node_type);
    }
    // The annotation node is not rebuilt; only its lowered term is returned.
    if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) return lower(a->term);
    return std::nullopt;
  }

  // Builds go cap a ys: on an empty ys return a, on x :: rest call go with the body lowered onto
  // a, and rest. For source [1, 2] and a body listing x and x*10, the loop receives [2, 1] and a
  // grows from [] to [2, 20] to [1, 10, 2, 20].
  CoreTerm loop_r(size_t i, const CoreTerm& t, const Site& s, const CoreTerm& acc) {
    // The loop's name is free in its own body, so it has to count as generated; otherwise captured
    // would make it a parameter.
    Sym go = run.fresh_generated("$cf_go");
    Sym a = Unique_binders::fresh_sym("$cf_a");
    Sym ys = Unique_binders::fresh_sym("$cf_ys");
    Sym tv = Unique_binders::fresh_sym("$cf_t");
    CoreTerm inner = r_lower(i, s.body, var(t, a));
    CoreTerm m2 = walk(i, s.source);
    auto body_with = [&](const std::vector<Sym>& cap) {
      std::vector<CoreTerm> args = vars(t, cap);
      args.push_back(inner);
      args.push_back(var(t, tv));
      return list_case(t, ys, s.k, var(t, a), s.x, tv, apply(t, var(t, go), args));
    };
    // The body is built twice. This trial, without the captured arguments, is just for finding the
    // free variables; adding them to the recursive call afterwards brings in no name that is not
    // already there.
    const std::vector<Sym> cap = captured(Js_simplify::fv(lams(t, {a, ys}, body_with({}))));
    // Captured names, accumulator, list: the recursive call in body_with and the first call below
    // must keep this order.
    std::vector<Sym> params = cap;
    params.push_back(a);
    params.push_back(ys);
    run.add_binding(i, go, lams(t, params, body_with(cap)));
    std::vector<CoreTerm> args = vars(t, cap);
    args.push_back(acc);
    args.push_back(run.revapp(t, m2, nil(t)));
    return apply(t, var(t, go), args);
  }

  // Builds go cap ys: on an empty ys return tl, on x :: rest the body in front of go cap rest.
  // With source [1, 2], a body yielding x*10 and an empty tl, the result is 10 :: go [2], then 10
  // :: 20 :: []. The source is not reversed.
  CoreTerm loop_f(size_t i, const CoreTerm& t, const Site& s, const CoreTerm& tl) {
    Sym go = run.fresh_generated("$cf_go");
    Sym ys = Unique_binders::fresh_sym("$cf_ys");
    Sym tv = Unique_binders::fresh_sym("$cf_t");
    // The captured names are needed before the body is lowered, because the recursive call that
    // carries them becomes the body's tail. They are therefore taken from the unlowered body.
    NameSet free = Js_simplify::fv(s.body);
    free.erase(s.x);
    // tl moves into the loop's empty case, so its variables must be passed too. In a nested loop
    // tl is the outer loop's recursive call, which brings in the outer rest-of-list variable. x is
    // erased first because it is not in scope in that case.
    Name_set::add_all(free, Js_simplify::fv(tl));
    const std::vector<Sym> cap = captured(free);
    std::vector<CoreTerm> rec_args = vars(t, cap);
    rec_args.push_back(var(t, tv));
    CoreTerm rec = apply(t, var(t, go), rec_args);
    CoreTerm inner = f_lower(i, s.body, rec);
    std::vector<Sym> params = cap;
    params.push_back(ys);
    run.add_binding(i, go, lams(t, params, list_case(t, ys, s.k, tl, s.x, tv, inner)));
    CoreTerm m2 = walk(i, s.source);
    std::vector<CoreTerm> args = vars(t, cap);
    args.push_back(m2);
    return apply(t, var(t, go), args);
  }

  // Tests the shapes in step with f_lower, which throws on one it cannot handle; change the two
  // together. For a bind just the body matters, as the source is walked separately outside the
  // loop.
  bool can_inorder(size_t i, const CoreTerm& t) const {
    if (auto site = recognize_bind(i, t)) return can_inorder(i, site->body);
    if (is_nil_con(t)) return true;
    if (const auto* c = con_of(t, "::", 2)) {
      // The tail of a cons must be empty or itself a bind. A literal 1 :: 2 :: [] is refused, and
      // the whole chain then takes the accumulator lowering.
      if (is_nil_con(c->args[1])) return true;
      auto site = recognize_bind(i, c->args[1]);
      return site && can_inorder(i, site->body);
    }
    if (run.list_pure_arg(i, t) || run.is_list_empty(i, t)) return true;
    if (auto ite = run.if_then_else(i, t)) return can_inorder(i, std::get<1>(*ite)) && can_inorder(i, std::get<2>(*ite));
    if (const auto* l = std::get_if<Kind::Let>(&t->kind)) return can_inorder(i, l->body);
    if (const auto* r = std::get_if<Kind::LetRec>(&t->kind)) return can_inorder(i, r->body);
    if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) return can_inorder(i, a->term);
    if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
      if (is_bool_branches(c->arms))
        return std::all_of(c->arms.begin(), c->arms.end(), [&](const CaseArm& a) { return can_inorder(i, a.body); });
      // Outside a True/False split, the scrutinee must be a variable that no arm mentions again,
      // and the patterns must be simple. A case on y whose arm yields the matched head is
      // accepted; one whose arm uses y itself is not.
      const auto* v = std::get_if<Kind::Var>(&c->scrutinee->kind);
      if (!v || c->arms.empty()) return false;
      return std::all_of(c->arms.begin(), c->arms.end(), [&](const CaseArm& a) {
        return simple_pat(a.pattern) && !Js_simplify::fv(a.body).count(v->name) && can_inorder(i, a.body);
      });
    }
    return false;
  }
};

}  // namespace

bool disabled() { return env_on("ZORV_NO_COMP_FUSE"); }

CoreTerm run(const CoreTerm& program, bool in_order) {
  if (disabled() || Fuse_general::settings().user_defines_list) return program;
  std::optional<Run> r = begin(program);
  // Without fusion scaffolding or a List monad there is nothing to recognise, and the caller gets
  // its own term back. The pass refers to the Run inside r, which has to stay in place until
  // finish has assembled the result.
  if (!r || r->list_monad.empty()) return program;
  Pass pass{*r, in_order};
  walk_all(*r, [&](size_t i, const CoreTerm& t) { return pass.walk(i, t); });
  return finish(*r, program);
}

}  // namespace zorv::Comp_fuse
