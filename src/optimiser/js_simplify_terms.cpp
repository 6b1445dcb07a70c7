// The simplifier's term utilities: free names, substitution, fresh copies, counts, sizes,
// term classes, evaluation-order tests, dictionary selections, known forces, constructor
// matching and node-type substitution.
#include "core/core_children.h"
#include "core/unique_binders.h"
#include "optimiser/binding_audit.h"
#include "optimiser/js_simplify.h"
#include "support/overloaded.h"
#include "support/strf.h"

namespace zorv::Js_simplify {

namespace {

// x is among Core::pat_vars(p) (without building the list).
bool pat_binds(Sym x, const CorePattern& p) {
  Core::check_depth(p->span);
  // The visitor has no catch-all branch, so a new pattern kind stops compilation here until
  // someone decides whether it binds names.
  return std::visit(overloaded{
                        [&](const Pat::Var& v) { return v.binder.name == x; },
                        [&](const Pat::As& a) { return a.name == x || pat_binds(x, a.pattern); },
                        [&](const Pat::Con& c) {
                          for (const CorePattern& a : c.args)
                            if (pat_binds(x, a)) return true;
                          return false;
                        },
                        [&](const Pat::Cons& c) { return pat_binds(x, c.head) || pat_binds(x, c.tail); },
                        [&](const Pat::Succ& s) { return pat_binds(x, s.pred); },
                        [&](const Pat::Annot& a) { return pat_binds(x, a.pattern); },
                        [](const Pat::Wild&) { return false; }, [](const Pat::Zero&) { return false; },
                        [](const Pat::EmptyString&) { return false; }, [](const Pat::IntLit&) { return false; },
                        [](const Pat::DecimalLit&) { return false; }, [](const Pat::StringLit&) { return false; },
                        [](const Pat::CharLit&) { return false; },
                    },
                    p->desc);
}

// The patterns of one CaseMulti row scope together over its body, so x bound by a single one of
// them hides the whole row. An empty list binds nothing.
bool pats_bind(Sym x, const std::vector<CorePattern>& ps) {
  for (const auto& p : ps)
    if (pat_binds(x, p)) return true;
  return false;
}

// A true answer concerns the statements after s. The term held by s itself is outside the new
// name's scope, so callers still walk it.
bool stmt_binds(Sym x, const CoreStmt& s) {
  if (auto* l = std::get_if<Stmt::LetStmt>(&s)) return l->name == x;
  if (auto* b = std::get_if<Stmt::Bind>(&s)) return pat_binds(x, b->pattern);
  return false;
}

// The result is a counted copy, not a reference into s, so it stays valid when the statement it
// came from is overwritten.
CoreTerm js_stmt_term(const CoreStmt& s) {
  return std::visit(overloaded{[](const Stmt::LetStmt& x) { return x.term; },
                               [](const Stmt::Bind& x) { return x.term; },
                               [](const Stmt::Line& x) { return x.term; }},
                    s);
}

// The binder or pattern is carried over and only the term is replaced, so the names later
// statements see do not change.
CoreStmt js_with_term(const CoreStmt& s, CoreTerm t) {
  return std::visit(overloaded{[&](const Stmt::LetStmt& x) -> CoreStmt { return Stmt::LetStmt{x.name, t}; },
                               [&](const Stmt::Bind& x) -> CoreStmt { return Stmt::Bind{x.pattern, t}; },
                               [&](const Stmt::Line&) -> CoreStmt { return Stmt::Line{t}; }},
                    s);
}

// Names are added to what out already holds. The driver's Cycle_finder asks for the same Flat
// scoping, so both have one notion of a free name.
void js_fv_into(const CoreTerm& t, NameSet& out) {
  Binding_audit::free_into(t, out, Binding_audit::Fv_scoping::Flat);
}

NameSet js_fv_of(const CoreTerm& t) {
  NameSet s;
  js_fv_into(t, s);
  return s;
}

// A node whose parts all come back unchanged is given back itself, so subterms without x
// are shared, not copied. Parts are visited in a fixed order (it decides which copy the
// producer makes first).
struct Substituter {
  // Binders met on the way are compared with this name alone, never with the free names of what
  // the producer returns. The caller must therefore make sure no binder in the term can capture
  // one of those, which unique binder names give.
  Sym x;
  // Called once per free occurrence, so it can hand out a differently renamed copy each time. It
  // is held by reference and must outlive the Substituter.
  const std::function<CoreTerm()>& producer;
  // Optional. When null, the walk visits each subterm that is not hidden by a binder of x.
  Name_masks* masks = nullptr;

  // True when every term came back itself (out is then left empty).
  bool go_all(const std::vector<CoreTerm>& in, std::vector<CoreTerm>& out) {
    return !map_changed(in, out, [this](const CoreTerm& a) { return go(a); });
  }

