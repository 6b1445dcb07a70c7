// Free variables, reachability pruning, and the primitive and term classes.
#include "optimiser/binding_audit.h"

#include <algorithm>
#include <array>
#include <unordered_map>
#include <unordered_set>

#include "core/core_children.h"
#include "support/overloaded.h"
#include "support/sym_table.h"

namespace zorv::Binding_audit {

namespace {

// Free variables in one walk: binders in scope are counted (a name bound twice over is
// counted twice), an occurrence of a name not in scope is collected, and the collected
// names are sorted once at the end. Nodes are visited in source order: children left to
// right, a LetRec's or LetTop's body before its right-hand sides (a Per_group LetTop's
// groups from the last), a Case's scrutinee before its arms.
// How many binders of each name are in scope; a name's entry stays at 0 once its scopes close.
struct Fv_scope_counts {
  // Most walks are over small terms with a few binders in scope at once: those sit in a
  // short array, searched in place; the first walk that has more in scope moves them all to
  // the table, which then counts every binder (a table per small walk cost more than it).
  static constexpr int small_max = 8;
  std::array<std::optional<Sym>, small_max> small;
  int small_n = 0;
  bool spilled = false;
  Sym_table<int32_t> counts;
  int64_t open = 0;  // binders in scope, all names together

  void add(Sym k) {
    ++open;
    if (!spilled) {
      if (small_n < small_max) {
        small[size_t(small_n++)] = k;
        return;
      }
      spilled = true;
      for (int i = 0; i < small_n; ++i) ++counts[*small[size_t(i)]];
      small_n = 0;
    }
    ++counts[k];
  }
  void remove(Sym k) {
    --open;
    if (spilled) {
      --*counts.find(k);
      return;
    }
    for (int i = small_n; i-- > 0;)
      if (*small[size_t(i)] == k) {
        small[size_t(i)] = small[size_t(--small_n)];
        return;
      }
  }
  bool has(Sym k) const {
    if (open == 0) return false;
    if (!spilled) {
      for (int i = 0; i < small_n; ++i)
        if (*small[size_t(i)] == k) return true;
      return false;
    }
    const int32_t* c = counts.find(k);
    return c && *c > 0;
  }
};

struct Free_var_walk {
  Fv_scoping sc;
  Fv_scope_counts bound;
  std::vector<Sym> found;
  // With a target, only whether that name is free is recorded.
  std::optional<Sym> target = std::nullopt;
  bool hit = false;

  void bind(Sym x) { bound.add(x); }
  void unbind(Sym x) { bound.remove(x); }
  void bind_pat(const CorePattern& p, std::vector<Sym>& into) {
    for (Sym v : Core::pat_vars(p)) {
      bind(v);
      into.push_back(v);
    }
  }
  void unbind_all(const std::vector<Sym>& xs) {
    for (Sym x : xs) unbind(x);
  }

