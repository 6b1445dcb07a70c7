// Comprehensions as >>=/pure/empty chains, and the shared bind builder.
#include "desugar/monadic.h"

#include "desugar/desugar_depth.h"
#include "desugar/program_parts.h"
#include "support/failure.h"
#include "surface/range_guard.h"
#include "surface/surface_children.h"

namespace zorv::Monadic {

using namespace Surface;

namespace {

// The `pure`, `empty` and `>>=` nodes added in this file all come from here, one fresh fabricated
// span per call, so the order of the calls is the order of their fabrication numbers.
SurfaceExpr known_at(Known_names k, const Span& of) {
  const Span at = Span::fabricated_at(of);
  return mk_expr(EKnown{k}, at);
}

// With marks off the same node comes back, so the two modes differ by the wrapper alone and not in
// the shape around it.
SurfaceExpr marked(bool mark, Notation_mark kind, const SurfaceExpr& e) {
  if (!mark) return e;
  return mk_expr(EMarked{NotationMark{kind}, e}, e->span);
}

// The qualifiers from `i` on, around the head, built from the innermost out, so that the
// innermost pieces (pure first) take the earlier fabrication numbers.
struct Comprehension_builder {
  bool mark;
  // The span, the statements and the head are borrowed from the caller of comprehension(), so a
  // builder must not outlive that call.
  const Span& span;
  const std::vector<SurfaceStmt>& quals;  // the head is quals.back()
  const SurfaceExpr& head;

  // Needs i < quals.size(). Each qualifier builds what follows it first, then wraps it: for [x * 2
  // | x <- xs, x > 0], build(0) is the generator, build(1) the guard and build(2) the head, which
  // ends the recursion.
  SurfaceExpr build(size_t i) const {
    // The recursion goes one level deeper per qualifier, so a long flat comprehension can use up
    // the stack as a deep tree does.
    Desugar_depth::check(span);
    if (i + 1 == quals.size()) {
      SurfaceExpr pure = known_at(Known_names::pure, span);
      return mk_expr(EApp{pure, marked(mark, Notation_mark::comprehension_head, head)}, span);
    }
    return std::visit(
        overloaded{
            [&](const SDefs& d) -> SurfaceExpr {
              // An empty group binds nothing and has no first declaration to take a span from.
              if (d.decls.empty()) return build(i + 1);
              SurfaceExpr rest = build(i + 1);
              return let_expr(d.decls.front()->span, d.decls, rest);
            },
            [&](const SBind& b) -> SurfaceExpr { return generator(b, i); },
            [&](const SExpr& g) -> SurfaceExpr {
              SurfaceExpr cond = marked(mark, Notation_mark::guard, g.expr);
              // Built before the else branch, so the guard's `empty` is numbered after everything
              // nested under the guard.
              SurfaceExpr then_ = build(i + 1);
              SurfaceExpr else_ = known_at(Known_names::empty, g.expr->span);
              return mk_expr(EKeyword{"if", {cond, then_, else_}}, span);
            },
            [&](const SVar&) -> SurfaceExpr { throw not_a_qualifier(); },
            [&](const SAssign&) -> SurfaceExpr { throw not_a_qualifier(); },
        },
        quals[i]);
  }

  SurfaceExpr generator(const SBind& b, size_t i) const {
    const SurfacePattern& p = b.pat;
    // Used only to choose the form of the lambda; the case branch below keeps the pattern as
    // written.
    SurfacePattern bare = ungroup_pat(p);
    SurfaceExpr lambda;
    if (const auto* v = std::get_if<PVar>(&bare->desc)) {
      SurfaceExpr body = build(i + 1);
      lambda = mk_expr(ELambda{LocatedName{v->name, p->span, v->origin}, std::nullopt, body}, p->span);
    } else {
      // Patterns other than a plain variable get a fallback branch, so an element that does not
      // match is dropped: over [Just 1, Nothing], Just y yields pure 1, then empty, giving [1].
      SurfaceExpr matched = build(i + 1);
      SurfaceExpr otherwise = known_at(Known_names::empty, p->span);
      std::vector<Branch> branches{Branch{p, matched}, Branch{mk_pat(PWild{}, Span::none), otherwise}};
      // Nested generators reuse this name without harm: each case reads the parameter of the
      // lambda directly around it, before any inner lambda can shadow it.
      SurfaceExpr scrutinee = mk_expr(EVar{"$cq"}, p->span);
      SurfaceExpr test = mk_expr(ECase{scrutinee, std::move(branches), Case_origin::Kind::Fabricated}, span);
      lambda = mk_expr(ELambda{ln_fab(Binder_origin{Binder_origin::Kind::Fabricated}, "$cq"), std::nullopt, test},
                       p->span);
    }
    return Monadic::bind(Notation_mark::generator, span, b.expr, lambda, mark);
  }