  CoreTerm go(const CoreTerm& t) {
    Core::check_depth(t->span);
    // A "no" from the masks ends the walk for this subterm. A "yes" promises nothing, since a mask
    // also covers bound names, so the walk then has to look.
    if (masks && !masks->may_hold(x, t)) return t;
    return std::visit(
        overloaded{
            [&](const Kind::IntLit&) { return t; }, [&](const Kind::DoubleLit&) { return t; },
            [&](const Kind::CharLit&) { return t; }, [&](const Kind::StringLit&) { return t; },
            [&](const Kind::DictHole&) { return t; }, [&](const Kind::Hole&) { return t; },
            [&](const Kind::Var& k) { return k.name == x ? producer() : t; },
            [&](const Kind::Known& k) -> CoreTerm { Core::ref_after_typing(k.name); },
            [&](const Kind::Con& k) {
              std::vector<CoreTerm> args;
              if (go_all(k.args, args)) return t;
              return keep(t, Kind::Con{k.key, std::move(args)});
            },
            [&](const Kind::Prim& k) {
              std::vector<CoreTerm> args;
              if (go_all(k.args, args)) return t;
              return keep(t, Kind::Prim{k.prim, std::move(args)});
            },
            [&](const Kind::Delay& k) {
              CoreTerm e = go(k.term);
              // "Unchanged" means the same node address here, not equal structure. Each case
              // relies on go returning its very argument when it replaced nothing.
              return e.get() == k.term.get() ? t : keep(t, Kind::Delay{e});
            },
            [&](const Kind::Force& k) {
              CoreTerm e = go(k.term);
              return e.get() == k.term.get() ? t : keep(t, Kind::Force{e});
            },
            [&](const Kind::Annot& k) {
              CoreTerm e = go(k.term);
              return e.get() == k.term.get() ? t : keep(t, Kind::Annot{e, k.type});
            },
            [&](const Kind::Site& k) {
              CoreTerm e = go(k.term);
              return e.get() == k.term.get() ? t : keep(t, Kind::Site{k.site, e});
            },
            [&](const Kind::App& k) {
              // The argument goes before the function. In an application of x to x, the producer's
              // first result becomes the argument and its second the function. Swapping the two
              // lines would change which fresh names each copy gets.
              CoreTerm a = go(k.arg);
              CoreTerm f = go(k.fn);
              if (f.get() == k.fn.get() && a.get() == k.arg.get()) return t;
              return keep(t, Kind::App{f, a});
            },
            [&](const Kind::Lam& k) {
              if (k.binder.name == x) return t;
              CoreTerm body = go(k.body);
              return body.get() == k.body.get() ? t : keep(t, Kind::Lam{k.binder, k.type, body});
            },
            [&](const Kind::Let& k) {
              // A plain let is not recursive: its name covers the body but not its own right-hand
              // side. Putting y for x in "let x = x in x" gives "let x = y in x".
              CoreTerm body = k.name == x ? k.body : go(k.body);
              CoreTerm rhs = go(k.rhs);
              if (body.get() == k.body.get() && rhs.get() == k.rhs.get()) return t;
              return keep(t, Kind::Let{k.name, k.type, rhs, body});
            },
            [&](const Kind::LetRec& k) {
              // The names of a recursive group scope over every right-hand side and the body, so
              // one binding named x hides the whole node.
              for (const auto& b : k.bindings)
                if (b.name == x) return t;
              CoreTerm body = go(k.body);
              bool same = body.get() == k.body.get();
              std::vector<CoreTerm> rhss;
              rhss.reserve(k.bindings.size());
              for (const auto& b : k.bindings) {
                rhss.push_back(go(b.rhs));
                same = same && rhss.back().get() == b.rhs.get();
              }
              if (same) return t;
              // The bindings are copied only once something is known to have changed. Names and
              // types come along with the copy, and just the right-hand sides are overwritten.
              std::vector<CoreBinding> bs = k.bindings;
              for (size_t i = 0; i < bs.size(); ++i) bs[i].rhs = std::move(rhss[i]);
              return keep(t, Kind::LetRec{std::move(bs), body});
            },
            [&](const Kind::LetTop& k) {
              // A match in one group hides x in the whole node, in the groups before it too, as
              // these top-level names are treated as one scope.
              for (const auto& g : k.groups)
                for (const auto& b : g.bindings)
                  if (b.name == x) return t;
              CoreTerm body = go(k.body);
              // One flat list across the groups, filled in group order and then binding order.
              // rebuild_let_top reads it back with a single running index, so the order here must
              // match.
              std::vector<CoreTerm> rhss;
              for (const auto& g : k.groups)
                for (const auto& b : g.bindings) rhss.push_back(go(b.rhs));
              return rebuild_let_top(t, k, body, std::move(rhss));
            },
            [&](const Kind::Case& k) {
              bool same = true;
              std::vector<CoreTerm> bodies;
              bodies.reserve(k.arms.size());
              for (const auto& a : k.arms) {
                // A pattern binding x hides only its own arm. The other arms and the scrutinee are
                // still walked.
                bodies.push_back(pat_binds(x, a.pattern) ? a.body : go(a.body));
                same = same && bodies.back().get() == a.body.get();
              }
              CoreTerm s = go(k.scrutinee);
              if (same && s.get() == k.scrutinee.get()) return t;
              std::vector<CaseArm> arms = k.arms;
              for (size_t i = 0; i < arms.size(); ++i) arms[i].body = std::move(bodies[i]);
              return keep(t, Kind::Case{s, std::move(arms), k.origin});
            },
            [&](const Kind::CaseMulti& k) {
              bool same = true;
              // The rows are copied before anything is known to change, because the new bodies are
              // written straight into them. The copy is thrown away when the node turns out to be
              // the same.
              std::vector<CaseRow> rows = k.rows;
              for (auto& r : rows)
                if (!pats_bind(x, r.patterns)) {
                  CoreTerm b = go(r.body);
                  same = same && b.get() == r.body.get();
                  r.body = std::move(b);
                }
              std::vector<CoreTerm> ss;
              // go_all leaves ss empty when no scrutinee changed, yet a row may have changed, so
              // the old scrutinees have to be put back before the node is rebuilt.
              if (go_all(k.scrutinees, ss)) ss = k.scrutinees;
              else same = false;
              if (same) return t;
              return keep(t, Kind::CaseMulti{std::move(ss), std::move(rows), k.origin});
            },
            [&](const Kind::Handle& k) {
              bool same = true;
              std::optional<ValueClause> value = k.value;
              if (value && value->binder != x) {
                CoreTerm b = go(value->body);
                // The comparison comes before the move into value->body; afterwards the old
                // address would be lost and every handler would look unchanged.
                same = b.get() == value->body.get();
                value->body = std::move(b);
              }
              std::vector<HandlerClause> clauses = k.clauses;
              for (auto& c : clauses) {
                // A clause's resume name and parameters cover that clause alone. The handled body
                // lies outside these scopes and is walked whatever the clauses bind.
                bool hidden = c.resume == x;
                for (Sym p : c.params) hidden = hidden || p == x;
                if (!hidden) {
                  CoreTerm b = go(c.body);
                  same = same && b.get() == c.body.get();
                  c.body = std::move(b);
                }
              }
              CoreTerm body = go(k.body);
              if (same && body.get() == k.body.get()) return t;
              return keep(t, Kind::Handle{body, std::move(clauses), std::move(value)});
            },
            [&](const Kind::Do& k) {
              size_t n = k.stmts.size();
              // The statement that binds x is itself still visible, because its term is evaluated
              // before the name exists. With four statements and x bound by the one at index 1,
              // visible is 2: terms 1 and 0 are walked, and 2 and 3 stay as they are.
              size_t visible = n;  // statements from index visible on are hidden
              for (size_t i = 0; i < n; ++i)
                if (stmt_binds(x, k.stmts[i])) {
                  visible = i + 1;
                  break;
                }
              bool same = true;
              std::vector<CoreStmt> out = k.stmts;
              // Runs from the last visible statement back to the first, which fixes the order of
              // the producer's copies. The test reads i before lowering it, so the unsigned index
              // stops after 0 and an empty block does nothing.
              for (size_t i = visible; i-- > 0;) {
                const CoreTerm& old = js_stmt_term(k.stmts[i]);
                CoreTerm e = go(old);
                same = same && e.get() == old.get();
                out[i] = js_with_term(out[i], e);
              }
              if (same) return t;
              return keep(t, Kind::Do{std::move(out)});
            },
        },
        t->kind);
  }
};

// The occurrences of one name per node, for one question about that name: leading and
// sole_leading count an argument and then walk into it, so without the table a deep spine
// (a chain of binds nested in their first argument) is counted again at every level.
using Occ_memo = std::unordered_map<const TermNode*, int>;

int js_occurs(Sym x, const CoreTerm& t, Name_masks* masks = nullptr, Occ_memo* memo = nullptr);

int js_occurs_list(Sym x, const std::vector<CoreTerm>& ts, Name_masks* masks, Occ_memo* memo) {
  int n = 0;
  for (const auto& a : ts) n += js_occurs(x, a, masks, memo);
  return n;
}

int js_occurs_walk(Sym x, const CoreTerm& t, Name_masks* masks, Occ_memo* memo);

// The memo's key is the node address without x, so one memo must serve one name only; a second
// name would read the first one's counts. The addresses are not owned either: the term asked about
// has to stay alive as long as the memo.
int js_occurs(Sym x, const CoreTerm& t, Name_masks* masks, Occ_memo* memo) {
  if (!memo || trivial(t)) return js_occurs_walk(x, t, masks, memo);
  if (auto it = memo->find(t.get()); it != memo->end()) return it->second;
  int n = js_occurs_walk(x, t, masks, memo);
  memo->emplace(t.get(), n);
  return n;
}

int js_occurs_walk(Sym x, const CoreTerm& t, Name_masks* masks, Occ_memo* memo) {
  Core::check_depth(t->span);
  if (masks && !masks->may_hold(x, t)) return 0;
  // These two lambdas hide the functions of the same names, so that the cases below pass masks and
  // memo along without saying so. The calls inside are qualified because the plain name would mean
  // the lambda itself.
  auto js_occurs = [masks, memo](Sym y, const CoreTerm& u) {
    return zorv::Js_simplify::js_occurs(y, u, masks, memo);
  };
  auto js_occurs_list = [masks, memo](Sym y, const std::vector<CoreTerm>& us) {
    return zorv::Js_simplify::js_occurs_list(y, us, masks, memo);
  };
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return 0; }, [](const Kind::DoubleLit&) { return 0; },
          [](const Kind::CharLit&) { return 0; }, [](const Kind::StringLit&) { return 0; },
          [](const Kind::DictHole&) { return 0; }, [](const Kind::Hole&) { return 0; },
          [&](const Kind::Var& k) { return k.name == x ? 1 : 0; },
          [](const Kind::Known& k) -> int { Core::ref_after_typing(k.name); },
          [&](const Kind::Con& k) { return js_occurs_list(x, k.args); },
          [&](const Kind::Prim& k) { return js_occurs_list(x, k.args); },
          [&](const Kind::Delay& k) { return js_occurs(x, k.term); },
          [&](const Kind::Force& k) { return js_occurs(x, k.term); },
          [&](const Kind::Annot& k) { return js_occurs(x, k.term); },
          [&](const Kind::Site& k) { return js_occurs(x, k.term); },
          [&](const Kind::App& k) { return js_occurs(x, k.fn) + js_occurs(x, k.arg); },
          [&](const Kind::Lam& k) { return k.binder.name == x ? 0 : js_occurs(x, k.body); },
          [&](const Kind::Let& k) { return js_occurs(x, k.rhs) + (k.name == x ? 0 : js_occurs(x, k.body)); },
          [&](const Kind::LetRec& k) {
            // Follows the scoping of Substituter::go: a count of 0 must mean that substituting for
            // x would replace nothing. A scoping change in one has to be made in the other.
            for (const auto& b : k.bindings)
              if (b.name == x) return 0;
            int n = js_occurs(x, k.body);
            for (const auto& b : k.bindings) n += js_occurs(x, b.rhs);
            return n;
          },
          [&](const Kind::LetTop& k) {
            for (const auto& g : k.groups)
              for (const auto& b : g.bindings)
                if (b.name == x) return 0;
            int n = js_occurs(x, k.body);
            for (const auto& g : k.groups)
              for (const auto& b : g.bindings) n += js_occurs(x, b.rhs);
            return n;
          },
          [&](const Kind::Case& k) {
            int n = js_occurs(x, k.scrutinee);
            for (const auto& a : k.arms)
              if (!pat_binds(x, a.pattern)) n += js_occurs(x, a.body);
            return n;
          },
          [&](const Kind::CaseMulti& k) {
            int n = js_occurs_list(x, k.scrutinees);
            for (const auto& r : k.rows)
              if (!pats_bind(x, r.patterns)) n += js_occurs(x, r.body);
            return n;
          },
          [&](const Kind::Handle& k) {
            int n = js_occurs(x, k.body);
            for (const auto& c : k.clauses) {
              bool hidden = c.resume == x;
              for (Sym p : c.params) hidden = hidden || p == x;
              if (!hidden) n += js_occurs(x, c.body);
            }
            if (k.value && k.value->binder != x) n += js_occurs(x, k.value->body);
            return n;
          },
          [&](const Kind::Do& k) {
            int n = 0;
            for (const auto& st : k.stmts) {
              // The term is counted before the binding test, as in Substituter. For a block "y <-
              // x; x <- x; x" the result is 2: the last x refers to the second statement's binder.
              n += js_occurs(x, js_stmt_term(st));
              if (stmt_binds(x, st)) break;
            }
            return n;
          },
      },
      t->kind);
}