  void walk(const CoreTerm& t) {
    Core::check_depth(t->span);
    const CoreKind& k = t->kind;
    switch (k.index()) {
      case Core::kind_index<Kind::Var>: {
        Sym n = std::get<Kind::Var>(k).name;
        if (target && n != *target) return;
        if (!bound.has(n)) {
          if (target)
            hit = true;
          else
            found.push_back(n);
        }
        return;
      }
      case Core::kind_index<Kind::Known>:
        Core::ref_after_typing(std::get<Kind::Known>(k).name);
        return;
      case Core::kind_index<Kind::Con>:
        for (const auto& a : std::get<Kind::Con>(k).args) walk(a);
        return;
      case Core::kind_index<Kind::Prim>:
        for (const auto& a : std::get<Kind::Prim>(k).args) walk(a);
        return;
      case Core::kind_index<Kind::Delay>:
        walk(std::get<Kind::Delay>(k).term);
        return;
      case Core::kind_index<Kind::Force>:
        walk(std::get<Kind::Force>(k).term);
        return;
      case Core::kind_index<Kind::Annot>:
        walk(std::get<Kind::Annot>(k).term);
        return;
      case Core::kind_index<Kind::Site>:
        walk(std::get<Kind::Site>(k).term);
        return;
      case Core::kind_index<Kind::App>: {
        const auto& a = std::get<Kind::App>(k);
        walk(a.fn);
        walk(a.arg);
        return;
      }
      case Core::kind_index<Kind::Lam>: {
        const auto& l = std::get<Kind::Lam>(k);
        bind(l.binder.name);
        walk(l.body);
        unbind(l.binder.name);
        return;
      }
      case Core::kind_index<Kind::Let>: {
        const auto& l = std::get<Kind::Let>(k);
        walk(l.rhs);
        bind(l.name);
        walk(l.body);
        unbind(l.name);
        return;
      }
      case Core::kind_index<Kind::LetRec>: {
        const auto& l = std::get<Kind::LetRec>(k);
        for (const auto& b : l.bindings) bind(b.name);
        walk(l.body);
        for (const auto& b : l.bindings) walk(b.rhs);
        for (const auto& b : l.bindings) unbind(b.name);
        return;
      }
      case Core::kind_index<Kind::LetTop>: {
        const auto& l = std::get<Kind::LetTop>(k);
        for (const auto& g : l.groups)
          for (const auto& b : g.bindings) bind(b.name);
        walk(l.body);
        if (sc == Fv_scoping::Flat) {
          for (const auto& g : l.groups)
            for (const auto& b : g.bindings) walk(b.rhs);
          for (const auto& g : l.groups)
            for (const auto& b : g.bindings) unbind(b.name);
          return;
        }
        // a group's right-hand sides see the groups before it, and themselves when recursive
        for (size_t gi = l.groups.size(); gi-- > 0;) {
          const BindingGroup& g = l.groups[gi];
          if (!g.recursive)
            for (const auto& b : g.bindings) unbind(b.name);
          for (const auto& b : g.bindings) walk(b.rhs);
          if (g.recursive)
            for (const auto& b : g.bindings) unbind(b.name);
        }
        return;
      }
      case Core::kind_index<Kind::Case>: {
        const auto& c = std::get<Kind::Case>(k);
        walk(c.scrutinee);
        for (const auto& arm : c.arms) {
          std::vector<Sym> vs;
          bind_pat(arm.pattern, vs);
          walk(arm.body);
          unbind_all(vs);
        }
        return;
      }
      case Core::kind_index<Kind::CaseMulti>: {
        const auto& c = std::get<Kind::CaseMulti>(k);
        for (const auto& s : c.scrutinees) walk(s);
        for (const auto& row : c.rows) {
          std::vector<Sym> vs;
          for (const auto& p : row.patterns) bind_pat(p, vs);
          walk(row.body);
          unbind_all(vs);
        }
        return;
      }
      case Core::kind_index<Kind::Handle>: {
        const auto& h = std::get<Kind::Handle>(k);
        walk(h.body);
        for (const auto& c : h.clauses) {
          for (Sym p : c.params) bind(p);
          bind(c.resume);
          walk(c.body);
          unbind(c.resume);
          for (Sym p : c.params) unbind(p);
        }
        if (h.value) {
          bind(h.value->binder);
          walk(h.value->body);
          unbind(h.value->binder);
        }
        return;
      }
      case Core::kind_index<Kind::Do>: {
        const auto& d = std::get<Kind::Do>(k);
        auto term_of = [](const CoreStmt& st) {
          return std::visit([](const auto& x) -> const CoreTerm& { return x.term; }, st);
        };
        if (sc == Fv_scoping::Per_group) {
          for (const auto& st : d.stmts) walk(term_of(st));
          return;
        }
        std::vector<Sym> vs;
        for (const auto& st : d.stmts) {
          walk(term_of(st));
          if (auto* l = std::get_if<Stmt::LetStmt>(&st)) {
            bind(l->name);
            vs.push_back(l->name);
          }
          if (auto* b = std::get_if<Stmt::Bind>(&st)) bind_pat(b->pattern, vs);
        }
        unbind_all(vs);
        return;
      }
      default:
        return;  // literals and holes
    }
  }

