// Laziness coercion: after stamping, every position receives a term of the mode it needs.
// A Delay is inserted where a lazy position gets a strict term, a Force where a strict
// position gets a lazy one. Reads of suspended bindings and of lazy parameters are retyped
// Lazy first, so the rewrite sees them as lazy. Under the Core lint switch the walk also
// collects the sites that break two typer invariants.
#include <memory>
#include <unordered_set>
#include <utility>

#include "common/known_names.h"
#include "core/core_children.h"
#include "core/pattern_vars.h"
#include "support/failure.h"
#include "support/ordered_map.h"
#include "support/overloaded.h"
#include "support/strf.h"
#include "support/sym_table.h"
#include "typechecker/finishing/tc_final.h"
#include "typechecker/resolution/segment_cache.h"

namespace zorv::Typechecker {

namespace tc_lazy_detail {

// The optional types are a node's own (Packed_optional) or computed (std::optional): both
// are read in place, without a counted copy per node.
bool is_lazy_t(const CoreType& t) { return std::holds_alternative<Ty::Lazy>(t->desc); }
template <typename Opt>
bool is_lazy(const Opt& t) {
  return t && is_lazy_t(*t);
}
CoreType unlazy(const CoreType& t) {
  if (const auto* l = std::get_if<Ty::Lazy>(&t->desc)) return l->type;
  return t;
}
CoreType unforall(CoreType t) {
  while (const auto* f = std::get_if<Ty::Forall>(&t->desc)) t = f->body;
  return t;
}
// The function type under foralls and computation types.
template <typename Opt>
const Ty::Arrow* arrow_of(const Opt& t) {
  if (!t) return nullptr;
  const TypeNode* u = t->get();
  for (;;) {
    if (const auto* f = std::get_if<Ty::Forall>(&u->desc)) u = f->body.get();
    else if (const auto* c = std::get_if<Ty::Comp>(&u->desc)) u = c->result.get();
    else break;
  }
  return std::get_if<Ty::Arrow>(&u->desc);
}
template <typename Opt>
std::optional<CoreType> param_of(const Opt& t) {
  if (const auto* a = arrow_of(t)) return a->arg;
  return std::nullopt;
}
template <typename Opt>
std::optional<CoreType> result_of(const Opt& t) {
  if (const auto* a = arrow_of(t)) return a->result;
  return std::nullopt;
}

bool has_lazy_mode(const CoreType& t0) {
  CoreType t = unforall(t0);
  if (is_lazy_t(t)) return true;
  if (const auto* a = std::get_if<Ty::Arrow>(&t->desc)) return has_lazy_mode(a->arg) || has_lazy_mode(a->result);
  return false;
}

bool modes_differ(CoreType t1, CoreType t2) {
  for (;;) {
    t1 = unforall(t1);
    t2 = unforall(t2);
    const auto* a1 = std::get_if<Ty::Arrow>(&t1->desc);
    const auto* a2 = std::get_if<Ty::Arrow>(&t2->desc);
    if (!a1 || !a2) return false;
    if (is_lazy_t(a1->arg) != is_lazy_t(a2->arg)) return true;
    if (modes_differ(unlazy(a1->arg), unlazy(a2->arg))) return true;
    if (is_lazy_t(a1->result) != is_lazy_t(a2->result)) return true;
    t1 = unlazy(a1->result);
    t2 = unlazy(a2->result);
  }
}

bool same_mod_lazy(CoreType t1, CoreType t2) {
  Core::check_depth(Span::none);
  for (;;) {
    if (const auto* l = std::get_if<Ty::Lazy>(&t1->desc)) t1 = l->type;
    else if (const auto* l2 = std::get_if<Ty::Lazy>(&t2->desc)) t2 = l2->type;
    else if (const auto* f = std::get_if<Ty::Forall>(&t1->desc)) t1 = f->body;
    else if (const auto* f2 = std::get_if<Ty::Forall>(&t2->desc)) t2 = f2->body;
    else break;
  }
  if (std::holds_alternative<Ty::Var>(t1->desc) || std::holds_alternative<Ty::Var>(t2->desc)) return true;
  if (t1->desc.index() != t2->desc.index()) return false;
  return std::visit(
      overloaded{
          [&](const Ty::Named& a) { return a.name == std::get<Ty::Named>(t2->desc).name; },
          [&](const Ty::TApp& a) {
            const auto& b = std::get<Ty::TApp>(t2->desc);
            return same_mod_lazy(a.head, b.head) && same_mod_lazy(a.arg, b.arg);
          },
          [&](const Ty::Dict& a) {
            const auto& b = std::get<Ty::Dict>(t2->desc);
            if (a.iface != b.iface || a.args.size() != b.args.size()) return false;
            for (size_t i = 0; i < a.args.size(); ++i)
              if (!same_mod_lazy(a.args[i], b.args[i])) return false;
            return true;
          },
          [&](const Ty::Arrow& a) {
            const auto& b = std::get<Ty::Arrow>(t2->desc);
            return same_mod_lazy(a.arg, b.arg) && same_mod_lazy(a.result, b.result);
          },
          [&](const Ty::Comp& a) { return same_mod_lazy(a.result, std::get<Ty::Comp>(t2->desc).result); },
          [](const Ty::Int&) { return true; },
          [](const Ty::Double&) { return true; },
          [](const Ty::Char&) { return true; },
          [](const Ty::String&) { return true; },
          [](const auto&) { return false; },
      },
      t1->desc);
}

bool inspects(const CorePattern& p) {
  return std::visit(overloaded{
                        [](const Pat::Wild&) { return false; },
                        [](const Pat::Var&) { return false; },
                        [](const Pat::As& a) { return inspects(a.pattern); },
                        [](const Pat::Annot& a) { return inspects(a.pattern); },
                        [](const auto&) { return true; },
                    },
                    p->desc);
}

// What a position demands of the term placed in it. The type is read where it lies: in the
// parent node, a binding or an annotation, or a temporary of the call that visits the term.
struct Position {
  enum class Kind : uint8_t { Argument, Field, Demand } kind;
  const CoreType* type;  // null: none
};
Position argument(const CoreType& t) { return {Position::Kind::Argument, &t}; }
Position field(const CoreType& t) { return {Position::Kind::Field, &t}; }
Position demand() { return {Position::Kind::Demand, nullptr}; }
Position demand(const CoreType& t) { return {Position::Kind::Demand, &t}; }
template <typename Opt>
Position demand(const Opt& t) {
  return {Position::Kind::Demand, t ? &*t : nullptr};
}

// A retyping of the reads of one name: to Lazy of the read's own type, or to a fixed type.
struct Retype {
  std::optional<CoreType> fixed;  // none: lazify
};

std::optional<CoreType> retyped(const Retype& r, const std::optional<CoreType>& t) {
  if (r.fixed) return r.fixed;
  if (!t || is_lazy_t(*t)) return t;
  return Core::ty_lazy(*t);
}

// The name map, changed by scopes on the way down and restored on the way up: each name
// has a stack of entries, a shadowing binder pushing an empty one.
class Name_map {
 public:
  bool empty() const { return live_ == 0; }
  const Retype* find(Sym name) const {
    const auto* stack = entries_.find(name);
    if (!stack || stack->empty() || !stack->back()) return nullptr;
    return &*stack->back();
  }
  void push(Sym name, std::optional<Retype> r) {
    if (r) ++live_;
    entries_[name].push_back(std::move(r));
  }
  void pop(Sym name) {
    auto& stack = entries_[name];
    if (stack.back()) --live_;
    stack.pop_back();
  }

