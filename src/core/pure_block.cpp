// Pure-block lowering of typed Core.
#include "core/pure_block.h"

#include "core/lower_shared.h"
#include "support/overloaded.h"

namespace zorv::Pure_block {

bool is_pure_comp(const std::optional<CoreType>& t) {
  if (!t) return false;
  const auto* c = std::get_if<Ty::Comp>(&(*t)->desc);
  return c != nullptr && c->row.labels.empty() && !c->row.tail;
}

namespace {

bool known_value_type(const std::optional<CoreType>& t) {
  return t && !std::holds_alternative<Ty::Comp>((*t)->desc);
}

bool proves_pure(const CoreTerm& t) { return known_value_type(t->node_type) || is_pure_comp(t->node_type); }

CoreType pure_strip_forall(CoreType t) {
  while (const auto* f = std::get_if<Ty::Forall>(&t->desc)) t = f->body;
  return t;
}

CoreTerm pure_peel(CoreTerm t) {
  while (const auto* a = std::get_if<Kind::Annot>(&t->kind)) t = a->term;
  return t;
}

CoreTerm node(CoreKind k, const Span& s, std::optional<CoreType> ty) {
  auto n = Core::mk(std::move(k), s);
  n->node_type = std::move(ty);
  return n;
}

CoreTerm unit_at(const Span& s) { return node(Kind::Con{Sym("Unit"), {}}, s, Core::ty_named(Sym("Unit"))); }

// Running a term as a value.
CoreTerm run_value(const CoreTerm& t) {
  if (!is_pure_comp(t->node_type)) return t;
  const auto& c = std::get<Ty::Comp>((*t->node_type)->desc);
  return node(Kind::Prim{Core::prim(Prim::Op::runAtBind), {t}}, t->span, c.result);
}

// Running a line: a local definition around a line runs its body.
CoreTerm run_line(const CoreTerm& t) {
  if (is_pure_comp(t->node_type)) return run_value(t);
  if (const auto* l = std::get_if<Kind::Let>(&t->kind))
    return node(Kind::Let{l->name, l->type, l->rhs, run_line(l->body)}, t->span, t->node_type);
  if (const auto* r = std::get_if<Kind::LetRec>(&t->kind))
    return node(Kind::LetRec{r->bindings, run_line(r->body)}, t->span, t->node_type);
  return t;
}

CoreTerm value_pos(const std::optional<CoreType>& ty, const CoreTerm& t) {
  return known_value_type(ty) ? run_value(t) : t;
}

bool mentions(const CoreTerm& t, Sym x) {
  Core::check_depth(t->span);
  if (const auto* v = std::get_if<Kind::Var>(&t->kind)) return v->name == x;
  bool found = false;
  Core::iter_subterms([&](const CoreTerm& c) { found = found || mentions(c, x); }, t);
  return found;
}

bool runs_its_argument(const CorePrim& p) {
  const auto* b = std::get_if<Prim::Basic>(&p);
  if (!b) return false;
  switch (b->op) {
    case Prim::Op::catch_:
    case Prim::Op::runAtBind:
    case Prim::Op::runMut:
    case Prim::Op::runConcur:
    case Prim::Op::bracket:
    case Prim::Op::once: return true;
    default: return false;
  }
}

bool is_once_app(const CoreTerm& t) {
  const auto* p = std::get_if<Kind::Prim>(&pure_peel(t)->kind);
  if (!p) return false;
  const auto* b = std::get_if<Prim::Basic>(&p->prim);
  return b && b->op == Prim::Op::once;
}

// A one-binding letrec of a non-function value that can stand as a statement of the block:
// its statement (`let` of the value, delayed unless it runs once), or none.
std::optional<CoreStmt> letrec_as_statement(const Kind::LetRec& lr) {
  if (lr.bindings.size() != 1) return std::nullopt;
  const CoreBinding& b = lr.bindings[0];
  const CoreTerm& r = b.rhs;
  if (std::holds_alternative<Kind::Lam>(pure_peel(r)->kind) || mentions(r, b.name)) return std::nullopt;
  if (is_once_app(r)) return Stmt::LetStmt{b.name, r};
  if (!known_value_type(r->node_type)) return std::nullopt;
  std::optional<CoreType> dty;
  if (r->node_type)
    dty = std::holds_alternative<Ty::Lazy>((*r->node_type)->desc) ? *r->node_type : Core::ty_lazy(*r->node_type);
  return Stmt::LetStmt{b.name, node(Kind::Delay{r}, r->span, dty)};
}

// A trailing one-binding letrec of a non-function value becomes statements of the block (the
// statements from `floor` on: those before it belong to an enclosing block).
void flatten(std::vector<CoreStmt>& stmts, size_t floor) {
  for (;;) {
    if (stmts.size() == floor) return;
    const auto* line = std::get_if<Stmt::Line>(&stmts.back());
    if (!line) return;
    const CoreTerm inner = pure_peel(line->term);  // kept alive past pop_back below
    const auto* lr = std::get_if<Kind::LetRec>(&inner->kind);
    if (!lr) return;
    std::optional<CoreStmt> let = letrec_as_statement(*lr);
    if (!let) return;
    CoreTerm body = lr->body;
    stmts.pop_back();
    stmts.push_back(std::move(*let));
    if (const auto* d = std::get_if<Kind::Do>(&pure_peel(body)->kind)) {
      for (const auto& s : d->stmts) stmts.push_back(s);
    } else {
      stmts.emplace_back(Stmt::Line{body});
    }
  }
}

struct Rewriter {
  std::vector<Diagnostic> diags;

