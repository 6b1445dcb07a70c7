// Promotion of by-need bindings: a one-binding value LetRec, or a do-block `let x = delay
// e`, becomes an eager binding where its evaluation is known to be safe; uses of the name
// are then re-typed (settled).
#include "optimiser/binding_audit.h"

#include <algorithm>
#include <utility>

#include "support/overloaded.h"

namespace zorv::Binding_audit {

namespace {

CoreTerm promote_unannot(CoreTerm t) {
  while (auto* a = std::get_if<Kind::Annot>(&t->kind)) t = a->term;
  return t;
}

bool promote_lazy(const std::optional<CoreType>& t) { return t && std::holds_alternative<Ty::Lazy>((*t)->desc); }

// The variable node with its Lazy node type replaced by the element type.
CoreTerm promote_value(const CoreTerm& v) {
  std::optional<CoreType> ty = v->node_type;
  if (ty)
    if (auto* l = std::get_if<Ty::Lazy>(&(*ty)->desc)) ty = l->type;
  return make_rc<TermNode>(v->kind, v->span, ty);
}

bool names_a_value(const std::optional<CoreType>& type, const CoreTerm& rhs) {
  if (type && !promote_lazy(type)) return true;
  CoreTerm u = promote_unannot(rhs);
  return u->node_type && !promote_lazy(u->node_type);
}

// The demand of a run of statements, from the last one back; at_let(i, after, name) is told
// at each `let` what the statements after it demand.
template <typename At_let>
NameSet demand_of_run(const ArityTable& A, const std::vector<CoreStmt>& ss, const At_let& at_let) {
  // From the last statement back to the first: R is the demand of what follows.
  NameSet R;
  for (size_t i = ss.size(); i-- > 0;) {
    const CoreStmt& st = ss[i];
    if (auto* ls = std::get_if<Stmt::LetStmt>(&st)) {
      CoreTerm u = promote_unannot(ls->term);
      at_let(i, std::as_const(R), ls->name);
      bool used = R.erase(ls->name) > 0;
      if (auto* d = std::get_if<Kind::Delay>(&u->kind)) {
        if (used) Name_set::add_all(R, demanded(A, d->term));
      } else {
        Name_set::add_all(R, demanded(A, ls->term));
      }
    } else if (auto* b = std::get_if<Stmt::Bind>(&st)) {
      NameSet F = forced_by(A, b->term);
      if (simple(b->pattern) && silent(b->term)) {
        Name_set::remove_all(R, pvars(b->pattern));
        Name_set::add_all(F, R);
      }
      R = std::move(F);
    } else {
      const CoreTerm& e = std::get<Stmt::Line>(st).term;
      NameSet F = forced_by(A, e);
      if (silent(e)) Name_set::add_all(F, R);
      R = std::move(F);
    }
  }
  return R;
}

struct Promoter {
  const AnalysisCtx& ctx;
  const ArityTable& A;
  // Each binding of a nesting asks for the demand of the whole term below it.
  Demand_memo memo;

  CoreTerm go(const CoreTerm& t) {
    Core::check_depth(t->span);
    if (auto* k = std::get_if<Kind::Known>(&t->kind)) Core::ref_after_typing(k->name);
    if (auto* lr = std::get_if<Kind::LetRec>(&t->kind)) {
      if (lr->bindings.size() == 1) {
        const CoreBinding& b = lr->bindings[0];
        if (!Core::binding_is_fn(b.type, b.rhs) && !free(b.rhs).count(b.name) &&
            value_eager_safe(ctx, demanded(A, lr->body, memo), b.name, b.rhs)) {
          CoreTerm body = names_a_value(b.type, b.rhs) ? lr->body : settle(b.name, lr->body);
          CoreTerm rhs = go(b.rhs);
          CoreTerm nb = go(body);
          return make_rc<TermNode>(Kind::Let{b.name, b.type, rhs, nb}, t->span, t->node_type);
        }
      }
    }
    if (auto* d = std::get_if<Kind::Do>(&t->kind)) {
      std::vector<CoreStmt> out = stmts(d->stmts, 0);
      // A block whose statements all come back as they were is itself given back.
      bool same = out.size() == d->stmts.size();
      for (size_t i = 0; same && i < out.size(); ++i) same = stmt_term(out[i]).get() == stmt_term(d->stmts[i]).get();
      if (same) return t;
      return make_rc<TermNode>(Kind::Do{std::move(out)}, t->span, t->node_type);
    }
    return Core::map_children([this](const CoreTerm& c) { return go(c); }, t);
  }

  static CoreTerm stmt_term(const CoreStmt& s) {
    return std::visit(overloaded{[](const Stmt::LetStmt& x) { return x.term; },
                                 [](const Stmt::Bind& x) { return x.term; },
                                 [](const Stmt::Line& x) { return x.term; }},
                      s);
  }
  static CoreStmt with_term(const CoreStmt& s, CoreTerm t) {
    return std::visit(overloaded{[&](const Stmt::LetStmt& x) -> CoreStmt { return Stmt::LetStmt{x.name, t}; },
                                 [&](const Stmt::Bind& x) -> CoreStmt { return Stmt::Bind{x.pattern, t}; },
                                 [&](const Stmt::Line&) -> CoreStmt { return Stmt::Line{t}; }},
                      s);
  }