// 2 stands for "more than once". Capping after each addition loses nothing, since no caller in
// path_uses_in needs to tell 2 from 3.
int cap2(int n) { return n > 2 ? 2 : n; }

}  // namespace

CoreTerm sp(CoreKind kind) { return make_rc<TermNode>(std::move(kind), Span::none); }
// The old node's span and type are copied onto the new one, so kind must describe a term of the
// same type as old. Use sp for a node that has no source position to inherit.
CoreTerm keep(const CoreTerm& old, CoreKind kind) { return make_rc<TermNode>(std::move(kind), old->span, old->node_type); }

NameSet fv(const CoreTerm& t) { return js_fv_of(t); }

// rename_free is the root of the renaming: it is asked about names that t does not bind. The
// driver uses it to point such names at the bindings of earlier layers.
CoreTerm uniq(const std::function<Sym(Sym)>& rename_free, const CoreTerm& t) {
  Renaming r;
  r.root = rename_free;
  return Unique_binders::rename(true, Unique_binders::AtHole(), r, t);  // no hole scopes wanted
}

// rhss must hold one entry per binding, in group order. With groups of two and one bindings,
// entries 0 and 1 belong to the first group and entry 2 to the second.
CoreTerm rebuild_let_top(const CoreTerm& t, const Kind::LetTop& l, const CoreTerm& body, std::vector<CoreTerm> rhss) {
  bool same = body.get() == l.body.get();
  size_t i = 0;
  // Once same is false the right side of && is skipped and i stops moving. That does no harm: the
  // answer can no longer change, and i starts from 0 again before the entries are used.
  for (const auto& g : l.groups)
    for (const auto& b : g.bindings) same = same && rhss[i++].get() == b.rhs.get();
  if (same) return t;
  std::vector<BindingGroup> gs = l.groups;  // copied only when a right-hand side changed
  i = 0;
  for (auto& g : gs)
    for (auto& b : g.bindings) b.rhs = std::move(rhss[i++]);
  return keep(t, Kind::LetTop{std::move(gs), body});
}

