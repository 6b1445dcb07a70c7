// The Core simplifier: whole passes of fifteen counted rewrites (inlining, beta reduction,
// let rules, known-constructor cases, dictionary fields, known forces, let floating) until
// nothing changes or six passes have run, within a tick budget linear in the term's size.
#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "core/unique_binders.h"
#include "optimiser/js_simplify.h"
#include "support/strf.h"

namespace zorv::Js_simplify {

namespace {

State read_start_state() {
  State s;
  s.tick_report = std::getenv("ZORV_SIMPLIFY_TICK_REPORT") != nullptr;
  return s;
}

// Read once, when the program starts.
State simplify_state = read_start_state();

int64_t env_int_at_least_1(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  if (!v) return fallback;
  std::string_view text(v);
  if (!text.empty() && text[0] == '+') text.remove_prefix(1);
  int64_t n = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), n);
  if (text.empty() || ec != std::errc() || end != text.data() + text.size()) return fallback;
  return n < 1 ? 1 : n;
}

struct Simplifier {
  const InlineDefs& inline_defs;
  const NameTable& dict_vars;
  const DictFields& dict_fields;
  const NameTable& evaluated_vars;
  int threshold;
  int64_t size = 0;
  int64_t budget = 0;
  int64_t ticks = 0;
  bool changed = true;

  void bump() {
    changed = true;
    ++ticks;
    if (ticks > budget) throw Budget_exhausted(budget_message(ticks, size, budget));
  }

  static Sym fresh_wild() { return Sym(Unique_binders::fresh("$wild")); }

  CoreTerm go(const CoreTerm& t) {
    Core::check_depth(t->span);
    CoreKind& k = t->kind;
    if (auto* v = std::get_if<Kind::Var>(&k)) return go_var(t, *v);
    if (auto* kn = std::get_if<Kind::Known>(&k)) Core::ref_after_typing(kn->name);
    if (auto* f = std::get_if<Kind::Force>(&k)) {
      CoreTerm e = go(f->term);
      std::function<bool(Sym)> known = [this](Sym n) { return mem(evaluated_vars, n); };
      CoreTerm r = force_known(known, e);
      if (auto* rf = std::get_if<Kind::Force>(&r->kind); rf && rf->term.get() == e.get())
        return keep(t, Kind::Force{e});
      bump();
      return r;
    }
    if (auto* a = std::get_if<Kind::App>(&k)) return go_app(t, *a);
    if (auto* l = std::get_if<Kind::Let>(&k)) {
      CoreTerm r = go(l->rhs);
      return go_let(l->name, l->type, r, l->body);
    }
    if (auto* a = std::get_if<Kind::Annot>(&k)) return go(a->term);
    if (auto* s = std::get_if<Kind::Site>(&k)) return go(s->term);
    if (auto* c = std::get_if<Kind::Case>(&k)) return go_case(t, *c);
    if (auto* c = std::get_if<Kind::Con>(&k)) {
      std::vector<CoreTerm> args;
      for (const auto& x : c->args) args.push_back(go(x));
      return keep(t, Kind::Con{c->key, std::move(args)});
    }
    if (auto* p = std::get_if<Kind::Prim>(&k)) {
      std::vector<CoreTerm> args;
      for (const auto& x : p->args) args.push_back(go(x));
      return keep(t, Kind::Prim{p->prim, std::move(args)});
    }
    if (auto* d = std::get_if<Kind::Delay>(&k)) return keep(t, Kind::Delay{go(d->term)});
    if (auto* l = std::get_if<Kind::Lam>(&k)) return keep(t, Kind::Lam{l->binder, l->type, go(l->body)});
    if (auto* l = std::get_if<Kind::LetRec>(&k)) {
      CoreTerm body = go(l->body);
      std::vector<CoreBinding> bs = l->bindings;
      for (auto& b : bs) b.rhs = go(b.rhs);
      return keep(t, Kind::LetRec{std::move(bs), body});
    }
    if (auto* l = std::get_if<Kind::LetTop>(&k)) {
      CoreTerm body = go(l->body);
      std::vector<BindingGroup> gs = l->groups;
      for (auto& g : gs)
        for (auto& b : g.bindings) b.rhs = go(b.rhs);
      return keep(t, Kind::LetTop{std::move(gs), body});
    }
    if (auto* c = std::get_if<Kind::CaseMulti>(&k)) {
      std::vector<CaseRow> rows = c->rows;
      for (auto& r : rows) r.body = go(r.body);
      std::vector<CoreTerm> ss;
      for (const auto& s : c->scrutinees) ss.push_back(go(s));
      return keep(t, Kind::CaseMulti{std::move(ss), std::move(rows), c->origin});
    }
    if (auto* h = std::get_if<Kind::Handle>(&k)) {
      std::optional<ValueClause> value = h->value;
      if (value) value->body = go(value->body);
      std::vector<HandlerClause> clauses = h->clauses;
      for (auto& c : clauses) c.body = go(c.body);
      CoreTerm body = go(h->body);
      return keep(t, Kind::Handle{body, std::move(clauses), std::move(value)});
    }
    if (auto* d = std::get_if<Kind::Do>(&k)) {
      std::vector<CoreStmt> out;
      for (const auto& st : d->stmts) {
        if (auto* l = std::get_if<Stmt::LetStmt>(&st)) out.push_back(Stmt::LetStmt{l->name, go(l->term)});
        else if (auto* b = std::get_if<Stmt::Bind>(&st)) out.push_back(Stmt::Bind{b->pattern, go(b->term)});
        else out.push_back(Stmt::Line{go(std::get<Stmt::Line>(st).term)});
      }
      return keep(t, Kind::Do{std::move(out)});
    }
    return t;  // literals, dictionary holes, holes
  }

