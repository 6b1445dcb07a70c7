// Trial unification: whether two types could be made equal, answered with a private
// substitution; no metavariable cell and no table of the context is written. Open binders
// receive a capture mode (lazy or strict) that every later meeting in the trial must match.
#include "support/overloaded.h"
#include "typechecker/engine/unify.h"

namespace zorv::Typechecker {

Ity walk_trial(const Trial_subst& subst, const Ity& t) {
  Ity cur = deref(t);
  for (;;) {
    const auto* v = std::get_if<It::IVar>(&cur->desc);
    if (!v) return cur;
    auto it = subst.find(std::get<Unbound>(v->cell->state).id);
    if (it == subst.end()) return cur;
    cur = deref(it->second);
  }
}

namespace {

struct Trial {
  const Tcx& ctx;
  Trial_subst subst;
  std::vector<std::pair<TypeCell, bool>> modes;

  Ity walk(const Ity& t) const { return walk_trial(subst, t); }

  // Dictionary arguments are searched too: binding ?a to Dict I [?a] would make every
  // later walk of the substitution loop.
  bool occurs_in(int id, const Ity& t) const {
    check_type_depth();
    if (memo_clears(id, t)) return false;
    Ity w = walk(t);
    return std::visit(overloaded{
                          [&](const It::IVar& v) { return std::get<Unbound>(v.cell->state).id == id; },
                          [&](const It::ILazy& l) { return occurs_in(id, l.type); },
                          [&](const It::IApp& a) { return occurs_in(id, a.head) || occurs_in(id, a.arg); },
                          [&](const It::IArrow& a) { return occurs_in(id, a.arg) || occurs_in(id, a.result); },
                          [&](const It::IComp& c) { return occurs_in(id, c.result); },
                          [&](const It::IDict& d) {
                            for (const Ity& a : d.args)
                              if (occurs_in(id, a)) return true;
                            return false;
                          },
                          [](const auto&) { return false; },
                      },
                      w->desc);
  }

  // A linked cell the last binding's occurs walk went through: the unbound cells under it
  // are those it met, so id is absent when it lies outside their range and the substitution
  // binds none of them (a chain of field accesses meets its whole expected type at each
  // level otherwise).
  bool memo_clears(int id, const Ity& t) const {
    const auto* v = std::get_if<It::IVar>(&t->desc);
    if (!v || !std::holds_alternative<Link>(v->cell->state)) return false;
    std::optional<Occurs_seen> met = occurs_memo_seen(ctx, v->cell);
    if (!met) return false;
    const auto [lo, hi] = std::pair{met->lo, met->hi};
    if (lo > hi) return true;
    if (id >= lo && id <= hi) return false;
    for (const auto& entry : subst)
      if (entry.first >= lo && entry.first <= hi) return false;
    return true;
  }

  bool bind(int id, const Ity& t) {
    if (occurs_in(id, t)) return false;
    // The table gets its buckets at the first binding: many trials bind nothing, and the
    // buckets chosen here are those a table made with room for 16 starts with, so that the
    // bindings come out of it in the same order as from one.
    if (subst.empty()) subst.rehash(16);
    subst[id] = t;
    return true;
  }

  bool mode_fits(const TypeCell& c, bool lazy) {
    for (const auto& [cell, mode] : modes)
      if (cell == c) return mode == lazy;
    modes.emplace_back(c, lazy);
    return true;
  }

  bool mode_var(const Ity& w) const {
    const auto* v = std::get_if<It::IVar>(&w->desc);
    return v && ctx->forward_placeholders.contains(std::get<Unbound>(v->cell->state).id);
  }

  Ity value_view(const Ity& w) const {
    const auto* c = std::get_if<It::IComp>(&w->desc);
    if (c && action_row_purity(ctx, c->row) != Purity::Effectful) return walk(c->result);
    return w;
  }