CoreTerm subst_with(Sym x, const std::function<CoreTerm()>& producer, const CoreTerm& t) {
  Substituter s{x, producer};
  return s.go(t);
}

// Each occurrence receives the same replacement node. If that term has binders and x occurs twice,
// the result binds those names twice; subst_with with a copying producer avoids this.
CoreTerm subst(Sym x, const CoreTerm& replacement, const CoreTerm& t) {
  std::function<CoreTerm()> p = [&replacement] { return replacement; };
  return subst_with(x, p, t);
}

int occurs(Sym x, const CoreTerm& t) { return js_occurs(x, t); }

namespace {
// The largest number of uses of x on one path through t, capped at 2. Parts that run one after
// another add up, and alternative branches take the maximum. When two arms each use x once and the
// scrutinee does not, the answer is 1, while occurs says 2. Let and pattern binders are not
// compared with x, so x must not be bound again inside t.
int path_uses_in(Sym x, const CoreTerm& t, Name_masks* masks) {
  Core::check_depth(t->span);
  if (masks && !masks->may_hold(x, t)) return 0;
  auto path_uses = [masks](Sym y, const CoreTerm& u) { return path_uses_in(y, u, masks); };
  // Used for nodes whose content may run later, repeatedly or not at all. A single occurrence
  // there already counts as 2, so it is never mistaken for one sure use.
  auto many = [&] { return js_occurs(x, t, masks) > 0 ? 2 : 0; };
  auto sum = [&](const std::vector<CoreTerm>& ts) {
    int n = 0;
    for (const auto& a : ts) n = cap2(n + path_uses(x, a));
    return n;
  };
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return 0; }, [](const Kind::DoubleLit&) { return 0; },
          [](const Kind::CharLit&) { return 0; }, [](const Kind::StringLit&) { return 0; },
          [](const Kind::DictHole&) { return 0; }, [](const Kind::Hole&) { return 0; },
          [&](const Kind::Var& k) { return k.name == x ? 1 : 0; },
          [](const Kind::Known& k) -> int { Core::ref_after_typing(k.name); },
          [&](const Kind::Con& k) { return sum(k.args); }, [&](const Kind::Prim& k) { return sum(k.args); },
          [&](const Kind::Delay&) { return many(); }, [&](const Kind::Lam&) { return many(); },
          [&](const Kind::LetRec&) { return many(); }, [&](const Kind::LetTop&) { return many(); },
          [&](const Kind::Handle&) { return many(); }, [&](const Kind::Do&) { return many(); },
          [&](const Kind::Site&) { return many(); },
          [&](const Kind::Force& k) { return path_uses(x, k.term); },
          [&](const Kind::Annot& k) { return path_uses(x, k.term); },
          [&](const Kind::App& k) { return cap2(path_uses(x, k.fn) + path_uses(x, k.arg)); },
          [&](const Kind::Let& k) { return cap2(path_uses(x, k.rhs) + path_uses(x, k.body)); },
          [&](const Kind::Case& k) {
            int m = 0;
            for (const auto& a : k.arms) m = std::max(m, path_uses(x, a.body));
            // The scrutinee runs before whichever arm is taken, so its uses add to the worst
            // arm's. One use in the scrutinee and arms with 0 and 1 give 2.
            return cap2(path_uses(x, k.scrutinee) + m);
          },
          [&](const Kind::CaseMulti& k) {
            int m = 0;
            for (const auto& r : k.rows) m = std::max(m, path_uses(x, r.body));
            return cap2(sum(k.scrutinees) + m);
          },
      },
      t->kind);
}
}  // namespace