  std::vector<CoreStmt> stmts(std::vector<CoreStmt> ss, size_t from) {
    // Whether the statements after each `let` demand its name, from one pass from the last
    // statement back (asking at each `let` about the whole rest made a block quadratic).
    // Settling a promoted name rewrites only that name's reads, so the answers for the other
    // names stay; a name settled before is asked again about the rest as it now is.
    // Only a `let` of a delayed term can be promoted: a run without one is not asked.
    std::vector<char> demanded_after(ss.size(), 0);
    const bool delays = std::any_of(ss.begin() + std::ptrdiff_t(from), ss.end(), [](const CoreStmt& st) {
      const auto* ls = std::get_if<Stmt::LetStmt>(&st);
      return ls && std::holds_alternative<Kind::Delay>(ls->term->kind);
    });
    if (delays)
      demand_of_run(A, ss, [&](size_t i, const NameSet& after, Sym name) { demanded_after[i] = after.count(name) > 0; });
    NameSet settled;
    std::vector<CoreStmt> out(ss.begin(), ss.begin() + from);
    for (size_t i = from; i < ss.size(); ++i) {
      if (auto* ls = std::get_if<Stmt::LetStmt>(&ss[i])) {
        if (auto* dl = std::get_if<Kind::Delay>(&ls->term->kind)) {
          NameSet dem;
          if (settled.count(ls->name)) {
            dem = demanded_run(A, std::vector<CoreStmt>(ss.begin() + i + 1, ss.end()));
          } else if (demanded_after[i]) {
            dem.insert(ls->name);
          }
          if (!free(dl->term).count(ls->name) && value_eager_safe(ctx, dem, ls->name, dl->term)) {
            Sym x = ls->name;
            CoreTerm d = dl->term;
            if (!names_a_value(std::nullopt, d)) {
              for (size_t j = i + 1; j < ss.size(); ++j) ss[j] = with_term(ss[j], settle(x, stmt_term(ss[j])));
              settled.insert(x);
            }
            out.push_back(Stmt::LetStmt{x, go(d)});
            continue;
          }
        }
      }
      out.push_back(with_term(ss[i], go(stmt_term(ss[i]))));
    }
    return out;
  }
};

}  // namespace

bool simple(const CorePattern& p) {
  return std::holds_alternative<Pat::Wild>(p->desc) || std::holds_alternative<Pat::Var>(p->desc);
}

bool silent(const CoreTerm& t) {
  if (auto* p = std::get_if<Kind::Prim>(&t->kind))
    if (auto* perf = std::get_if<Prim::Perform>(&p->prim))
      if (perf->effect.view() == "Mut") return true;
  if (auto* a = std::get_if<Kind::Annot>(&t->kind)) return silent(a->term);
  if (auto* d = std::get_if<Kind::Do>(&t->kind)) {
    for (const auto& st : d->stmts) {
      bool ok = std::visit(overloaded{[](const Stmt::LetStmt&) { return true; },
                                      [](const Stmt::Bind& b) { return simple(b.pattern) && silent(b.term); },
                                      [](const Stmt::Line& l) { return silent(l.term); }},
                           st);
      if (!ok) return false;
    }
    return true;
  }
  return t->node_type && !std::holds_alternative<Ty::Comp>((*t->node_type)->desc);
}

NameSet forced_by(const ArityTable& A, const CoreTerm& t) {
  if (auto* p = std::get_if<Kind::Prim>(&t->kind)) {
    bool io = std::holds_alternative<Prim::Sys>(p->prim) || std::holds_alternative<Prim::Perform>(p->prim);
    if (auto* b = std::get_if<Prim::Basic>(&p->prim))
      io = b->op == Prim::Op::printLine || b->op == Prim::Op::putStr;
    if (io) {
      NameSet s;
      for (const auto& a : p->args) Name_set::add_all(s, demanded(A, a));
      return s;
    }
  }
  if (auto* a = std::get_if<Kind::Annot>(&t->kind)) return forced_by(A, a->term);
  if (auto* d = std::get_if<Kind::Do>(&t->kind)) return demanded_run(A, d->stmts);
  return demanded(A, t);
}

NameSet demanded_run(const ArityTable& A, const std::vector<CoreStmt>& ss) {
  return demand_of_run(A, ss, [](size_t, const NameSet&, Sym) {});
}

CoreTerm settle(Sym x, const CoreTerm& t) {
  Core::check_depth(t->span);
  if (auto* f = std::get_if<Kind::Force>(&t->kind))
    if (auto* v = std::get_if<Kind::Var>(&f->term->kind); v && v->name == x) return promote_value(f->term);
  if (auto* v = std::get_if<Kind::Var>(&t->kind)) {
    if (v->name == x && promote_lazy(t->node_type)) return make_rc<TermNode>(Kind::Delay{promote_value(t)}, t->span, t->node_type);
    return t;
  }
  return Core::map_children([x](const CoreTerm& c) { return settle(x, c); }, t);
}

CoreTerm promote(const DataEnv* denv, const CoreTerm& program) {
  AnalysisCtx ctx = analyze(denv, program);
  Promoter p{ctx, ctx.lambda_arities, {}};
  return p.go(program);
}

}  // namespace zorv::Binding_audit
