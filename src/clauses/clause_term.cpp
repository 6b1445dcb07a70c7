// Clause terms: substitution, alpha-equivalence, heads and the source-like printer.
#include "clauses/clause_term.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <unordered_set>

#include "clauses/clause_meet.h"
#include "common/known_names.h"
#include "common/qname.h"
#include "core/con_key.h"
#include "core/pattern_vars.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "unicode/utf8.h"

namespace zorv::Clause_term {

namespace {

// Works on Core terms as trees with shared nodes: substitutes without capture, compares up to
// binder names, classifies values and heads, and prints in source-like form. subst starts a
// Substituter, whose go walks the tree; free_into supplies the free names that decide when a
// binder is renamed, and rebuilt makes a changed node with the span and type of the old one.
// Unchanged subtrees come back as the same node, which the substitution code uses to see that
// nothing happened. alpha, alpha_pat and pats thread a list of binder pairs through each other; pp
// and atom recurse together, atom adding parentheses.
CoreTerm rebuilt(const CoreTerm& like, CoreKind k) {
  std::optional<CoreType> ty = like->node_type;
  return make_rc<TermNode>(std::move(k), like->span, std::move(ty));
}

bool has_name(const std::vector<Sym>& names, Sym n) { return std::find(names.begin(), names.end(), n) != names.end(); }

// A name that is no known binding gives false, so callers can pass any variable name.
bool known_is(std::string_view name, Known_names k) {
  std::optional<Known_names> found = Known_names::of_binding(name);
  return found && found->which == k.which;
}

// ---- free variables --------------------------------------------------------------------

void add_pat_binders(const CorePattern& p, std::vector<Sym>& out);

// Collects the free variables of t into `out` (duplicates allowed), `bound` being the names
// bound around t.
void free_into(const CoreTerm& t, std::vector<Sym>& bound, std::vector<Sym>& out) {
  Core::check_depth(t->span);
  // Pushes the names for the time of one body and then truncates back to the mark. The vector is
  // shared by the whole walk, so without the truncation a sibling would see these names as bound:
  // in (\x -> x) x the second x has to count as free.
  auto under = [&](const std::vector<Sym>& names, const CoreTerm& body) {
    size_t mark = bound.size();
    bound.insert(bound.end(), names.begin(), names.end());
    free_into(body, bound, out);
    bound.resize(mark);
  };
  std::visit(overloaded{
                 [&](const Kind::IntLit&) {}, [&](const Kind::DoubleLit&) {}, [&](const Kind::CharLit&) {},
                 [&](const Kind::StringLit&) {},
                 [&](const Kind::Var& v) {
                   if (!has_name(bound, v.name)) out.push_back(v.name);
                 },
                 [&](const Kind::Known& k) { Core::ref_after_typing(k.name); },
                 [&](const Kind::Con& c) {
                   for (const CoreTerm& a : c.args) free_into(a, bound, out);
                 },
                 [&](const Kind::Delay& d) { free_into(d.term, bound, out); },
                 [&](const Kind::Force& d) { free_into(d.term, bound, out); },
                 [&](const Kind::App& a) {
                   free_into(a.fn, bound, out);
                   free_into(a.arg, bound, out);
                 },
                 [&](const Kind::Lam& l) { under({l.binder.name}, l.body); },
                 [&](const Kind::Let& l) {
                   // The right-hand side is walked before the name is bound, because a plain let
                   // is not recursive: in let x = x in x the first use is free and the last is
                   // bound.
                   free_into(l.rhs, bound, out);
                   under({l.name}, l.body);
                 },
                 [&](const Kind::LetRec& l) {
                   std::vector<Sym> names;
                   // All names of the group are gathered first, since each right-hand side may
                   // refer to any of them, including later ones.
                   for (const CoreBinding& b : l.bindings) names.push_back(b.name);
                   for (const CoreBinding& b : l.bindings) under(names, b.rhs);
                   under(names, l.body);
                 },
                 [&](const Kind::LetTop& l) {
                   // Names of every group cover every right-hand side and the body, whatever the
                   // order of the groups or their recursive flag.
                   std::vector<Sym> names;
                   for (const BindingGroup& g : l.groups)
                     for (const CoreBinding& b : g.bindings) names.push_back(b.name);
                   for (const BindingGroup& g : l.groups)
                     for (const CoreBinding& b : g.bindings) under(names, b.rhs);
                   under(names, l.body);
                 },
                 [&](const Kind::Prim& p) {
                   for (const CoreTerm& a : p.args) free_into(a, bound, out);
                 },
                 [&](const Kind::Case& c) {
                   // The scrutinee stands outside the arms, so it is walked without their binders;
                   // each arm's binders cover that arm's body alone.
                   free_into(c.scrutinee, bound, out);
                   for (const CaseArm& arm : c.arms) under(pat_binders(arm.pattern), arm.body);
                 },
                 [&](const Kind::CaseMulti& c) {
                   for (const CoreTerm& s : c.scrutinees) free_into(s, bound, out);
                   for (const CaseRow& row : c.rows) {
                     // A row binds the variables of all its patterns together, over its one body.
                     std::vector<Sym> names;
                     for (const CorePattern& p : row.patterns) add_pat_binders(p, names);
                     under(names, row.body);
                   }
                 },
                 [&](const Kind::Handle& h) {
                   free_into(h.body, bound, out);
                   for (const HandlerClause& c : h.clauses) {
                     // An operation clause binds its parameters and also the name of its
                     // resumption.
                     std::vector<Sym> names = c.params;
                     names.push_back(c.resume);
                     under(names, c.body);
                   }
                   if (h.value) under({h.value->binder}, h.value->body);
                 },
                 [&](const Kind::Annot& a) { free_into(a.term, bound, out); },
                 [&](const Kind::DictHole&) {}, [&](const Kind::Hole&) {},
                 [&](const Kind::Do& d) {
                   // Binders pile up from statement to statement and are dropped together at the
                   // end. Each term is walked before its own binder is pushed, so in "x <- f x; g
                   // x" the x given to f is free and the one given to g is bound.
                   size_t mark = bound.size();
                   for (const CoreStmt& s : d.stmts)
                     std::visit(overloaded{
                                    [&](const Stmt::LetStmt& x) {
                                      free_into(x.term, bound, out);
                                      bound.push_back(x.name);
                                    },
                                    [&](const Stmt::Bind& x) {
                                      free_into(x.term, bound, out);
                                      add_pat_binders(x.pattern, bound);
                                    },
                                    [&](const Stmt::Line& x) { free_into(x.term, bound, out); },
                                },
                                s);
                   bound.resize(mark);
                 },
                 [&](const Kind::Site& s) { free_into(s.term, bound, out); },
             },
             t->kind);
}

bool occurs_free(Sym name, const CoreTerm& t) {
  // Walks the whole term and collects every free name before looking for this one, so a call costs
  // a full traversal even when the name occurs early. The Substituter asks its cached set first
  // for that reason.
  std::vector<Sym> bound, out;
  free_into(t, bound, out);
  return has_name(out, name);
}

void add_pat_binders(const CorePattern& p, std::vector<Sym>& out) {
  Core::each_pat_var(p, [&](Sym name) { out.push_back(name); });
}

// The pattern with binders renamed by `names` (old, new); the same node when none applies.
CorePattern rename_pat(const std::vector<std::pair<Sym, Sym>>& names, const CorePattern& p) {
  auto renamed = [&](Sym n) {
    for (const auto& [from, to] : names)
      if (from == n) return to;
    return n;
  };
  // Keeps the span and the type annotation of the old pattern node, so that a renaming changes
  // nothing but names.
  auto remade = [&](PatDesc d) {
    std::optional<CoreType> ty = p->aux;
    return make_rc<PatNode>(std::move(d), p->span, std::move(ty));
  };
  return std::visit(overloaded{
                        [&](const Pat::Var& v) -> CorePattern {
                          Sym n = renamed(v.binder.name);
                          return n == v.binder.name ? p : remade(Pat::Var{CoreBinder{n, v.binder.origin}});
                        },
                        [&](const Pat::As& a) -> CorePattern {
                          Sym n = renamed(a.name);
                          CorePattern inner = rename_pat(names, a.pattern);
                          return n == a.name && inner == a.pattern ? p : remade(Pat::As{n, inner});
                        },
                        [&](const Pat::Con& c) -> CorePattern {
                          std::vector<CorePattern> args;
                          // Tracks whether each child came back as the same node. If so, the
                          // original pattern is returned, which lets callers compare patterns by
                          // identity to detect a change.
                          bool same = true;
                          for (const CorePattern& s : c.args) {
                            args.push_back(rename_pat(names, s));
                            same = same && args.back() == s;
                          }
                          return same ? p : remade(Pat::Con{c.key, std::move(args)});
                        },
                        [&](const Pat::Cons& c) -> CorePattern {
                          CorePattern h = rename_pat(names, c.head), tl = rename_pat(names, c.tail);
                          return h == c.head && tl == c.tail ? p : remade(Pat::Cons{h, tl});
                        },
                        [&](const Pat::Succ& s) -> CorePattern {
                          CorePattern inner = rename_pat(names, s.pred);
                          return inner == s.pred ? p : remade(Pat::Succ{inner});
                        },
                        [&](const Pat::Annot& a) -> CorePattern {
                          CorePattern inner = rename_pat(names, a.pattern);
                          return inner == a.pattern ? p : remade(Pat::Annot{inner, a.type});
                        },
                        [&](const auto&) { return p; },
                    },
                    p->desc);
}

// ---- substitution ----------------------------------------------------------------------

struct Substituter {
  // Held by reference, so the substitution must outlive this object; subst keeps both within one
  // call. The substitutions made on the way down contain terms from this one plus fresh variables,
  // which is why a set computed from it alone can serve every scope.
  const Subst& original;
  // The free variables of every term of the original substitution, computed when a binder
  // first meets a substituted scope: a binder outside this set can never capture, so the
  // precise test runs only for the few inside it, and a substitution that changes nothing
  // under a binder never walks its terms.
  std::optional<std::unordered_set<Sym>> risky_;