int path_uses(Sym x, const CoreTerm& t) { return path_uses_in(x, t, nullptr); }
// The masks depend on the terms and not on x, so one Name_masks can serve questions about many
// names and keep what it has worked out.
int path_uses(Sym x, const CoreTerm& t, Name_masks& masks) { return path_uses_in(x, t, &masks); }
int occurs(Sym x, const CoreTerm& t, Name_masks& masks) { return js_occurs(x, t, &masks); }

CoreTerm subst(Sym x, const CoreTerm& replacement, const CoreTerm& t, Name_masks& masks) {
  std::function<CoreTerm()> p = [&replacement] { return replacement; };
  Substituter s{x, p, &masks};
  return s.go(t);
}

// The union of the bits of the variables mentioned under t, with bound occurrences included
// because binders are not looked at. It can therefore report a name that is not free, but does not
// miss one that is.
uint64_t Name_masks::mask(const CoreTerm& t) {
  const CoreKind& k = t->kind;
  if (auto* v = std::get_if<Kind::Var>(&k)) return bit(v->name);
  // (a Known node may hold anything: the walks stop on it with their own error)
  if (std::holds_alternative<Kind::Known>(k)) return ~uint64_t(0);
  if (trivial(t) || std::holds_alternative<Kind::DictHole>(k) || std::holds_alternative<Kind::Hole>(k)) return 0;
  if (auto it = memo_.find(t.get()); it != memo_.end()) return it->second.second;
  Core::check_depth(t->span);
  uint64_t m = 0;
  Core::each_child(k, [&](const CoreTerm& c) { m |= mask(c); });
  // The entry holds the term as well as its mask. That keeps the node alive, so its address, which
  // is the key, cannot be taken over by another node while the memo exists.
  memo_.emplace(t.get(), std::pair<CoreTerm, uint64_t>{t, m});
  return m;
}

namespace {
// Adds t's nodes to n, stopping once n reaches limit. Forces are not counted, and a do
// block counts itself and its statements, not what they hold.
void size_into(const CoreTerm& t, int64_t& n, int64_t limit) {
  // The limit is tested on entry only, and a do block adds several at once, so n can end above it.
  // With n at 3, a limit of 4 and a block of five statements, n becomes 9.
  if (n >= limit) return;
  Core::check_depth(t->span);
  const CoreKind& k = t->kind;
  if (auto* kn = std::get_if<Kind::Known>(&k)) Core::ref_after_typing(kn->name);
  if (auto* d = std::get_if<Kind::Do>(&k)) {
    n += int64_t(1 + d->stmts.size());
    return;
  }
  if (!std::holds_alternative<Kind::Force>(k)) ++n;
  Core::each_child(k, [&](const CoreTerm& c) { size_into(c, n, limit); });
}
}  // namespace

int64_t size(const CoreTerm& t) {
  int64_t n = 0;
  size_into(t, n, INT64_MAX);
  return n;
}

// Lets a caller reject a large term without walking it all. The driver passes its limit plus one:
// for a limit of 10 the walk of a huge lambda gives up at 11, which is enough to fail "<= 10". The
// final min removes any overshoot.
int64_t size_up_to(const CoreTerm& t, int64_t limit) {
  int64_t n = 0;
  size_into(t, n, limit);
  return std::min(n, limit);
}

bool safe_discard(const CoreTerm& t, bool flag) { return safe_discard(t, flag, nullptr); }

