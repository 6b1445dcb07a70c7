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

void Generator::analyse_whnf_params() {
  if (!sw.whnf_elide_on || !sw.operand_force_elide_on) return;
  // A parameter arrives evaluated when every call of its function passes an evaluated value:
  // a literal, a constructor, a lambda, an arithmetic primitive, a saturated
  // call of a function known to return a value, a local bound to one of these, or a
  // parameter of the calling function that arrives evaluated itself. A function named
  // anywhere but at the head of a saturated call (a closure, a partial application) may be
  // called with anything, so none of its parameters count. The greatest fixpoint: every
  // parameter counts at first, and a call site that passes a parameter found unsure makes
  // the callee's unsure in turn; what stays holds by induction on the calls from the entry.
  std::unordered_map<Sym, size_t> index;
  std::vector<std::vector<char>> ok(top_fns.size());
  std::unordered_map<Sym, std::pair<size_t, size_t>> param_of;  // parameter -> (function, position)
  for (size_t i = 0; i < top_fns.size(); ++i) {
    index.emplace(top_fns[i].name, i);
    ok[i].assign(top_fns[i].params.size(), 1);
    for (size_t j = 0; j < top_fns[i].params.size(); ++j) param_of.emplace(top_fns[i].params[j], std::pair{i, j});
  }
  // What an argument's value rests on: nothing (evaluated), a parameter, or unsure.
  enum class Rest { evaluated, param, unsure };
  struct Arg_class {
    Rest rest;
    std::pair<size_t, size_t> param{};
  };
  struct Site {
    size_t callee, position;
    std::pair<size_t, size_t> param;  // the caller's parameter passed there
  };
  std::vector<Site> sites;
  std::unordered_map<Sym, Arg_class> locals;  // Core names are unique: no scopes to close
  const auto known_fn = [this](Sym f) { return known(f); };
  std::function<Arg_class(const CoreTerm&)> classify = [&](const CoreTerm& e0) -> Arg_class {
    const CoreTerm e = strip(e0);
    const CoreKind& k = e->kind;
    if (const auto* x = std::get_if<Kind::Var>(&k)) {
      if (auto p = param_of.find(x->name); p != param_of.end()) return {Rest::param, p->second};
      if (auto l = locals.find(x->name); l != locals.end()) return l->second;
      if (auto a = top_arity.find(x->name); a != top_arity.end()) return {a->second > 0 ? Rest::evaluated : Rest::unsure};
      return {Rest::unsure};
    }
    return {whnf_expr(known_fn, e, true) ? Rest::evaluated : Rest::unsure};
  };
  std::function<void(const CoreTerm&)> walk = [&](const CoreTerm& t) {
    Core::check_depth(t->span);
    if (const auto* l = std::get_if<Kind::Let>(&t->kind)) locals.emplace(l->name, classify(l->rhs));
    if (const auto* c = std::get_if<Kind::Con>(&t->kind))
      for (size_t j = 0; j < c->args.size(); ++j)
        if (std::holds_alternative<Kind::Delay>(strip(c->args[j])->kind)) delayed_fields.emplace(c->key, static_cast<int>(j));
    if (std::holds_alternative<Kind::App>(t->kind)) {
      auto [head, args] = Core::app_spine_onto({}, t);
      const auto* f = std::get_if<Kind::Var>(&strip(head)->kind);
      auto i = f ? index.find(f->name) : index.end();
      if (i != index.end() && args.size() >= top_fns[i->second].params.size()) {
        for (size_t j = 0; j < args.size(); ++j) {
          if (j < ok[i->second].size()) {
            const Arg_class c = classify(args[j]);
            if (c.rest == Rest::unsure) ok[i->second][j] = 0;
            else if (c.rest == Rest::param) sites.push_back(Site{i->second, j, c.param});
          }
          walk(args[j]);
        }
        return;
      }
    }
    if (const auto* x = std::get_if<Kind::Var>(&t->kind))
      if (auto i = index.find(x->name); i != index.end()) ok[i->second].assign(ok[i->second].size(), 0);
    Core::iter_subterms(walk, t);
  };
  for (const Top_fn& fn : top_fns) walk(fn.body);
  for (const auto& [name, rhs] : defs)
    if (is_reachable(name) && !index.count(name)) walk(rhs);
  walk(entry_expr);
  for (bool changed = true; changed;) {
    changed = false;
    for (const Site& s : sites)
      if (ok[s.callee][s.position] && !ok[s.param.first][s.param.second]) {
        ok[s.callee][s.position] = 0;
        changed = true;
      }
  }
  for (size_t i = 0; i < top_fns.size(); ++i)
    for (size_t j = 0; j < ok[i].size(); ++j)
      if (ok[i][j]) whnf_names.insert(cname_of(top_fns[i].params[j]));
}

void Generator::note_whnf_fields(const CoreTerm& scrutinee, const std::vector<CaseArm>& arms) {
  if (!sw.whnf_elide_on || !sw.operand_force_elide_on) return;
  const std::optional<CoreType>& ty = strip(scrutinee)->node_type ? strip(scrutinee)->node_type : scrutinee->node_type;
  if (!ty) return;
  for (const CaseArm& arm : arms) {
    const auto* c = std::get_if<Pat::Con>(&arm.pattern->desc);
    if (!c) continue;
    for (size_t i = 0; i < c->args.size(); ++i) {
      const auto* v = std::get_if<Pat::Var>(&c->args[i]->desc);
      if (!v || delayed_fields.count({c->key, static_cast<int>(i)})) continue;
      const auto t = C_ownership::field_type_at(data_env, c->key, static_cast<int>(i), ty);
      if (!t) continue;
      const TypeDesc& d = (*t)->desc;
      if (std::holds_alternative<Ty::Int>(d) || std::holds_alternative<Ty::Double>(d) || std::holds_alternative<Ty::Char>(d))
        whnf_names.insert(cname_of(v->binder.name));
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
