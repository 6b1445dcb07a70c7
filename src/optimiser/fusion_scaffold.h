// What the two list-fusion passes (comprehension fusion, general pipeline fusion) share: the
// table of top-level groups that receives the new loop functions, the recognition of the
// List monad's dictionary and of its bind, the run's one reverse-append function, small node
// builders, and the skeleton of a run (peel the layers, walk, rebuild).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "core/core_term.h"
#include "core/top_identity.h"
#include "optimiser/name_set.h"
#include "support/overloaded.h"

namespace zorv::Fusion {

// One top-level group as a pass sees it; `added` holds its loop functions in creation order.
struct Group {
  bool recursive = false;
  std::vector<CoreBinding> bindings;
  std::vector<CoreBinding> added;
};

// The levels of a program's top-level spine as the back ends' chains give it: a `LetTop`
// holds its groups, a `LetRec` (the simplifier's dictionary selectors around the whole
// program) one recursive group; the first other node is the main body.
// The body under a level, or nothing when `t` is not one.
const CoreTerm* level_body(const TermNode* t);
// A level's groups, nothing added yet.
std::vector<Group> level_groups(const TermNode* level);
// A level rebuilt around `body` from its groups as walked (`groups`, a `LetRec`'s one), each
// followed by the bindings added to it (a group given some becomes recursive).
CoreTerm rebuild_level(const TermNode* level, std::span<Group> groups, CoreTerm body);

// One LetTop of the program's spine and the range of its groups in the table.
struct Layer {
  CoreTerm term;
  size_t first = 0;
  size_t count = 0;
};

// The state of one run of a pass.
struct Run {
  std::vector<Layer> layers;  // outermost first
  CoreTerm body;              // the innermost body that is no LetTop
  Span program_span;
  std::vector<Group> groups;  // every group of every layer, in program order
  bool changed = false;
  std::unordered_set<Sym> generated;  // loop functions and the reverse-append function
  std::optional<Sym> revappend;
  std::unordered_set<Sym> top_names;
  // Top-level names known to denote the List instances of Monad, of Applicative whose pure
  // is the singleton list, and of Alternative whose empty is Nil.
  std::unordered_set<Sym> list_monad;
  std::unordered_set<Sym> list_pure;
  std::unordered_set<Sym> list_empty;
  Top_identity::Table identity;
  std::vector<bool> recursive_flags;
  bool in_body = false;  // the program body is being walked, not a group's right-hand side
  // denotes_at's answers at one place (a group, or the body), dropped when the place changes
  mutable size_t memo_place = SIZE_MAX - 1;
  mutable std::unordered_map<Sym, std::optional<Known_names>> memo;

  // The known Prelude name `name` denotes where group `group` (or the body) stands.
  std::optional<Known_names> denotes_at(size_t group, Sym name) const;
  // Puts a loop function into group `group` and marks the run changed.
  void add_binding(size_t group, Sym name, CoreTerm rhs);
  // The run's reverse-append function, named on first use.
  Sym ra_name();
  // The reverse-append function applied to a list and an accumulator.
  CoreTerm revapp(const CoreTerm& ref, const CoreTerm& list, const CoreTerm& acc);
  // A fresh name recorded among the generated ones.
  Sym fresh_generated(std::string_view base);
  // Whether `t` selects the bind method of a List monad dictionary: the dictionary field
  // selection `case d of $MkDict_Monad m _ -> m` (forced or not) or the Prelude's `>>=`
  // applied to such a dictionary.
  bool is_bind_list_sel(size_t group, const CoreTerm& t) const;
  // The element of `pure d h` over a List Applicative dictionary; nothing otherwise.
  std::optional<CoreTerm> list_pure_arg(size_t group, const CoreTerm& t) const;
  // `empty d` over a List Alternative dictionary.
  bool is_list_empty(size_t group, const CoreTerm& t) const;
  // (condition, then, else) of the Prelude's `ifThenElse c (delay a) (delay b)`.
  std::optional<std::tuple<CoreTerm, CoreTerm, CoreTerm>> if_then_else(size_t group, const CoreTerm& t) const;