 private:
  OrderedMap<Sym, std::vector<std::optional<Retype>>> entries_;  // read at every variable
  size_t live_ = 0;
};

// Binders pushed for a scope and popped when it closes.
class Scope {
 public:
  explicit Scope(Name_map& map) : map_(map) {}
  ~Scope() {
    for (auto it = pushed_.rbegin(); it != pushed_.rend(); ++it) map_.pop(*it);
  }
  Scope(const Scope&) = delete;
  Scope& operator=(const Scope&) = delete;
  // A name already read as itself needs no empty entry: most binders shadow nothing.
  void shadow(Sym name) {
    if (map_.find(name)) set(name, std::nullopt);
  }
  void set(Sym name, std::optional<Retype> r) {
    map_.push(name, std::move(r));
    pushed_.push_back(name);
  }

 private:
  Name_map& map_;
  std::vector<Sym> pushed_;
};

bool suspended_binding(const CoreBinding& b) { return !Core::term_is_lam(b.rhs) && !Core::ty_is_arrow(b.type); }

class Coercion {
 public:
  Coercion(const Tcx& ctx, bool lint) : ctx_(ctx), lint_(lint) {}

  std::vector<std::string> untyped_heads, mode_clashes;

  // ---- retyping reads -----------------------------------------------------------------
  // The stamping walk's table during the first walk, which then goes through every node.
  std::unordered_set<int64_t>* escaping = nullptr;
  // Set during that walk when it meets a do-block; null: not asked.
  bool* met_do_block = nullptr;
  // Where the walk notes the LetRec and LetTop nodes it meets, in pre-order, each with
  // whether it stands as the term of a do-block statement; null: not noted.
  Met_groups* groups = nullptr;

