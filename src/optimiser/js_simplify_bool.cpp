// Native boolean lowering: saturated uses of the canonical `&&`, `||` and `ifThenElse`
// become two-armed matches on True/False, and `ratToDouble` of integer constants folds.
// The canonical definitions are recognised on their Core shape, so a user's own operator
// of the same name is left alone.
#include <gmp.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/lower_shared.h"
#include "optimiser/js_simplify.h"
#include "support/overloaded.h"

namespace zorv::Js_simplify {

namespace {

// Peels just the outermost run of annotations. Deeper ones stay in place, so the recognisers below
// strip again at each level they look into.
CoreTerm sc_strip_ann(const CoreTerm& t) {
  CoreTerm cur = t;
  while (auto* a = std::get_if<Kind::Annot>(&cur->kind)) cur = a->term;
  return cur;
}

// Gives nothing when the stripped term is not a variable. Callers compare the result with an
// optional that holds a name, so a non-variable can't pass for a match.
std::optional<Sym> sc_var_name(const CoreTerm& t) {
  CoreTerm s = sc_strip_ann(t);
  if (auto* v = std::get_if<Kind::Var>(&s->kind)) return v->name;
  return std::nullopt;
}

// Leading lambdas: parameter names in order and the body.
std::pair<std::vector<Sym>, CoreTerm> sc_lam_params(const CoreTerm& t) {
  std::vector<Sym> params;
  // Annotations are removed before the first lambda and again after each one, so an annotated
  // inner lambda still counts as a parameter. A term with no lambda gives an empty list and the
  // stripped term itself.
  CoreTerm cur = sc_strip_ann(t);
  while (auto* l = std::get_if<Kind::Lam>(&cur->kind)) {
    params.push_back(l->binder.name);
    cur = sc_strip_ann(l->body);
  }
  return {std::move(params), cur};
}

// The pattern for the first scrutinee, the deciding boolean, is held apart from the patterns of
// the remaining scrutinees, because the tests below treat the two differently.
struct Sc_row {
  CorePattern first;
  std::vector<CorePattern> rest;
  CoreTerm body;
};
// A common form for the two ways a multi-argument match can be written, so that sc_canonical needs
// to test only one shape.
struct Sc_view {
  std::vector<CoreTerm> scrutinees;
  std::vector<Sc_row> rows;
};

// Expects a body whose outer annotations are already gone, as sc_lam_params leaves it. A Case must
// scrutinise a constructor application, whose arguments become the scrutinees; a CaseMulti already
// lists them. Anything else is not a view.
std::optional<Sc_view> sc_case_view(const CoreTerm& body) {
  Sc_view view;
  if (auto* c = std::get_if<Kind::Case>(&body->kind)) {
    CoreTerm s = sc_strip_ann(c->scrutinee);
    auto* tuple = std::get_if<Kind::Con>(&s->kind);
    if (!tuple) return std::nullopt;
    view.scrutinees = tuple->args;
    for (const CaseArm& a : c->arms) {
      auto* p = std::get_if<Pat::Con>(&a.pattern->desc);
      // An arm whose pattern is a wildcard, a variable or a constructor without arguments has no
      // first column to split off. The whole definition is then rejected, since dropping the arm
      // would hide part of its meaning.
      if (!p || p->args.empty()) return std::nullopt;
      view.rows.push_back({p->args[0], {p->args.begin() + 1, p->args.end()}, a.body});
    }
    return view;
  }
  if (auto* m = std::get_if<Kind::CaseMulti>(&body->kind)) {
    view.scrutinees = m->scrutinees;
    for (const CaseRow& r : m->rows) {
      if (r.patterns.empty()) return std::nullopt;
      view.rows.push_back({r.patterns[0], {r.patterns.begin() + 1, r.patterns.end()}, r.body});
    }
    return view;
  }
  return std::nullopt;
}

// The match must look at exactly the lambda's parameters, in the same order. With parameters a and
// b, a match on (b, a) fails here, so later tests may treat row positions as argument positions.
bool sc_scruts_are_params(const std::vector<CoreTerm>& scruts, const std::vector<Sym>& params) {
  if (scruts.size() != params.size()) return false;
  for (size_t i = 0; i < scruts.size(); ++i)
    if (sc_var_name(scruts[i]) != std::optional<Sym>(params[i])) return false;
  return true;
}

// "True" or "False" for a constructor pattern of that key without sub-patterns.
std::optional<Sym> tag_of(const CorePattern& p) {
  auto* c = std::get_if<Pat::Con>(&p->desc);
  if (!c || !c->args.empty()) return std::nullopt;
  if (c->key.view() == "True" || c->key.view() == "False") return c->key;
  return std::nullopt;
}

// The True row and the False row, in either order, or nothing.
std::optional<std::pair<const Sc_row*, const Sc_row*>> sc_branch_split(const std::vector<Sc_row>& rows) {
  // Exactly two rows are accepted, so a definition with an extra catch-all row is not recognised.
  // The pointers returned lead into rows, which must outlive them.
  if (rows.size() != 2) return std::nullopt;
  auto t0 = tag_of(rows[0].first), t1 = tag_of(rows[1].first);
  if (!t0 || !t1 || *t0 == *t1) return std::nullopt;
  if (t0->view() == "True") return std::make_pair(&rows[0], &rows[1]);
  return std::make_pair(&rows[1], &rows[0]);
}

// True only when the whole body is a force of the variable x. A body that does anything more, or
// forces another variable, would not mean the same as simply running that argument.
bool sc_body_forces(const CoreTerm& body, Sym x) {
  CoreTerm b = sc_strip_ann(body);
  auto* f = std::get_if<Kind::Force>(&b->kind);
  return f && sc_var_name(f->term) == std::optional<Sym>(x);
}

bool sc_is_bool_con(const CoreTerm& body, std::string_view key) {
  CoreTerm b = sc_strip_ann(body);
  auto* c = std::get_if<Kind::Con>(&b->kind);
  return c && c->key.view() == key && c->args.empty();
}

std::optional<Sym> pat_var(const CorePattern& p) {
  if (auto* v = std::get_if<Pat::Var>(&p->desc)) return v->binder.name;
  return std::nullopt;
}

bool sc_dontcare(const CorePattern& p) {
  return std::holds_alternative<Pat::Wild>(p->desc) || std::holds_alternative<Pat::Var>(p->desc);
}
// An ignored position must also not bind x, the name the row's body forces; otherwise the body's x
// could not be tied to one argument.
bool sc_dontcare_not(const CorePattern& p, Sym x) { return sc_dontcare(p) && pat_var(p) != std::optional<Sym>(x); }

Case_origin::Kind generated_origin() { return Case_origin::Kind::Fabricated; }

// A constructor pattern of a bare boolean key, as the generated matches use.
CorePattern br(const char* key) { return Core::mk_pat(Pat::Con{Sym(key), {}}, Span::none); }

CoreTerm bool_con(const CoreTerm& at, const char* key) { return keep(at, Kind::Con{Sym(key), {}}); }

std::optional<Known_names> known_of(Sym name) {
  // Only Prelude-qualified names can be known names; skip the table scan for the rest.
  std::string_view v = name.view();
  std::string_view owner = Known_names::owner();
  // The length test comes first because it guarantees that the character after the owner prefix
  // exists. The dot then rules out longer names that merely begin with the same letters.
  if (v.size() <= owner.size() || v.substr(0, owner.size()) != owner || v[owner.size()] != '.')
    return std::nullopt;
  return Known_names::of_binding(v);
}

// A name missing from the environment counts as not canonical, so an operator whose definition was
// not seen is never rewritten.
bool canon(const BoolEnv& env, Sym name) {
  auto it = env.find(name);
  return it != env.end() && it->second == BoolCanon::Canonical;
}

// The environment with the names made opaque; a copy is made (in `store`) only when one of
// them is a target, which few binders are.
const BoolEnv& opaque_scope(const BoolEnv& env, const std::vector<Sym>& names, BoolEnv& store) {
  bool any = false;
  for (Sym n : names) any = any || is_target(n);
  if (!any) return env;
  // The result refers either to env or to store, so the caller declares store beside the call and
  // keeps it alive until the scope's body has been lowered.
  store = env;
  for (Sym n : names) bind_opaque(store, n);
  return store;
}

// Nodes without a rewrite below them come back as they are.
struct Lowerer {
  bool no_native;