namespace {
// A node worth remembering: one whose answer needs more than a look at its children.
bool js_class_memo_worth(const CoreKind& k) {
  auto deep = [](const std::vector<CoreTerm>& ts) {
    for (const auto& c : ts)
      if (!trivial(c)) return true;
    return false;
  };
  if (auto* c = std::get_if<Kind::Con>(&k)) return deep(c->args);
  if (auto* p = std::get_if<Kind::Prim>(&k)) return deep(p->args);
  if (auto* a = std::get_if<Kind::Annot>(&k)) return !trivial(a->term);
  return false;
}
}  // namespace

// Whether t can be dropped unevaluated without losing an effect, a failure or a loop. The answer
// is cautious: applications, lets, cases and other kinds not handled below give false. flag only
// decides whether forcing a plain variable may be dropped too.
bool safe_discard(const CoreTerm& t, bool flag, ClassMemo* memo) {
  Core::check_depth(t->span);
  const CoreKind& k = t->kind;
  // Building a lambda or a delayed term does not run its body, so what the body does is of no
  // concern here.
  if (trivial(t) || std::holds_alternative<Kind::DictHole>(k) || std::holds_alternative<Kind::Hole>(k) ||
      std::holds_alternative<Kind::Lam>(k) || std::holds_alternative<Kind::Delay>(k))
    return true;
  if (auto* f = std::get_if<Kind::Force>(&k)) return flag && std::holds_alternative<Kind::Var>(f->term->kind);
  bool recursive = std::holds_alternative<Kind::Con>(k) || std::holds_alternative<Kind::Prim>(k) ||
                   std::holds_alternative<Kind::Annot>(k);
  if (!recursive) return false;
  // bit 0/1: answer known / answer for flag false; bit 2/3 the same for flag true
  const uint8_t known_bit = flag ? 4 : 1, value_bit = flag ? 8 : 2;
  std::pair<CoreTerm, uint8_t>* slot = nullptr;
  if (memo && js_class_memo_worth(k)) {
    // A new entry starts at 0, meaning neither flag has been answered. A true answer for flag
    // false stores 1 + 2 = 3; a later false answer for flag true adds 4, giving 7, and both can be
    // read back. The stored term keeps the key's address from being reused.
    slot = &memo->known.try_emplace(t.get(), t, uint8_t(0)).first->second;
    if (slot->second & known_bit) return (slot->second & value_bit) != 0;
  }
  bool answer = true;
  if (auto* c = std::get_if<Kind::Con>(&k)) {
    for (const auto& a : c->args)
      if (!std::holds_alternative<Kind::Delay>(a->kind) && !safe_discard(a, flag, memo)) {
        answer = false;
        break;
      }
  } else if (auto* p = std::get_if<Kind::Prim>(&k)) {
    // The primitive itself has to be total before its arguments matter; one that can fail or act
    // must stay even when all its arguments could go.
    answer = Binding_audit::total_prim(p->prim);
    for (size_t i = 0; answer && i < p->args.size(); ++i) answer = safe_discard(p->args[i], flag, memo);
  } else {
    answer = safe_discard(std::get<Kind::Annot>(k).term, flag, memo);
  }
  // (references into the map stay valid while it grows)
  if (slot) slot->second |= uint8_t(known_bit | (answer ? value_bit : 0));
  return answer;
}

bool duplicable(const CoreTerm& t) { return duplicable(t, nullptr); }

// Whether t may stand in several places without repeating work. The driver's computes uses it to
// hold back constructors whose simplified form still does some.
bool duplicable(const CoreTerm& t, ClassMemo* memo) {
  Core::check_depth(t->span);
  const CoreKind& k = t->kind;
  if (trivial(t) || std::holds_alternative<Kind::DictHole>(k) || std::holds_alternative<Kind::Hole>(k) ||
      std::holds_alternative<Kind::Lam>(k))
    return true;
  // Here the delayed body does count, unlike in safe_discard: each copy would be a delay of its
  // own and run the body again. Delaying a call is fine to discard but not to duplicate.
  if (auto* d = std::get_if<Kind::Delay>(&k)) return duplicable(d->term, memo);
  if (auto* f = std::get_if<Kind::Force>(&k)) return std::holds_alternative<Kind::Var>(f->term->kind);
  // bit 4/5: answer known / answer (beside safe_discard's bits 0-3)
  constexpr uint8_t known_bit = 16, value_bit = 32;
  std::pair<CoreTerm, uint8_t>* slot = nullptr;
  if (memo && js_class_memo_worth(k)) {
    slot = &memo->known.try_emplace(t.get(), t, uint8_t(0)).first->second;
    if (slot->second & known_bit) return (slot->second & value_bit) != 0;
  }
  auto all = [&](const std::vector<CoreTerm>& ts) {
    for (const auto& a : ts)
      if (!duplicable(a, memo)) return false;
    return true;
  };
  // Kinds without a branch below, such as applications, lets and cases, keep this false.
  bool answer = false;
  if (auto* c = std::get_if<Kind::Con>(&k)) answer = all(c->args);
  else if (auto* p = std::get_if<Kind::Prim>(&k)) answer = Binding_audit::total_prim(p->prim) && all(p->args);
  else if (auto* a = std::get_if<Kind::Annot>(&k)) answer = duplicable(a->term, memo);
  if (slot) slot->second |= uint8_t(known_bit | (answer ? value_bit : 0));
  return answer;
}