  void retype_reads(Name_map& map, const CoreTerm& t) {
    if (escaping) {
      note_escaping_hole(*escaping, t);
      write_known_ref(ctx_, t);
      if (met_do_block && std::holds_alternative<Kind::Do>(t->kind)) *met_do_block = true;
    } else if (map.empty()) {
      return;
    }
    Core::check_depth(t->span);
    std::visit(overloaded{
                   [&](const Kind::Var& v) {
                     Sym name = v.name;
                     if (const Sym* resolved = ctx_->resolutions.find(t->span)) name = *resolved;
                     if (const Retype* r = map.find(name)) t->node_type = retyped(*r, t->node_type);
                   },
                   [&](const Kind::Lam& l) {
                     Scope s(map);
                     s.shadow(l.binder.name);
                     retype_reads(map, l.body);
                   },
                   [&](const Kind::Let& l) {
                     retype_reads(map, l.rhs);
                     Scope s(map);
                     s.shadow(l.name);
                     retype_reads(map, l.body);
                   },
                   [&](const Kind::LetRec& l) {
                     // The group's own suspended values are retyped in this same pass (the
                     // walk of the group then skips its own retyping): a nesting of local
                     // groups is read once, not once per group.
                     Scope s(map);
                     add_suspended(s, l.bindings);
                     retyped_groups_.insert(t.get());
                     for (const CoreBinding& b : l.bindings) retype_reads(map, b.rhs);
                     retype_reads(map, l.body);
                   },
                   [&](const Kind::LetTop& l) {
                     Scope s(map);
                     for (const BindingGroup& g : l.groups)
                       for (const CoreBinding& b : g.bindings) s.shadow(b.name);
                     for (const BindingGroup& g : l.groups)
                       for (const CoreBinding& b : g.bindings) retype_reads(map, b.rhs);
                     retype_reads(map, l.body);
                   },
                   [&](const Kind::Case& c) {
                     retype_reads(map, c.scrutinee);
                     for (const CaseArm& arm : c.arms) {
                       Scope s(map);
                       Core::each_pat_var(arm.pattern, [&](Sym v) { s.shadow(v); });
                       retype_reads(map, arm.body);
                     }
                   },
                   [&](const Kind::CaseMulti& c) {
                     for (const CoreTerm& sc : c.scrutinees) retype_reads(map, sc);
                     for (const CaseRow& row : c.rows) {
                       Scope s(map);
                       for (const CorePattern& p : row.patterns) Core::each_pat_var(p, [&](Sym v) { s.shadow(v); });
                       retype_reads(map, row.body);
                     }
                   },
                   [&](const Kind::Handle& h) {
                     retype_reads(map, h.body);
                     for (const HandlerClause& cl : h.clauses) {
                       Scope s(map);
                       for (Sym p : cl.params) s.shadow(p);
                       s.shadow(cl.resume);
                       retype_reads(map, cl.body);
                     }
                     if (h.value) {
                       Scope s(map);
                       s.shadow(h.value->binder);
                       retype_reads(map, h.value->body);
                     }
                   },
                   [&](const Kind::Do& d) {
                     Scope s(map);
                     for (const CoreStmt& st : d.stmts)
                       std::visit(overloaded{
                                      [&](const Stmt::LetStmt& l) {
                                        retype_reads(map, l.term);
                                        s.shadow(l.name);
                                      },
                                      [&](const Stmt::Bind& b) {
                                        retype_reads(map, b.term);
                                        Core::each_pat_var(b.pattern, [&](Sym v) { s.shadow(v); });
                                      },
                                      [&](const Stmt::Line& l) { retype_reads(map, l.term); },
                                  },
                                  st);
                   },
                   [&](const auto&) {
                     Core::each_child(std::as_const(t->kind), [&](const CoreTerm& c) { retype_reads(map, c); });
                   },
               },
               t->kind);
  }