  size_t last_group() const { return groups.empty() ? 0 : groups.size() - 1; }
};

// ---- builders: every node has no node type and the reference's span -----------------------
CoreTerm sp(const CoreTerm& ref, CoreKind kind);
CoreTerm con(const CoreTerm& ref, std::string_view key, std::vector<CoreTerm> args);
CoreTerm nil(const CoreTerm& ref);
CoreTerm var(const CoreTerm& ref, Sym name);
CorePattern pcon(std::string_view key, std::vector<CorePattern> args, const Span& span);
CorePattern pvar(Sym name, const Span& span);
CoreTerm apply(const CoreTerm& ref, CoreTerm fn, const std::vector<CoreTerm>& args);
CoreTerm lam(const CoreTerm& ref, Sym binder, CoreTerm body);
// Lambdas over the names in order around the body.
CoreTerm lams(const CoreTerm& ref, const std::vector<Sym>& binders, CoreTerm body);
// A generated match of ys: Nil gives `on_nil`, `x :: t` gives `on_cons`.
CoreTerm list_case(const CoreTerm& ref, Sym ys, const Span& pat_span, CoreTerm on_nil, Sym x, Sym t,
                   CoreTerm on_cons);
// A generated two-armed boolean match.
CoreTerm bool_case(const CoreTerm& ref, CoreTerm scrutinee, CoreTerm on_true, CoreTerm on_false);
// Variables naming each of the names.
std::vector<CoreTerm> vars(const CoreTerm& ref, const std::vector<Sym>& names);

// The term inside any annotations, without touching reference counts.
inline const CoreTerm& bare(const CoreTerm& t) {
  const CoreTerm* p = &t;
  while (const auto* a = std::get_if<Kind::Annot>(&(*p)->kind)) p = &a->term;
  return *p;
}

// ---- dictionary recognition --------------------------------------------------------------
std::optional<Sym> ty_head_name(const CoreType& t);
// A dictionary type of interface `iface` over a type headed by List.
bool is_list_dict_ty(const CoreType& t, std::string_view iface);
// The dictionary name without a leading "Prelude." and without its "$u" suffix: a part of
// the text given.
std::string_view dict_base(std::string_view name);
bool is_bool_con_pat(const CorePattern& p, std::string_view key);

// ---- the skeleton ------------------------------------------------------------------------
// Nothing when the program has no top-level layer; otherwise the run with its group table,
// top-level names, identity table and list dictionaries.
std::optional<Run> begin(const CoreTerm& program);
// Walks every group's right-hand sides at their index, then the body at the last index.
void walk_all(Run& run, const std::function<CoreTerm(size_t, const CoreTerm&)>& walk);
// The rebuilt program, or `program` itself when the run changed nothing.
CoreTerm finish(Run& run, const CoreTerm& program);


// True when the environment variable is exactly "1".
bool env_on(const char* name);

// Rebuilds t with f (child, names the node binds around that child; none unless Scoped)
// applied to its children,
// last field first (an application's argument before its function, a let's body before its
// right-hand side, a case's arms before its scrutinee); t itself when every child came back
// unchanged. A do block's statements see the names of the statements before them. A Known
// node fails.
namespace walk_detail {

inline CoreTerm with(const CoreTerm& t, CoreKind k) { return make_rc<TermNode>(std::move(k), t->span, t->node_type); }

inline bool same_terms(const std::vector<CoreTerm>& a, const std::vector<CoreTerm>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].get() != b[i].get()) return false;
  return true;
}

template <typename F>
std::vector<CoreTerm> kids(const std::vector<CoreTerm>& ts, F& f, std::span<const Sym> bound) {
  std::vector<CoreTerm> out;
  out.reserve(ts.size());
  for (const CoreTerm& t : ts) out.push_back(f(t, bound));
  return out;
}

inline std::vector<Sym> binding_names(const std::vector<CoreBinding>& bs) {
  std::vector<Sym> out;
  for (const CoreBinding& b : bs) out.push_back(b.name);
  return out;
}