  CoreBinding bind(const CoreBinding& b) {
    CoreBinding out{b.name, b.type, run_value(rw(b.rhs))};
    if (is_pure_comp(b.type)) out.type = std::get<Ty::Comp>((*b.type)->desc).result;
    return out;
  }

  CoreTerm chain(const std::vector<CoreStmt>& stmts, size_t i, const Span& block) {
    if (i == stmts.size()) return unit_at(block);
    bool last = i + 1 == stmts.size();
    return std::visit(
        overloaded{
            [&](const Stmt::LetStmt& l) -> CoreTerm {
              CoreTerm e = run_value(rw(l.term));
              if (last)
                return node(Kind::Let{l.name, std::nullopt, e, unit_at(block)}, l.term->span,
                            Core::ty_named(Sym("Unit")));
              CoreTerm rest = chain(stmts, i + 1, block);
              return node(Kind::Let{l.name, std::nullopt, e, rest}, l.term->span, std::nullopt);
            },
            [&](const Stmt::Bind& b) -> CoreTerm {
              CoreTerm rest = last ? unit_at(block) : chain(stmts, i + 1, block);
              CoreTerm v = run_line(rw(b.term));
              if (std::holds_alternative<Pat::Wild>(b.pattern->desc))
                return apply_lam(Core::fab(Sym("_")), rest, v);
              if (const auto* pv = std::get_if<Pat::Var>(&b.pattern->desc)) return apply_lam(pv->binder, rest, v);
              return node(Kind::Case{v, {CaseArm{b.pattern, rest}}, CaseOrigin::Fabricated}, v->span, std::nullopt);
            },
            [&](const Stmt::Line& l) -> CoreTerm {
              CoreTerm v = run_line(rw(l.term));
              if (last) return v;
              CoreTerm rest = chain(stmts, i + 1, block);
              return apply_lam(Core::fab(Sym("_")), rest, v);
            },
        },
        stmts[i]);
  }

  static CoreTerm apply_lam(const CoreBinder& x, const CoreTerm& body, const CoreTerm& v) {
    CoreTerm l = node(Kind::Lam{x, std::nullopt, body}, v->span, std::nullopt);
    return node(Kind::App{l, v}, v->span, std::nullopt);
  }

  // Whether a block runs as a pure chain (an untyped line in a pure block is reported here).
  bool runs_pure(const CoreTerm& t, const Kind::Do& d) {
    bool pure = is_pure_comp(t->node_type);
    if (pure) {
      for (const auto& s : d.stmts) {
        const CoreTerm* term = nullptr;
        if (const auto* b = std::get_if<Stmt::Bind>(&s)) term = &b->term;
        if (const auto* l = std::get_if<Stmt::Line>(&s)) term = &l->term;
        if (term && !(*term)->node_type) {
          diags.push_back(
              Diagnostic::make("E0100", "untyped_line_in_pure_block", Severity::Error, (*term)->span, {}));
          pure = false;
          break;
        }
      }
      for (const auto& s : d.stmts) pure = pure && stmt_performs_nothing(s);
    }
    return pure;
  }

  CoreTerm do_block(const CoreTerm& t, const Kind::Do& d) { return do_block(t, d, runs_pure(t, d)); }