  static InternalError not_a_qualifier() {
    return InternalError("Monadic.comprehension : `var`/`:=` ne sont pas des qualificatifs");
  }
};

// The structural rewrite: every sub-expression, in source order (the order of the fabrication
// numbers the comprehensions take). A node none of whose parts changed is given back as it is.
// Patterns and types hold no expression: they are given back unread.
struct Rewriter {
  bool mark;

  SurfaceExpr operator()(const SurfaceExpr& e) const {
    Desugar_depth::check(e->span);
    // The call is walked again so that comprehensions inside the range's bounds are rewritten too.
    // It must not be an ERange itself, or this would never end.
    if (const auto* r = std::get_if<ERange>(&e->desc); r && !mark) return (*this)(Range_guard::call(e->span, r->range));
    if (const auto* c = std::get_if<EComprehension>(&e->desc)) {
      std::vector<SurfaceStmt> stmts;
      stmts.reserve(c->stmts.size());
      // Parts are rewritten before the whole, so nested comprehensions take the earlier
      // fabrication numbers, and the finished chain needs no second walk.
      for (const SurfaceStmt& s : c->stmts) stmts.push_back(map_children(s, *this));
      return comprehension(e->span, stmts, mark);
    }
    return map_children(e, *this);
  }
  SurfaceDecl operator()(const SurfaceDecl& d) const {
    Desugar_depth::check(d->span);
    return map_children(d, *this);
  }
  SurfacePattern operator()(const SurfacePattern& p) const { return p; }
  SurfaceType operator()(const SurfaceType& t) const { return t; }

  std::vector<SurfaceDecl> decls(const std::vector<SurfaceDecl>& ds) const {
    std::vector<SurfaceDecl> out;
    out.reserve(ds.size());
    for (const SurfaceDecl& d : ds) out.push_back((*this)(d));
    return out;
  }
};

}  // namespace

SurfaceProgram desugar_program(const SurfaceProgram& program) {
  const Rewriter r{true};
  SurfaceProgram out = Program_parts::all_but_decls(program);
  // Declarations are walked before the entry expression; swapping the two would change the
  // fabrication numbers.
  out.decls = r.decls(program.decls);
  out.entry = r(program.entry);
  return out;
}

std::vector<SurfaceDecl> desugar_decls(const std::vector<SurfaceDecl>& decls, bool mark) {
  return Rewriter{mark}.decls(decls);
}

SurfaceExpr desugar_expr(const SurfaceExpr& e, bool mark) { return Rewriter{mark}(e); }

// Both operands are complete when they arrive, so `>>=` is numbered after the pieces inside them.
// The continuation k is never marked here.
SurfaceExpr bind(Notation_mark kind, const Span& span, const SurfaceExpr& m, const SurfaceExpr& k, bool mark) {
  SurfaceExpr op = known_at(Known_names::op_bind, m->span);
  SurfaceExpr partial = mk_expr(EApp{op, marked(mark, kind, m)}, span);
  return mk_expr(EApp{partial, k}, span);
}

SurfaceExpr comprehension(const Span& span, const std::vector<SurfaceStmt>& stmts, bool mark) {
  // build() relies on this check: it indexes the statements without testing for an empty list, and
  // takes the last one as the head.
  if (stmts.empty() || !std::holds_alternative<SExpr>(stmts.back()))
    throw InternalError("Monadic.comprehension : la tête (un SExpr) vient en dernier");
  const Comprehension_builder b{mark, span, stmts, std::get<SExpr>(stmts.back()).expr};
  SurfaceExpr result = b.build(0);
  bool has_bind = false;
  for (size_t i = 0; i + 1 < stmts.size(); ++i) has_bind = has_bind || std::holds_alternative<SBind>(stmts[i]);
  // A generator leaves its mark on the expression it draws from. With guards and lets alone, as in
  // [1 | True], there is no such mark, so the whole result is wrapped in one without a kind.
  if (mark && !has_bind) return mk_expr(EMarked{std::nullopt, result}, span);
  return result;
}

}  // namespace zorv::Monadic