  void add_to(NameSet& out) {
    std::sort(found.begin(), found.end());
    found.erase(std::unique(found.begin(), found.end()), found.end());
    for (Sym n : found) out.insert(out.end(), n);
  }
};

CoreTerm strip_annots(CoreTerm t) {
  while (auto* a = std::get_if<Kind::Annot>(&t->kind)) t = a->term;
  return t;
}

// A binding "Prelude.x = x" kept because the binding of x is kept.
bool target_kept(const std::vector<BindingGroup>& groups, const std::vector<std::vector<const CoreBinding*>>& kept,
                 size_t i, Sym target) {
  for (size_t g = i + 1; g-- > 0;) {
    if (g == i && !groups[g].recursive) continue;
    bool binds = false;
    for (const auto& b : groups[g].bindings) binds = binds || b.name == target;
    if (!binds) continue;
    for (const CoreBinding* b : kept[g])
      if (b->name == target) return true;
    return false;
  }
  return false;
}

bool is_kept_anchor(const std::vector<BindingGroup>& groups, const std::vector<std::vector<const CoreBinding*>>& kept,
                    size_t i, const CoreBinding& b) {
  std::optional<Known_names> k = Known_names::of_binding(b.name.view());
  if (!k) return false;
  CoreTerm rhs = strip_annots(b.rhs);
  auto* v = std::get_if<Kind::Var>(&rhs->kind);
  if (!v || v->name.view() != Known_names::name(*k)) return false;
  return target_kept(groups, kept, i, v->name);
}

}  // namespace

NameSet free(const CoreTerm& t) {
  NameSet s;
  free_into(t, s, Fv_scoping::Per_group);
  return s;
}

void free_into(const CoreTerm& t, NameSet& out, Fv_scoping scoping) {
  Free_var_walk w{scoping, {}, {}, std::nullopt, false};
  w.walk(t);
  w.add_to(out);
}

void free_occurrences(const CoreTerm& t, std::vector<Sym>& out, Fv_scoping scoping) {
  Free_var_walk w{scoping, {}, std::move(out), std::nullopt, false};
  w.walk(t);
  out = std::move(w.found);
}

bool free_in(Sym x, const CoreTerm& t, Fv_scoping scoping) {
  Free_var_walk w{scoping, {}, {}, x, false};
  w.walk(t);
  return w.hit;
}


NameSet pvars(const CorePattern& p) { return Name_set::of_list(Core::pat_vars(p)); }

namespace {

// One top-level layer with the groups `body` does not reach dropped; `body` stands in for
// the layer's own body (already pruned when the layer is not the innermost).
CoreTerm keep_reached_layer(const CoreTerm& program, const Kind::LetTop& layer, const CoreTerm& body) {
  const std::vector<BindingGroup>& groups = layer.groups;
  size_t n = groups.size();
  NameSet live = free(body);
  std::vector<std::vector<const CoreBinding*>> kept(n);
  for (size_t i = n; i-- > 0;) {
    const BindingGroup& g = groups[i];
    std::vector<const CoreBinding*> list;
    if (!g.recursive) {
      for (const auto& b : g.bindings)
        if (live.count(b.name)) list.push_back(&b);
    } else {
      std::unordered_map<Sym, const CoreBinding*> by_name;
      by_name.reserve(8);
      for (const auto& b : g.bindings) by_name[b.name] = &b;
      std::unordered_set<Sym> marked;
      marked.reserve(8);
      // Marking follows the group's references with an explicit stack, in NameSet order.
      auto mark = [&](Sym start) {
        std::vector<Sym> todo{start};
        while (!todo.empty()) {
          Sym x = todo.back();
          todo.pop_back();
          if (marked.count(x)) continue;
          marked.insert(x);
          NameSet refs = free(by_name.at(x)->rhs);
          for (auto it = refs.rbegin(); it != refs.rend(); ++it)
            if (by_name.count(*it) && !marked.count(*it)) todo.push_back(*it);
        }
      };
      for (const auto& b : g.bindings)
        if (live.count(b.name)) mark(b.name);
      for (const auto& b : g.bindings)
        if (marked.count(b.name)) list.push_back(&b);
    }
    if (!list.empty()) {
      for (const auto& b : g.bindings) live.erase(b.name);
      for (const CoreBinding* b : list) free_into(b->rhs, live, Fv_scoping::Per_group);
      kept[i] = std::move(list);
    }
  }
  std::vector<BindingGroup> out;
  for (size_t i = 0; i < n; ++i) {
    BindingGroup g{groups[i].recursive, {}};
    // kept[i] lists the group's kept bindings in the group's order: one pass over both (a
    // program's recursive group may hold thousands of definitions).
    size_t next = 0;
    for (const auto& b : groups[i].bindings) {
      const bool in = next < kept[i].size() && kept[i][next] == &b;
      if (in) ++next;
      if (in || is_kept_anchor(groups, kept, i, b)) g.bindings.push_back(b);
    }
    if (!g.bindings.empty()) out.push_back(std::move(g));
  }
  return make_rc<TermNode>(Kind::LetTop{std::move(out), body}, program->span, program->node_type);
}

}  // namespace

CoreTerm keep_reached(const CoreTerm& program, Reach reach) {
  if (!std::holds_alternative<Kind::LetTop>(program->kind)) return program;
  // The layers nested in each other's bodies (the Prelude's, then the program's), pruned
  // from the innermost out: what an outer layer keeps is what the inner ones still read.
  std::vector<const CoreTerm*> layers{&program};
  while (reach == Reach::Every_layer) {
    const CoreTerm& inner = std::get<Kind::LetTop>((*layers.back())->kind).body;
    if (!std::holds_alternative<Kind::LetTop>(inner->kind)) break;
    layers.push_back(&inner);
  }
  CoreTerm body = std::get<Kind::LetTop>((*layers.back())->kind).body;
  for (size_t i = layers.size(); i-- > 0;)
    body = keep_reached_layer(*layers[i], std::get<Kind::LetTop>((*layers[i])->kind), body);
  return body;
}

// ---- primitive classes ---------------------------------------------------------------------

bool effectful_prim(const CorePrim& p) {
  using Prim::Op;
  if (std::holds_alternative<Prim::Sys>(p) || std::holds_alternative<Prim::Perform>(p)) return true;
  auto* b = std::get_if<Prim::Basic>(&p);
  if (!b) return false;
  Op op = b->op;
  if (op >= Op::printLine && op <= Op::concurCancel) return true;
  return op == Op::once || op == Op::loopWhile || op == Op::forList;
}

bool total_prim(const CorePrim& p) {
  using Prim::Op;
  switch (p.index()) {
    case 0: break;
    // wrap, val, then fixAdd .. fixShr (popcount, clz, ctz, fixDiv, fixMod are partial).
    case 4: case 5: case 9: case 10: case 11: case 12: case 13: case 14: case 15: case 16: case 17: case 18:
      return true;
    default: return false;
  }
  Op op = std::get<Prim::Basic>(p).op;
  switch (op) {
    case Op::add: case Op::sub: case Op::mul: case Op::negate: case Op::eq: case Op::ne: case Op::lt:
    case Op::gt: case Op::le: case Op::ge: case Op::intCmp:
    case Op::Z: case Op::S: case Op::natAdd: case Op::natMul: case Op::natEq: case Op::natLt: case Op::natLe:
    case Op::natCmp: case Op::toInt: case Op::toNat:
    case Op::dblAdd: case Op::dblSub: case Op::dblMul: case Op::dblNeg: case Op::dblEq: case Op::dblNe:
    case Op::dblLt: case Op::dblGt: case Op::dblLe: case Op::dblGe: case Op::dblCmp: case Op::toDouble:
    case Op::ratToDouble:
    case Op::chrEq: case Op::chrLt: case Op::chrLe: case Op::chrCmp: case Op::ord:
      return true;
    default:
      return op >= Op::intAnd && op <= Op::intShiftR;
  }
}

// ---- term classes --------------------------------------------------------------------------

bool is_cheap(const CoreTerm& t, const ArityLookup& arity) {
  Core::check_depth(t->span);
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return true; }, [](const Kind::DoubleLit&) { return true; },
          [](const Kind::CharLit&) { return true; }, [](const Kind::StringLit&) { return true; },
          [](const Kind::DictHole&) { return true; },
          [&](const Kind::Var& k) {
            if (!arity) return true;
            std::optional<int> a = arity(k.name);
            return !(a && *a == 0);
          },
          [&](const Kind::Con& k) {
            for (const auto& a : k.args)
              if (!is_cheap(a, arity)) return false;
            return true;
          },
          [&](const Kind::Prim& k) {
            if (!total_prim(k.prim)) return false;
            for (const auto& a : k.args)
              if (!is_cheap(a, arity)) return false;
            return true;
          },
          [&](const Kind::Annot& k) { return is_cheap(k.term, arity); },
          [](const Kind::Known&) { return false; }, [](const Kind::Delay&) { return false; },
          [](const Kind::Force&) { return false; }, [](const Kind::App&) { return false; },
          [](const Kind::Lam&) { return false; }, [](const Kind::Let&) { return false; },
          [](const Kind::LetRec&) { return false; }, [](const Kind::LetTop&) { return false; },
          [](const Kind::Case&) { return false; }, [](const Kind::CaseMulti&) { return false; },
          [](const Kind::Handle&) { return false; }, [](const Kind::Hole&) { return false; },
          [](const Kind::Do&) { return false; }, [](const Kind::Site&) { return false; },
      },
      t->kind);
}