  CoreTerm do_block(const CoreTerm& t, const Kind::Do& d, bool pure) {
    if (pure) {
      CoreTerm c = chain(d.stmts, 0, t->span);
      if (c->node_type) return c;
      // A last line comes back as the rewritten term, which may be a node of the input: the
      // block's type goes on a copy.
      return node(c->kind, c->span, std::get<Ty::Comp>((*t->node_type)->desc).result);
    }
    std::vector<CoreStmt> stmts;
    block_statements(d, stmts);
    return node(Kind::Do{std::move(stmts)}, t->span, t->node_type);
  }

  // Appends the rewritten statements of a block that does not run pure, flattened. A last
  // line `letrec x = v in ... letrec y = w in do { ... }` (one binding a letrec) whose inner
  // block does not run pure either has that block's statements appended here directly, after
  // a place kept for each letrec: they become this block's when the letrecs turn into
  // statements (as flattening the rewritten line would make them), else they move into the
  // inner block's node. Rewriting the line and then flattening it copied the inner block's
  // statements into each enclosing block: a chain of n such blocks (a block alternating binds
  // and local definitions) cost n^2. The rewriting's order is the line's own: the inner
  // block, then the bindings from the innermost out.
  void block_statements(const Kind::Do& d, std::vector<CoreStmt>& out) {
    const size_t floor = out.size();
    for (size_t i = 0; i < d.stmts.size(); ++i) {
      const CoreStmt& s = d.stmts[i];
      if (i + 1 == d.stmts.size())
        if (const auto* l = std::get_if<Stmt::Line>(&s); l && letrecs_over_block(l->term, out)) break;
      out.push_back(std::visit(overloaded{
                                   [&](const Stmt::LetStmt& l) -> CoreStmt {
                                     return Stmt::LetStmt{l.name, run_value(rw(l.term))};
                                   },
                                   [&](const Stmt::Bind& b) -> CoreStmt { return Stmt::Bind{b.pattern, rw(b.term)}; },
                                   [&](const Stmt::Line& l) -> CoreStmt { return Stmt::Line{rw(l.term)}; },
                               },
                               s));
    }
    flatten(out, floor);
  }

  // The line `line` rewritten into `out` when it is a chain of one-binding letrecs over a
  // block; false (nothing rewritten) otherwise.
  bool letrecs_over_block(const CoreTerm& line, std::vector<CoreStmt>& out) {
    std::vector<CoreTerm> chain;  // the letrecs, outermost first
    CoreTerm t = line;
    for (;;) {
      const auto* lr = std::get_if<Kind::LetRec>(&t->kind);
      if (!lr || lr->bindings.size() != 1) break;
      chain.push_back(t);
      t = lr->body;
    }
    const auto* inner = std::get_if<Kind::Do>(&t->kind);
    if (chain.empty() || !inner) return false;
    for (const CoreTerm& c : chain) Core::check_depth(c->span);
    const bool pure = runs_pure(t, *inner);
    // (A block typed pure that performs something is run where a value is wanted.)
    bool run_here = false;
    for (size_t j = 0; j < chain.size(); ++j) {
      const CoreTerm& body = j + 1 < chain.size() ? chain[j + 1] : t;
      run_here = run_here || (known_value_type(chain[j]->node_type) && is_pure_comp(body->node_type));
    }
    auto binding = [](const CoreTerm& c) { return std::get<Kind::LetRec>(c->kind).bindings[0]; };
    if (pure || run_here) {  // as rewriting the line would, without asking twice whether the block is pure
      CoreTerm body = do_block(t, *inner, pure);
      for (size_t j = chain.size(); j-- > 0;) {
        body = value_pos(chain[j]->node_type, body);
        std::vector<CoreBinding> bs{bind(binding(chain[j]))};
        body = node(Kind::LetRec{std::move(bs), body}, chain[j]->span, chain[j]->node_type);
      }
      out.emplace_back(Stmt::Line{body});
      return true;
    }
    const size_t slot = out.size();
    for (size_t j = 0; j < chain.size(); ++j) out.emplace_back(Stmt::Line{line});  // places, filled below
    block_statements(*inner, out);
    std::vector<CoreBinding> bs(chain.size(), binding(chain[0]));
    for (size_t j = chain.size(); j-- > 0;) bs[j] = bind(binding(chain[j]));
    // Flattening turns the letrecs into statements from the outermost, up to the first that
    // cannot be one.
    size_t lets = 0;
    for (; lets < chain.size(); ++lets) {
      std::optional<CoreStmt> let = letrec_as_statement(Kind::LetRec{{bs[lets]}, t});
      if (!let) break;
      out[slot + lets] = std::move(*let);
    }
    if (lets == chain.size()) return true;
    std::vector<CoreStmt> own(std::make_move_iterator(out.begin() + static_cast<std::ptrdiff_t>(slot + chain.size())),
                              std::make_move_iterator(out.end()));
    out.resize(slot + lets + 1);
    CoreTerm body = node(Kind::Do{std::move(own)}, t->span, t->node_type);
    for (size_t j = chain.size(); j-- > lets;)
      body = node(Kind::LetRec{{std::move(bs[j])}, body}, chain[j]->span, chain[j]->node_type);
    out[slot + lets] = Stmt::Line{body};
    return true;
  }