  // ---- the two wrappings ----------------------------------------------------------------
  static void force(const CoreTerm& n) {
    if (!is_lazy(n->node_type)) return;
    CoreType inner = unlazy(*n->node_type);
    Core::wrap_in_place(n, [](CoreTerm in) { return CoreKind{Kind::Force{std::move(in)}}; });
    n->node_type = inner;
  }

  static void delay(const CoreTerm& n) {
    if (std::holds_alternative<Kind::Delay>(n->kind) || Core::term_is_lam(n)) return;
    Core::wrap_in_place(n, [](CoreTerm in) { return CoreKind{Kind::Delay{std::move(in)}}; });
    if (n->node_type && !is_lazy_t(*n->node_type)) n->node_type = Core::ty_lazy(*n->node_type);
  }

  // ---- the mode checks (lint only) --------------------------------------------------------
  static std::string head_name(const CoreTerm& t) {
    return std::visit(overloaded{
                          [](const Kind::Var& v) { return v.name.str(); },
                          [](const Kind::Con& c) { return c.key.str(); },
                          [](const Kind::App& a) { return head_name(a.fn); },
                          [](const Kind::Annot& a) { return head_name(a.term); },
                          [](const Kind::Lam&) { return std::string("<lambda>"); },
                          [](const auto&) { return std::string("<expr>"); },
                      },
                      t->kind);
  }
  std::string site(const CoreTerm& head, const Span& at) const {
    return strf("%s at %s", head_name(head).c_str(), Span::pp(at).c_str());
  }

  void same_modes(const CoreType& expected, const CoreType& actual, const CoreTerm& n) {
    if (!lint_) return;
    if (modes_differ(expected, actual) && same_mod_lazy(expected, actual)) mode_clashes.push_back(site(n, n->span));
  }

  void adapt(const CoreType& t, const CoreTerm& n) {
    if (!n->node_type) return;
    const CoreType& v = *n->node_type;
    const auto* tc = std::get_if<Ty::Comp>(&t->desc);
    bool v_comp = std::holds_alternative<Ty::Comp>(v->desc);
    if (tc && v_comp) return;
    same_modes(tc ? tc->result : t, v, n);
  }

  void coerce(const std::optional<Position>& pos, const CoreTerm& n) {
    if (!pos) return;
    switch (pos->kind) {
      case Position::Kind::Argument:
      case Position::Kind::Field: {
        const CoreType& t = *pos->type;
        if (is_lazy_t(t)) {
          CoreType u = unlazy(t);
          if (is_lazy(n->node_type)) {
            same_modes(u, unlazy(*n->node_type), n);
            if (pos->kind == Position::Kind::Argument && std::holds_alternative<Kind::Var>(n->kind)) return;
            delay(n);
          } else {
            adapt(u, n);
            delay(n);
          }
        } else {
          force(n);
          adapt(t, n);
        }
        return;
      }
      case Position::Kind::Demand:
        force(n);
        if (pos->type) adapt(unlazy(*pos->type), n);
        return;
    }
  }