bool is_pure_ty(const CoreType& t) {
  CoreType cur = t;
  while (auto* f = std::get_if<Ty::Forall>(&cur->desc)) cur = f->body;
  if (auto* c = std::get_if<Ty::Comp>(&cur->desc)) return c->row.labels.empty() && !c->row.tail;
  return true;
}

bool syn_pure(const CoreTerm& t) {
  Core::check_depth(t->span);
  auto all = [](const std::vector<CoreTerm>& ts) {
    for (const auto& a : ts)
      if (!syn_pure(a)) return false;
    return true;
  };
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return true; }, [](const Kind::DoubleLit&) { return true; },
          [](const Kind::CharLit&) { return true; }, [](const Kind::StringLit&) { return true; },
          [](const Kind::Var&) { return true; }, [](const Kind::Known&) { return true; },
          [](const Kind::DictHole&) { return true; }, [](const Kind::Hole&) { return true; },
          [](const Kind::Force&) { return true; }, [](const Kind::LetTop&) { return true; },
          [](const Kind::CaseMulti&) { return true; }, [](const Kind::Site&) { return true; },
          [&](const Kind::Con& k) { return all(k.args); },
          [](const Kind::Delay& k) { return syn_pure(k.term); },
          [](const Kind::Annot& k) { return syn_pure(k.term); },
          [](const Kind::Lam& k) { return syn_pure(k.body); },
          [](const Kind::App& k) { return syn_pure(k.fn) && syn_pure(k.arg); },
          [](const Kind::Let& k) { return syn_pure(k.rhs) && syn_pure(k.body); },
          [](const Kind::LetRec& k) {
            for (const auto& b : k.bindings)
              if (!syn_pure(b.rhs)) return false;
            return syn_pure(k.body);
          },
          [&](const Kind::Prim& k) { return !effectful_prim(k.prim) && all(k.args); },
          [](const Kind::Case& k) {
            if (!syn_pure(k.scrutinee)) return false;
            for (const auto& a : k.arms)
              if (!syn_pure(a.body)) return false;
            return true;
          },
          [](const Kind::Handle&) { return false; }, [](const Kind::Do&) { return false; },
      },
      t->kind);
}