namespace {
bool leading_in(Sym x, const CoreTerm& t, Occ_memo& memo);
bool sole_leading_in(Sym x, const CoreTerm& t, Occ_memo& memo);

// Walks the parts in evaluation order, stepping over those that neither mention x nor need to run.
// The first other part settles the answer. For a lambda followed by x it is true; for a call "f y"
// followed by x it is false, because the call would run before x.
bool leading_scan(Sym x, const std::vector<CoreTerm>& ts, size_t i, Occ_memo& memo) {
  for (; i < ts.size(); ++i) {
    if (js_occurs(x, ts[i], nullptr, &memo) == 0 && safe_discard(ts[i])) continue;
    return leading_in(x, ts[i], memo);
  }
  return false;
}

// Stricter than leading_scan: exactly one part may mention x, and all the others must be
// discardable, those after it included. For x followed by a call "f y", leading_scan says true and
// this says false.
bool sole_list(Sym x, const std::vector<CoreTerm>& ts, Occ_memo& memo) {
  const CoreTerm* one = nullptr;
  for (const auto& a : ts) {
    if (js_occurs(x, a, nullptr, &memo) > 0) {
      if (one) return false;
      one = &a;
    } else if (!safe_discard(a)) {
      return false;
    }
  }
  return one && sole_leading_in(x, *one, memo);
}

// Whether evaluating t reaches x before anything that has to run. Only the part evaluated first is
// followed: the right-hand side of a let, the scrutinee of a case. An x in a let body or a case
// arm does not count.
bool leading_in(Sym x, const CoreTerm& t, Occ_memo& memo) {
  Core::check_depth(t->span);
  const CoreKind& k = t->kind;
  if (auto* v = std::get_if<Kind::Var>(&k)) return v->name == x;
  if (auto* f = std::get_if<Kind::Force>(&k)) return leading_in(x, f->term, memo);
  if (auto* a = std::get_if<Kind::Annot>(&k)) return leading_in(x, a->term, memo);
  if (auto* l = std::get_if<Kind::Let>(&k)) return leading_in(x, l->rhs, memo);
  if (auto* c = std::get_if<Kind::Case>(&k)) return leading_in(x, c->scrutinee, memo);
  if (auto* a = std::get_if<Kind::App>(&k)) {
    // A curried call is followed into its inner application, so for "f x a" the question is asked
    // of "f x". An x found only in the outer argument gives false, as the inner call comes first.
    if (std::holds_alternative<Kind::App>(a->fn->kind)) return leading_in(x, a->fn, memo);
    return leading_scan(x, {a->fn, a->arg}, 0, memo);
  }
  if (auto* c = std::get_if<Kind::Con>(&k)) return leading_scan(x, c->args, 0, memo);
  if (auto* c = std::get_if<Kind::CaseMulti>(&k)) return leading_scan(x, c->scrutinees, 0, memo);
  if (auto* p = std::get_if<Kind::Prim>(&k))
    return !Binding_audit::effectful_prim(p->prim) && leading_scan(x, p->args, 0, memo);
  if (auto* kn = std::get_if<Kind::Known>(&k)) Core::ref_after_typing(kn->name);
  // Lambdas, delays, do blocks and the rest end here: reaching such a node is not taken as
  // reaching an x inside it.
  return false;
}

// Like leading_in, but nothing else at the same level may need to run, before or after x. Let
// bodies and case arms are not examined, so a true answer does not mean that x occurs once in t;
// occurs has to tell that.
bool sole_leading_in(Sym x, const CoreTerm& t, Occ_memo& memo) {
  Core::check_depth(t->span);
  const CoreKind& k = t->kind;
  if (auto* v = std::get_if<Kind::Var>(&k)) return v->name == x;
  if (auto* f = std::get_if<Kind::Force>(&k)) return sole_leading_in(x, f->term, memo);
  if (auto* a = std::get_if<Kind::Annot>(&k)) return sole_leading_in(x, a->term, memo);
  if (auto* l = std::get_if<Kind::Let>(&k)) return sole_leading_in(x, l->rhs, memo);
  if (auto* c = std::get_if<Kind::Case>(&k)) return sole_leading_in(x, c->scrutinee, memo);
  if (auto* a = std::get_if<Kind::App>(&k)) {
    // With x inside the inner application, the outer argument must be discardable. If x is only in
    // the outer argument, sole_list sees the inner application as a part that must run and answers
    // false.
    if (std::holds_alternative<Kind::App>(a->fn->kind) && js_occurs(x, a->fn, nullptr, &memo) > 0)
      return safe_discard(a->arg) && sole_leading_in(x, a->fn, memo);
    return sole_list(x, {a->fn, a->arg}, memo);
  }
  if (auto* c = std::get_if<Kind::Con>(&k)) return sole_list(x, c->args, memo);
  if (auto* c = std::get_if<Kind::CaseMulti>(&k)) return sole_list(x, c->scrutinees, memo);
  if (auto* p = std::get_if<Kind::Prim>(&k))
    return !Binding_audit::effectful_prim(p->prim) && sole_list(x, p->args, memo);
  if (auto* kn = std::get_if<Kind::Known>(&k)) Core::ref_after_typing(kn->name);
  return false;
}
}  // namespace

bool leading(Sym x, const CoreTerm& t) {
  // A fresh memo for each question, since its counts hold for this x only.
  Occ_memo memo;
  return leading_in(x, t, memo);
}

bool sole_leading(Sym x, const CoreTerm& t) {
  Occ_memo memo;
  return sole_leading_in(x, t, memo);
}