  const std::unordered_set<Sym>& risky() {
    // Computed at most once per substitution. Pairs shadowed by an earlier pair for the same name
    // are included too, which can make the set larger than needed but not smaller.
    if (!risky_) {
      std::vector<Sym> bound, out;
      for (const auto& pair : original) free_into(pair.second, bound, out);
      risky_.emplace(out.begin(), out.end());
    }
    return *risky_;
  }

  // The binders of `names` that would capture a free variable of a term of `s` whose name
  // occurs free in the scope (tested by `free_in_scope`), each with its fresh name.
  template <typename Scope>
  std::vector<std::pair<Sym, Sym>> capturing(const std::vector<Sym>& names, const Subst& s, const Scope& free_in_scope) {
    std::vector<std::pair<Sym, Sym>> out;
    for (Sym b : names) {
      // The cheap filter: a name that is free in none of the substituted terms cannot capture
      // anything, so the term walks below are skipped.
      if (!risky().count(b)) continue;
      std::vector<Sym> seen;
      for (const auto& [x, u] : s) {
        // Lookup takes the first pair for a name, so later pairs for the same name are dead and
        // must not cause a renaming.
        if (has_name(seen, x)) continue;
        seen.push_back(x);
        // Both conditions are needed. With x replaced by y, \y -> x must become \v -> y for a
        // fresh v, since y would otherwise be captured; in \y -> z no x occurs, so the binder
        // keeps its name.
        if (occurs_free(b, u) && free_in_scope(x)) {
          out.emplace_back(b, Clause_meet::fresh_var());
          // One fresh name per binder is enough, however many substituted terms mention it.
          break;
        }
      }
    }
    return out;
  }

  // The substitution under binders `names`: those names removed, then the renamings of the
  // capturing ones put in front.
  Subst under(const std::vector<Sym>& names, const Subst& s, const std::vector<std::pair<Sym, Sym>>& renames) {
    Subst out;
    // The old binder name now maps to the fresh variable. Since lookup takes the first match,
    // these pairs win over anything that follows.
    for (const auto& [from, to] : renames) out.emplace_back(from, Core::mk(Kind::Var{to}));
    for (const auto& pair : s)
      if (!has_name(names, pair.first)) out.push_back(pair);
    return out;
  }

  Sym renamed(const std::vector<std::pair<Sym, Sym>>& renames, Sym n) {
    for (const auto& [from, to] : renames)
      if (from == n) return to;
    return n;
  }

  // The body of a scope binding `names`, substituted; `renames` receives the binders renamed
  // to avoid a capture. Capture needs something substituted in the scope, so the common
  // case (nothing changes, or no binder is a free variable of the substitution) costs one
  // substitution walk.
  CoreTerm scoped(const std::vector<Sym>& names, const Subst& s, const CoreTerm& body,
                  std::vector<std::pair<Sym, Sym>>& renames) {
    // The binders shadow pairs for the same names. If nothing is left, the body is returned
    // untouched and unwalked.
    Subst inner = remove(names, s);
    if (inner.empty()) return body;
    // Tries the substitution without renaming first. An unchanged body proves that no substituted
    // name occurs free in it, so capture is impossible and the test can be skipped.
    CoreTerm out = go(inner, body);
    if (out == body) return body;
    // Asks about the original body, not about the result, because a substituted name has usually
    // vanished from the result.
    renames = capturing(names, inner, [&](Sym x) { return occurs_free(x, body); });
    if (renames.empty()) return out;
    // Starts again from the original body: in the first attempt the captured variables can no
    // longer be told apart from real uses of the binder.
    return go(under(names, s, renames), body);
  }