  CoreTerm go_var(const CoreTerm& t, const Kind::Var& v) {
    std::optional<CoreTerm> def = find_opt(inline_defs, v.name);
    if (!def) return t;
    bump();
    CoreTerm copy = uniq([](Sym s) { return s; }, *def);
    if (t->node_type) {
      if (std::optional<CoreType> fty = reconstruct_fun_ty(copy)) {
        if (std::optional<TySubst> m = Core::match_ty(*fty, *t->node_type)) {
          TySubst rest;
          for (const auto& [name, ty] : *m) {
            auto* tv = std::get_if<Ty::Var>(&ty->desc);
            if (!(tv && tv->name == name)) rest.emplace_back(name, ty);
          }
          if (!rest.empty()) copy = subst_node_tys(rest, copy);
        }
      }
    }
    return copy;
  }

  CoreTerm go_app(const CoreTerm& t, const Kind::App& a) {
    CoreTerm f = go(a.fn);
    CoreTerm arg = go(a.arg);
    if (auto* l = std::get_if<Kind::Lam>(&f->kind)) {
      bump();
      CoreTerm b = l->body;
      if (std::holds_alternative<Kind::Prim>(b->kind) && Wrapper_body::is_body(b->span))
        b = make_rc<TermNode>(b->kind, t->span, b->node_type);
      return go_let(l->binder.name, l->type, arg, b);
    }
    if (auto* l = std::get_if<Kind::Let>(&f->kind)) {
      bool floats = std::holds_alternative<Kind::Lam>(l->body->kind) || std::holds_alternative<Kind::Let>(l->body->kind);
      if (floats && occurs(l->name, arg) == 0) {
        bump();
        CoreTerm inner = keep(t, Kind::App{l->body, arg});
        CoreTerm outer = keep(t, Kind::Let{l->name, l->type, l->rhs, inner});
        return go(outer);
      }
    }
    return keep(t, Kind::App{f, arg});
  }

  static CoreTerm rebuild_let(Sym x, const std::optional<CoreType>& ty, const CoreTerm& r, const CoreTerm& body) {
    return keep(body, Kind::Let{x, ty, r, body});
  }

  CoreTerm go_let(Sym x, const std::optional<CoreType>& ty, const CoreTerm& r, const CoreTerm& b) {
    if (trivial(r)) {
      bump();
      return go(subst(x, r, b));
    }
    if (safe_discard(r)) {
      int n = occurs(x, b);
      if (n == 0) {
        bump();
        return go(b);
      }
      if (n == 1 && (path_uses(x, b) <= 1 || duplicable(r))) {
        bump();
        return go(subst(x, r, b));
      }
      if (auto* d = std::get_if<Kind::Delay>(&r->kind); d && size_of(d->term) <= threshold && path_uses(x, b) <= 1) {
        bump();
        std::function<CoreTerm()> copy = [&r] { return uniq([](Sym s) { return s; }, r); };
        return go(subst_with(x, copy, b));
      }
      CoreTerm b2 = go(b);
      return rebuild_let(x, ty, r, b2);
    }
    CoreTerm b2 = go(b);
    int n = occurs(x, b2);
    if (std::holds_alternative<Kind::Force>(r->kind) && n == 1) {
      if (auto* c = std::get_if<Kind::Case>(&b2->kind)) {
        if (auto* v = std::get_if<Kind::Var>(&c->scrutinee->kind); v && v->name == x) {
          bump();
          return keep(b2, Kind::Case{r, c->arms, c->origin});
        }
      }
    }
    if (safe_discard(r, true) && n == 1 && leading(x, b2)) {
      bump();
      return subst(x, r, b2);
    }
    if (n == 1 && sole_leading(x, b2)) {
      bump();
      return subst(x, r, b2);
    }
    return rebuild_let(x, ty, r, b2);
  }