  // A binding whose right-hand side came back as it was and whose type is no computation
  // is kept as it is.
  static bool kept(const CoreBinding& in, const CoreBinding& out) {
    return out.rhs.get() == in.rhs.get() && !is_pure_comp(in.type);
  }

  // A node whose parts all came back as they were is given back itself (most nodes of most
  // programs), so an untouched binding costs no allocation.
  CoreTerm rw(const CoreTerm& t) {
    Core::check_depth(t->span);
    const auto& ty = t->node_type;
    auto rebuilt = [&](CoreKind k) { return node(std::move(k), t->span, ty); };
    auto same = [](const CoreTerm& a, const CoreTerm& b) { return a.get() == b.get(); };
    auto all_same = [&](const std::vector<CoreTerm>& a, const std::vector<CoreTerm>& b) {
      for (size_t i = 0; i < a.size(); ++i)
        if (!same(a[i], b[i])) return false;
      return true;
    };
    return std::visit(
        overloaded{
            [&](const Kind::IntLit&) { return t; }, [&](const Kind::DoubleLit&) { return t; },
            [&](const Kind::CharLit&) { return t; }, [&](const Kind::StringLit&) { return t; },
            [&](const Kind::Var&) { return t; }, [&](const Kind::DictHole&) { return t; },
            [&](const Kind::Hole&) { return t; },
            [&](const Kind::Known& k) -> CoreTerm { Core::ref_after_typing(k.name); },
            [&](const Kind::Con& c) {
              std::vector<CoreTerm> args;
              args.reserve(c.args.size());
              for (const auto& a : c.args) args.push_back(run_value(rw(a)));
              if (all_same(args, c.args)) return t;
              return rebuilt(Kind::Con{c.key, std::move(args)});
            },
            [&](const Kind::Prim& p) {
              bool keep = runs_its_argument(p.prim);
              std::vector<CoreTerm> args;
              args.reserve(p.args.size());
              for (const auto& a : p.args) {
                CoreTerm r = rw(a);
                args.push_back(keep ? r : run_value(r));
              }
              if (all_same(args, p.args)) return t;
              return rebuilt(Kind::Prim{p.prim, std::move(args)});
            },
            [&](const Kind::Delay& d) {
              std::optional<CoreType> inner;
              if (ty)
                if (const auto* l = std::get_if<Ty::Lazy>(&(*ty)->desc)) inner = l->type;
              CoreTerm e = value_pos(inner, rw(d.term));
              return same(e, d.term) ? t : rebuilt(Kind::Delay{e});
            },
            [&](const Kind::Force& f) {
              CoreTerm e = rw(f.term);
              return same(e, f.term) ? t : rebuilt(Kind::Force{e});
            },
            [&](const Kind::App& a) {
              CoreTerm arg = rw(a.arg);
              bool comp_param = false;
              if (a.fn->node_type)
                if (const auto* ar = std::get_if<Ty::Arrow>(&pure_strip_forall(*a.fn->node_type)->desc))
                  comp_param = std::holds_alternative<Ty::Comp>(ar->arg->desc);
              if (!comp_param) arg = run_value(arg);
              CoreTerm fn = rw(a.fn);
              if (same(fn, a.fn) && same(arg, a.arg)) return t;
              return rebuilt(Kind::App{fn, arg});
            },
            [&](const Kind::Lam& l) {
              std::optional<CoreType> res;
              if (ty)
                if (const auto* ar = std::get_if<Ty::Arrow>(&pure_strip_forall(*ty)->desc)) res = ar->result;
              CoreTerm body = value_pos(res, rw(l.body));
              return same(body, l.body) ? t : rebuilt(Kind::Lam{l.binder, l.type, body});
            },
            [&](const Kind::Let& l) {
              const CoreBinding in{l.name, l.type, l.rhs};
              CoreBinding b = bind(in);
              CoreTerm body = value_pos(ty, rw(l.body));
              if (kept(in, b) && same(body, l.body)) return t;
              return rebuilt(Kind::Let{b.name, b.type, b.rhs, body});
            },
            [&](const Kind::LetRec& r) {
              CoreTerm body = value_pos(ty, rw(r.body));
              bool changed = !same(body, r.body);
              std::vector<CoreBinding> bs;
              bs.reserve(r.bindings.size());
              for (const auto& b : r.bindings) {
                bs.push_back(bind(b));
                changed = changed || !kept(b, bs.back());
              }
              return changed ? rebuilt(Kind::LetRec{std::move(bs), body}) : t;
            },
            [&](const Kind::LetTop& lt) {
              CoreTerm body = rw(lt.body);
              bool changed = !same(body, lt.body);
              // The bindings in one list first: the groups are rebuilt only when one changed.
              std::vector<CoreBinding> all;
              for (const auto& g : lt.groups)
                for (const auto& b : g.bindings) {
                  all.push_back(bind(b));
                  changed = changed || !kept(b, all.back());
                }
              if (!changed) return t;
              std::vector<BindingGroup> gs;
              gs.reserve(lt.groups.size());
              size_t at = 0;
              for (const auto& g : lt.groups) {
                BindingGroup ng{g.recursive, {}};
                ng.bindings.reserve(g.bindings.size());
                for (size_t i = 0; i < g.bindings.size(); ++i) ng.bindings.push_back(std::move(all[at++]));
                gs.push_back(std::move(ng));
              }
              return rebuilt(Kind::LetTop{std::move(gs), body});
            },
            [&](const Kind::Case& c) {
              std::vector<CaseArm> arms;
              arms.reserve(c.arms.size());
              bool changed = false;
              for (const auto& a : c.arms) {
                arms.push_back({a.pattern, value_pos(ty, rw(a.body))});
                changed = changed || !same(arms.back().body, a.body);
              }
              CoreTerm s = run_value(rw(c.scrutinee));
              if (!changed && same(s, c.scrutinee)) return t;
              return rebuilt(Kind::Case{s, std::move(arms), c.origin});
            },
            [&](const Kind::CaseMulti& c) {
              std::vector<CaseRow> rows;
              rows.reserve(c.rows.size());
              bool changed = false;
              for (const auto& r : c.rows) {
                rows.push_back({r.patterns, value_pos(ty, rw(r.body))});
                changed = changed || !same(rows.back().body, r.body);
              }
              std::vector<CoreTerm> ss;
              ss.reserve(c.scrutinees.size());
              for (const auto& s : c.scrutinees) ss.push_back(run_value(rw(s)));
              if (!changed && all_same(ss, c.scrutinees)) return t;
              return rebuilt(Kind::CaseMulti{std::move(ss), std::move(rows), c.origin});
            },
            [&](const Kind::Handle& h) {
              auto body_of = [&](const auto& x) { return rw(x.body); };
              Kind::Handle out = Lower::map_handle(h, body_of, body_of, [&](const CoreTerm& b) { return rw(b); });
              bool changed = !same(out.body, h.body) || (h.value && !same(out.value->body, h.value->body));
              for (size_t i = 0; i < h.clauses.size(); ++i) changed = changed || !same(out.clauses[i].body, h.clauses[i].body);
              return changed ? rebuilt(std::move(out)) : t;
            },
            [&](const Kind::Annot& a) {
              CoreTerm e = value_pos(a.type, rw(a.term));
              return same(e, a.term) ? t : rebuilt(Kind::Annot{e, a.type});
            },
            [&](const Kind::Site& s) {
              CoreTerm e = rw(s.term);
              return same(e, s.term) ? t : rebuilt(Kind::Site{s.site, e});
            },
            [&](const Kind::Do& d) { return do_block(t, d); },
        },
        t->kind);
  }
};

}  // namespace

bool stmt_performs_nothing(const CoreStmt& s) {
  return std::visit(overloaded{
                        [](const Stmt::LetStmt&) { return true; },
                        [](const Stmt::Bind& b) { return proves_pure(b.term); },
                        [](const Stmt::Line& l) { return proves_pure(l.term); },
                    },
                    s);
}

std::pair<CoreTerm, std::vector<Diagnostic>> rewrite(const CoreTerm& program) {
  Rewriter r;
  CoreTerm out = r.rw(program);
  return {out, std::move(r.diags)};
}

}  // namespace zorv::Pure_block