// Recognises a one-armed case that takes a dictionary variable apart and forces one of its fields,
// looking through annotations at each step. For a pattern with fields a, b, c and a body forcing
// b, the index is 1, counted from 0 like the positions in the driver's selector table.
std::optional<DictSelection> dict_selection(const CoreTerm& t0) {
  CoreTerm t = Wrapper_body::unannotated(t0);
  auto* c = std::get_if<Kind::Case>(&t->kind);
  if (!c || c->arms.size() != 1) return std::nullopt;
  auto* pc = std::get_if<Pat::Con>(&c->arms[0].pattern->desc);
  if (!pc || !pc->key.view().starts_with("$MkDict_")) return std::nullopt;
  // s, and body and inner below, are kept in named locals because d, f and y point into the nodes
  // they hold.
  CoreTerm s = Wrapper_body::unannotated(c->scrutinee);
  auto* d = std::get_if<Kind::Var>(&s->kind);
  CoreTerm body = Wrapper_body::unannotated(c->arms[0].body);
  auto* f = std::get_if<Kind::Force>(&body->kind);
  if (!d || !f) return std::nullopt;
  CoreTerm inner = Wrapper_body::unannotated(f->term);
  auto* y = std::get_if<Kind::Var>(&inner->kind);
  if (!y) return std::nullopt;
  for (size_t i = 0; i < pc->args.size(); ++i)
    if (auto* pv = std::get_if<Pat::Var>(&pc->args[i]->desc); pv && pv->binder.name == y->name)
      return DictSelection{d->name, pc->key, int(i)};
  // The forced variable is not a field of this pattern, for instance one bound further out, so the
  // case selects nothing from the dictionary.
  return std::nullopt;
}

// Whether forcing e still needs a Force node. Constructors, lambdas and trivial terms are values
// already, and a delay cancels against the force. A variable needs one unless known vouches for
// it; an empty known vouches for none.
bool force_stays(const std::function<bool(Sym)>& known, const CoreTerm& e) {
  const CoreKind& k = e->kind;
  if (auto* v = std::get_if<Kind::Var>(&k)) return !(known && known(v->name));
  return !trivial(e) && !std::holds_alternative<Kind::Con>(k) && !std::holds_alternative<Kind::Lam>(k) &&
         !std::holds_alternative<Kind::Delay>(k);
}

CoreTerm force_known(const std::function<bool(Sym)>& known, const CoreTerm& e) {
  if (!force_stays(known, e)) {
    if (auto* d = std::get_if<Kind::Delay>(&e->kind)) {
      // Forcing a delay gives the term inside. If that term's type is recorded and not lazy, the
      // work is done. If it is lazy, or no type is recorded, the result may itself be a delayed
      // value, so it goes through force_known again.
      const auto& ty = d->term->node_type;
      if (ty && !std::holds_alternative<Ty::Lazy>((*ty)->desc)) return d->term;
      return force_known(known, d->term);
    }
    return e;
  }
  // The new node gets the type of the forced value: for e of type Lazy T that is T. Another type
  // is kept as it is, and a missing one stays missing.
  std::optional<CoreType> ty = e->node_type;
  if (ty)
    if (auto* l = std::get_if<Ty::Lazy>(&(*ty)->desc)) ty = l->type;
  return make_rc<TermNode>(Kind::Force{e}, e->span, ty);
}

// Pairs each constructor argument with the name the pattern gives it. Only the number of arguments
// is compared, not the constructor's key, so the caller must already know that p is the matching
// arm.
std::optional<std::vector<std::pair<Sym, CoreTerm>>> con_matches(const std::function<Sym()>& fresh,
                                                                 const std::vector<CoreTerm>& args,
                                                                 const CorePattern& p) {
  auto* c = std::get_if<Pat::Con>(&p->desc);
  if (!c || c->args.size() != args.size()) return std::nullopt;
  std::vector<std::pair<Sym, CoreTerm>> out;
  for (size_t i = 0; i < args.size(); ++i) {
    // A wildcard still yields a pair, under a fresh name, so the argument is not silently lost.
    // Names are drawn as the loop goes: if a later nested pattern makes the match fail, those
    // already drawn stay used up.
    if (std::holds_alternative<Pat::Wild>(c->args[i]->desc)) out.emplace_back(fresh(), args[i]);
    else if (auto* v = std::get_if<Pat::Var>(&c->args[i]->desc)) out.emplace_back(v->binder.name, args[i]);
    else return std::nullopt;
  }
  return out;
}

// Rewrites the type recorded on each node, children first. Types held inside a node's kind, such
// as a lambda's binder annotation, are left alone.
CoreTerm subst_node_tys(const TySubst& s, const CoreTerm& t) {
  Core::check_depth(t->span);
  if (auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
  CoreTerm out = Core::map_children([&s](const CoreTerm& c) { return subst_node_tys(s, c); }, t);
  if (!out->node_type) return out;
  // The type is written into the node: a node map_children gave back unchanged is t itself.
  if (out.get() == t.get()) out = keep(t, t->kind);
  out->node_type = Core::subst_ty(s, *out->node_type);
  return out;
}

// Rebuilds a function type from the binder types of a lambda chain and the type of its innermost
// body. A first binder of type Int, a second without a type and a body of type T give Int ->
// $noann1 -> T.
std::optional<CoreType> reconstruct_fun_ty(const CoreTerm& t) {
  int counter = 0;
  std::vector<CoreType> args;
  CoreTerm cur = t;
  while (auto* l = std::get_if<Kind::Lam>(&cur->kind)) {
    // The numbering restarts with every call, so type variables from two calls can share a name
    // and must not be mixed as if they were distinct.
    args.push_back(l->type ? *l->type : Core::ty_var(Sym(strf("$noann%d", ++counter))));
    cur = l->body;
  }
  if (!cur->node_type) return std::nullopt;
  CoreType r = *cur->node_type;
  // Goes from the last binder back to the first, because arrows nest to the right: the last
  // argument wraps the result and the first ends up outermost.
  for (size_t i = args.size(); i-- > 0;) r = Core::ty_arrow(args[i], r);
  return r;
}

}  // namespace zorv::Js_simplify
