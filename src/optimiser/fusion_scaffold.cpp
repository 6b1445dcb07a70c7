// The shared machinery of the list-fusion passes: group table, dictionary recognition,
// reverse-append function, builders and the run skeleton.
#include "optimiser/fusion_scaffold.h"
#include "support/overloaded.h"

#include <cstdlib>
#include <cstring>

#include "core/unique_binders.h"
#include "optimiser/js_simplify.h"
#include "support/failure.h"

namespace zorv::Fusion {

bool env_on(const char* name) {
  const char* v = std::getenv(name);
  return v && std::strcmp(v, "1") == 0;
}

// ---- builders ----------------------------------------------------------------------------

CoreTerm sp(const CoreTerm& ref, CoreKind kind) { return Core::mk(std::move(kind), ref->span); }
CoreTerm con(const CoreTerm& ref, std::string_view key, std::vector<CoreTerm> args) {
  return sp(ref, Kind::Con{Sym(key), std::move(args)});
}
CoreTerm nil(const CoreTerm& ref) { return con(ref, "Nil", {}); }
CoreTerm var(const CoreTerm& ref, Sym name) { return sp(ref, Kind::Var{name}); }
CorePattern pcon(std::string_view key, std::vector<CorePattern> args, const Span& span) {
  return Core::mk_pat(Pat::Con{Sym(key), std::move(args)}, span);
}
CorePattern pvar(Sym name, const Span& span) { return Core::mk_pat(Pat::Var{Core::fab(name)}, span); }
CoreTerm apply(const CoreTerm& ref, CoreTerm fn, const std::vector<CoreTerm>& args) {
  for (const CoreTerm& a : args) fn = sp(ref, Kind::App{std::move(fn), a});
  return fn;
}
CoreTerm lam(const CoreTerm& ref, Sym binder, CoreTerm body) {
  return sp(ref, Kind::Lam{Core::fab(binder), {}, std::move(body)});
}
CoreTerm lams(const CoreTerm& ref, const std::vector<Sym>& binders, CoreTerm body) {
  for (size_t i = binders.size(); i-- > 0;) body = lam(ref, binders[i], std::move(body));
  return body;
}
CoreTerm list_case(const CoreTerm& ref, Sym ys, const Span& pat_span, CoreTerm on_nil, Sym x, Sym t,
                   CoreTerm on_cons) {
  std::vector<CaseArm> arms;
  arms.push_back({pcon("Nil", {}, pat_span), std::move(on_nil)});
  arms.push_back({pcon("::", {pvar(x, pat_span), pvar(t, pat_span)}, pat_span), std::move(on_cons)});
  return sp(ref, Kind::Case{var(ref, ys), std::move(arms), Case_origin::Kind::Fabricated});
}
CoreTerm bool_case(const CoreTerm& ref, CoreTerm scrutinee, CoreTerm on_true, CoreTerm on_false) {
  std::vector<CaseArm> arms;
  arms.push_back({pcon("True", {}, ref->span), std::move(on_true)});
  arms.push_back({pcon("False", {}, ref->span), std::move(on_false)});
  return sp(ref, Kind::Case{std::move(scrutinee), std::move(arms), Case_origin::Kind::Fabricated});
}
std::vector<CoreTerm> vars(const CoreTerm& ref, const std::vector<Sym>& names) {
  std::vector<CoreTerm> out;
  out.reserve(names.size());
  for (Sym n : names) out.push_back(var(ref, n));
  return out;
}

// ---- dictionary recognition --------------------------------------------------------------

std::optional<Sym> ty_head_name(const CoreType& t) {
  const CoreType* cur = &t;
  while (const auto* a = std::get_if<Ty::TApp>(&(*cur)->desc)) cur = &a->head;
  if (const auto* n = std::get_if<Ty::Named>(&(*cur)->desc)) return n->name;
  return std::nullopt;
}

bool is_list_dict_ty(const CoreType& t, std::string_view iface) {
  const auto* d = std::get_if<Ty::Dict>(&t->desc);
  if (!d || d->iface.view() != iface || d->args.size() != 1) return false;
  std::optional<Sym> head = ty_head_name(d->args[0]);
  return head && head->view() == "List";
}

std::string dict_base(std::string_view name) {
  if (name.starts_with("Prelude.")) name.remove_prefix(8);
  const size_t from = name.starts_with("$dict_") ? 6 : 0;
  const size_t at = name.find("$u", from);
  return std::string(at == std::string_view::npos ? name : name.substr(0, at));
}

bool is_bool_con_pat(const CorePattern& p, std::string_view key) {
  const auto* c = std::get_if<Pat::Con>(&p->desc);
  return c && c->key.view() == key && c->args.empty();
}

namespace {

CoreTerm unannot(const CoreTerm& t) { return Top_identity::strip(t); }

// Field i of the dictionary constructor `key` selected out of a variable, with or without a
// Force around the field: (dictionary, field).
std::optional<std::pair<Sym, int>> field_selection(const CoreTerm& t0, std::string_view key) {
  if (auto s = Js_simplify::dict_selection(t0))
    return s->key.view() == key ? std::optional(std::pair{s->dict, s->field}) : std::nullopt;
  CoreTerm t = unannot(t0);
  const auto* c = std::get_if<Kind::Case>(&t->kind);
  if (!c || c->arms.size() != 1) return std::nullopt;
  const auto* pc = std::get_if<Pat::Con>(&c->arms[0].pattern->desc);
  if (!pc || pc->key.view() != key) return std::nullopt;
  CoreTerm s = unannot(c->scrutinee);
  const auto* d = std::get_if<Kind::Var>(&s->kind);
  CoreTerm body = unannot(c->arms[0].body);
  const auto* y = std::get_if<Kind::Var>(&body->kind);
  if (!d || !y) return std::nullopt;
  for (size_t i = 0; i < pc->args.size(); ++i)
    if (const auto* pv = std::get_if<Pat::Var>(&pc->args[i]->desc); pv && pv->binder.name == y->name)
      return std::pair{d->name, int(i)};
  return std::nullopt;
}

// `m d` where m denotes the known method and d is one of the dictionaries.
bool is_method_of(const Run& run, size_t group, const CoreTerm& t, Known_names method,
                  const std::unordered_set<Sym>& dicts) {
  const auto* a = std::get_if<Kind::App>(&t->kind);
  if (!a) return false;
  const auto* f = std::get_if<Kind::Var>(&a->fn->kind);
  const auto* d = std::get_if<Kind::Var>(&a->arg->kind);
  if (!f || !d || !dicts.count(d->name)) return false;
  return run.denotes_at(group, f->name) == method;
}

// The dictionary's constructor arguments when its right-hand side is `key` applied to them.
const std::vector<CoreTerm>* dict_fields(const CoreTerm& rhs, std::string_view key) {
  CoreTerm t = unannot(rhs);
  const auto* c = std::get_if<Kind::Con>(&t->kind);
  return c && c->key.view() == key ? &c->args : nullptr;
}

CoreTerm undelayed(const CoreTerm& t) {
  CoreTerm u = unannot(t);
  if (const auto* d = std::get_if<Kind::Delay>(&u->kind)) return unannot(d->term);
  return u;
}

// `\x -> x :: Nil`
bool is_singleton_fn(const CoreTerm& t) {
  CoreTerm u = undelayed(t);
  const auto* l = std::get_if<Kind::Lam>(&u->kind);
  if (!l) return false;
  CoreTerm b = unannot(l->body);
  const auto* c = std::get_if<Kind::Con>(&b->kind);
  if (!c || c->key.view() != "::" || c->args.size() != 2) return false;
  CoreTerm h = unannot(c->args[0]);
  CoreTerm r = unannot(c->args[1]);
  const auto* hv = std::get_if<Kind::Var>(&h->kind);
  const auto* rn = std::get_if<Kind::Con>(&r->kind);
  return hv && hv->name == l->binder.name && rn && rn->key.view() == "Nil" && rn->args.empty();
}

bool is_nil(const CoreTerm& t) {
  CoreTerm u = undelayed(t);
  const auto* c = std::get_if<Kind::Con>(&u->kind);
  return c && c->key.view() == "Nil" && c->args.empty();
}

// A dictionary by its declared type or its name, or a plain alias of one recorded earlier.
bool names_dict(const CoreBinding& b, std::string_view iface, const std::unordered_set<Sym>& known) {
  if (b.type && is_list_dict_ty(*b.type, iface)) return true;
  if (dict_base(b.name.view()) == "$dict_" + std::string(iface) + "_List") return true;
  const auto* v = std::get_if<Kind::Var>(&b.rhs->kind);
  return v && known.count(v->name);
}

}  // namespace

// ---- the run -----------------------------------------------------------------------------

std::optional<Known_names> Run::denotes_at(size_t group, Sym name) const {
  if (in_body) return Top_identity::denotes(identity, int(groups.size()), false, name);
  return Top_identity::denotes(identity, int(group), recursive_flags[group], name);
}

void Run::add_binding(size_t group, Sym name, CoreTerm rhs) {
  groups[group].added.push_back(CoreBinding{name, std::nullopt, std::move(rhs)});
  changed = true;
}

Sym Run::fresh_generated(std::string_view base) {
  Sym s = Unique_binders::fresh_sym(base);
  generated.insert(s);
  return s;
}

Sym Run::ra_name() {
  if (!revappend) revappend = fresh_generated("$cf_revappend");
  return *revappend;
}

CoreTerm Run::revapp(const CoreTerm& ref, const CoreTerm& list, const CoreTerm& acc) {
  Sym ra = ra_name();
  return apply(ref, var(ref, ra), {list, acc});
}

bool Run::is_bind_list_sel(size_t group, const CoreTerm& t) const {
  if (auto s = field_selection(t, "$MkDict_Monad")) return s->second == 0 && list_monad.count(s->first);
  return is_method_of(*this, group, t, Known_names::op_bind, list_monad);
}

std::optional<CoreTerm> Run::list_pure_arg(size_t group, const CoreTerm& t) const {
  const auto* a = std::get_if<Kind::App>(&t->kind);
  if (!a) return std::nullopt;
  if (auto s = field_selection(a->fn, "$MkDict_Applicative"))
    return s->second == 0 && list_pure.count(s->first) ? std::optional(a->arg) : std::nullopt;
  if (is_method_of(*this, group, a->fn, Known_names::pure, list_pure)) return a->arg;
  return std::nullopt;
}

bool Run::is_list_empty(size_t group, const CoreTerm& t) const {
  if (auto s = field_selection(t, "$MkDict_Alternative")) return s->second == 0 && list_empty.count(s->first);
  return is_method_of(*this, group, t, Known_names::empty, list_empty);
}

std::optional<std::tuple<CoreTerm, CoreTerm, CoreTerm>> Run::if_then_else(size_t group, const CoreTerm& t) const {
  auto [head, args] = Core::app_spine(t);
  if (args.size() != 3) return std::nullopt;
  const auto* f = std::get_if<Kind::Var>(&head->kind);
  if (!f) return std::nullopt;
  const auto* d1 = std::get_if<Kind::Delay>(&args[1]->kind);
  const auto* d2 = std::get_if<Kind::Delay>(&args[2]->kind);
  if (!d1 || !d2) return std::nullopt;
  if (denotes_at(group, f->name) != Known_names::ifThenElse) return std::nullopt;
  // The definition must be the canonical two-row match that forces the chosen branch.
  auto def = in_body ? Top_identity::denotation(identity, f->name, int(groups.size()), false, 8)
                     : Top_identity::denotation(identity, f->name, int(group), recursive_flags[group], 8);
  if (!def) return std::nullopt;
  for (const CoreBinding& b : identity.groups[size_t(def->second)].bindings)
    if (b.name == def->first)
      return Js_simplify::sc_canonical(Sym("ifThenElse"), b.rhs) ? std::optional(std::tuple{args[0], d1->term, d2->term})
                                                                  : std::nullopt;
  return std::nullopt;
}

std::optional<Run> begin(const CoreTerm& program) {
  Run run;
  run.program_span = program->span;
  CoreTerm cur = program;
  while (const auto* top = std::get_if<Kind::LetTop>(&cur->kind)) {
    run.layers.push_back(Layer{cur, run.groups.size(), top->groups.size()});
    for (const BindingGroup& g : top->groups) run.groups.push_back(Group{g.recursive, g.bindings, {}});
    cur = top->body;
  }
  if (run.layers.empty()) return std::nullopt;
  run.body = cur;
  std::vector<BindingGroup> items;
  items.reserve(run.groups.size());
  for (const Group& g : run.groups) {
    items.push_back(BindingGroup{g.recursive, g.bindings});
    run.recursive_flags.push_back(g.recursive);
    for (const CoreBinding& b : g.bindings) {
      run.top_names.insert(b.name);
      if (names_dict(b, "Monad", run.list_monad)) run.list_monad.insert(b.name);
      // pure and empty are taken apart only when the dictionary's own fields say what they do.
      if (names_dict(b, "Applicative", run.list_pure)) {
        const auto* fields = dict_fields(b.rhs, "$MkDict_Applicative");
        const auto* alias = std::get_if<Kind::Var>(&b.rhs->kind);
        if ((fields && !fields->empty() && is_singleton_fn((*fields)[0])) || (alias && run.list_pure.count(alias->name)))
          run.list_pure.insert(b.name);
      }
      if (names_dict(b, "Alternative", run.list_empty)) {
        const auto* fields = dict_fields(b.rhs, "$MkDict_Alternative");
        const auto* alias = std::get_if<Kind::Var>(&b.rhs->kind);
        if ((fields && !fields->empty() && is_nil((*fields)[0])) || (alias && run.list_empty.count(alias->name)))
          run.list_empty.insert(b.name);
      }
    }
  }
  run.identity = Top_identity::of_items(items);
  return run;
}

void walk_all(Run& run, const std::function<CoreTerm(size_t, const CoreTerm&)>& walk) {
  for (size_t i = 0; i < run.groups.size(); ++i)
    for (CoreBinding& b : run.groups[i].bindings) b.rhs = walk(i, b.rhs);
  run.in_body = true;
  if (!run.groups.empty()) run.body = walk(run.last_group(), run.body);
}

namespace {

// The reverse-append function: \xs acc -> case xs of Nil -> acc; h :: t -> ra t (h :: acc).
CoreTerm revappend_rhs(Sym ra, const CoreTerm& ref) {
  Sym xs = Unique_binders::fresh_sym("$cf_rxs");
  Sym acc = Unique_binders::fresh_sym("$cf_racc");
  Sym h = Unique_binders::fresh_sym("$cf_rh");
  Sym t = Unique_binders::fresh_sym("$cf_rt");
  CoreTerm step = apply(ref, var(ref, ra), {var(ref, t), con(ref, "::", {var(ref, h), var(ref, acc)})});
  return lams(ref, {xs, acc}, list_case(ref, xs, ref->span, var(ref, acc), h, t, std::move(step)));
}

}  // namespace

CoreTerm finish(Run& run, const CoreTerm& program) {
  if (!run.changed) return program;
  CoreTerm out = run.body;
  for (size_t l = run.layers.size(); l-- > 0;) {
    const Layer& layer = run.layers[l];
    std::vector<BindingGroup> groups;
    groups.reserve(layer.count);
    for (size_t i = layer.first; i < layer.first + layer.count; ++i) {
      Group& g = run.groups[i];
      BindingGroup bg{g.recursive || !g.added.empty(), std::move(g.bindings)};
      for (CoreBinding& b : g.added) bg.bindings.push_back(std::move(b));
      groups.push_back(std::move(bg));
    }
    out = make_rc<TermNode>(Kind::LetTop{std::move(groups), out}, layer.term->span, layer.term->node_type);
  }
  if (run.revappend) {
    CoreTerm ref = Core::mk(Kind::Var{*run.revappend}, run.program_span);
    BindingGroup g{true, {CoreBinding{*run.revappend, std::nullopt, revappend_rhs(*run.revappend, ref)}}};
    if (auto* top = std::get_if<Kind::LetTop>(&out->kind)) {
      std::vector<BindingGroup> groups;
      groups.reserve(top->groups.size() + 1);
      groups.push_back(std::move(g));
      for (const BindingGroup& x : top->groups) groups.push_back(x);
      out = make_rc<TermNode>(Kind::LetTop{std::move(groups), top->body}, out->span, out->node_type);
    } else {
      out = Core::mk(Kind::LetTop{{std::move(g)}, out}, run.program_span);
    }
  }
  return out;
}

// ---- the structural rebuild --------------------------------------------------------------

namespace {

CoreTerm with(const CoreTerm& t, CoreKind k) { return make_rc<TermNode>(std::move(k), t->span, t->node_type); }

bool same_terms(const std::vector<CoreTerm>& a, const std::vector<CoreTerm>& b) {
  for (size_t i = 0; i < a.size(); ++i)
    if (a[i].get() != b[i].get()) return false;
  return true;
}

std::vector<CoreTerm> kids(const std::vector<CoreTerm>& ts, const Kid_fn& f, std::span<const Sym> bound) {
  std::vector<CoreTerm> out;
  out.reserve(ts.size());
  for (const CoreTerm& t : ts) out.push_back(f(t, bound));
  return out;
}

std::vector<Sym> binding_names(const std::vector<CoreBinding>& bs) {
  std::vector<Sym> out;
  for (const CoreBinding& b : bs) out.push_back(b.name);
  return out;
}

bool rebind(const std::vector<CoreBinding>& in, std::vector<CoreBinding>& out, const Kid_fn& f,
            std::span<const Sym> bound) {
  bool changed = false;
  out.reserve(in.size());
  for (const CoreBinding& b : in) {
    CoreTerm r = f(b.rhs, bound);
    changed |= r.get() != b.rhs.get();
    out.push_back(CoreBinding{b.name, b.type, std::move(r)});
  }
  return changed;
}

}  // namespace

CoreTerm map_kids(const CoreTerm& t, const Kid_fn& f) {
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
            const std::vector<Sym> names = binding_names(x.bindings);
            CoreTerm body = f(x.body, names);
            std::vector<CoreBinding> bs;
            bool changed = rebind(x.bindings, bs, f, names);
            return !changed && body.get() == x.body.get() ? t : with(t, Kind::LetRec{std::move(bs), body});
          },
          [&](const Kind::LetTop& x) {
            std::vector<Sym> names;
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
              CoreTerm b = f(a.body, Core::pat_vars(a.pattern));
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
              std::vector<Sym> names = c.params;
              names.push_back(c.resume);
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
                               bound.push_back(l.name);
                             },
                             [&](const Stmt::Bind& b) {
                               CoreTerm r = f(b.term, bound);
                               changed |= r.get() != b.term.get();
                               stmts.push_back(Stmt::Bind{b.pattern, r});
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