template <typename F>
bool rebind(const std::vector<CoreBinding>& in, std::vector<CoreBinding>& out, F& f, std::span<const Sym> bound) {
  bool changed = false;
  out.reserve(in.size());
  for (const CoreBinding& b : in) {
    CoreTerm r = f(b.rhs, bound);
    changed |= r.get() != b.rhs.get();
    out.push_back(CoreBinding{b.name, b.type, std::move(r)});
  }
  return changed;
}

}  // namespace walk_detail

template <bool Scoped = true, typename F>
CoreTerm map_kids(const CoreTerm& t, F&& f) {
  using namespace walk_detail;
  const std::span<const Sym> none;
  return std::visit(
      overloaded{
          [&](const Kind::IntLit&) { return t; },
          [&](const Kind::DoubleLit&) { return t; },
          [&](const Kind::CharLit&) { return t; },
          [&](const Kind::StringLit&) { return t; },
          [&](const Kind::Var&) { return t; },
          [&](const Kind::DictHole&) { return t; },
          [&](const Kind::Hole&) { return t; },
          [&](const Kind::Known& k) -> CoreTerm { Core::ref_after_typing(k.name); },
          [&](const Kind::Con& x) {
            std::vector<CoreTerm> args = kids(x.args, f, none);
            return same_terms(args, x.args) ? t : with(t, Kind::Con{x.key, std::move(args)});
          },
          [&](const Kind::Prim& x) {
            std::vector<CoreTerm> args = kids(x.args, f, none);
            return same_terms(args, x.args) ? t : with(t, Kind::Prim{x.prim, std::move(args)});
          },
          [&](const Kind::Delay& x) {
            CoreTerm b = f(x.term, none);
            return b.get() == x.term.get() ? t : with(t, Kind::Delay{b});
          },
          [&](const Kind::Force& x) {
            CoreTerm b = f(x.term, none);
            return b.get() == x.term.get() ? t : with(t, Kind::Force{b});
          },
          [&](const Kind::Annot& x) {
            CoreTerm b = f(x.term, none);
            return b.get() == x.term.get() ? t : with(t, Kind::Annot{b, x.type});
          },
          [&](const Kind::Site& x) {
            CoreTerm b = f(x.term, none);
            return b.get() == x.term.get() ? t : with(t, Kind::Site{x.site, b});
          },
          [&](const Kind::Lam& x) {
            CoreTerm b = f(x.body, std::span<const Sym>(&x.binder.name, 1));
            return b.get() == x.body.get() ? t : with(t, Kind::Lam{x.binder, x.type, b});
          },
          [&](const Kind::App& x) {
            CoreTerm arg = f(x.arg, none);
            CoreTerm fn = f(x.fn, none);
            return arg.get() == x.arg.get() && fn.get() == x.fn.get() ? t : with(t, Kind::App{fn, arg});
          },
          [&](const Kind::Let& x) {
            CoreTerm body = f(x.body, std::span<const Sym>(&x.name, 1));
            CoreTerm rhs = f(x.rhs, none);
            return body.get() == x.body.get() && rhs.get() == x.rhs.get() ? t
                                                                           : with(t, Kind::Let{x.name, x.type, rhs, body});
          },
          [&](const Kind::LetRec& x) {
            const std::vector<Sym> names = Scoped ? binding_names(x.bindings) : std::vector<Sym>{};
            CoreTerm body = f(x.body, names);
            std::vector<CoreBinding> bs;
            bool changed = rebind(x.bindings, bs, f, names);
            return !changed && body.get() == x.body.get() ? t : with(t, Kind::LetRec{std::move(bs), body});
          },
          [&](const Kind::LetTop& x) {
            std::vector<Sym> names;
            if (Scoped)
              for (const BindingGroup& g : x.groups)
                for (const CoreBinding& b : g.bindings) names.push_back(b.name);
            CoreTerm body = f(x.body, names);
            bool changed = body.get() != x.body.get();
            std::vector<BindingGroup> groups;
            for (const BindingGroup& g : x.groups) {
              BindingGroup ng{g.recursive, {}};
              changed |= rebind(g.bindings, ng.bindings, f, names);
              groups.push_back(std::move(ng));
            }
            return !changed ? t : with(t, Kind::LetTop{std::move(groups), body});
          },
          [&](const Kind::Case& x) {
            bool changed = false;
            std::vector<CaseArm> arms;
            arms.reserve(x.arms.size());
            for (const CaseArm& a : x.arms) {
              CoreTerm b = Scoped ? f(a.body, Core::pat_vars(a.pattern)) : f(a.body, none);
              changed |= b.get() != a.body.get();
              arms.push_back({a.pattern, std::move(b)});
            }
            CoreTerm s = f(x.scrutinee, none);
            changed |= s.get() != x.scrutinee.get();
            return !changed ? t : with(t, Kind::Case{s, std::move(arms), x.origin});
          },
          [&](const Kind::CaseMulti& x) {
            bool changed = false;
            std::vector<CaseRow> rows;
            rows.reserve(x.rows.size());
            for (const CaseRow& r : x.rows) {
              std::vector<Sym> names;
              if (Scoped)
                for (const CorePattern& p : r.patterns)
                  for (Sym n : Core::pat_vars(p)) names.push_back(n);
              CoreTerm b = f(r.body, names);
              changed |= b.get() != r.body.get();
              rows.push_back({r.patterns, std::move(b)});
            }
            std::vector<CoreTerm> ss = kids(x.scrutinees, f, none);
            changed |= !same_terms(ss, x.scrutinees);
            return !changed ? t : with(t, Kind::CaseMulti{std::move(ss), std::move(rows), x.origin});
          },
          [&](const Kind::Handle& x) {
            bool changed = false;
            Packed_optional<ValueClause> value = x.value;
            if (x.value) {
              CoreTerm b = f(x.value->body, std::span<const Sym>(&x.value->binder, 1));
              changed |= b.get() != x.value->body.get();
              value = ValueClause{x.value->binder, b};
            }
            std::vector<HandlerClause> clauses;
            clauses.reserve(x.clauses.size());
            for (const HandlerClause& c : x.clauses) {
              std::vector<Sym> names;
              if (Scoped) {
                names = c.params;
                names.push_back(c.resume);
              }
              HandlerClause nc = c;
              nc.body = f(c.body, names);
              changed |= nc.body.get() != c.body.get();
              clauses.push_back(std::move(nc));
            }
            CoreTerm body = f(x.body, none);
            changed |= body.get() != x.body.get();
            return !changed ? t : with(t, Kind::Handle{body, std::move(clauses), value});
          },
          [&](const Kind::Do& x) {
            bool changed = false;
            std::vector<Sym> bound;
            std::vector<CoreStmt> stmts;
            stmts.reserve(x.stmts.size());
            for (const CoreStmt& s : x.stmts) {
              std::visit(overloaded{
                             [&](const Stmt::LetStmt& l) {
                               CoreTerm r = f(l.term, bound);
                               changed |= r.get() != l.term.get();
                               stmts.push_back(Stmt::LetStmt{l.name, r});
                               if (Scoped) bound.push_back(l.name);
                             },
                             [&](const Stmt::Bind& b) {
                               CoreTerm r = f(b.term, bound);
                               changed |= r.get() != b.term.get();
                               stmts.push_back(Stmt::Bind{b.pattern, r});
                               if (Scoped)
                                 for (Sym n : Core::pat_vars(b.pattern)) bound.push_back(n);
                             },
                             [&](const Stmt::Line& l) {
                               CoreTerm r = f(l.term, bound);
                               changed |= r.get() != l.term.get();
                               stmts.push_back(Stmt::Line{r});
                             },
                         },
                         s);
            }
            return !changed ? t : with(t, Kind::Do{std::move(stmts)});
          },
      },
      t->kind);
}

}  // namespace zorv::Fusion
