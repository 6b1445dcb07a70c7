// Under reference counting, the last decision on parameter modes: a fixpoint that makes a
// parameter owned when its function's body consumes it, or when a call in tail position hands
// it a local the caller owns (a field of a matched cell, a let-bound value). A tail call is
// compiled as a jump once the caller has released what it holds, so it cannot lend the callee
// a reference it is about to drop. What it can lend is what outlives its own call: its
// borrowed parameters and the fields read from them, so a read-only walk down a list keeps
// the list borrowed all the way.
#include "c_backend/c_gen.h"
#include "support/overloaded.h"

namespace zorv::C_backend {

void Generator::force_owned(Sym f, size_t i) {
  std::vector<bool>* flags = param_flags.find(f);
  if (!flags || i >= flags->size() || (*flags)[i]) return;
  (*flags)[i] = true;
  tail_modes[f][i] = true;
  tail_promoted.push_back(f);
}

void Generator::site(const Borrowed_params& s, Sym f, const std::vector<CoreTerm>& args) {
  if (!param_flags.contains(f)) return;
  for (size_t i = 0; i < args.size(); ++i) {
    const auto* x = std::get_if<Kind::Var>(&args[i]->kind);
    if (x && !s.count(x->name) && !top_arity.count(x->name)) force_owned(f, i);
  }
}

void Generator::walk(const Borrowed_params& s, bool tail, const Site_context& c, const CoreTerm& e) {
  const Borrowed_params none_borrowed;
  const Site_context no_context;
  Core::check_depth(e->span);
  auto sub = [&](const CoreTerm& t) { walk(s, false, c, t); };
  std::visit(
      overloaded{
          [](const Kind::IntLit&) {}, [](const Kind::DoubleLit&) {}, [](const Kind::CharLit&) {},
          [](const Kind::StringLit&) {}, [](const Kind::Var&) {}, [](const Kind::DictHole&) {},
          [](const Kind::Hole&) {},
          [](const Kind::Known& k) { Core::ref_after_typing(k.name); },
          [&](const Kind::Con& k) {
            if (tail && c.self) {
              std::optional<std::vector<CoreTerm>> call;
              int calls = 0;
              for (const CoreTerm& a : k.args)
                if (auto args = trmc_selfcall(*c.self, c.arity, a)) ++calls, call = std::move(args);
              if (calls == 1) site(s, *c.self, *call);
            } else if (tail && c.members) {
              std::optional<std::pair<Sym, std::vector<CoreTerm>>> call;
              int calls = 0;
              for (const CoreTerm& a : k.args)
                if (auto g = group_call(*c.members, a)) ++calls, call = std::move(g);
              if (calls == 1) site(s, call->first, call->second);
            }
            for (const CoreTerm& a : k.args) sub(a);
          },
          [&](const Kind::Delay& d) {
            if (tail) walk(s, true, c, d.term);
            else walk(none_borrowed, true, no_context, d.term);
          },
          [&](const Kind::Force& f) { walk(none_borrowed, false, no_context, f.term); },
          [&](const Kind::App&) {
            auto [head, args] = Core::app_spine_onto({}, e);
            const auto* h = std::get_if<Kind::Var>(&head->kind);
            if (!(tail && h)) {
              sub(head);
            } else if (c.self) {
              if (h->name == *c.self && trmc_selfcall(*c.self, c.arity, e)) site(s, h->name, args);
            } else if (c.members) {
              if (auto g = group_call(*c.members, e)) site(s, g->first, g->second);
            } else if (auto n = top_arity.find(h->name);
                       n != top_arity.end() && n->second >= 1 && static_cast<size_t>(n->second) == args.size()) {
              site(s, h->name, args);
            }
            for (const CoreTerm& a : args) sub(a);
          },
          [&](const Kind::Lam& l) { walk(none_borrowed, true, no_context, l.body); },
          [&](const Kind::Let& l) {
            sub(l.rhs);
            walk(s, tail, c, l.body);
          },
          [&](const Kind::LetRec& r) {
            for (const CoreBinding& b : r.bindings) {
              if (const int n = C_ownership::arity_of(b.rhs); n >= 1) {
                walk(none_borrowed, true, no_context, C_ownership::strip_lams(n, b.rhs).second);
              } else {
                sub(b.rhs);
                walk(none_borrowed, true, no_context, b.rhs);
              }
            }
            walk(s, tail, c, r.body);
          },
          [&](const Kind::LetTop& l) {
            for (const BindingGroup& g : l.groups)
              for (const CoreBinding& b : g.bindings) sub(b.rhs);
            walk(s, tail, c, l.body);
          },
          [&](const Kind::Prim& p) {
            for (const CoreTerm& a : p.args) sub(a);
          },
          [&](const Kind::Case& k) {
            sub(k.scrutinee);
            // A flat case in tail position over a name the caller may lend reads its fields
            // without a reference (c_gen_tailcase.cpp): the cell outlives the call, and so do
            // they. Only an ordinary body lends them; the TRMC loops and groups do not.
            const auto* x = std::get_if<Kind::Var>(&strip(k.scrutinee)->kind);
            const bool lends = sw.borrow_on && tail && !c.self && !c.members && x && s.count(x->name) &&
                               !top_arity.count(x->name) && simple_branches(k.arms);
            for (const CaseArm& arm : k.arms) {
              const auto* p = lends ? std::get_if<Pat::Con>(&arm.pattern->desc) : nullptr;
              if (!p) {
                walk(s, tail, c, arm.body);
                continue;
              }
              Borrowed_params fields = s;
              for (const CorePattern& q : p->args)
                if (const auto* v = std::get_if<Pat::Var>(&q->desc)) fields.insert(v->binder.name);
              walk(fields, tail, c, arm.body);
            }
          },
          [&](const Kind::CaseMulti& k) {
            for (const CoreTerm& t : k.scrutinees) sub(t);
            for (const CaseRow& row : k.rows) walk(s, tail, c, row.body);
          },
          [&](const Kind::Handle& h) {
            sub(h.body);
            for (const auto& clause : h.clauses) sub(clause.body);
            if (h.value) sub(h.value->body);
          },
          [&](const Kind::Annot& a) { walk(s, tail, c, a.term); },
          [&](const Kind::Site& a) { walk(s, tail, c, a.term); },
          [&](const Kind::Do& d) {
            for (const CoreStmt& st : d.stmts) std::visit([&](const auto& x) { sub(x.term); }, st);
          },
      },
      e->kind);
}

void Generator::analyse_tail_sites() {
  if (!sw.rc_mode) return;
  tail_modes.clear();
  for (const auto& [f, flags] : param_flags) tail_modes[f] = flags;

  // What the site walk needs of each reachable definition does not change from one walk to
  // the next: its parameters, its body and its site context.
  struct Def {
    Sym name;
    std::vector<Sym> params;
    CoreTerm body;
    bool function;
    Site_context context;
  };
  std::vector<Member_set> group_sets;
  for (const std::vector<Sym>& members : trmc_group_list) group_sets.emplace_back(members.begin(), members.end());
  std::vector<Def> sites;
  for (const auto& [name, rhs] : defs) {
    if (!is_reachable(name)) continue;
    const int n = C_ownership::arity_of(rhs);
    if (n == 0) {
      sites.push_back(Def{name, {}, rhs, false, {}});
      continue;
    }
    auto [params, body] = C_ownership::strip_lams(n, rhs);
    Site_context context;
    if (auto g = trmc_groups.find(name); sw.builder_trmc_on && g != trmc_groups.end()) {
      context.members = &group_sets[g->second];
    } else if (is_trmc(name, n, body)) {
      context.self = name;
      context.arity = n;
    }
    sites.push_back(Def{name, std::move(params), std::move(body), true, context});
  }

  // A worklist in place of whole-program rounds: a definition is walked again only when what
  // its walk reads has changed. The consumption walk of a function reads the modes of the
  // functions its body names; the site walk of a definition reads its own flags. Both only
  // ever promote, and more owned flags never promote less, so the flags reached do not depend
  // on the order of the walks: they are those of the rounds, with each definition walked a
  // number of times bounded by the promotions of what it reads rather than by the rounds.
  const auto readers = top_fn_readers();
  std::unordered_map<Sym, std::vector<size_t>> own_sites;  // name -> its definitions' site walks
  for (size_t j = 0; j < sites.size(); ++j)
    if (sites[j].function) own_sites[sites[j].name].push_back(j);

  Worklist consume_work(top_fns.size()), site_work(sites.size());
  auto requeue = [&] {
    for (Sym f : tail_promoted) {
      if (auto r = readers.find(f); r != readers.end())
        for (size_t i : r->second) consume_work.push(i);
      if (auto o = own_sites.find(f); o != own_sites.end())
        for (size_t j : o->second) site_work.push(j);
    }
    tail_promoted.clear();
  };

  tail_visits = 0;
  tail_promoted.clear();
  // The entry lends nothing (it has no parameters): one walk is all it needs.
  walk({}, false, {}, entry_expr);
  ++tail_visits;
  requeue();
  while (!consume_work.empty() || !site_work.empty()) {
    ++tail_visits;
    if (!consume_work.empty()) {
      // Consumption: a parameter the body hands over is owned.
      const Top_fn& fn = top_fns[consume_work.pop()];
      const NameSet consumed = C_ownership::owned_vars(tail_modes, fn.body);
      if (const std::vector<bool>* flags = param_flags.find(fn.name))
        for (size_t k = 0; k < fn.params.size() && k < flags->size(); ++k)
          if (!(*flags)[k] && consumed.count(fn.params[k])) force_owned(fn.name, k);
    } else {
      // Tail-call sites, with the caller's still-borrowed parameters as the names it may lend.
      const Def& d = sites[site_work.pop()];
      Borrowed_params s;
      if (const std::vector<bool>* flags = d.function ? param_flags.find(d.name) : nullptr)
        for (size_t k = 0; k < d.params.size() && k < flags->size(); ++k)
          if (!(*flags)[k]) s.insert(d.params[k]);
      walk(s, d.function, d.context, d.body);
    }
    requeue();
  }
}

}  // namespace zorv::C_backend