  CoreTerm go(const Subst& s, const CoreTerm& t) {
    // Besides saving a walk, this hands back the very same node, which the identity tests of the
    // callers count as unchanged.
    if (s.empty()) return t;
    Core::check_depth(t->span);
    return std::visit(
        overloaded{
            [&](const Kind::IntLit&) { return t; }, [&](const Kind::DoubleLit&) { return t; },
            [&](const Kind::CharLit&) { return t; }, [&](const Kind::StringLit&) { return t; },
            [&](const Kind::DictHole&) { return t; }, [&](const Kind::Hole&) { return t; },
            [&](const Kind::Var& v) {
              // The first pair for a name wins, and the replacement is not substituted again. The
              // pairs therefore act at the same time: swapping x and y turns f x y into f y x,
              // without looping.
              for (const auto& [x, u] : s)
                if (x == v.name) return u;
              return t;
            },
            [&](const Kind::Known& k) -> CoreTerm { Core::ref_after_typing(k.name); },
            [&](const Kind::Con& c) {
              std::vector<CoreTerm> args;
              // A node is rebuilt only if some child changed. Returning t otherwise keeps sharing
              // and lets scoped and the binder cases recognise an unchanged body by identity.
              bool same = true;
              for (const CoreTerm& a : c.args) {
                args.push_back(go(s, a));
                same = same && args.back() == a;
              }
              return same ? t : rebuilt(t, Kind::Con{c.key, std::move(args)});
            },
            [&](const Kind::Prim& p) {
              std::vector<CoreTerm> args;
              bool same = true;
              for (const CoreTerm& a : p.args) {
                args.push_back(go(s, a));
                same = same && args.back() == a;
              }
              return same ? t : rebuilt(t, Kind::Prim{p.prim, std::move(args)});
            },
            [&](const Kind::Delay& d) {
              CoreTerm in = go(s, d.term);
              return in == d.term ? t : rebuilt(t, Kind::Delay{in});
            },
            [&](const Kind::Force& d) {
              CoreTerm in = go(s, d.term);
              return in == d.term ? t : rebuilt(t, Kind::Force{in});
            },
            [&](const Kind::Annot& a) {
              CoreTerm in = go(s, a.term);
              return in == a.term ? t : rebuilt(t, Kind::Annot{in, a.type});
            },
            [&](const Kind::Site& a) {
              CoreTerm in = go(s, a.term);
              return in == a.term ? t : rebuilt(t, Kind::Site{a.site, in});
            },
            [&](const Kind::App& a) {
              CoreTerm f = go(s, a.fn);
              CoreTerm x = go(s, a.arg);
              return f == a.fn && x == a.arg ? t : rebuilt(t, Kind::App{f, x});
            },
            [&](const Kind::Lam& l) {
              std::vector<std::pair<Sym, Sym>> renames;
              // The renames filled in here must also be applied to the binder below; renaming the
              // body alone would leave its uses of the old name pointing at nothing.
              CoreTerm body = scoped({l.binder.name}, s, l.body, renames);
              if (body == l.body) return t;
              CoreBinder b{renamed(renames, l.binder.name), l.binder.origin};
              return rebuilt(t, Kind::Lam{b, l.type, body});
            },
            [&](const Kind::Let& l) {
              // The right-hand side takes the full substitution, because the let name is not in
              // scope there; just the body goes through scoped.
              CoreTerm rhs = go(s, l.rhs);
              std::vector<std::pair<Sym, Sym>> renames;
              CoreTerm body = scoped({l.name}, s, l.body, renames);
              if (rhs == l.rhs && body == l.body) return t;
              return rebuilt(t, Kind::Let{renamed(renames, l.name), l.type, rhs, body});
            },
            [&](const Kind::LetRec& l) {
              std::vector<Sym> names;
              for (const CoreBinding& b : l.bindings) names.push_back(b.name);
              // Removed for the right-hand sides as well as the body, as the names of the group
              // are visible in all of them. With no pairs left, the node is returned at once.
              Subst inner = remove(names, s);
              if (inner.empty()) return t;
              // Builds the node for a given substitution and renaming. It runs once without
              // renames and, if a capture is found, a second time from the original bindings with
              // fresh names. With renames present, same starts as false, since the binders
              // themselves change.
              auto build = [&](const Subst& sub, const std::vector<std::pair<Sym, Sym>>& renames, bool& same) {
                std::vector<CoreBinding> bindings;
                same = renames.empty();
                for (const CoreBinding& b : l.bindings) {
                  bindings.push_back(CoreBinding{renamed(renames, b.name), b.type, go(sub, b.rhs)});
                  same = same && bindings.back().rhs == b.rhs;
                }
                CoreTerm body = go(sub, l.body);
                same = same && body == l.body;
                return rebuilt(t, Kind::LetRec{std::move(bindings), body});
              };
              bool same = false;
              CoreTerm out = build(inner, {}, same);
              if (same) return t;
              // The scope to test is the body plus each right-hand side, because a group binder
              // can capture in any of them.
              auto renames = capturing(names, inner, [&](Sym x) {
                if (occurs_free(x, l.body)) return true;
                for (const CoreBinding& b : l.bindings)
                  if (occurs_free(x, b.rhs)) return true;
                return false;
              });
              return renames.empty() ? out : build(under(names, s, renames), renames, same);
            },
            [&](const Kind::LetTop& l) {
              // Same scheme as for a recursive let, with the names of all groups treated as one
              // scope.
              std::vector<Sym> names;
              for (const BindingGroup& g : l.groups)
                for (const CoreBinding& b : g.bindings) names.push_back(b.name);
              Subst inner = remove(names, s);
              if (inner.empty()) return t;
              auto build = [&](const Subst& sub, const std::vector<std::pair<Sym, Sym>>& renames, bool& same) {
                std::vector<BindingGroup> groups;
                same = renames.empty();
                for (const BindingGroup& g : l.groups) {
                  // The recursive flag travels with its group; the list of groups keeps its shape
                  // and order.
                  BindingGroup ng{g.recursive, {}};
                  for (const CoreBinding& b : g.bindings) {
                    ng.bindings.push_back(CoreBinding{renamed(renames, b.name), b.type, go(sub, b.rhs)});
                    same = same && ng.bindings.back().rhs == b.rhs;
                  }
                  groups.push_back(std::move(ng));
                }
                CoreTerm body = go(sub, l.body);
                same = same && body == l.body;
                return rebuilt(t, Kind::LetTop{std::move(groups), body});
              };
              bool same = false;
              CoreTerm out = build(inner, {}, same);
              if (same) return t;
              auto renames = capturing(names, inner, [&](Sym x) {
                if (occurs_free(x, l.body)) return true;
                for (const BindingGroup& g : l.groups)
                  for (const CoreBinding& b : g.bindings)
                    if (occurs_free(x, b.rhs)) return true;
                return false;
              });
              return renames.empty() ? out : build(under(names, s, renames), renames, same);
            },
            [&](const Kind::Case& c) {
              CoreTerm scrut = go(s, c.scrutinee);
              bool same = scrut == c.scrutinee;
              std::vector<CaseArm> arms;
              for (const CaseArm& arm : c.arms) {
                // Each arm gets its own list of renames, so a fresh name chosen for one arm does
                // not touch the patterns of the others.
                std::vector<std::pair<Sym, Sym>> renames;
                CoreTerm body = scoped(pat_binders(arm.pattern), s, arm.body, renames);
                // The pattern must follow the body's renames, or the renamed uses would have no
                // binder. Without renames the pattern node is reused, which keeps the identity
                // test below meaningful.
                CorePattern pat = renames.empty() ? arm.pattern : rename_pat(renames, arm.pattern);
                same = same && body == arm.body && pat == arm.pattern;
                arms.push_back(CaseArm{pat, body});
              }
              return same ? t : rebuilt(t, Kind::Case{scrut, std::move(arms), c.origin});
            },
            [&](const Kind::CaseMulti& c) {
              std::vector<CoreTerm> scruts;
              bool same = true;
              for (const CoreTerm& x : c.scrutinees) {
                scruts.push_back(go(s, x));
                same = same && scruts.back() == x;
              }
              std::vector<CaseRow> rows;
              for (const CaseRow& row : c.rows) {
                std::vector<Sym> names;
                // The patterns of one row bind together, so capture is tested for all their
                // variables at once and the same renames are then applied to each pattern.
                for (const CorePattern& p : row.patterns) add_pat_binders(p, names);
                std::vector<std::pair<Sym, Sym>> renames;
                CoreTerm body = scoped(names, s, row.body, renames);
                std::vector<CorePattern> ps;
                for (const CorePattern& p : row.patterns) {
                  ps.push_back(renames.empty() ? p : rename_pat(renames, p));
                  same = same && ps.back() == p;
                }
                same = same && body == row.body;
                rows.push_back(CaseRow{std::move(ps), body});
              }
              return same ? t : rebuilt(t, Kind::CaseMulti{std::move(scruts), std::move(rows), c.origin});
            },
            [&](const Kind::Handle& h) {
              CoreTerm body = go(s, h.body);
              bool same = body == h.body;
              // Starts as the existing value clause and is replaced just when its body changes,
              // with the binder renamed to match.
              Packed_optional<ValueClause> value = h.value;
              if (h.value) {
                std::vector<std::pair<Sym, Sym>> renames;
                CoreTerm vb = scoped({h.value->binder}, s, h.value->body, renames);
                if (vb != h.value->body) {
                  value = ValueClause{renamed(renames, h.value->binder), vb};
                  same = false;
                }
              }
              return same ? t : rebuilt(t, Kind::Handle{body, h.clauses, value});
            },
            [&](const Kind::Do& d) {
              // A binder of a statement scopes over the statements after it.
              auto later_uses = [&](size_t from, Sym x) {
                // Looks at the terms of all later statements and ignores that one of them may bind
                // x again. The answer can thus be yes without need, which costs a superfluous
                // renaming but does not alter the meaning.
                for (size_t k = from; k < d.stmts.size(); ++k) {
                  const CoreTerm& term = std::visit([](const auto& st) -> const CoreTerm& { return st.term; }, d.stmts[k]);
                  if (occurs_free(x, term)) return true;
                }
                return false;
              };
              // The substitution in force changes along the statements: each binder removes its
              // own name and may add a renaming for what follows.
              Subst cur = s;
              std::vector<std::pair<Sym, Sym>> all_renames;
              std::vector<CoreStmt> stmts;
              bool same = true;
              for (size_t k = 0; k < d.stmts.size(); ++k) {
                std::visit(overloaded{
                               [&](const Stmt::LetStmt& x) {
                                 // Substituted before cur is updated, since a statement's binder
                                 // does not scope over its own term.
                                 CoreTerm term = go(cur, x.term);
                                 Subst rest = remove({x.name}, cur);
                                 auto renames = capturing({x.name}, rest, [&](Sym v) { return later_uses(k + 1, v); });
                                 // With x replaced by y, in "let y = e; f x" the binder y becomes
                                 // a fresh v. cur is then y to v, x to y, so the last line becomes
                                 // f y with the outer y, and later uses of the local y become v.
                                 cur = under({x.name}, cur, renames);
                                 Sym n = renamed(renames, x.name);
                                 same = same && term == x.term && n == x.name;
                                 stmts.push_back(Stmt::LetStmt{n, term});
                               },
                               [&](const Stmt::Bind& x) {
                                 CoreTerm term = go(cur, x.term);
                                 // A bind statement can introduce several names through its
                                 // pattern; they are removed, tested for capture and renamed as
                                 // one set.
                                 std::vector<Sym> names = pat_binders(x.pattern);
                                 Subst rest = remove(names, cur);
                                 auto renames = capturing(names, rest, [&](Sym v) { return later_uses(k + 1, v); });
                                 cur = under(names, cur, renames);
                                 CorePattern p = renames.empty() ? x.pattern : rename_pat(renames, x.pattern);
                                 same = same && term == x.term && p == x.pattern;
                                 stmts.push_back(Stmt::Bind{p, term});
                               },
                               [&](const Stmt::Line& x) {
                                 CoreTerm term = go(cur, x.term);
                                 same = same && term == x.term;
                                 stmts.push_back(Stmt::Line{term});
                               },
                           },
                           d.stmts[k]);
              }
              return same ? t : rebuilt(t, Kind::Do{std::move(stmts)});
            },
        },
        t->kind);
  }
};

}  // namespace

// Recognises dictionary arguments by shape: a variable whose name starts with "$dict_", a case
// whose scrutinee is such a variable, or a dictionary hole. The printer relies on it to leave
// those arguments out.
bool is_dict(const CoreTerm& t) {
  if (const auto* v = std::get_if<Kind::Var>(&t->kind)) return v->name.view().starts_with("$dict_");
  if (const auto* c = std::get_if<Kind::Case>(&t->kind)) {
    const auto* v = std::get_if<Kind::Var>(&c->scrutinee->kind);
    return v && v->name.view().starts_with("$dict_");
  }
  return std::holds_alternative<Kind::DictHole>(t->kind);
}

std::pair<CoreTerm, std::vector<CoreTerm>> spine(const CoreTerm& t) {
  std::vector<CoreTerm> rev;
  CoreTerm head = t;
  for (;;) {
    if (const auto* a = std::get_if<Kind::App>(&head->kind)) {
      // Applications nest to the left, so the last argument is met first: f a b gives b, then a,
      // and the reversal after the loop restores a, b.
      rev.push_back(a->arg);
      head = a->fn;
    } else if (const auto* n = std::get_if<Kind::Annot>(&head->kind)) {
      // Annotations around the term or between two applications are skipped, so that (f a : T) b
      // still has the spine f, a, b. They are absent from the result. A term that is no
      // application gives itself and an empty list.
      head = n->term;
    } else {
      break;
    }
  }
  std::reverse(rev.begin(), rev.end());
  return {head, rev};
}

CoreTerm app_of(const CoreTerm& head, const std::vector<CoreTerm>& args) {
  CoreTerm out = head;
  // Nests to the left, undoing spine up to the annotations it dropped. Each new node takes the
  // span of the head, and an empty argument list returns the head itself.
  for (const CoreTerm& a : args) out = Core::mk(Kind::App{out, a}, head->span);
  return out;
}

std::vector<Sym> pat_binders(const CorePattern& p) {
  std::vector<Sym> out;
  add_pat_binders(p, out);
  return out;
}

Subst remove(const std::vector<Sym>& names, const Subst& s) {
  Subst out;
  // The order of the remaining pairs is kept, since lookup depends on the first pair for a name
  // winning.
  for (const auto& pair : s)
    if (!has_name(names, pair.first)) out.push_back(pair);
  return out;
}

CoreTerm subst(const Subst& s, const CoreTerm& t) {
  if (s.empty()) return t;
  // One Substituter per call, so the cached free variables cannot outlive the substitution they
  // were computed from.
  Substituter sub{s, std::nullopt};
  return sub.go(s, t);
}

std::vector<Sym> free_vars(const CoreTerm& t) {
  std::vector<Sym> bound, out, unique;
  free_into(t, bound, out);
  // Keeps the first occurrence of each name, so the result is ordered by where the names are first
  // met in the walk and has no duplicates.
  for (Sym n : out)
    if (!has_name(unique, n)) unique.push_back(n);
  return unique;
}

bool total_prim(const CorePrim& p) {
  const auto* b = std::get_if<Prim::Basic>(&p);
  // Primitives outside the basic family count as not total.
  if (!b) return false;
  using enum Prim::Op;
  // A list of what is admitted: an operation that is not named here, such as div, counts as
  // partial. A newly added operation therefore stays out of is_value until someone lists it.
  switch (b->op) {
    case add: case sub: case mul: case negate: case eq: case ne: case lt: case gt: case le: case ge:
    case Z: case S: case natAdd: case natMul: case toInt:
    case dblAdd: case dblSub: case dblMul: case dblNeg: case dblEq: case dblNe: case dblLt: case dblGt:
    case dblLe: case dblGe: case toDouble: case round: case floor: case ceiling: case truncate:
    case strLength: case strIsEmpty: case strCons: case strAppend: case strEq: case strLt: case strLe:
    case strToList: case strFromList: case chrEq: case chrLt: case chrLe: case ord: case chrToUpper:
    case chrToLower: case chrIsAlpha: case chrIsDigit: case natEq: case natLt: case natLe:
    case intCmp: case dblCmp: case chrCmp: case natCmp: case strCmp:
      return true;
    default:
      return false;
  }
}

bool is_value(const CoreTerm& t) {
  Core::check_depth(t->span);
  // Variables, lambdas and delayed terms are values whatever they contain. Constructors and total
  // primitives are values if all their arguments are, so x + 1 is one while x / 1 is not.
  // Applications, cases, forces and holes fall to the last branch and are not.
  return std::visit(overloaded{
                        [](const Kind::IntLit&) { return true; }, [](const Kind::DoubleLit&) { return true; },
                        [](const Kind::CharLit&) { return true; }, [](const Kind::StringLit&) { return true; },
                        [](const Kind::Var&) { return true; }, [](const Kind::Delay&) { return true; },
                        [](const Kind::Lam&) { return true; },
                        [](const Kind::Con& c) {
                          return std::all_of(c.args.begin(), c.args.end(), [](const CoreTerm& a) { return is_value(a); });
                        },
                        [](const Kind::Prim& p) {
                          return total_prim(p.prim) &&
                                 std::all_of(p.args.begin(), p.args.end(), [](const CoreTerm& a) { return is_value(a); });
                        },
                        [](const Kind::Annot& a) { return is_value(a.term); },
                        [](const auto&) { return false; },
                    },
                    t->kind);
}

std::optional<TermHead> head_of(const CoreTerm& t) {
  return std::visit(overloaded{
                        [](const Kind::IntLit& x) -> std::optional<TermHead> { return Head::Int{x.value}; },
                        [](const Kind::DoubleLit& x) -> std::optional<TermHead> { return Head::Double{x.value}; },
                        [](const Kind::CharLit& x) -> std::optional<TermHead> { return Head::Char{x.code_point}; },
                        [](const Kind::StringLit& x) -> std::optional<TermHead> { return Head::String{x.value}; },
                        [](const Kind::Con& c) -> std::optional<TermHead> { return Head::Con{c.key, c.args.size()}; },
                        [](const Kind::Lam&) -> std::optional<TermHead> { return Head::Lambda{}; },
                        [](const Kind::Prim& p) -> std::optional<TermHead> {
                          const auto* b = std::get_if<Prim::Basic>(&p.prim);
                          // The successor primitive reports the same head as a constructor S with
                          // one argument, so the two representations can be compared with each
                          // other.
                          if (b && b->op == Prim::Op::S && p.args.size() == 1) return Head::Con{Sym("S"), 1};
                          return std::nullopt;
                        },
                        [](const Kind::Annot& a) { return head_of(a.term); },
                        [](const auto&) -> std::optional<TermHead> { return std::nullopt; },
                    },
                    t->kind);
}

bool head_clash(const TermHead& a, const TermHead& b) {
  // Heads of different kinds do not count as a clash. The answer false means that no difference
  // was established, not that the heads agree.
  if (a.index() != b.index()) return false;
  return std::visit(overloaded{
                        [&](const Head::Con& x) {
                          const auto& y = std::get<Head::Con>(b);
                          // A different number of arguments is a clash even under the same key.
                          return x.key != y.key || x.arity != y.arity;
                        },
                        [&](const Head::Int& x) { return x.value != std::get<Head::Int>(b).value; },
                        [&](const Head::Char& x) { return x.code_point != std::get<Head::Char>(b).code_point; },
                        [&](const Head::String& x) { return x.value != std::get<Head::String>(b).value; },
                        [&](const Head::Double&) { return false; },
                        [&](const Head::Lambda&) { return false; },
                    },
                    a);
}

// The pairing is kept innermost last. A variable is looked up on both sides: bound on
// either, it must be bound by the same pair; free on both, it must be the same name (a
// free x must not pass for a right-hand bound x).
bool alpha(const Pairing& pairing, const CoreTerm& a0, const CoreTerm& b0) {
  Core::check_depth(a0->span);
  // The left side loses its annotations first and so is not an annotation below. An annotated
  // right side therefore differs in kind and is peeled in turn, which makes annotations irrelevant
  // on either side.
  CoreTerm a = a0, b = b0;
  while (const auto* an = std::get_if<Kind::Annot>(&a->kind)) a = an->term;
  if (a->kind.index() != b->kind.index()) {
    while (const auto* bn = std::get_if<Kind::Annot>(&b->kind)) b = bn->term;
    if (a->kind.index() != b->kind.index()) return false;
  }
  auto extended = [&](Sym l, Sym r) {
    // Works on a copy, so that a pair added for one scope is not seen by its siblings.
    Pairing p = pairing;
    p.emplace_back(l, r);
    return p;
  };
  auto all = [&](const std::vector<CoreTerm>& xs, const std::vector<CoreTerm>& ys, const Pairing& p) {
    // Checked before the loop, which indexes both lists with the same counter.
    if (xs.size() != ys.size()) return false;
    for (size_t i = 0; i < xs.size(); ++i)
      if (!alpha(p, xs[i], ys[i])) return false;
    return true;
  };
  // Both terms now have the same kind, so each std::get on b succeeds. Force, LetTop, Handle, Do
  // and Site compare as unequal even to themselves; false therefore does not prove that two terms
  // differ, while true does rest on a full structural match.
  return std::visit(
      overloaded{
          [&](const Kind::IntLit& x) { return x.value == std::get<Kind::IntLit>(b->kind).value; },
          [&](const Kind::DoubleLit& x) { return x.value == std::get<Kind::DoubleLit>(b->kind).value; },
          [&](const Kind::CharLit& x) { return x.code_point == std::get<Kind::CharLit>(b->kind).code_point; },
          [&](const Kind::StringLit& x) { return x.value == std::get<Kind::StringLit>(b->kind).value; },
          [&](const Kind::Var& x) {
            Sym y = std::get<Kind::Var>(b->kind).name;
            // The innermost pair that mentions either name decides. For \x -> \y -> x against \x
            // -> \x -> x the pairs are (x, x), (y, x); the last one matches on the right alone, so
            // the answer is false, as it should be.
            for (auto it = pairing.rbegin(); it != pairing.rend(); ++it)
              if (it->first == x.name || it->second == y) return it->first == x.name && it->second == y;
            return x.name == y;
          },
          [&](const Kind::Con& x) {
            const auto& y = std::get<Kind::Con>(b->kind);
            return x.key == y.key && all(x.args, y.args, pairing);
          },
          [&](const Kind::Prim& x) {
            const auto& y = std::get<Kind::Prim>(b->kind);
            return Core::prim_equal(x.prim, y.prim) && all(x.args, y.args, pairing);
          },
          [&](const Kind::Delay& x) { return alpha(pairing, x.term, std::get<Kind::Delay>(b->kind).term); },
          [&](const Kind::App& x) {
            const auto& y = std::get<Kind::App>(b->kind);
            return alpha(pairing, x.fn, y.fn) && alpha(pairing, x.arg, y.arg);
          },
          [&](const Kind::Lam& x) {
            const auto& y = std::get<Kind::Lam>(b->kind);
            // The binder types are not compared, here or in the let cases.
            return alpha(extended(x.binder.name, y.binder.name), x.body, y.body);
          },
          [&](const Kind::Let& x) {
            const auto& y = std::get<Kind::Let>(b->kind);
            // The right-hand sides are compared under the outer pairing, as the let name is not in
            // scope there.
            return alpha(pairing, x.rhs, y.rhs) && alpha(extended(x.name, y.name), x.body, y.body);
          },
          [&](const Kind::LetRec& x) {
            const auto& y = std::get<Kind::LetRec>(b->kind);
            if (x.bindings.size() != y.bindings.size()) return false;
            Pairing p = pairing;
            // Every name is paired before any right-hand side is compared, since they may refer to
            // each other. Bindings match by position, so the same group in another order counts as
            // different.
            for (size_t i = 0; i < x.bindings.size(); ++i) p.emplace_back(x.bindings[i].name, y.bindings[i].name);
            for (size_t i = 0; i < x.bindings.size(); ++i)
              if (!alpha(p, x.bindings[i].rhs, y.bindings[i].rhs)) return false;
            return alpha(p, x.body, y.body);
          },
          [&](const Kind::Case& x) {
            const auto& y = std::get<Kind::Case>(b->kind);
            if (!alpha(pairing, x.scrutinee, y.scrutinee) || x.arms.size() != y.arms.size()) return false;
            for (size_t i = 0; i < x.arms.size(); ++i) {
              // The patterns must match first; the pairing they return carries their variables
              // into the comparison of the arm bodies. Arms are matched by position.
              std::optional<Pairing> p = alpha_pat(pairing, x.arms[i].pattern, y.arms[i].pattern);
              if (!p || !alpha(*p, x.arms[i].body, y.arms[i].body)) return false;
            }
            return true;
          },
          [&](const Kind::CaseMulti& x) {
            const auto& y = std::get<Kind::CaseMulti>(b->kind);
            if (!all(x.scrutinees, y.scrutinees, pairing) || x.rows.size() != y.rows.size()) return false;
            for (size_t i = 0; i < x.rows.size(); ++i) {
              std::optional<Pairing> p = pats(pairing, x.rows[i].patterns, y.rows[i].patterns);
              if (!p || !alpha(*p, x.rows[i].body, y.rows[i].body)) return false;
            }
            return true;
          },
          [&](const Kind::DictHole& x) { return x.hole == std::get<Kind::DictHole>(b->kind).hole; },
          [&](const Kind::Hole& x) {
            // Holes are compared through their debug text instead of field by field.
            return Core::hole_kind_debug(x.what) == Core::hole_kind_debug(std::get<Kind::Hole>(b->kind).what);
          },
          [&](const Kind::Annot&) { return false; },
          [&](const Kind::Known&) { return false; }, [&](const Kind::Force&) { return false; },
          [&](const Kind::LetTop&) { return false; }, [&](const Kind::Handle&) { return false; },
          [&](const Kind::Do&) { return false; }, [&](const Kind::Site&) { return false; },
      },
      a->kind);
}

std::optional<Pairing> alpha_pat(const Pairing& pairing, const CorePattern& a0, const CorePattern& b0) {
  // Returns the pairing extended with the variables of both patterns, or nothing if the shapes
  // differ. Annotations are stripped first, so a type written on one side alone does not matter.
  const CorePattern& a = Core::unannotated(a0);
  const CorePattern& b = Core::unannotated(b0);
  if (a->desc.index() != b->desc.index()) return std::nullopt;
  auto same = [&](bool c) -> std::optional<Pairing> { return c ? std::optional<Pairing>(pairing) : std::nullopt; };
  return std::visit(
      overloaded{
          [&](const Pat::Wild&) { return same(true); }, [&](const Pat::Zero&) { return same(true); },
          [&](const Pat::EmptyString&) { return same(true); },
          [&](const Pat::IntLit& x) { return same(x.value == std::get<Pat::IntLit>(b->desc).value); },
          [&](const Pat::DecimalLit& x) { return same(x.value == std::get<Pat::DecimalLit>(b->desc).value); },
          [&](const Pat::StringLit& x) { return same(x.value == std::get<Pat::StringLit>(b->desc).value); },
          [&](const Pat::CharLit& x) { return same(x.code_point == std::get<Pat::CharLit>(b->desc).code_point); },
          [&](const Pat::Con& x) -> std::optional<Pairing> {
            const auto& y = std::get<Pat::Con>(b->desc);
            // Only the key is tested here; a different number of arguments is caught by pats.
            if (x.key != y.key) return std::nullopt;
            return pats(pairing, x.args, y.args);
          },
          [&](const Pat::Var& x) -> std::optional<Pairing> {
            Pairing p = pairing;
            p.emplace_back(x.binder.name, std::get<Pat::Var>(b->desc).binder.name);
            return p;
          },
          [&](const Pat::As& x) -> std::optional<Pairing> {
            const auto& y = std::get<Pat::As>(b->desc);
            Pairing p = pairing;
            // The name of the as-pattern is paired before the variables inside it, on both sides
            // alike.
            p.emplace_back(x.name, y.name);
            return alpha_pat(p, x.pattern, y.pattern);
          },
          [&](const Pat::Succ& x) { return alpha_pat(pairing, x.pred, std::get<Pat::Succ>(b->desc).pred); },
          [&](const Pat::Cons& x) -> std::optional<Pairing> {
            const auto& y = std::get<Pat::Cons>(b->desc);
            // The pairing from the head is passed on to the tail, so the variables of both end up
            // in one list.
            std::optional<Pairing> p = alpha_pat(pairing, x.head, y.head);
            if (!p) return std::nullopt;
            return alpha_pat(*p, x.tail, y.tail);
          },
          [&](const Pat::Annot&) -> std::optional<Pairing> { return std::nullopt; },
      },
      a->desc);
}

std::optional<Pairing> pats(const Pairing& pairing, const std::vector<CorePattern>& a,
                            const std::vector<CorePattern>& b) {
  if (a.size() != b.size()) return std::nullopt;
  // Threads one pairing from left to right through the patterns, so the result holds the variables
  // of all of them. Two empty lists return the pairing as it came.
  Pairing p = pairing;
  for (size_t i = 0; i < a.size(); ++i) {
    std::optional<Pairing> next = alpha_pat(p, a[i], b[i]);
    if (!next) return std::nullopt;
    p = std::move(*next);
  }
  return p;
}

// Starts without pairs, so free variables must have the same name on both sides.
bool alpha_eq(const CoreTerm& a, const CoreTerm& b) { return alpha({}, a, b); }

// ---- printing --------------------------------------------------------------------------

bool is_literal_wrapper(std::string_view name) {
  // Accepts the plain names as well as bindings recognised as known, because a variable may carry
  // either form.
  return name == "fromNat" || name == "fromInteger" || name == "fromString" || name == "fromDecimal" ||
         known_is(name, Known_names::fromNat) || known_is(name, Known_names::fromDecimal);
}

// Applies written_binder until the name stops changing, so that several layers of marking come
// off. The loop ends when that function reaches a name it leaves as it is.
std::string written(std::string_view name) {
  std::string cur(name);
  for (;;) {
    std::string next = Qname::written_binder(cur);
    if (next == cur) return cur;
    cur = std::move(next);
  }
}

std::string shown_var(std::string_view name) {
  // Known names are tried first, because their display name may differ from what stripping the
  // binding would give.
  if (std::optional<Known_names> k = Known_names::of_binding(name)) return std::string(Known_names::name(*k));
  return written(name);
}

bool is_op_name(std::string_view name) {
  if (name.empty()) return false;
  unsigned char c = static_cast<unsigned char>(name[0]);
  // Decided by the first byte alone: "+" and "::" are operators, "_x" and "$dict_x" are not. A
  // first byte outside ASCII counts as an operator too, and the empty name does not.
  return !((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' || c == '$');
}

namespace {
// One byte of a literal's text: the usual backslash escapes, "\DDD" outside printable ASCII.
void escape_byte(std::string& out, unsigned char c, char quote) {
  switch (c) {
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\t': out += "\\t"; return;
    case '\r': out += "\\r"; return;
    case '\b': out += "\\b"; return;
    default: break;
  }
  // Just the delimiter in use is escaped: a double quote inside a character literal stays bare,
  // and so does a single quote inside a string.
  if (c == static_cast<unsigned char>(quote)) {
    out += '\\';
    out += quote;
  } else if (c < 32 || c > 126) {
    char buf[8];
    // Three decimal digits, not octal: byte 7 gives \007 and byte 200 gives \200. With the
    // backslash and the terminator that is five bytes, within the buffer.
    std::snprintf(buf, sizeof buf, "\\%03u", unsigned(c));
    out += buf;
  } else {
    out += char(c);
  }
}
}  // namespace

// A character beyond ASCII is shown as itself (its UTF-8 text), as the interpreter shows
// it: folding the code point into one byte would show another character.
std::string show_char(int32_t cp) {
  // Code points below 128 take the escapes, so a newline prints as '\n' and 127 as '\127'. A
  // negative value is shown as code point 0.
  std::string out = "'";
  if (cp >= 128)
    Utf8::add_to_buffer(out, cp);
  else
    escape_byte(out, static_cast<unsigned char>(cp < 0 ? 0 : cp), '\'');
  return out + "'";
}

std::string show_string(std::string_view bytes) {
  std::string out = "\"";
  // Goes byte by byte, unlike show_char: the two UTF-8 bytes of é print as \195\169. The cast
  // matters where char is signed, since such bytes would otherwise be negative.
  for (char c : bytes) escape_byte(out, static_cast<unsigned char>(c), '"');
  return out + "\"";
}

std::string show_float(double d) {
  char buf[64];
  // Seventeen significant digits identify a double exactly, at the price of 0.1 printing as
  // 0.10000000000000001.
  auto r = std::to_chars(buf, buf + sizeof buf, d, std::chars_format::general, 17);
  std::string s(buf, r.ptr);
  // A whole number such as 2 gets ".0" so that it does not read as an integer. The "e" spares
  // exponent forms, and the "n" spares inf and nan.
  if (s.find_first_of(".en") == std::string::npos) s += ".0";
  return s;
}

std::optional<std::string> prim_infix(const CorePrim& p) {
  const auto* b = std::get_if<Prim::Basic>(&p);
  if (!b) return std::nullopt;
  using enum Prim::Op;
  // Operations on different types share one symbol, so the text does not show which of them was
  // meant. Operations without an infix form return nothing, and pp then writes their name in
  // front.
  switch (b->op) {
    case add: case natAdd: case dblAdd: return "+";
    case sub: case dblSub: return "-";
    case mul: case natMul: case dblMul: return "*";
    case div: case natDiv: case dblDiv: return "/";
    case eq: case dblEq: case strEq: case chrEq: case natEq: return "==";
    case ne: case dblNe: return "/=";
    case lt: case dblLt: case strLt: case chrLt: case natLt: return "<";
    case gt: case dblGt: return ">";
    case le: case dblLe: case strLe: case chrLe: case natLe: return "<=";
    case ge: case dblGe: return ">=";
    case strAppend: return "++";
    default: return std::nullopt;
  }
}

std::string prim_name(const CorePrim& p) { return Core::prim_name(p); }

namespace {

bool is_basic(const CorePrim& p, Prim::Op op) {
  const auto* b = std::get_if<Prim::Basic>(&p);
  return b && b->op == op;
}

// Drops dictionary arguments from what is shown. Callers count arguments after this step, so an
// operator applied to a dictionary and two operands is seen as binary.
std::vector<CoreTerm> visible(const std::vector<CoreTerm>& args) {
  std::vector<CoreTerm> out;
  for (const CoreTerm& a : args)
    if (!is_dict(a)) out.push_back(a);
  return out;
}

std::string joined_atoms(const std::vector<CoreTerm>& args) {
  std::string out;
  // Each argument brings its own leading space, so the result can be appended straight to a name
  // and is empty for no arguments.
  for (const CoreTerm& a : args) out += " " + atom(a);
  return out;
}

bool bare_con(const CorePattern& p, std::string_view name) {
  const auto* c = std::get_if<Pat::Con>(&p->desc);
  // Compares the displayed name, not the raw key, and requires that there are no arguments.
  return c && c->args.empty() && Con_key::display(c->key.view()) == name;
}

// An integer literal as compiled (toInt or toNat of a natural literal, negated for a
// negative one) is shown as the literal the student wrote.
std::optional<std::string> literal_text(const Kind::Prim& p) {
  if (p.args.size() != 1) return std::nullopt;
  const CoreTerm& a = p.args[0];
  // A negative literal under the conversion is refused here, so the text of this branch has no
  // minus sign.
  if (is_basic(p.prim, Prim::Op::toInt) || is_basic(p.prim, Prim::Op::toNat))
    if (const auto* n = std::get_if<Kind::IntLit>(&a->kind); n && !n->value.is_negative()) return n->value.decimal();
  // The inner text must not already start with a minus: negate of toInt 5 gives "-5", while a
  // second negate around it gives nothing and is printed as an ordinary primitive. Zero stays "0"
  // instead of "-0".
  if (is_basic(p.prim, Prim::Op::negate))
    if (const auto* inner = std::get_if<Kind::Prim>(&a->kind))
      if (std::optional<std::string> lit = literal_text(*inner); lit && (*lit)[0] != '-')
        return *lit == "0" ? *lit : "-" + *lit;
  return std::nullopt;
}

std::string pp_hole(const HoleKind& h) {
  // The first two kinds share one text, meaning that no guard was true; the others print as a
  // question mark followed by their own text.
  return std::visit(overloaded{
                        [](const Holes::Fall&) -> std::string { return "aucune garde vraie"; },
                        [](const Holes::NoMatch&) -> std::string { return "aucune garde vraie"; },
                        // Already "?" or "?name".
                        [](const Holes::User& u) { return Core::user_hole_text(u.name); },
                        [](const Holes::Stub& s) { return "?" + s.text; },
                        [](const Holes::Kept& s) { return "?" + s.text; },
                        [](const Holes::Foreign& s) { return "?" + s.symbol; },
                    },
                    h);
}

}  // namespace

std::string pp(const CoreTerm& t) {
  Core::check_depth(t->span);
  return std::visit(
      overloaded{
          [](const Kind::IntLit& x) { return x.value.decimal(); },
          [](const Kind::DoubleLit& x) { return show_float(x.value); },
          [](const Kind::CharLit& x) { return show_char(x.code_point); },
          [](const Kind::StringLit& x) { return show_string(x.value); },
          [](const Kind::Var& x) { return shown_var(x.name.view()); },
          [](const Kind::Known& k) -> std::string { Core::ref_after_typing(k.name); },
          [](const Kind::Con& c) -> std::string {
            std::string name = Con_key::display(c.key.view());
            // Pairs and the unit value are tested before the general forms, which would otherwise
            // print them as a name followed by arguments. The parentheses already delimit the
            // components, so these need none of their own.
            if (name == "Pair" && c.args.size() == 2) return "(" + pp(c.args[0]) + ", " + pp(c.args[1]) + ")";
            if (name == "Unit" && c.args.empty()) return "()";
            if (c.args.empty()) return name;
            // The left operand goes through atom and the right one through pp, so a chain nested
            // to the right prints flat, as in a :: b :: c, while one nested to the left gets
            // parentheses.
            if (c.args.size() == 2 && is_op_name(name)) return atom(c.args[0]) + " " + name + " " + pp(c.args[1]);
            return name + joined_atoms(c.args);
          },
          [](const Kind::Delay& x) { return pp(x.term); }, [](const Kind::Force& x) { return pp(x.term); },
          [](const Kind::Annot& x) { return pp(x.term); }, [](const Kind::Site& x) { return pp(x.term); },
          [&](const Kind::App&) -> std::string {
            auto [head, all] = spine(t);
            std::vector<CoreTerm> args = visible(all);
            // All arguments may have been dictionaries; the application then prints as its head
            // alone.
            if (args.empty()) return pp(head);
            if (const auto* v = std::get_if<Kind::Var>(&head->kind)) {
              std::string_view x = v->name.view();
              // The conversion around a literal is left out, so fromInteger 3 prints as 3.
              if (args.size() == 1 && is_literal_wrapper(x)) return pp(args[0]);
              // Both operands go through atom, so nested operators are parenthesised and no
              // precedence table is needed.
              if (args.size() == 2 && is_op_name(x)) return atom(args[0]) + " " + std::string(x) + " " + atom(args[1]);
              if (args.size() == 3 && known_is(x, Known_names::ifThenElse))
                return "if " + pp(args[0]) + " then " + pp(args[1]) + " else " + pp(args[2]);
            }
            return atom(head) + joined_atoms(args);
          },
          [](const Kind::Lam& l) { return "\\" + written(l.binder.name.view()) + " -> " + pp(l.body); },
          [](const Kind::Let& l) {
            return "let " + written(l.name.view()) + " = " + pp(l.rhs) + " in " + pp(l.body);
          },
          [](const Kind::LetRec& l) { return pp(l.body); }, [](const Kind::LetTop& l) { return pp(l.body); },
          [](const Kind::Prim& p) -> std::string {
            // Must come before the other forms, or a compiled literal would print as a call to its
            // conversion.
            if (std::optional<std::string> lit = literal_text(p)) return *lit;
            if (is_basic(p.prim, Prim::Op::S) && p.args.size() == 1) return "S " + atom(p.args[0]);
            // Shown under the name of the list constructor rather than that of the string
            // primitive.
            if (is_basic(p.prim, Prim::Op::strCons) && p.args.size() == 2)
              return "Cons " + atom(p.args[0]) + " " + atom(p.args[1]);
            if (p.args.size() == 2)
              if (std::optional<std::string> op = prim_infix(p.prim)) return atom(p.args[0]) + " " + *op + " " + atom(p.args[1]);
            return prim_name(p.prim) + joined_atoms(p.args);
          },
          [](const Kind::Case& c) -> std::string {
            std::string s = pp(c.scrutinee);
            // A single arm is short enough to print in full; with more arms the list is elided,
            // unless they form a conditional.
            if (c.arms.size() == 1)
              return "case " + s + " of " + Clause_meet::render(c.arms[0].pattern) + " -> " + pp(c.arms[0].body);
            // Recognises a conditional by True followed by False in that order; with the arms the
            // other way round the elided form is printed.
            if (c.arms.size() == 2 && bare_con(c.arms[0].pattern, "True") && bare_con(c.arms[1].pattern, "False"))
              return "if " + s + " then " + pp(c.arms[0].body) + " else " + pp(c.arms[1].body);
            return "case " + s + " of …";
          },
          [](const Kind::CaseMulti& c) {
            std::string out = "case ";
            for (size_t i = 0; i < c.scrutinees.size(); ++i) out += (i ? ", " : "") + pp(c.scrutinees[i]);
            return out + " of …";
          },
          [](const Kind::Handle&) -> std::string { return "handle …"; },
          [](const Kind::DictHole&) -> std::string { return "_"; },
          [](const Kind::Hole& h) { return pp_hole(h.what); },
          [](const Kind::Do&) -> std::string { return "…"; },
      },
      t->kind);
}

// Delay, Force and container marks print as their inner term, so they are atoms when it is.
std::string atom(const CoreTerm& t) {
  Core::check_depth(t->span);
  // Collects the forms whose text needs no parentheses as an argument. Negative numbers are
  // excluded, since f -3 would read as a subtraction, and among constructors with arguments just
  // the pair qualifies, as it prints its own parentheses.
  bool plain = std::visit(overloaded{
                              [](const Kind::IntLit& x) { return !x.value.is_negative(); },
                              [](const Kind::DoubleLit& x) { return !(x.value < 0); },
                              [](const Kind::CharLit&) { return true; }, [](const Kind::StringLit&) { return true; },
                              [](const Kind::Var&) { return true; }, [](const Kind::DictHole&) { return true; },
                              [](const Kind::Con& c) {
                                return c.args.empty() || (Con_key::display(c.key.view()) == "Pair" && c.args.size() == 2);
                              },
                              [](const auto&) { return false; },
                          },
                          t->kind);
  if (plain) return pp(t);
  if (const auto* a = std::get_if<Kind::Annot>(&t->kind)) return atom(a->term);
  if (const auto* a = std::get_if<Kind::Delay>(&t->kind)) return atom(a->term);
  if (const auto* a = std::get_if<Kind::Force>(&t->kind)) return atom(a->term);
  if (const auto* a = std::get_if<Kind::Site>(&t->kind)) return atom(a->term);
  if (const auto* p = std::get_if<Kind::Prim>(&t->kind))
    if (std::optional<std::string> lit = literal_text(*p)) return (*lit)[0] == '-' ? "(" + *lit + ")" : *lit;
  // Follows the shortcuts that pp takes for applications. If pp would print just the head or just
  // the wrapped literal, the decision about parentheses is made for that inner term; otherwise f
  // (fromInteger 3) would print as f (3).
  if (std::holds_alternative<Kind::App>(t->kind)) {
    auto [head, all] = spine(t);
    std::vector<CoreTerm> args = visible(all);
    if (args.empty()) return atom(head);
    if (const auto* v = std::get_if<Kind::Var>(&head->kind); v && args.size() == 1 && is_literal_wrapper(v->name.view()))
      return atom(args[0]);
  }
  // Whatever is left prints as several words or symbols, or is not known to be a single one, and
  // is enclosed.
  return "(" + pp(t) + ")";
}

}  // namespace zorv::Clause_term