  void visit(const std::optional<Position>& pos, const CoreTerm& n) {
    walk(n);
    coerce(pos, n);
  }

  // ---- the walk -------------------------------------------------------------------------
  const ConstructorInfo* con_info_of(Sym key) const {
    if (const auto* c = ctx_->data_env.constructors_by_key.find(key)) return c;
    if (const auto* by_name = ctx_->data_env.constructors_by_name.find(key); by_name && by_name->size() == 1)
      return &by_name->front();
    return nullptr;
  }

  void visit_bindings(const std::vector<CoreBinding>& bindings) {
    for (const CoreBinding& b : bindings) {
      if (b.type) visit(demand(b.type), b.rhs);
      else visit(std::nullopt, b.rhs);
    }
  }

  static void add_suspended(Scope& s, const std::vector<CoreBinding>& bindings) {
    for (const CoreBinding& b : bindings) {
      if (suspended_binding(b)) s.set(b.name, Retype{});
      else s.shadow(b.name);
    }
  }

  // A top-level node. The reads of the suspended values of its groups are retyped Lazy: a
  // group's own values are seen by its right-hand sides when it is recursive, by the later
  // groups and the body in any case. Each group is walked as soon as its reads are retyped,
  // while its nodes are still in cache: the retyping of a group and its walk read and rewrite
  // the group's own nodes only, so no group's walk sees a retyping to come. The stamping
  // steps (`escaping`), when asked, go with the retyping.
  void top_level(Name_map& map, Scope& s, const Kind::LetTop& l) {
    std::unordered_set<int64_t>* const stamping = std::exchange(escaping, nullptr);
    auto retype = [&](const CoreTerm& t) {
      escaping = stamping;
      retype_reads(map, t);
      escaping = nullptr;
    };
    for (const BindingGroup& g : l.groups) {
      if (g.recursive) {
        add_suspended(s, g.bindings);
        for (const CoreBinding& b : g.bindings) retype(b.rhs);
      } else {
        for (const CoreBinding& b : g.bindings) retype(b.rhs);
        add_suspended(s, g.bindings);
      }
      visit_bindings(g.bindings);
    }
    retype(l.body);
    visit(demand(), l.body);
  }