  static int64_t size_of(const CoreTerm& t) { return Js_simplify::size(t); }

  CoreTerm go_case(const CoreTerm& t, const Kind::Case& c) {
    CoreTerm s = go(c.scrutinee);
    if (auto* d = std::get_if<Kind::Var>(&s->kind); d && c.arms.size() == 1) {
      if (auto* pc = std::get_if<Pat::Con>(&c.arms[0].pattern->desc)) {
        bool plain = true;
        for (const auto& p : pc->args)
          plain = plain && (std::holds_alternative<Pat::Wild>(p->desc) || std::holds_alternative<Pat::Var>(p->desc));
        if (plain && mem(dict_vars, d->name)) {
          std::vector<std::pair<Sym, Sym>> found;
          bool all = true;
          for (size_t i = 0; i < pc->args.size() && all; ++i) {
            auto* pv = std::get_if<Pat::Var>(&pc->args[i]->desc);
            if (!pv) continue;
            std::optional<Sym> f = find_opt(dict_fields, DictField{d->name, int(i)});
            if (f) found.emplace_back(pv->binder.name, *f);
            else all = false;
          }
          if (all) {
            CoreTerm body = c.arms[0].body;
            for (const auto& [y, name] : found) body = subst(y, sp(Kind::Var{name}), body);
            bump();
            return go(body);
          }
        }
      }
    }
    if (auto* con = std::get_if<Kind::Con>(&s->kind)) {
      for (const auto& arm : c.arms) {
        const PatDesc& p = arm.pattern->desc;
        if (std::holds_alternative<Pat::Wild>(p)) {
          bump();
          return go_let(fresh_wild(), std::nullopt, s, arm.body);
        }
        if (auto* v = std::get_if<Pat::Var>(&p)) {
          bump();
          return go_let(v->binder.name, std::nullopt, s, arm.body);
        }
        if (auto* pc = std::get_if<Pat::Con>(&p)) {
          if (pc->key != con->key) continue;
          auto pairs = con_matches([] { return fresh_wild(); }, con->args, arm.pattern);
          if (!pairs) break;
          bump();
          CoreTerm body = arm.body;
          for (size_t i = pairs->size(); i-- > 0;)
            body = keep(t, Kind::Let{(*pairs)[i].first, std::nullopt, (*pairs)[i].second, body});
          return go(body);
        }
        break;
      }
    }
    std::vector<CaseArm> arms = c.arms;
    for (auto& a : arms) a.body = go(a.body);
    return keep(t, Kind::Case{s, std::move(arms), c.origin});
  }
};

}  // namespace

State& state() { return simplify_state; }
void reset_for_tests() { simplify_state = read_start_state(); }
LastRun last_run() { return simplify_state.last; }

int64_t tick_base() { return env_int_at_least_1("ZORV_SIMPLIFY_TICK_BASE", 200000); }
int64_t tick_factor() { return env_int_at_least_1("ZORV_SIMPLIFY_TICK_FACTOR", 25); }

std::string budget_message(int64_t ticks, int64_t size, int64_t budget) {
  return strf("simplificateur : %lld réécritures pour un terme de %lld nœuds (budget %lld)", (long long)ticks,
              (long long)size, (long long)budget);
}

std::string budget_report(const std::string& hint, const std::string& message) {
  return strf(
      "erreur interne du compilateur (merci de la signaler) : l'optimiseur n'a pas convergé — %s\n"
      "Ce n'est PAS une erreur de votre programme : l'inlining a tourné en rond, c'est un bug du compilateur.\n%s\n",
      message.c_str(), hint.c_str());
}

CoreTerm simplify_term(const InlineDefs& inline_defs, const NameTable& dict_vars, const DictFields& dict_fields,
                       const NameTable& evaluated_vars, int inline_threshold, const CoreTerm& term) {
  Simplifier s{inline_defs, dict_vars, dict_fields, evaluated_vars, inline_threshold};
  s.size = size(term);
  s.budget = tick_base() + tick_factor() * s.size;
  CoreTerm cur = term;
  int passes = 0;
  while (s.changed && passes < 6) {
    s.changed = false;
    cur = s.go(cur);
    ++passes;
  }
  simplify_state.last = LastRun{s.ticks, s.size, passes};
  if (simplify_state.tick_report)
    std::fprintf(stderr, "TICKS %lld SIZE %lld\n", (long long)s.ticks, (long long)s.size);
  return cur;
}

}  // namespace zorv::Js_simplify