  // Rewrites t under the operators known in env. A node whose children all come back as the same
  // pointers is returned itself, and the parents detect change by comparing pointers, so each case
  // must hand back t when nothing below it changed.
  CoreTerm go(const BoolEnv& env, const CoreTerm& t) {
    Core::check_depth(t->span);
    if (Lower::is_typed_leaf(t)) return t;
    return std::visit(
        overloaded{
            [&](const auto&) { return t; },  // the leaves, returned above
            [&](const Kind::Con& k) {
              std::vector<CoreTerm> args;
              return all(env, k.args, args) ? keep(t, Kind::Con{k.key, std::move(args)}) : t;
            },
            [&](const Kind::Delay& k) {
              CoreTerm e = go(env, k.term);
              return e.get() == k.term.get() ? t : keep(t, Kind::Delay{e});
            },
            [&](const Kind::Force& k) {
              CoreTerm e = go(env, k.term);
              return e.get() == k.term.get() ? t : keep(t, Kind::Force{e});
            },
            [&](const Kind::Annot& k) {
              CoreTerm e = go(env, k.term);
              return e.get() == k.term.get() ? t : keep(t, Kind::Annot{e, k.type});
            },
            [&](const Kind::Site& k) {
              CoreTerm e = go(env, k.term);
              return e.get() == k.term.get() ? t : keep(t, Kind::Site{k.site, e});
            },
            [&](const Kind::App& k) { return app(env, t, k); },
            [&](const Kind::Lam& k) {
              // A parameter hides any outer operator of the same name, and nothing is known of the
              // value it will receive, so the body sees that name as opaque.
              BoolEnv store;
              // (one name: no list to build, as there would be for every lambda)
              const BoolEnv& inner = is_target(k.binder.name) ? opaque_scope(env, {k.binder.name}, store) : env;
              CoreTerm body = go(inner, k.body);
              return body.get() == k.body.get() ? t : keep(t, Kind::Lam{k.binder, k.type, body});
            },
            [&](const Kind::Let& k) {
              // The right-hand side is lowered in the outer environment, because a plain Let does
              // not put its own name in scope there.
              CoreTerm rhs = go(env, k.rhs);
              CoreTerm body;
              if (is_target(k.name)) {
                BoolEnv inner = env;
                // Recognition reads the original right-hand side, not the lowered one, so the
                // answer doesn't depend on rewrites made inside the definition. spine_env does the
                // same when it works out the exports.
                bind_def(inner, k.name, k.rhs);
                body = go(inner, k.body);
              } else {
                body = go(env, k.body);
              }
              if (rhs.get() == k.rhs.get() && body.get() == k.body.get()) return t;
              return keep(t, Kind::Let{k.name, k.type, rhs, body});
            },
            [&](const Kind::LetRec& k) {
              BoolEnv inner = env;
              // All the group's names are bound before any right-hand side is lowered, since each
              // of them can refer to every other and to itself.
              for (const CoreBinding& b : k.bindings) bind_def(inner, b.name, b.rhs);
              bool changed = false;
              std::vector<CoreBinding> bs;
              for (const CoreBinding& b : k.bindings) {
                bs.push_back({b.name, b.type, go(inner, b.rhs)});
                changed = changed || bs.back().rhs.get() != b.rhs.get();
              }
              CoreTerm body = go(inner, k.body);
              if (!changed && body.get() == k.body.get()) return t;
              return keep(t, Kind::LetRec{std::move(bs), body});
            },
            [&](const Kind::LetTop& k) {
              BoolEnv cur = env;
              bool changed = false;
              std::vector<CoreTerm> rhss;  // the groups are copied only when one changed
              for (const BindingGroup& g : k.groups) {
                // A recursive group sees its own names, so they are bound before its right-hand
                // sides are lowered. A non-recursive group binds them afterwards, and its
                // right-hand sides see only the earlier groups. cur carries the result on to later
                // groups and the body.
                if (g.recursive)
                  for (const CoreBinding& b : g.bindings) bind_def(cur, b.name, b.rhs);
                for (const CoreBinding& b : g.bindings) {
                  rhss.push_back(go(cur, b.rhs));
                  changed = changed || rhss.back().get() != b.rhs.get();
                }
                if (!g.recursive)
                  for (const CoreBinding& b : g.bindings) bind_def(cur, b.name, b.rhs);
              }
              CoreTerm body = go(cur, k.body);
              if (!changed && body.get() == k.body.get()) return t;
              // rhss is one flat list over all groups. The copy below must walk groups and
              // bindings in the same order as the loop above for index i to pair each term with
              // its own binding.
              std::vector<BindingGroup> gs = k.groups;
              size_t i = 0;
              for (BindingGroup& g : gs)
                for (CoreBinding& b : g.bindings) b.rhs = std::move(rhss[i++]);
              return keep(t, Kind::LetTop{std::move(gs), body});
            },
            [&](const Kind::Prim& k) { return prim(env, t, k); },
            [&](const Kind::Case& k) {
              CoreTerm s = go(env, k.scrutinee);
              bool changed = s.get() != k.scrutinee.get();
              std::vector<CaseArm> arms;
              for (const CaseArm& a : k.arms) {
                BoolEnv store;
                // Each arm gets its own scope, so a pattern variable that hides an operator in one
                // arm leaves the other arms free to be lowered.
                arms.push_back({a.pattern, go(opaque_scope(env, Core::pat_vars(a.pattern), store), a.body)});
                changed = changed || arms.back().body.get() != a.body.get();
              }
              return changed ? keep(t, Kind::Case{s, std::move(arms), k.origin}) : t;
            },
            [&](const Kind::CaseMulti& k) {
              std::vector<CoreTerm> ss;
              bool changed = all(env, k.scrutinees, ss);
              // An unchanged list leaves ss empty, but a row may still change and need a rebuilt
              // node, so the original scrutinees are put back here.
              if (!changed) ss = k.scrutinees;
              std::vector<CaseRow> rows;
              for (const CaseRow& r : k.rows) {
                std::vector<Sym> vars;
                for (const CorePattern& p : r.patterns)
                  for (Sym v : Core::pat_vars(p)) vars.push_back(v);
                BoolEnv store;
                rows.push_back({r.patterns, go(opaque_scope(env, vars, store), r.body)});
                changed = changed || rows.back().body.get() != r.body.get();
              }
              return changed ? keep(t, Kind::CaseMulti{std::move(ss), std::move(rows), k.origin}) : t;
            },
            [&](const Kind::Handle& k) {
              CoreTerm body = go(env, k.body);
              bool changed = body.get() != k.body.get();
              std::vector<HandlerClause> clauses;
              for (const HandlerClause& c : k.clauses) {
                // The resume name and the operation's parameters are in scope only in the clause's
                // body, so they are hidden there and not in the handled body above.
                std::vector<Sym> vars{c.resume};
                vars.insert(vars.end(), c.params.begin(), c.params.end());
                BoolEnv store;
                HandlerClause out = c;
                out.body = go(opaque_scope(env, vars, store), c.body);
                changed = changed || out.body.get() != c.body.get();
                clauses.push_back(std::move(out));
              }
              std::optional<ValueClause> value;
              if (k.value) {
                BoolEnv store;
                value = ValueClause{k.value->binder, go(opaque_scope(env, {k.value->binder}, store), k.value->body)};
                changed = changed || value->body.get() != k.value->body.get();
              }
              return changed ? keep(t, Kind::Handle{body, std::move(clauses), std::move(value)}) : t;
            },
            [&](const Kind::Do& k) {
              BoolEnv cur = env;
              bool changed = false;
              std::vector<CoreStmt> out;
              for (const CoreStmt& s : k.stmts) {
                std::visit(overloaded{[&](const Stmt::LetStmt& x) {
                                        CoreTerm e = go(cur, x.term);
                                        changed = changed || e.get() != x.term.get();
                                        out.push_back(Stmt::LetStmt{x.name, e});
                                        // The name becomes opaque after its own term is lowered,
                                        // so that term still sees the outer meaning while the
                                        // later statements do not. Unlike Let, a statement's
                                        // definition is never tested for the canonical shape.
                                        bind_opaque(cur, x.name);
                                      },
                                      [&](const Stmt::Bind& x) {
                                        CoreTerm e = go(cur, x.term);
                                        changed = changed || e.get() != x.term.get();
                                        out.push_back(Stmt::Bind{x.pattern, e});
                                        for (Sym v : Core::pat_vars(x.pattern)) bind_opaque(cur, v);
                                      },
                                      [&](const Stmt::Line& x) {
                                        CoreTerm e = go(cur, x.term);
                                        changed = changed || e.get() != x.term.get();
                                        out.push_back(Stmt::Line{e});
                                      }},
                           s);
              }
              return changed ? keep(t, Kind::Do{std::move(out)}) : t;
            },
        },
        t->kind);
  }

