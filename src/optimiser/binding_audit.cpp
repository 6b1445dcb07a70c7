// Free variables, reachability pruning, and the primitive and term classes.
#include "optimiser/binding_audit.h"

#include <unordered_set>

#include "support/overloaded.h"

namespace zorv::Binding_audit {

namespace {

void fv_into(const CoreTerm& t, NameSet& out, Fv_scoping sc);

// Free variables of t added to out (`out` accumulates; binders are removed from the part
// that a binder scopes over only).
NameSet fv_of(const CoreTerm& t, Fv_scoping sc) {
  NameSet s;
  fv_into(t, s, sc);
  return s;
}

void fv_into(const CoreTerm& t, NameSet& out, Fv_scoping sc) {
  Core::check_depth(t->span);
  std::visit(overloaded{
                 [](const Kind::IntLit&) {}, [](const Kind::DoubleLit&) {}, [](const Kind::CharLit&) {},
                 [](const Kind::StringLit&) {}, [](const Kind::DictHole&) {}, [](const Kind::Hole&) {},
                 [&](const Kind::Var& k) { out.insert(k.name); },
                 [](const Kind::Known& k) { Core::ref_after_typing(k.name); },
                 [&](const Kind::Con& k) { for (const auto& a : k.args) fv_into(a, out, sc); },
                 [&](const Kind::Prim& k) { for (const auto& a : k.args) fv_into(a, out, sc); },
                 [&](const Kind::Delay& k) { fv_into(k.term, out, sc); },
                 [&](const Kind::Force& k) { fv_into(k.term, out, sc); },
                 [&](const Kind::Annot& k) { fv_into(k.term, out, sc); },
                 [&](const Kind::Site& k) { fv_into(k.term, out, sc); },
                 [&](const Kind::App& k) {
                   fv_into(k.fn, out, sc);
                   fv_into(k.arg, out, sc);
                 },
                 [&](const Kind::Lam& k) {
                   NameSet b = fv_of(k.body, sc);
                   b.erase(k.binder.name);
                   Name_set::add_all(out, b);
                 },
                 [&](const Kind::Let& k) {
                   fv_into(k.rhs, out, sc);
                   NameSet b = fv_of(k.body, sc);
                   b.erase(k.name);
                   Name_set::add_all(out, b);
                 },
                 [&](const Kind::LetRec& k) {
                   NameSet s = fv_of(k.body, sc);
                   for (const auto& b : k.bindings) fv_into(b.rhs, s, sc);
                   for (const auto& b : k.bindings) s.erase(b.name);
                   Name_set::add_all(out, s);
                 },
                 [&](const Kind::LetTop& k) {
                   NameSet s = fv_of(k.body, sc);
                   if (sc == Fv_scoping::Flat) {
                     for (const auto& g : k.groups)
                       for (const auto& b : g.bindings) fv_into(b.rhs, s, sc);
                     for (const auto& g : k.groups)
                       for (const auto& b : g.bindings) s.erase(b.name);
                     Name_set::add_all(out, s);
                     return;
                   }
                   for (size_t gi = k.groups.size(); gi-- > 0;) {
                     const BindingGroup& g = k.groups[gi];
                     NameSet r;
                     for (const auto& b : g.bindings) fv_into(b.rhs, r, sc);
                     for (const auto& b : g.bindings) s.erase(b.name);
                     if (g.recursive)
                       for (const auto& b : g.bindings) r.erase(b.name);
                     Name_set::add_all(s, r);
                   }
                   Name_set::add_all(out, s);
                 },
                 [&](const Kind::Case& k) {
                   fv_into(k.scrutinee, out, sc);
                   for (const auto& arm : k.arms) {
                     NameSet b = fv_of(arm.body, sc);
                     for (Sym v : Core::pat_vars(arm.pattern)) b.erase(v);
                     Name_set::add_all(out, b);
                   }
                 },
                 [&](const Kind::CaseMulti& k) {
                   for (const auto& s : k.scrutinees) fv_into(s, out, sc);
                   for (const auto& row : k.rows) {
                     NameSet b = fv_of(row.body, sc);
                     for (const auto& p : row.patterns)
                       for (Sym v : Core::pat_vars(p)) b.erase(v);
                     Name_set::add_all(out, b);
                   }
                 },
                 [&](const Kind::Handle& k) {
                   fv_into(k.body, out, sc);
                   for (const auto& c : k.clauses) {
                     NameSet b = fv_of(c.body, sc);
                     for (Sym p : c.params) b.erase(p);
                     b.erase(c.resume);
                     Name_set::add_all(out, b);
                   }
                   if (k.value) {
                     NameSet b = fv_of(k.value->body, sc);
                     b.erase(k.value->binder);
                     Name_set::add_all(out, b);
                   }
                 },
                 [&](const Kind::Do& k) {
                   auto term_of = [](const CoreStmt& st) {
                     return std::visit([](const auto& x) -> const CoreTerm& { return x.term; }, st);
                   };
                   if (sc == Fv_scoping::Per_group) {
                     for (const auto& st : k.stmts) fv_into(term_of(st), out, sc);
                     return;
                   }
                   NameSet bound;
                   for (const auto& st : k.stmts) {
                     NameSet s = fv_of(term_of(st), sc);
                     Name_set::remove_all(s, bound);
                     Name_set::add_all(out, s);
                     if (auto* l = std::get_if<Stmt::LetStmt>(&st)) bound.insert(l->name);
                     if (auto* b = std::get_if<Stmt::Bind>(&st))
                       for (Sym v : Core::pat_vars(b->pattern)) bound.insert(v);
                   }
                 },
             },
             t->kind);
}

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

NameSet free(const CoreTerm& t) { return fv_of(t, Fv_scoping::Per_group); }

void free_into(const CoreTerm& t, NameSet& out, Fv_scoping scoping) { fv_into(t, out, scoping); }

NameSet pvars(const CorePattern& p) { return Name_set::of_list(Core::pat_vars(p)); }

CoreTerm keep_reached(const CoreTerm& program) {
  auto* top = std::get_if<Kind::LetTop>(&program->kind);
  if (!top) return program;
  const std::vector<BindingGroup>& groups = top->groups;
  size_t n = groups.size();
  NameSet live = free(top->body);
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
      for (const CoreBinding* b : list) fv_into(b->rhs, live, Fv_scoping::Per_group);
      kept[i] = std::move(list);
    }
  }
  std::vector<BindingGroup> out;
  for (size_t i = 0; i < n; ++i) {
    BindingGroup g{groups[i].recursive, {}};
    for (const auto& b : groups[i].bindings) {
      bool in = false;
      for (const CoreBinding* k : kept[i]) in = in || k == &b;
      if (in || is_kept_anchor(groups, kept, i, b)) g.bindings.push_back(b);
    }
    if (!g.bindings.empty()) out.push_back(std::move(g));
  }
  return make_rc<TermNode>(Kind::LetTop{std::move(out), top->body}, program->span, program->node_type);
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

namespace {
void fn_arities_walk(const CoreTerm& t, ArityTable& out) {
  Core::check_depth(t->span);
  auto record = [&](Sym name, const CoreTerm& rhs) {
    if (Core::term_is_lam(rhs)) out[name] = lam_arity(rhs);
  };
  if (auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
  if (auto* l = std::get_if<Kind::Let>(&t->kind)) record(l->name, l->rhs);
  if (auto* l = std::get_if<Kind::LetRec>(&t->kind))
    for (const auto& b : l->bindings) record(b.name, b.rhs);
  if (auto* l = std::get_if<Kind::LetTop>(&t->kind))
    for (const auto& g : l->groups)
      for (const auto& b : g.bindings) record(b.name, b.rhs);
  Core::iter_subterms([&](const CoreTerm& c) { fn_arities_walk(c, out); }, t);
}
}  // namespace

ArityTable fn_arities_of(const CoreTerm& t) {
  ArityTable out;
  out.reserve(256);
  fn_arities_walk(t, out);
  return out;
}

}  // namespace zorv::Binding_audit