  void walk(const CoreTerm& n) {
    Core::check_depth(n->span);
    const bool statement = std::exchange(statement_next_, false);
    if (groups && (std::holds_alternative<Kind::LetRec>(n->kind) || std::holds_alternative<Kind::LetTop>(n->kind)))
      groups->emplace_back(n, statement);
    std::visit(
        overloaded{
            [&](const Kind::Known& k) { Core::ref_after_typing(k.name); },
            [&](const Kind::Con& c) {
              const ConstructorInfo* info = con_info_of(c.key);
              size_t untyped = info ? info->constraints.size() : 0;
              if (!info || c.args.size() != info->fields.size() + untyped) {
                for (const CoreTerm& a : c.args) visit(demand(), a);
                return;
              }
              // A constructor whose result is a bare type name binds nothing in it: its fields'
              // types are as declared.
              TySubst subst;
              if (n->node_type && !Core::con_result_is_bare(*info))
                if (auto m = Core::match_ty(Core::con_result_ty(*info), *n->node_type)) subst = *m;
              // The dictionaries of the constructor's constraints come first and take no position.
              for (size_t i = 0; i < c.args.size(); ++i) {
                if (i < untyped) visit(std::nullopt, c.args[i]);
                else visit(field(Core::subst_ty(subst, info->fields[i - untyped])), c.args[i]);
              }
            },
            [&](const Kind::Delay& d) {
              visit(demand(), d.term);
              if (!is_lazy(n->node_type))
                n->node_type = d.term->node_type ? std::optional(Core::ty_lazy(*d.term->node_type)) : std::nullopt;
            },
            [&](const Kind::Force& f) { walk(f.term); },
            [&](const Kind::App& a) {
              if (std::holds_alternative<Kind::DictHole>(a.arg->kind)) {
                visit(demand(), a.fn);
                return;
              }
              visit(demand(), a.fn);
              std::optional<CoreType> r = result_of(a.fn->node_type);
              if (r && n->node_type && has_lazy_mode(*r) && !Core::ty_equal(*r, *n->node_type) &&
                  same_mod_lazy(*r, *n->node_type))
                n->node_type = r;
              if (std::optional<CoreType> p = param_of(a.fn->node_type)) {
                visit(argument(*p), a.arg);
              } else {
                if (lint_ && !a.fn->node_type) untyped_heads.push_back(site(a.fn, n->span));
                visit(demand(), a.arg);
              }
            },
            [&](const Kind::Lam& l) {
              std::optional<CoreType> p = param_of(n->node_type);
              if (p && has_lazy_mode(*p)) {
                Name_map map;
                map.push(l.binder.name, Retype{p});
                retype_reads(map, l.body);
              }
              visit(demand(result_of(n->node_type)), l.body);
            },
            [&](const Kind::Let& l) {
              visit(l.type ? std::optional(demand(l.type)) : std::nullopt, l.rhs);
              visit(demand(n->node_type), l.body);
            },
            [&](const Kind::LetRec& l) {
              if (!retyped_groups_.contains(n.get())) {
                Name_map map;
                Scope s(map);
                add_suspended(s, l.bindings);
                retyped_groups_.insert(n.get());
                for (const CoreBinding& b : l.bindings) retype_reads(map, b.rhs);
                retype_reads(map, l.body);
              }
              visit_bindings(l.bindings);
              visit(demand(n->node_type), l.body);
            },
            [&](const Kind::LetTop& l) {
              Name_map map;
              Scope s(map);
              top_level(map, s, l);
            },
            [&](const Kind::Prim& p) {
              for (const CoreTerm& a : p.args) visit(demand(), a);
            },
            [&](const Kind::Case& c) {
              bool inspected = !c.arms.empty() && inspects(c.arms.front().pattern);
              visit(inspected ? std::optional(demand()) : std::nullopt, c.scrutinee);
              for (const CaseArm& arm : c.arms) visit(demand(n->node_type), arm.body);
            },
            [&](const Kind::CaseMulti& c) {
              int k = -1;
              if (!c.rows.empty())
                for (size_t i = 0; i < c.rows.front().patterns.size(); ++i)
                  if (inspects(c.rows.front().patterns[i])) {
                    k = static_cast<int>(i);
                    break;
                  }
              for (size_t i = 0; i < c.scrutinees.size(); ++i) {
                if (static_cast<int>(i) == k) visit(demand(), c.scrutinees[i]);
                else visit(std::nullopt, c.scrutinees[i]);
              }
              for (const CaseRow& row : c.rows) visit(demand(n->node_type), row.body);
            },
            [&](const Kind::Handle& h) {
              visit(demand(), h.body);
              for (const HandlerClause& cl : h.clauses) visit(demand(n->node_type), cl.body);
              if (h.value) visit(demand(n->node_type), h.value->body);
            },
            [&](const Kind::Annot& a) { visit(demand(a.type), a.term); },
            [&](const Kind::Do& d) {
              for (size_t i = 0; i < d.stmts.size(); ++i) {
                bool last = i + 1 == d.stmts.size();
                statement_next_ = true;  // each case below walks the statement's term first
                std::visit(overloaded{
                               [&](const Stmt::LetStmt& l) {
                                 if (std::holds_alternative<Kind::Delay>(l.term->kind)) walk(l.term);
                                 else visit(demand(), l.term);
                               },
                               [&](const Stmt::Bind& b) { visit(demand(), b.term); },
                               [&](const Stmt::Line& l) { visit(last ? demand(n->node_type) : demand(), l.term); },
                           },
                           d.stmts[i]);
              }
            },
            [&](const Kind::Site& s) { visit(demand(n->node_type), s.term); },
            [](const auto&) {},
        },
        n->kind);
  }

