// Evaluated expressions: whether evaluating a Core term yields a value in weak head normal
// form (never a suspension), so that the compilers may leave its force out. False only ever
// costs a force.
#include "c_backend/c_gen.h"

namespace zorv::C_backend {

bool Generator::prim_is_whnf_value(const CorePrim& p) {
  if (const auto* b = std::get_if<Prim::Basic>(&p)) {
    // From printLine to forList: actions, runners, arrays, failures and loops.
    const int n = static_cast<int>(b->op);
    return n < static_cast<int>(Prim::Op::printLine) || n > static_cast<int>(Prim::Op::forList);
  }
  return !std::holds_alternative<Prim::Sys>(p) && !std::holds_alternative<Prim::Perform>(p) &&
         !std::holds_alternative<Prim::ArrOfList>(p);
}

bool Generator::whnf_base(const CoreTerm& e) {
  const CoreTerm t = strip(e);
  const CoreKind& k = t->kind;
  return std::holds_alternative<Kind::IntLit>(k) || std::holds_alternative<Kind::DoubleLit>(k) ||
         std::holds_alternative<Kind::CharLit>(k) || std::holds_alternative<Kind::StringLit>(k) ||
         std::holds_alternative<Kind::Con>(k) || std::holds_alternative<Kind::Delay>(k) ||
         std::holds_alternative<Kind::Lam>(k);
}

bool Generator::whnf_expr(const std::function<bool(Sym)>& known_fn, const CoreTerm& e, bool value_only) const {
  // Only tail positions are walked: a let chain by a loop, the arms of a case by recursion.
  for (CoreTerm t = e;;) {
    Core::check_depth(t->span);
    if (whnf_base(t)) return !value_only || !std::holds_alternative<Kind::Delay>(strip(t)->kind);
    t = strip(t);
    const CoreKind& k = t->kind;
    if (const auto* x = std::get_if<Kind::Var>(&k)) return whnf_names.count(cname_of(x->name)) > 0;
    if (std::holds_alternative<Kind::App>(k)) {
      auto [head, args] = Core::app_spine_onto({}, t);
      const auto* f = std::get_if<Kind::Var>(&head->kind);
      if (!f) return false;
      auto a = top_arity.find(f->name);
      return a != top_arity.end() && a->second >= 1 && static_cast<int>(args.size()) == a->second &&
             known_fn(f->name);
    }
    if (const auto* l = std::get_if<Kind::Let>(&k)) {
      t = l->body;
    } else if (const auto* r = std::get_if<Kind::LetRec>(&k)) {
      t = r->body;
    } else if (const auto* g = std::get_if<Kind::LetTop>(&k)) {
      t = g->body;
    } else if (const auto* p = std::get_if<Kind::Prim>(&k)) {
      return prim_is_whnf_value(p->prim);
    } else if (const auto* c = std::get_if<Kind::Case>(&k)) {
      if (c->arms.empty()) return false;
      for (const CaseArm& arm : c->arms)
        if (!whnf_expr(known_fn, arm.body, value_only)) return false;
      return true;
    } else if (const auto* c = std::get_if<Kind::CaseMulti>(&k)) {
      if (c->rows.empty()) return false;
      for (const CaseRow& row : c->rows)
        if (!whnf_expr(known_fn, row.body, value_only)) return false;
      return true;
    } else {
      return false;  // variables, forces, handlers, holes, do-blocks, container sites
    }
  }
}

void Generator::note_whnf_let(Sym name, const CoreTerm& rhs) {
  if (sw.operand_force_elide_on && whnf_expr([this](Sym f) { return known(f); }, rhs, true))
    whnf_names.insert(cname_of(name));
}

bool Generator::known(Sym f) const {
  const bool* v = whnf_results.find(f);
  return v && *v;
}

void Generator::analyse_whnf_results() {
  if (!sw.whnf_elide_on) return;
  // The least fixpoint: a function's own saturated calls count while its body is examined. A
  // body is examined again only when a function it names has become known (the answer only
  // grows with the known set, so the order of the examinations does not matter).
  const auto readers = top_fn_readers();
  for (Worklist work(top_fns.size()); !work.empty();) {
    const Top_fn& fn = top_fns[work.pop()];
    if (known(fn.name)) continue;
    const Sym self = fn.name;
    if (whnf_expr([&](Sym g) { return g == self || known(g); }, fn.body)) {
      whnf_results.set(fn.name, true);
      if (auto r = readers.find(fn.name); r != readers.end())
        for (size_t i : r->second) work.push(i);
    }
  }
}

bool Generator::whnf_field(const CoreTerm& e) const {
  if (!sw.whnf_elide_on) return whnf_base(e);
  return whnf_expr([this](Sym f) { return known(f); }, e);
}

bool Generator::store_no_force(Sym key, int i, const std::optional<CoreType>& ty, const CoreTerm& v) const {
  // A by-need global is always forced before it is stored, whatever its type says.
  if (is_byneed_thunk_var(v)) return false;
  return whnf_field(v) || field_read_proves_whnf(key, i, ty);
}

}  // namespace zorv::C_backend