bool memoizable_value(const std::optional<CoreType>& ty, const CoreTerm& rhs) {
  return ty && is_pure_ty(*ty) && syn_pure(rhs);
}

bool caf_must_memoize(const std::optional<CoreType>& ty, const CoreTerm& rhs) {
  return memoizable_value(ty, rhs) || !is_cheap(rhs);
}

bool eval_performs(const CoreTerm& t) {
  Core::check_depth(t->span);
  auto any = [](const std::vector<CoreTerm>& ts) {
    for (const auto& a : ts)
      if (eval_performs(a)) return true;
    return false;
  };
  return std::visit(
      overloaded{
          [](const Kind::IntLit&) { return false; }, [](const Kind::DoubleLit&) { return false; },
          [](const Kind::CharLit&) { return false; }, [](const Kind::StringLit&) { return false; },
          [](const Kind::Var&) { return false; }, [](const Kind::Delay&) { return false; },
          [](const Kind::Lam&) { return false; }, [](const Kind::DictHole&) { return false; },
          [](const Kind::Hole&) { return false; }, [](const Kind::Do&) { return false; },
          [](const Kind::Known& k) -> bool { Core::ref_after_typing(k.name); },
          [](const Kind::App&) { return true; }, [](const Kind::LetTop&) { return true; },
          [](const Kind::Handle&) { return true; },
          [&](const Kind::Con& k) { return any(k.args); },
          [](const Kind::Force& k) { return eval_performs(k.term); },
          [](const Kind::Annot& k) { return eval_performs(k.term); },
          [](const Kind::Site& k) { return eval_performs(k.term); },
          [](const Kind::Let& k) { return eval_performs(k.rhs) || eval_performs(k.body); },
          [](const Kind::LetRec& k) {
            for (const auto& b : k.bindings)
              if (eval_performs(b.rhs)) return true;
            return eval_performs(k.body);
          },
          [&](const Kind::Prim& k) {
            if (auto* b = std::get_if<Prim::Basic>(&k.prim)) {
              using Prim::Op;
              if (b->op == Op::catch_ || b->op == Op::runAtBind || b->op == Op::runMut || b->op == Op::runConcur ||
                  b->op == Op::bracket)
                return true;
            }
            return any(k.args);
          },
          [](const Kind::Case& k) {
            if (eval_performs(k.scrutinee)) return true;
            for (const auto& a : k.arms)
              if (eval_performs(a.body)) return true;
            return false;
          },
          [&](const Kind::CaseMulti& k) {
            if (any(k.scrutinees)) return true;
            for (const auto& r : k.rows)
              if (eval_performs(r.body)) return true;
            return false;
          },
      },
      t->kind);
}