 private:
  const Tcx& ctx_;
  bool lint_;
  bool statement_next_ = false;  // the next node walked is a do-block statement's term
  // The LetRec nodes whose own suspended values are already retyped (by a retyping pass
  // that went through them, or by their own walk).
  std::unordered_set<const TermNode*> retyped_groups_;
};


// The names of a Prelude segment whose nearest entry is a suspended value, nearest first.
struct Suspended_names {
  TcEnv segment;
  std::vector<Sym> names;
  int levels = 0;  // segments above one walked whole
};

bool suspended_scheme(const Scheme& scheme) { return std::holds_alternative<It::ILazy>(deref(scheme.body)->desc); }

// Built once per segment, the last few kept (a REPL session's segment walks only the last
// input's entries).
std::shared_ptr<const std::vector<Sym>> suspended_names(const TcEnv& segment) {
  // Never destroyed, like the segments they describe: nothing is torn down at exit.
  static Segment_cache<Suspended_names>& cache = *new Segment_cache<Suspended_names>;
  Sym_table<bool> seen;  // every name met, true (the Prelude's thousand names in one table)
  std::shared_ptr<const Suspended_names> built = cache.get(
      segment,
      [&](Suspended_names& names, const std::pair<Sym, Scheme>& e) {
        bool& met = seen[e.first];
        if (!met && suspended_scheme(e.second)) names.names.push_back(e.first);
        met = true;
      },
      [&](Suspended_names& names, const std::shared_ptr<const Suspended_names>& below) {
        if (below)
          for (const Sym& name : below->names)
            if (!seen.find(name)) names.names.push_back(name);
      });
  return {built, &built->names};
}

}  // namespace tc_lazy_detail

using namespace tc_lazy_detail;

void coerce_laziness(const Tcx& ctx, const CoreTerm& program, bool lint, std::unordered_set<int64_t>* escaping,
                     Met_groups* groups, bool* met_do_block) {
  Coercion c(ctx, lint);
  c.escaping = escaping;
  c.groups = groups;
  if (escaping && met_do_block) {
    *met_do_block = false;
    c.met_do_block = met_do_block;
  }
  // Reads of the Prelude's suspended values are typed Lazy.
  Name_map prelude;
  for (const Sym& name : *suspended_names(ctx->prelude_segments)) {
    prelude.push(name, Retype{});
    if (!name.str().starts_with("Prelude.")) prelude.push(Sym("Prelude." + name.str()), Retype{});
  }
  const auto* top = std::get_if<Kind::LetTop>(&program->kind);
  if (!top) {
    c.retype_reads(prelude, program);
    c.escaping = nullptr;
    c.walk(program);
  } else {
    // The program's own top-level reads are retyped in the same pass, their entries above
    // the Prelude's: every name the program binds at top level first hides the Prelude's
    // (as a walk with the Prelude's names alone has it), then the suspended ones are added
    // group by group (as the top level's own walk has it). Retyping a read twice is
    // retyping it once.
    Core::check_depth(program->span);
    if (groups) groups->emplace_back(program, false);
    Scope s(prelude);
    for (const BindingGroup& g : top->groups)
      for (const CoreBinding& b : g.bindings) s.shadow(b.name);
    c.top_level(prelude, s, *top);
  }
  if (!c.untyped_heads.empty())
    throw InternalError(
        "ZORV_CORE_LINT: typer invariant violated (compiler bug): the function applied at these sites was never "
        "given a type, so no suspension can be decided there: " +
        join(c.untyped_heads, " ; "));
  if (!c.mode_clashes.empty())
    throw InternalError(
        "ZORV_CORE_LINT: typer invariant violated (compiler bug): at these sites a function meets a position whose "
        "`Lazy` differ from its own, which the typechecker should have refused: " +
        join(c.mode_clashes, " ; "));
}

}  // namespace zorv::Typechecker
