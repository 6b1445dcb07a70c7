// Js_runtime: WHNF facts and the force decision.
#include "js_backend/js_runtime.h"

#include <cstdlib>
#include <functional>
#include <string_view>

#include "core/core_children.h"
#include "js_backend/js_backend.h"
#include "support/overloaded.h"

namespace zorv::Js_runtime {

namespace {

// An unset variable gives false, and so does any text other than exactly "1" or "true": "TRUE" or
// "yes" leaves the elision on.
bool switch_off(const char* name) {
  const char* v = std::getenv(name);
  return v && (std::string_view(v) == "1" || std::string_view(v) == "true");
}

}  // namespace

// Both flags are overwritten on each call. With force_elide off, jsforce wraps everything, so
// var_force_elide then makes no difference to it.
void read_switches() {
  Js_backend::State& s = Js_backend::state();
  s.force_elide = !switch_off("ZORV_JS_NO_FORCE_ELIDE");
  s.var_force_elide = !switch_off("ZORV_JS_NO_VAR_FORCE_ELIDE");
}

bool is_value(const CoreTerm& t) {
  // Annotations may nest, so they are peeled in a loop. The raw pointer stays valid because t
  // keeps the whole chain alive.
  const TermNode* n = t.get();
  while (const auto* a = std::get_if<Kind::Annot>(&n->kind)) n = a->term.get();
  switch (n->kind.index()) {
    // This relies on the literal kinds being the first four alternatives of the variant.
    // Reordering them would silently change what counts as a value.
    case 0: case 1: case 2: case 3:  // literals
      return true;
    default:
      return std::holds_alternative<Kind::Con>(n->kind) || std::holds_alternative<Kind::Lam>(n->kind) ||
             std::holds_alternative<Kind::Prim>(n->kind);
  }
}

// A syntactic value answers true whatever the switches say; only the answer for variables depends
// on var_force_elide.
bool is_whnf(const CoreTerm& t) {
  if (is_value(t)) return true;
  const Js_backend::State& s = Js_backend::state();
  if (!s.var_force_elide) return false;
  // The stripped term is held in u because v points into its node.
  CoreTerm u = Js_backend::un(t);
  const auto* v = std::get_if<Kind::Var>(&u->kind);
  if (!v) return false;
  if (s.forced_params.count(v->name) || s.owned_params.count(v->name)) return true;
  // A name with no entry counts as not in WHNF, so an unknown variable is forced rather than read
  // raw.
  auto it = s.tables.whnf.find(v->name);
  return it != s.tables.whnf.end() && it->second;
}

std::string jsforce(const std::function<std::string(const CoreTerm&)>& translate, const CoreTerm& t) {
  std::string text = translate(t);
  // A term translated to e comes out as e when it is known evaluated, and as RT.f(e) otherwise.
  if (Js_backend::state().force_elide && is_whnf(t)) return text;
  return "RT.f(" + text + ")";
}

// A name moves one way: no entry, then true, then false. A name bound once to a literal and once
// to an application ends false in either order, so the result does not depend on the order in
// which nodes are visited.
void collect_whnf(bool keep, const CoreTerm& program) {
  Js_backend::State& s = Js_backend::state();
  auto& facts = s.tables.whnf;
  // With keep, earlier entries still count: an old false cannot become true again, while an old
  // true can still be lowered.
  if (!keep) facts.clear();
  auto cand = [&](Sym x) {
    // An existing entry is left alone, which is what makes false final.
    if (!facts.count(x)) Layer_journal::replace(facts, x, true);
  };
  auto taint = [&](Sym x) { Layer_journal::replace(facts, x, false); };
  // The right side is judged by its own shape only. For let x = y the variable y is not a value,
  // so x is tainted even if y has a true fact.
  auto bind_val = [&](Sym x, const CoreTerm& r) { is_value(r) ? cand(x) : taint(x); };
  auto pat_taint = [&](const CorePattern& p) {
    for (Sym x : Core::pat_vars(p)) taint(x);
  };
  // A case arm's variables: one bound to the subject itself may be a by-need cell; one bound
  // inside a constructor, string or successor pattern holds a field, a character, a string or
  // a number, all built evaluated (a constructor's fields are forced as it is built).
  std::function<void(const CorePattern&, bool)> arm_vars = [&](const CorePattern& p, bool inside) {
    std::visit(overloaded{
                   [&](const Pat::Var& v) { inside ? cand(v.binder.name) : taint(v.binder.name); },
                   [&](const Pat::As& a) {
                     // The alias names the same subject as the pattern under it, so both get the
                     // same inside flag. At the top of an arm, an alias over a constructor pattern
                     // is tainted while the variables in its fields become candidates.
                     inside ? cand(a.name) : taint(a.name);
                     arm_vars(a.pattern, inside);
                   },
                   [&](const Pat::Annot& a) { arm_vars(a.pattern, inside); },
                   [&](const Pat::Con& c) {
                     for (const CorePattern& q : c.args) arm_vars(q, true);
                   },
                   [&](const Pat::Cons& c) {
                     arm_vars(c.head, true);
                     arm_vars(c.tail, true);
                   },
                   [&](const Pat::Succ& s) { arm_vars(s.pred, true); },
                   [&](const auto&) { pat_taint(p); },
               },
               p->desc);
  };
  Core::each_node(program, [&](const CoreTerm& n) {
    std::visit(overloaded{
                   [&](const Kind::Known& k) { Core::ref_after_typing(k.name); },
                   [&](const Kind::Lam& l) { taint(l.binder.name); },
                   [&](const Kind::Let& l) { bind_val(l.name, l.rhs); },
                   [&](const Kind::LetRec& r) {
                     for (const CoreBinding& b : r.bindings) bind_val(b.name, b.rhs);
                   },
                   [&](const Kind::LetTop& t) {
                     for (const BindingGroup& g : t.groups)
                       for (const CoreBinding& b : g.bindings) bind_val(b.name, b.rhs);
                   },
                   [&](const Kind::Case& c) {
                     // Arms start outside any constructor, so a bare variable pattern is tainted.
                     for (const CaseArm& a : c.arms) arm_vars(a.pattern, false);
                   },
                   [&](const Kind::CaseMulti& c) {
                     for (const CaseRow& r : c.rows)
                       for (const CorePattern& p : r.patterns) arm_vars(p, false);
                   },
                   [&](const Kind::Handle& h) {
                     for (const HandlerClause& c : h.clauses) {
                       for (Sym x : c.params) taint(x);
                       taint(c.resume);
                     }
                     if (h.value) taint(h.value->binder);
                   },
                   [&](const Kind::Do& d) {
                     for (const CoreStmt& st : d.stmts) {
                       std::visit(overloaded{
                                      [&](const Stmt::LetStmt& l) { bind_val(l.name, l.term); },
                                      [&](const Stmt::Bind& b) {
                                        // Only a bare variable pattern makes a candidate here; an
                                        // annotated variable goes the other way and is tainted.
                                        if (const auto* v = std::get_if<Pat::Var>(&b.pattern->desc))
                                          cand(v->binder.name);
                                        else
                                          pat_taint(b.pattern);
                                      },
                                      [&](const Stmt::Line&) {},
                                  },
                                  st);
                     }
                   },
                   [&](const auto&) {},
               },
               n->kind);
  });
  std::vector<Sym> by_need;
  for (const auto& [x, v] : s.tables.by_need) by_need.push_back(x);
  // This runs after the walk so that it overrides any true the walk recorded for a by-need name.
  for (Sym x : by_need) taint(x);
}

}  // namespace zorv::Js_runtime