std::pair<NameSet, NameSet> compute_term_safe(const std::vector<std::pair<Sym, CoreTerm>>& terms) {
  NameSet names;
  for (const auto& [n, _] : terms) names.insert(n);
  std::unordered_map<Sym, NameSet> succ;
  succ.reserve(256);
  for (const auto& [n, t] : terms) succ[n] = Name_set::inter(free(t), names);
  std::unordered_map<Sym, NameSet> reach;
  reach.reserve(256);
  for (Sym n : names) reach[n] = Name_set::reach(succ, n);
  NameSet cyclic;
  for (Sym n : names)
    if (reach[n].count(n)) cyclic.insert(n);
  NameSet safe;
  for (Sym n : names)
    if (Name_set::disjoint(reach[n], cyclic) && !cyclic.count(n)) safe.insert(n);
  return {std::move(safe), std::move(cyclic)};
}

int count_lams(const CoreTerm& t) {
  int n = 0;
  CoreTerm cur = strip_annots(t);
  while (auto* l = std::get_if<Kind::Lam>(&cur->kind)) {
    ++n;
    cur = strip_annots(l->body);
  }
  return n;
}

int lam_arity(const CoreTerm& t) { return count_lams(t); }

int count_arrows(const CoreType& t) {
  return std::visit(overloaded{
                        [](const Ty::Arrow& a) { return 1 + count_arrows(a.result); },
                        [](const Ty::Forall& f) { return count_arrows(f.body); },
                        [](const Ty::Int&) { return 0; }, [](const Ty::Double&) { return 0; },
                        [](const Ty::Char&) { return 0; }, [](const Ty::String&) { return 0; },
                        [](const Ty::Lazy&) { return 0; }, [](const Ty::Named&) { return 0; },
                        [](const Ty::Var&) { return 0; }, [](const Ty::TApp&) { return 0; },
                        [](const Ty::Dict&) { return 0; }, [](const Ty::Comp&) { return 0; },
                    },
                    t->desc);
}

}  // namespace zorv::Binding_audit