  // Lowers the terms into out; false when every one came back itself (out left empty).
  bool all(const BoolEnv& env, const std::vector<CoreTerm>& ts, std::vector<CoreTerm>& out) {
    // map_changed compares each result with its input by pointer, so this relies on go returning
    // an untouched term as it is.
    return map_changed(ts, out, [&](const CoreTerm& x) { return go(env, x); });
  }

  // The match that replaces a saturated operator: `on` decides, the arms in True, False order.
  CoreTerm lowered_case(const CoreTerm& at, CoreTerm on, CoreTerm if_true, CoreTerm if_false) {
    std::vector<CaseArm> arms;
    arms.push_back({br("True"), std::move(if_true)});
    arms.push_back({br("False"), std::move(if_false)});
    return keep(at, Kind::Case{std::move(on), std::move(arms), generated_origin()});
  }

  // Applications are curried, so the last argument is outermost: for `ifThenElse c t e`, k.arg is
  // e, f1->arg is t and f2->arg is c. Missing arguments leave the operator alone. With one
  // argument too many, the outer application matches nothing and the saturated one inside is
  // lowered when go reaches k.fn.
  CoreTerm app(const BoolEnv& env, const CoreTerm& t, const Kind::App& k) {
    // ifThenElse c t e
    if (auto* f1 = std::get_if<Kind::App>(&k.fn->kind))
      if (auto* f2 = std::get_if<Kind::App>(&f1->fn->kind))
        if (auto* head = std::get_if<Kind::Var>(&f2->fn->kind)) {
          Sym n = head->name;
          if ((n.view() == "ifThenElse" || known_of(n) == Known_names::ifThenElse) && canon(env, n)) {
            CoreTerm c = go(env, f2->arg);
            // The match runs only the chosen arm, so the delay that kept a branch from running
            // early is no longer needed. It is taken off before lowering, and the arm holds the
            // branch's value rather than a suspended computation.
            CoreTerm yes = go(env, undelay(f1->arg));
            CoreTerm no = go(env, undelay(k.arg));
            return lowered_case(t, c, yes, no);
          }
        }
    // a && b, a || b
    if (!no_native)
      if (auto* f1 = std::get_if<Kind::App>(&k.fn->kind))
        if (auto* head = std::get_if<Kind::Var>(&f1->fn->kind)) {
          Sym n = head->name;
          // `a && b` becomes a match on a with True giving b and False giving False, so b still
          // runs only when a is True. This and the `||` case are skipped when no_native is set,
          // while ifThenElse above is lowered regardless.
          if ((n.view() == "&&" || known_of(n) == Known_names::op_and) && canon(env, n)) {
            CoreTerm a = go(env, f1->arg);
            CoreTerm b = go(env, undelay(k.arg));
            return lowered_case(t, a, b, bool_con(t, "False"));
          }
          // Only the bare spelling is tested, in line with identity_of, which knows no qualified
          // form of this operator.
          if (n.view() == "||" && canon(env, n)) {
            CoreTerm a = go(env, f1->arg);
            CoreTerm b = go(env, undelay(k.arg));
            return lowered_case(t, a, bool_con(t, "True"), b);
          }
        }
    // Reached for ordinary calls, partial applications and operators that are not canonical here.
    // Both sides are still searched for uses further down.
    CoreTerm f = go(env, k.fn);
    CoreTerm a = go(env, k.arg);
    if (f.get() == k.fn.get() && a.get() == k.arg.get()) return t;
    return keep(t, Kind::App{f, a});
  }