  bool step(const Ity& t1, const Ity& t2, bool rigid, int spine, bool lift) {
    check_type_depth();
    auto ob1 = open_binder(ctx, t1);
    auto ob2 = open_binder(ctx, t2);
    if (ob1 && ob2) {
      if (ob1->first == ob2->first) return true;
      return step(ob1->second, ob2->second, rigid, 0, false);
    }
    if (ob1 || ob2) {
      const auto& [c, p] = ob1 ? *ob1 : *ob2;
      Ity o = walk(ob1 ? t2 : t1);
      auto sided = [&](const Ity& mine, const Ity& other) {
        return ob1 ? step(mine, other, rigid, spine, lift) : step(other, mine, rigid, spine, lift);
      };
      if (const auto* l = std::get_if<It::ILazy>(&o->desc)) return mode_fits(c, true) && sided(p, l->type);
      if (mode_var(o)) return true;
      return mode_fits(c, false) && sided(p, o);
    }
    Ity w1 = walk(t1);
    Ity w2 = walk(t2);
    if (!std::holds_alternative<It::IComp>(w2->desc)) w1 = value_view(w1);
    else if (!std::holds_alternative<It::IComp>(w1->desc)) w2 = value_view(w2);
    const ItyDesc& d1 = w1->desc;
    const ItyDesc& d2 = w2->desc;
    if (d1.index() <= 3 && d2.index() <= 3) return d1.index() == d2.index();
    const auto* c1 = std::get_if<It::ICon>(&d1);
    const auto* c2 = std::get_if<It::ICon>(&d2);
    if (c1 && c2) return c1->name == c2->name;
    const auto* v1 = std::get_if<It::IVar>(&d1);
    const auto* v2 = std::get_if<It::IVar>(&d2);
    if (v1 && v2 && v1->cell == v2->cell) return true;
    const auto* l1 = std::get_if<It::ILazy>(&d1);
    const auto* l2 = std::get_if<It::ILazy>(&d2);
    if (l1 && l2) return step(l1->type, l2->type, rigid, 0, false);
    const auto* a1 = std::get_if<It::IApp>(&d1);
    const auto* a2 = std::get_if<It::IApp>(&d2);
    if (a1 && a2) return step(a1->head, a2->head, true, 0, false) && step(a1->arg, a2->arg, true, 0, false);
    const auto* x1 = std::get_if<It::IDict>(&d1);
    const auto* x2 = std::get_if<It::IDict>(&d2);
    if (x1 && x2) {
      if (x1->iface != x2->iface || x1->args.size() != x2->args.size()) return false;
      for (size_t i = 0; i < x1->args.size(); ++i)
        if (!step(x1->args[i], x2->args[i], true, 0, false)) return false;
      return true;
    }
    const auto* f1 = std::get_if<It::IArrow>(&d1);
    const auto* f2 = std::get_if<It::IArrow>(&d2);
    if (f1 && f2) {
      if (spine > 0) return step(f1->arg, f2->arg, rigid, 0, false) && step(f1->result, f2->result, rigid, spine - 1, lift);
      return step(f1->arg, f2->arg, true, 0, false) && step(f1->result, f2->result, true, 0, false);
    }
    const auto* k1 = std::get_if<It::IComp>(&d1);
    const auto* k2 = std::get_if<It::IComp>(&d2);
    if (k1 && k2) return step(k1->result, k2->result, true, 0, false);
    if (!k1 && k2 && lift && spine == 0) return step(w1, k2->result, true, 0, false);
    // Laziness and variables.
    if (l1 && !l2 && !rigid && mode_var(w2)) return step(l1->type, w2, rigid, 0, false);
    if (l2 && !rigid && mode_var(w1)) return step(w1, l2->type, rigid, 0, false);
    if (v1) {
      if (mode_var(w1) && l2) return false;
      return bind(std::get<Unbound>(v1->cell->state).id, w2);
    }
    if (v2) {
      if (mode_var(w2) && l1) return false;
      return bind(std::get<Unbound>(v2->cell->state).id, w1);
    }
    return std::holds_alternative<It::IGen>(d1) || std::holds_alternative<It::IGen>(d2);
  }
};

}  // namespace

std::optional<Trial_subst> unify_capture(const Tcx& ctx, const Ity& t1, const Ity& t2, int spine, bool lift) {
  Trial trial{ctx, Trial_subst(), {}};
  if (!trial.step(t1, t2, false, spine, lift)) return std::nullopt;
  return std::move(trial.subst);
}

bool unifiable(const Tcx& ctx, const Ity& t1, const Ity& t2, int spine) {
  return unify_capture(ctx, t1, t2, spine, false).has_value();
}

TcResult<Unit> lazy_mode_lambda(const Tcx& ctx, const std::string& name, const Ity& fn_type, const Ity& expected,
                                TcResult<Unit> result) {
  if (result.ok() || result.error().size() != 1) return result;
  const Diagnostic& d = result.error()[0];
  bool lazy_note = false;
  for (const auto& [k, v] : d.slots) lazy_note = lazy_note || (k == "mode_note_key" && v == "note_lazy_mode");
  if (d.code != "E0200" || d.key != "type_mismatch" || !lazy_note) return result;
  int n = arity(fn_type);
  if (name.empty() || name.find('$') != std::string::npos || n == 0) return result;
  if (!unify_capture(ctx, fn_type, expected, n, false)) return result;
  std::vector<std::string> params;
  for (int i = 0; i < n; ++i)
    params.push_back(n <= 3 ? std::string(1, "xyz"[i]) : "x" + std::to_string(i + 1));
  std::string joined;
  for (const std::string& p : params) joined += (joined.empty() ? "" : " ") + p;
  bool op = Qname::is_operator_name(name);
  std::string call = n == 2 && op ? params[0] + " " + name + " " + params[1]
                                  : (op ? "(" + name + ")" : name) + " " + joined;
  Diagnostic out = d;
  out.slots = set_slots(out.slots, {{"mode_note_key", "note_lazy_mode_lambda"}, {"lambda", "\\" + joined + " -> " + call}});
  return Err(Diagnostics{std::move(out)});
}

}  // namespace zorv::Typechecker