  CoreTerm prim(const BoolEnv& env, const CoreTerm& t, const Kind::Prim& k) {
    std::vector<CoreTerm> lowered;
    // Arguments are lowered before the constant test, so the fold sees their final form. If either
    // one is not a constant, the primitive stays and is rebuilt only when an argument changed.
    const bool changed = all(env, k.args, lowered);
    const std::vector<CoreTerm>& args = changed ? lowered : k.args;
    auto* basic = std::get_if<Prim::Basic>(&k.prim);
    if (basic && basic->op == Prim::Op::ratToDouble && args.size() == 2) {
      std::optional<Big_int> num = eval_int(args[0]);
      std::optional<Big_int> den = num ? eval_int(args[1]) : std::nullopt;
      if (num && den) return keep(t, Kind::DoubleLit{rat_to_double(*num, *den)});
    }
    return changed ? keep(t, Kind::Prim{k.prim, std::move(lowered)}) : t;
  }
};

// Converts through decimal text, and z must already be initialised.
void set_mpz(mpz_t z, const Big_int& v) { mpz_set_str(z, v.decimal().c_str(), 10); }

}  // namespace

bool native_bool_disabled() {
  const char* v = std::getenv("ZORV_NO_NATIVE_BOOL");
  return v && std::strcmp(v, "1") == 0;
}

std::optional<std::string> identity_of(Sym name) {
  std::optional<Known_names> k = known_of(name);
  if (k == Known_names::op_and) return std::string("&&");
  if (k == Known_names::ifThenElse) return std::string("ifThenElse");
  return std::nullopt;
}

bool is_target(Sym name) {
  std::string_view v = name.view();
  return v == "ifThenElse" || v == "&&" || v == "||" || identity_of(name).has_value();
}

// For `&&` the accepted shape is `\a b -> case (a, b) of (True, x) -> force x; (False, _) ->
// False`, with the rows in either order. `||` mirrors it, and `ifThenElse` has a third column. Any
// other definition is refused, which merely leaves its uses as ordinary calls.
bool sc_canonical(Sym name, const CoreTerm& rhs) {
  auto [params, body] = sc_lam_params(rhs);
  std::optional<Sc_view> view = sc_case_view(body);
  if (!view || !sc_scruts_are_params(view->scrutinees, params)) return false;
  auto split = sc_branch_split(view->rows);
  if (!split) return false;
  const Sc_row& yes = *split->first;
  const Sc_row& no = *split->second;
  std::string_view n = name.view();
  if (n == "&&") {
    // The column counts are checked before rest is indexed, so the accesses below stay in range
    // whatever the patterns looked like.
    if (params.size() != 2 || yes.rest.size() != 1 || no.rest.size() != 1) return false;
    std::optional<Sym> x = pat_var(yes.rest[0]);
    return x && sc_body_forces(yes.body, *x) && sc_dontcare(no.rest[0]) && sc_is_bool_con(no.body, "False");
  }
  if (n == "||") {
    if (params.size() != 2 || yes.rest.size() != 1 || no.rest.size() != 1) return false;
    std::optional<Sym> y = pat_var(no.rest[0]);
    return sc_dontcare(yes.rest[0]) && sc_is_bool_con(yes.body, "True") && y && sc_body_forces(no.body, *y);
  }
  if (n == "ifThenElse") {
    if (params.size() != 3 || yes.rest.size() != 2 || no.rest.size() != 2) return false;
    std::optional<Sym> x = pat_var(yes.rest[0]);
    std::optional<Sym> y = pat_var(no.rest[1]);
    // The True row must force the second argument and the False row the third, each ignoring the
    // other branch. Swapped branches therefore fail, although their rows have the same outline.
    return x && y && sc_dontcare_not(yes.rest[1], *x) && sc_body_forces(yes.body, *x) &&
           sc_dontcare_not(no.rest[0], *y) && sc_body_forces(no.body, *y);
  }
  return false;
}

void bind_def(BoolEnv& env, Sym name, const CoreTerm& rhs) {
  if (!is_target(name)) return;
  // A target name that is already in the environment turns opaque whatever its new definition
  // says. Even a second canonical definition stops the rewriting, both for an inner rebinding and
  // for a name exported by an earlier layer.
  if (env.count(name)) {
    env[name] = BoolCanon::Opaque;
    return;
  }
  std::string_view v = name.view();
  bool canonical;
  if (v == "ifThenElse" || v == "&&" || v == "||") {
    canonical = sc_canonical(name, rhs);
  } else {
    // Only a qualified spelling gets here, so identity_of has a value. It is canonical when its
    // definition is just the bare name and that name is already known to be canonical, so the bare
    // operator has to be bound first.
    Sym bare(*identity_of(name));
    canonical = sc_var_name(rhs) == std::optional<Sym>(bare) && canon(env, bare);
  }
  env[name] = canonical ? BoolCanon::Canonical : BoolCanon::Opaque;
}

void bind_opaque(BoolEnv& env, Sym name) {
  if (is_target(name)) env[name] = BoolCanon::Opaque;
}

// Replays the bindings along the outer chain of lets, in order, and stops at the first term that
// is not a binding. Nothing inside a right-hand side is entered, so only names visible at the end
// of the chain are recorded.
void spine_env(BoolEnv& env, const CoreTerm& t) {
  CoreTerm cur = t;
  for (;;) {
    if (auto* l = std::get_if<Kind::Let>(&cur->kind)) {
      bind_def(env, l->name, l->rhs);
      cur = l->body;
    } else if (auto* r = std::get_if<Kind::LetRec>(&cur->kind)) {
      for (const CoreBinding& b : r->bindings) bind_def(env, b.name, b.rhs);
      cur = r->body;
    } else if (auto* top = std::get_if<Kind::LetTop>(&cur->kind)) {
      for (const BindingGroup& g : top->groups)
        for (const CoreBinding& b : g.bindings) bind_def(env, b.name, b.rhs);
      cur = top->body;
    } else {
      return;
    }
  }
}

// Turns a suspended argument into the term that computes its value. An explicit Delay is simply
// opened. Another term whose recorded type is Lazy, such as a variable holding a suspension, gets
// a Force around it, typed with the type inside Lazy. A term with no recorded type comes back
// unchanged.
CoreTerm undelay(const CoreTerm& t) {
  if (auto* d = std::get_if<Kind::Delay>(&t->kind)) return d->term;
  if (std::holds_alternative<Kind::Force>(t->kind)) return t;
  if (t->node_type)
    if (auto* lz = std::get_if<Ty::Lazy>(&(*t->node_type)->desc))
      return make_rc<TermNode>(Kind::Force{t}, t->span, lz->type);
  return t;
}

// Looks through delays, annotations and one-argument toInt or toNat down to an integer literal, so
// `toInt (delay 3)` gives 3. Variables and arithmetic give nothing, and the caller then leaves the
// primitive in place.
std::optional<Big_int> eval_int(const CoreTerm& t) {
  if (auto* i = std::get_if<Kind::IntLit>(&t->kind)) return i->value;
  if (auto* d = std::get_if<Kind::Delay>(&t->kind)) return eval_int(d->term);
  if (auto* a = std::get_if<Kind::Annot>(&t->kind)) return eval_int(a->term);
  if (auto* p = std::get_if<Kind::Prim>(&t->kind))
    if (auto* b = std::get_if<Prim::Basic>(&p->prim))
      if ((b->op == Prim::Op::toInt || b->op == Prim::Op::toNat) && p->args.size() == 1) return eval_int(p->args[0]);
  return std::nullopt;
}

double rat_to_double(const Big_int& num, const Big_int& den) {
  if (den.is_zero()) {
    if (num.is_zero()) return std::numeric_limits<double>::quiet_NaN();
    return num.is_negative() ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
  }
  if (num.is_zero()) return 0.0;
  // The sign is set aside and the magnitudes are divided, so rounding works the same way for both
  // signs.
  bool negative = num.is_negative() != den.is_negative();
  mpz_t n, d, q, r, a, b;
  mpz_inits(n, d, q, r, a, b, nullptr);
  set_mpz(n, num);
  set_mpz(d, den);
  mpz_abs(n, n);
  mpz_abs(d, d);
  // n/d lies in (2^(e-1), 2^(e+1)); scaled by 2^k it has 53 or 54 integral bits.
  long e = long(mpz_sizeinbase(n, 2)) - long(mpz_sizeinbase(d, 2));
  // For 1/3 the bit lengths are 1 and 2, so e is -1 and k is 54. The quotient of 2^54 by 3 is
  // 6004799503160661, which has 53 bits, with remainder 1.
  long k = 53 - e;
  // Computes the floor of n/d times 2^shift into q and the remainder into r. A negative shift
  // scales the divisor instead, so no bits of n are lost. b keeps the divisor actually used, which
  // the rounding step compares with.
  auto divide = [&](long shift) {
    if (shift >= 0) {
      mpz_mul_2exp(a, n, (unsigned long)shift);
      mpz_set(b, d);
    } else {
      mpz_set(a, n);
      mpz_mul_2exp(b, d, (unsigned long)(-shift));
    }
    mpz_fdiv_qr(q, r, a, b);
  };
  divide(k);
  // With 54 bits there is one too many for a double, so the division is redone with a smaller
  // shift instead of rounding twice. For 3/2, k starts at 53 and the quotient is 3 times 2^52,
  // which has 54 bits; k = 52 gives 3 times 2^51, which has 53.
  if (mpz_sizeinbase(q, 2) > 53) divide(--k);
  // Below the smallest normal the last bit stands for 2^-1074.
  if (k > 1074) divide(k = 1074);
  mpz_mul_2exp(r, r, 1);
  // Comparing twice the remainder with the divisor tells whether the dropped part is above, below
  // or exactly one half. An exact half rounds up only when q is odd, which makes it even. For 1/3,
  // 2 is less than 3 and q stays.
  int half = mpz_cmp(r, b);
  if (half > 0 || (half == 0 && mpz_odd_p(q))) mpz_add_ui(q, q, 1);
  double mant = mpz_get_d(q);  // at most 2^53: exact
  mpz_clears(n, d, q, r, a, b, nullptr);
  // q was already rounded at the last bit the result can hold, including below the normal range,
  // so this scaling does not round a second time there. A value too large for a double becomes
  // infinity.
  double v = std::ldexp(mant, int(-k));
  return negative ? -v : v;
}

std::pair<CoreTerm, BoolExports> lower_shortcircuit_from(const BoolExports& prior, const CoreTerm& term) {
  BoolEnv start;
  // Starting from the earlier layers' verdicts lets this term use their operators, and makes a
  // redefinition here opaque through bind_def.
  for (const auto& [name, c] : prior) start[name] = c;
  Lowerer lowerer{native_bool_disabled()};
  CoreTerm lowered = lowerer.go(start, term);
  // The environments built inside go end with their scopes, so the exports are worked out again
  // from the same start and the term as it was before lowering. The earlier entries are passed on
  // too, updated where this term rebinds them.
  BoolEnv exported = start;
  spine_env(exported, term);
  return {lowered, BoolExports(exported.begin(), exported.end())};
}

CoreTerm lower_shortcircuit(const CoreTerm& term) { return lower_shortcircuit_from({}, term).first; }

}  // namespace zorv::Js_simplify
