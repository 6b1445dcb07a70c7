// The surface walker: one table of expression children, followed by both the visitor and
// the rewriter so that the two can never disagree on what a child is.
#include "metamorph/meta_walk.h"

#include <algorithm>
#include <type_traits>
#include <variant>

#include "support/overloaded.h"

namespace zorv::Meta_walk {

using namespace Surface;

// Spans are half-open, so two that only touch do not intersect: [2,5) and [5,8) fail on 5 < 5. An
// empty span counts when it lies strictly inside the other, as [3,3) in [2,5), but not when it
// sits on an edge.
bool intersects(const Span& a, const Span& b) {
  return a.start.offset < b.stop.offset && b.start.offset < a.stop.offset;
}

// Both ends are inclusive, so a span contains itself, and an empty span at the outer's very end is
// contained although intersects denies it: [5,5) against [2,5) gives true here and false there.
bool contains(const Span& outer, const Span& inner) {
  return outer.start.offset <= inner.start.offset && inner.stop.offset <= outer.stop.offset;
}

namespace {

// Compares exact types, so callers must decay away const and references first; a const EVar& would
// match nothing in the list.
template <typename T, typename... Ts>
inline constexpr bool one_of = (std::is_same_v<T, Ts> || ...);
// Forms without expression children; a new form must be placed here or given its children.
template <typename T>
inline constexpr bool leaf_expr = one_of<T, ELit, EVar, EKnown, ECon, EQualVar, EHole, EForeign>;
// Forms listed here make decl_parts visit nothing. Putting a form that does hold expressions in
// this list would compile and silently hide them from both the visitor and the rewriter.
template <typename T>
inline constexpr bool exprless_decl = one_of<T, DSig, DVariant, DData, DDerive, DFixity, DRecord, DTypeAlias,
                                             DNotation, DAssocType, DAssocEffect, DEffect, DModule, DNamespace,
                                             DImport, DExport>;

// Calls on(child) for each expression child of the form, in visiting order, and on_stmt /
// on_decl for the statements and local declarations it holds. The slots are mutable so the
// rewriter can overwrite them in a copy of the node.
template <typename D, typename OnExpr, typename OnStmt, typename OnDecl>
void each_part(D& desc, OnExpr&& on, OnStmt&& on_stmt, OnDecl&& on_decl) {
  // The generic lambda wins only when no handler below matches exactly, and its static_assert then
  // rejects a form that is not a known leaf at compile time. This is why each handler repeats the
  // constness of D: with a const parameter on a mutable node, the generic lambda would be the
  // better match and the build would stop.
  std::visit(overloaded{
                 [](auto&& leaf) { static_assert(leaf_expr<std::decay_t<decltype(leaf)>>); },
                 [&](std::conditional_t<std::is_const_v<D>, const EApp, EApp>& x) {
                   // The function comes before the argument, so nested applications are visited
                   // from the head outwards to the last argument, the same order in which spine
                   // lists them.
                   on(x.fn);
                   on(x.arg);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const ELambda, ELambda>& x) { on(x.body); },
                 [&](std::conditional_t<std::is_const_v<D>, const ELet, ELet>& x) {
                   on(x.bound);
                   on(x.body);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const EOpChain, EOpChain>& x) {
                   // Only operands are expressions; the other items of the chain are passed over,
                   // so a caller interested in operators has to look at the EOpChain node itself.
                   for (auto& item : x.items)
                     if (auto* operand = std::get_if<COperand>(&item)) on(operand->expr);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const EParen, EParen>& x) { on(x.inner); },
                 [&](std::conditional_t<std::is_const_v<D>, const ENeg, ENeg>& x) { on(x.operand); },
                 [&](std::conditional_t<std::is_const_v<D>, const EAnnot, EAnnot>& x) { on(x.expr); },
                 [&](std::conditional_t<std::is_const_v<D>, const ECase, ECase>& x) {
                   // Only the bodies of the branches are given out. Their patterns are not
                   // expressions, and callers that need them, such as rebuilt, expr_names and
                   // expr_types, read them from the ECase node.
                   on(x.scrutinee);
                   for (auto& b : x.branches) on(b.body);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const EKeyword, EKeyword>& x) {
                   for (auto& a : x.args) on(a);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const ETuple, ETuple>& x) {
                   for (auto& a : x.elems) on(a);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const EList, EList>& x) {
                   for (auto& a : x.elems) on(a);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const ESection, ESection>& x) { on(x.operand); },
                 [&](std::conditional_t<std::is_const_v<D>, const EEqualsOp, EEqualsOp>& x) {
                   // Either side may be absent, so a node with neither side behaves like a leaf.
                   if (x.eq.left) on(*x.eq.left);
                   if (x.eq.right) on(*x.eq.right);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const ERange, ERange>& x) {
                   // The start is required, while the second element and the upper bound are
                   // optional. Only the first half of the upper bound is an expression; the other
                   // half is not visited.
                   on(x.range.from);
                   if (x.range.then_) on(*x.range.then_);
                   if (x.range.upto) on(x.range.upto->first);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const EMarked, EMarked>& x) { on(x.expr); },
                 [&](std::conditional_t<std::is_const_v<D>, const EGuarded, EGuarded>& x) {
                   for (auto& g : x.guards) {
                     on(g.first);
                     on(g.second);
                   }
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const ERecord, ERecord>& x) {
                   for (auto& field : x.fields) on(field.second);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const ERecordUpdate, ERecordUpdate>& x) {
                   on(x.target);
                   for (auto& field : x.fields) on(field.second);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const EBlock, EBlock>& x) {
                   for (auto& s : x.stmts) on_stmt(s);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const EDo, EDo>& x) {
                   for (auto& s : x.stmts) on_stmt(s);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const EComprehension, EComprehension>& x) {
                   for (auto& s : x.stmts) on_stmt(s);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const EWhere, EWhere>& x) {
                   // The body is visited before the local declarations, and the declarations go to
                   // on_decl, which lets iter_decl start them afresh without an enclosing span.
                   on(x.body);
                   for (auto& d : x.decls) on_decl(d);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const EHandle, EHandle>& x) {
                   on(x.body);
                   // Both kinds of handler clause have a body, so one generic lambda serves them.
                   // Their patterns differ in shape and are left to the callers.
                   for (auto& c : x.clauses) std::visit([&](auto& clause) { on(clause.body); }, c);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const EWhile, EWhile>& x) {
                   on(x.cond);
                   on(x.body);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const EFor, EFor>& x) {
                   on(x.collection);
                   on(x.body);
                 },
             },
             static_cast<std::conditional_t<std::is_const_v<D>, const ExprDesc::variant&, ExprDesc::variant&>>(desc));
}

// An expression rebuilt by a rewriter: the patterns it holds itself (case branches, handler
// clauses) through `r.pat`, its parts through `r.expr`, `r.stmt` and `r.decl`.
template <typename R>
SurfaceExpr rebuilt(const R& r, ExprDesc d, const Span& span) {
  // each_part hands out no patterns, so those held directly by the node must be rewritten here.
  // Without this step a Renamer would change uses of a variable bound by a branch but leave its
  // binder alone.
  if (auto* cs = std::get_if<ECase>(&d))
    for (auto& b : cs->branches) b.pat = r.pat(b.pat);
  // An HOp has a list of argument patterns and an HReturn exactly one, hence the two handlers. The
  // clause bodies are expressions and are reached by each_part below.
  if (auto* handle = std::get_if<EHandle>(&d))
    for (auto& clause : handle->clauses)
      std::visit(overloaded{
                     [&](HOp& op) {
                       for (auto& a : op.args) a = r.pat(a);
                     },
                     [&](HReturn& ret) { ret.pat = r.pat(ret.pat); },
                 },
                 clause);
  // The slots overwritten belong to the local copy d, so the node it was copied from keeps its old
  // children. The rewriter's own methods are called for each child, which makes the recursion go
  // on through R rather than through map_expr.
  each_part(
      d, [&](SurfaceExpr& c) { c = r.expr(c); }, [&](SurfaceStmt& st) { st = r.stmt(st); },
      [&](SurfaceDecl& x) { x = r.decl(x); });
  // The old span is kept even when the rewrite changed a name's length, so spans in a rewritten
  // tree still refer to the text the tree was read from.
  return mk_expr(std::move(d), span);
}

// The expression slots of a statement, in order.
template <typename S, typename OnExpr, typename OnDecl>
void stmt_parts(S& s, OnExpr&& on, OnDecl&& on_decl) {
  // There is no generic fallback, so a new statement form fails to compile until it gets a
  // handler. The pattern of SBind and the variable names of SVar and SAssign are not given out;
  // callers that need them handle them before or beside this call.
  std::visit(overloaded{
                 [&](std::conditional_t<std::is_const_v<S>, const SDefs, SDefs>& x) {
                   for (auto& d : x.decls) on_decl(d);
                 },
                 [&](std::conditional_t<std::is_const_v<S>, const SBind, SBind>& x) { on(x.expr); },
                 [&](std::conditional_t<std::is_const_v<S>, const SExpr, SExpr>& x) { on(x.expr); },
                 [&](std::conditional_t<std::is_const_v<S>, const SVar, SVar>& x) { on(x.init); },
                 [&](std::conditional_t<std::is_const_v<S>, const SAssign, SAssign>& x) { on(x.value); },
             },
             s);
}

// The root expressions and member declarations of a declaration.
template <typename D, typename OnExpr, typename OnDecl>
void decl_parts(D& desc, OnExpr&& on, OnDecl&& on_decl) {
  // Works like each_part: an unlisted form without a handler stops the build. The parameters of an
  // equation are patterns and are not given out, and members or wrapped declarations go to
  // on_decl, so the caller decides whether to recurse.
  std::visit(overloaded{
                 [](auto&& other) { static_assert(exprless_decl<std::decay_t<decltype(other)>>); },
                 [&](std::conditional_t<std::is_const_v<D>, const DEquation, DEquation>& x) { on(x.body); },
                 [&](std::conditional_t<std::is_const_v<D>, const DInterface, DInterface>& x) {
                   for (auto& m : x.decl.body) on_decl(m);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const DImpl, DImpl>& x) {
                   for (auto& m : x.decl.body) on_decl(m);
                 },
                 [&](std::conditional_t<std::is_const_v<D>, const DPub, DPub>& x) { on_decl(x.inner); },
                 [&](std::conditional_t<std::is_const_v<D>, const DOnce, DOnce>& x) { on_decl(x.inner); },
             },
             static_cast<std::conditional_t<std::is_const_v<D>, const DeclDesc::variant&, DeclDesc::variant&>>(desc));
}

}  // namespace

// Pre-order walk: f sees the node with its parent's span before any child is visited. Statements
// pass that span on, so in a block the expression of a statement gets the block's span. Local
// declarations drop it, so the body of an equation under a where is visited with no enclosing
// span, like a top-level one.
void iter_expr(const Visit& f, const std::optional<Span>& enclosing, const SurfaceExpr& e) {
  f(enclosing, e);
  const std::optional<Span> here = e->span;
  each_part(
      e->desc, [&](const SurfaceExpr& c) { iter_expr(f, here, c); },
      [&](const SurfaceStmt& s) { iter_stmt(f, here, s); }, [&](const SurfaceDecl& d) { iter_decl(f, d); });
}

// A statement is not a node of its own to f, so the enclosing span is handed through unchanged to
// its expressions.
void iter_stmt(const Visit& f, const std::optional<Span>& enclosing, const SurfaceStmt& s) {
  stmt_parts(
      s, [&](const SurfaceExpr& e) { iter_expr(f, enclosing, e); }, [&](const SurfaceDecl& d) { iter_decl(f, d); });
}

// Each equation body starts as a root with no enclosing span. Members of interfaces and impls and
// declarations wrapped in DPub or DOnce are followed by recursion, so wrappers need not be removed
// beforehand.
void iter_decl(const Visit& f, const SurfaceDecl& d) {
  decl_parts(
      d->desc, [&](const SurfaceExpr& e) { iter_expr(f, std::nullopt, e); },
      [&](const SurfaceDecl& m) { iter_decl(f, m); });
}

// Sites come in visiting order with the index of their top-level declaration; nested members and
// local declarations share the index of the outer one. The entry comes last under index -1. With
// two equations and an entry, the sites carry 0, then 1, then -1.
std::vector<Expr_site> exprs(const SurfaceProgram& p) {
  std::vector<Expr_site> out;
  for (size_t i = 0; i < p.decls.size(); ++i)
    iter_decl([&](const std::optional<Span>& enc, const SurfaceExpr& e) { out.push_back({int64_t(i), enc, e}); },
              p.decls[i]);
  iter_expr([&](const std::optional<Span>& enc, const SurfaceExpr& e) { out.push_back({-1, enc, e}); },
            std::nullopt, p.entry);
  return out;
}

// Recursion goes down the function side to the head and arguments are appended on the way back,
// which puts them in written order: f a b, stored as ((f a) b), yields f with {a, b}. Parentheses
// stop the descent, so for (f a) b with the parentheses kept, the head is the EParen node and the
// only argument is b.
std::pair<SurfaceExpr, std::vector<SurfaceExpr>> spine(const SurfaceExpr& e) {
  if (const auto* app = std::get_if<EApp>(&e->desc)) {
    auto inner = spine(app->fn);
    inner.second.push_back(app->arg);
    return inner;
  }
  return {e, {}};
}

// Lists the spans from the outside in and ends with the first node that is not an EParen, so the
// result has at least one element. For ((x)) it holds three spans: both parenthesised ones, then
// x.
std::vector<Span> through_parens(const SurfaceExpr& e) {
  std::vector<Span> out;
  for (const SurfaceExpr* cur = &e;;) {
    out.push_back((*cur)->span);
    const auto* paren = std::get_if<EParen>(&(*cur)->desc);
    if (!paren) return out;
    cur = &paren->inner;
  }
}

// The spans that can stand for the head or an argument of a call. Arguments count at each
// parenthesis layer, the head only as it stands, and the application's own span is not included.
// For f (x) the result is f, (x), x.
std::vector<Span> call_nodes(const SurfaceExpr& e) {
  auto [head, args] = spine(e);
  std::vector<Span> out{head->span};
  for (const SurfaceExpr& a : args)
    for (const Span& s : through_parens(a)) out.push_back(s);
  return out;
}

SurfaceExpr map_expr(const Rewrite& f, const SurfaceExpr& e) {
  // A replacement is final: its children are not offered to f. A replacement may therefore contain
  // the node it replaces without endless recursion, but an f that wants changes inside its result
  // must call map_expr itself, as strip_parens does.
  if (auto replaced = f(e)) return *replaced;
  // Works on a copy because the node may be shared with the program passed in, which has to stay
  // as it was. A node that f declines is still rebuilt through mk_expr, so do not rely on pointers
  // into the old tree to find nodes in the new one.
  ExprDesc desc = e->desc;
  each_part(
      desc, [&](SurfaceExpr& c) { c = map_expr(f, c); }, [&](SurfaceStmt& s) { s = map_stmt(f, s); },
      [&](SurfaceDecl& d) { d = map_decl(f, d); });
  return mk_expr(std::move(desc), e->span);
}

// Only expressions and local declarations are rewritten; the pattern or variable a statement binds
// is copied as is. Rewrites of binders need their own walk, as in Renamer::stmt.
SurfaceStmt map_stmt(const Rewrite& f, const SurfaceStmt& s) {
  SurfaceStmt out = s;
  stmt_parts(
      out, [&](SurfaceExpr& e) { e = map_expr(f, e); }, [&](SurfaceDecl& d) { d = map_decl(f, d); });
  return out;
}

// Equation parameters and declared names come through unchanged, since decl_parts gives out only
// bodies and inner declarations. Use map_equation_patterns to change parameters.
SurfaceDecl map_decl(const Rewrite& f, const SurfaceDecl& d) {
  DeclDesc desc = d->desc;
  decl_parts(
      desc, [&](SurfaceExpr& e) { e = map_expr(f, e); }, [&](SurfaceDecl& m) { m = map_decl(f, m); });
  return mk_decl(std::move(desc), d->span);
}

SurfaceProgram map_program(const Rewrite& f, const SurfaceProgram& p) {
  SurfaceProgram out = p;
  for (SurfaceDecl& d : out.decls) d = map_decl(f, d);
  out.entry = map_expr(f, p.entry);
  return out;
}

// Finds the target by node identity, not by structure, so an equal expression elsewhere is left
// alone. The target has to be a node taken from p itself; otherwise nothing is replaced and the
// result is simply a rebuilt p.
SurfaceProgram replace(const SurfaceExpr& target, const SurfaceExpr& replacement, const SurfaceProgram& p) {
  return map_program(
      [&](const SurfaceExpr& e) -> std::optional<SurfaceExpr> {
        if (e.get() == target.get()) return replacement;
        return std::nullopt;
      },
      p);
}

SurfaceProgram strip_parens(const SurfaceProgram& p) {
  // The lambda refers to itself, so it needs a named Rewrite that outlives the walk. Mapping the
  // inner expression with strip again removes nested layers: ((x)) becomes (x), which strip turns
  // into x. Grouping is still held by the tree's shape, and parentheses in patterns and types
  // stay.
  Rewrite strip = [&](const SurfaceExpr& e) -> std::optional<SurfaceExpr> {
    if (const auto* paren = std::get_if<EParen>(&e->desc)) return map_expr(strip, paren->inner);
    return std::nullopt;
  };
  return map_program(strip, p);
}

// Peels DPub and DOnce in whatever order they are nested. The result is a reference into d or its
// tree, so it must not outlive d.
const SurfaceDecl& unwrapped(const SurfaceDecl& d) {
  if (const auto* pub = std::get_if<DPub>(&d->desc)) return unwrapped(pub->inner);
  if (const auto* once = std::get_if<DOnce>(&d->desc)) return unwrapped(once->inner);
  return d;
}

// The position is stored just as the caller gives it. Wrappers are looked through, but equations
// inside an interface or impl are not found, since unwrapped does not enter their bodies.
std::optional<Equation> equation_of(int64_t position, const SurfaceDecl& d) {
  const auto* eq = std::get_if<DEquation>(&unwrapped(d)->desc);
  if (!eq) return std::nullopt;
  return Equation{position, eq->name, eq->params, eq->body};
}

std::vector<Equation> equations(const SurfaceProgram& p) {
  std::vector<Equation> out;
  // The index counts all top-level declarations, not just equations, so it can be used directly on
  // p.decls. With a signature first and two equations after it, the positions are 1 and 2.
  for (size_t i = 0; i < p.decls.size(); ++i)
    if (auto eq = equation_of(int64_t(i), p.decls[i])) out.push_back(std::move(*eq));
  return out;
}

// Passes f the same position that equations reports, so a caller can pick an equation there and
// change its parameters here. Only top-level equations, wrapped or not, are offered to f.
SurfaceProgram map_equation_patterns(
    const std::function<std::vector<SurfacePattern>(int64_t, const std::vector<SurfacePattern>&)>& f,
    const SurfaceProgram& p) {
  SurfaceProgram out = p;
  for (size_t i = 0; i < out.decls.size(); ++i) {
    // Recursive so that an equation under DPub or DOnce is changed in place and each wrapper is
    // built again around it with its own span.
    std::function<SurfaceDecl(const SurfaceDecl&)> rebuild = [&](const SurfaceDecl& d) -> SurfaceDecl {
      DeclDesc desc = d->desc;
      if (auto* pub = std::get_if<DPub>(&desc)) {
        pub->inner = rebuild(pub->inner);
      } else if (auto* once = std::get_if<DOnce>(&desc)) {
        once->inner = rebuild(once->inner);
      } else if (auto* eq = std::get_if<DEquation>(&desc)) {
        // The whole parameter list is replaced by what f returns, so f may reorder it or change
        // its length; the body is not adjusted to match.
        eq->params = f(int64_t(i), eq->params);
      } else {
        // Nothing to change in this form, so the declaration is handed back as is instead of being
        // rebuilt.
        return d;
      }
      return mk_decl(std::move(desc), d->span);
    };
    out.decls[i] = rebuild(out.decls[i]);
  }
  return out;
}

std::optional<std::string> sig_of(const SurfaceDecl& d) {
  if (const auto* sig = std::get_if<DSig>(&unwrapped(d)->desc)) return sig->name.text;
  return std::nullopt;
}

// Names keep the order of the declarations, and a name signed twice appears twice. Signatures
// inside interfaces, impls and local scopes are not included.
std::vector<std::string> signed_heads(const SurfaceProgram& p) {
  std::vector<std::string> out;
  for (const SurfaceDecl& d : p.decls)
    if (auto name = sig_of(d)) out.push_back(std::move(*name));
  return out;
}

}  // namespace zorv::Meta_walk

namespace zorv::Meta_walk {

using namespace Surface;

Occurrence occ(std::string name, bool constructor, const Span& span, bool binding) {
  return Occurrence{std::move(name), constructor, span, binding};
}

// A name may lack a span. Callers then record no occurrence, since there would be no place in the
// text to point at.
std::optional<Span> name_span_of(const LocatedName& n) {
  if (n.span.has_value()) return *n.span;
  return std::nullopt;
}

namespace {
void bind_name(const LocatedName& n, bool constructor, std::vector<Occurrence>& out) {
  if (auto span = name_span_of(n)) out.push_back(occ(n.text, constructor, *span, true));
}
}  // namespace

// Collects names from left to right. Variables and as-names are reported as binding, constructors
// as uses, because a pattern refers to a constructor declared elsewhere. The field names of a
// record pattern and the type of an annotated one give no occurrence.
void pat_occ(const SurfacePattern& p, std::vector<Occurrence>& out) {
  std::visit(overloaded{
                 [](const PWild&) {},
                 [](const PInt&) {},
                 [](const PFloat&) {},
                 [](const PString&) {},
                 [](const PChar&) {},
                 [&](const PVar& v) { out.push_back(occ(v.name, false, p->span, true)); },
                 [&](const PCon& c) {
                   // Takes the name's own span, because p->span belongs to the whole pattern and
                   // not to the constructor name alone.
                   if (auto span = name_span_of(c.con)) out.push_back(occ(c.con.text, true, *span, false));
                   for (const auto& a : c.args) pat_occ(a, out);
                 },
                 [&](const PTuple& t) {
                   for (const auto& a : t.elems) pat_occ(a, out);
                 },
                 [&](const Surface::PList& l) {
                   for (const auto& a : l.elems) pat_occ(a, out);
                 },
                 [&](const PParen& x) { pat_occ(x.inner, out); },
                 [&](const PAnnot& x) { pat_occ(x.pat, out); },
                 [&](const PAs& x) {
                   // The name is written first: its span is the as-pattern's first bytes.
                   Span s = p->span;
                   const auto len = static_cast<int64_t>(x.name.size());
                   // Adds the name's byte length to both offset and column and stays on the start
                   // line. With a two-byte name starting at offset 10, column 4, the span stops at
                   // offset 12, column 6.
                   s.stop = Position{int32_t(s.start.offset + len), s.start.line, s.start.col + static_cast<int32_t>(len)};
                   out.push_back(occ(x.name, false, s, true));
                   pat_occ(x.inner, out);
                 },
                 [&](const PRecord& r) {
                   for (const auto& field : r.fields) pat_occ(field.second, out);
                 },
             },
             static_cast<const PatternDesc::variant&>(p->desc));
}

// Gives the names and parameter patterns of local declarations, not what their bodies contain; the
// walker reaches the bodies by itself. Signatures and equations each report the name they carry,
// so a signed local function occurs once for its signature and once for each equation.
void local_heads(const std::vector<SurfaceDecl>& decls, std::vector<Occurrence>& out) {
  for (const SurfaceDecl& d : decls) {
    if (const auto* sig = std::get_if<DSig>(&d->desc)) {
      bind_name(sig->name, false, out);
    } else if (const auto* eq = std::get_if<DEquation>(&d->desc)) {
      bind_name(eq->name, false, out);
      for (const auto& param : eq->params) pat_occ(param, out);
    } else if (const auto* once = std::get_if<DOnce>(&d->desc)) {
      // local_heads takes a list, so the single wrapped declaration is put into a temporary one
      // that lasts for the call.
      local_heads({once->inner}, out);
    }
  }
}

namespace {

// The top-level counterpart of local_heads, which also covers data constructors, interface and
// impl members, and DPub. It does not look into equation bodies; occurrences adds those with
// iter_decl, and collecting them here as well would count them twice.
void decl_names(const SurfaceDecl& d, std::vector<Occurrence>& out) {
  if (const auto* sig = std::get_if<DSig>(&d->desc)) {
    bind_name(sig->name, false, out);
  } else if (const auto* eq = std::get_if<DEquation>(&d->desc)) {
    bind_name(eq->name, false, out);
    for (const auto& param : eq->params) pat_occ(param, out);
  } else if (const auto* data = std::get_if<DData>(&d->desc)) {
    for (const auto& con : data->cons) bind_name(con.name, true, out);
  } else if (const auto* iface = std::get_if<DInterface>(&d->desc)) {
    for (const auto& m : iface->decl.body) decl_names(m, out);
  } else if (const auto* impl = std::get_if<DImpl>(&d->desc)) {
    for (const auto& m : impl->decl.body) decl_names(m, out);
  } else if (const auto* pub = std::get_if<DPub>(&d->desc)) {
    decl_names(pub->inner, out);
  } else if (const auto* once = std::get_if<DOnce>(&d->desc)) {
    decl_names(once->inner, out);
  }
}

// Gives the names that statements introduce or assign. An assignment's target goes through
// bind_name, so it carries the binding flag just like a declared variable. The statements'
// expressions are left to the walker.
void stmt_heads(const std::vector<SurfaceStmt>& stmts, std::vector<Occurrence>& out) {
  for (const SurfaceStmt& s : stmts)
    std::visit(overloaded{
                   [&](const SDefs& x) { local_heads(x.decls, out); },
                   [&](const SBind& x) { pat_occ(x.pat, out); },
                   [](const SExpr&) {},
                   [&](const SVar& x) { bind_name(x.var, false, out); },
                   [&](const SAssign& x) { bind_name(x.var, false, out); },
               },
               s);
}

// The occurrences an expression gives of its own, before its children's.
void expr_names(const SurfaceExpr& e, std::vector<Occurrence>& out) {
  // Reports only names held by the node itself, since iter_expr calls it again for every child.
  // Patterns and local heads must be collected here because the walker does not visit them.
  const ExprDesc& d = e->desc;
  if (const auto* v = std::get_if<EVar>(&d)) {
    out.push_back(occ(v->name, false, e->span, false));
  } else if (const auto* c = std::get_if<ECon>(&d)) {
    out.push_back(occ(c->name, true, e->span, false));
  } else if (const auto* lam = std::get_if<ELambda>(&d)) {
    bind_name(lam->binder, false, out);
  } else if (const auto* let = std::get_if<ELet>(&d)) {
    bind_name(let->binder, false, out);
  } else if (const auto* loop = std::get_if<EFor>(&d)) {
    bind_name(loop->var, false, out);
  } else if (const auto* cs = std::get_if<ECase>(&d)) {
    // All branch patterns are reported before the scrutinee and the bodies, so the order is not
    // that of the text. For a case on s with branches A x giving x and B giving y, the order is A,
    // x, B, s, x, y.
    for (const auto& b : cs->branches) pat_occ(b.pat, out);
  } else if (const auto* where = std::get_if<EWhere>(&d)) {
    local_heads(where->decls, out);
  } else if (const auto* handle = std::get_if<EHandle>(&d)) {
    for (const auto& clause : handle->clauses)
      std::visit(overloaded{
                     [&](const HOp& op) {
                       for (const auto& a : op.args) pat_occ(a, out);
                     },
                     [&](const HReturn& r) { pat_occ(r.pat, out); },
                 },
                 clause);
  } else if (const auto* block = std::get_if<EBlock>(&d)) {
    stmt_heads(block->stmts, out);
  } else if (const auto* block = std::get_if<EDo>(&d)) {
    stmt_heads(block->stmts, out);
  } else if (const auto* block = std::get_if<EComprehension>(&d)) {
    stmt_heads(block->stmts, out);
  }
}

}  // namespace

// For each declaration the heads come first, then the names found inside its bodies, and the entry
// comes last. Duplicates are kept, one per place in the text, and callers that need text order
// must sort by span.
std::vector<Occurrence> occurrences(const SurfaceProgram& p) {
  std::vector<Occurrence> out;
  Visit visit = [&](const std::optional<Span>&, const SurfaceExpr& e) { expr_names(e, out); };
  for (const SurfaceDecl& d : p.decls) {
    decl_names(d, out);
    iter_decl(visit, d);
  }
  iter_expr(visit, std::nullopt, p.entry);
  return out;
}

std::vector<std::string> namespace_members(const SurfaceProgram& p) {
  std::vector<std::string> out;
  for (const SurfaceDecl& d : p.decls) {
    // Wrappers are removed first so that a dotted name counts whether or not its declaration sits
    // under DPub or DOnce.
    const SurfaceDecl& inner = unwrapped(d);
    if (const auto* sig = std::get_if<DSig>(&inner->desc)) {
      if (sig->name.text.find('.') != std::string::npos) out.push_back(sig->name.text);
    } else if (const auto* eq = std::get_if<DEquation>(&inner->desc)) {
      if (eq->name.text.find('.') != std::string::npos) out.push_back(eq->name.text);
    } else if (const auto* ns = std::get_if<DNamespace>(&inner->desc)) {
      // Names listed by a DNamespace are taken as written, without the test for a dot that
      // signatures and equations have to pass.
      out.insert(out.end(), ns->members.begin(), ns->members.end());
    }
  }
  // Sorting must come before unique, which drops only neighbouring equals. A member with both a
  // signature and equations is then listed once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace zorv::Meta_walk

namespace zorv::Meta_walk {

using namespace Surface;

namespace {

// Renames the binding side: binders, patterns, declared names and assignment targets. It leaves
// EVar and ECon nodes alone, because rename handles those in a pass of its own. It holds the
// renaming by reference, so the list must outlive it.
struct Renamer {
  const std::vector<Renaming>& renaming;

  // The first matching entry wins. The constructor flag has to match too, so a variable and a
  // constructor spelled alike can be renamed apart. The pointer leads into the renaming list, and
  // null means the name stays.
  const std::string* lookup(const std::string& text, bool constructor) const {
    for (const Renaming& r : renaming)
      if (r.old_name == text && r.constructor == constructor) return &r.new_name;
    return nullptr;
  }
  void name(std::string& text, bool constructor) const {
    if (const std::string* n = lookup(text, constructor)) text = *n;
  }
  void name(Surface::Name& text, bool constructor) const {
    if (const std::string* n = lookup(text, constructor)) text = *n;
  }

  // Rebuilds the pattern with its old span, renaming variables and as-names as values and PCon
  // names as constructors. Field names of record patterns are kept; only the patterns under them
  // change.
  SurfacePattern pat(const SurfacePattern& p) const {
    PatternDesc d = p->desc;
    std::visit(overloaded{
                   [](PWild&) {},
                   [](PInt&) {},
                   [](PFloat&) {},
                   [](PString&) {},
                   [](PChar&) {},
                   [&](PVar& v) { name(v.name, false); },
                   [&](PCon& c) {
                     name(c.con.text, true);
                     for (auto& a : c.args) a = pat(a);
                   },
                   [&](PTuple& t) {
                     for (auto& a : t.elems) a = pat(a);
                   },
                   [&](Surface::PList& l) {
                     for (auto& a : l.elems) a = pat(a);
                   },
                   [&](PParen& x) { x.inner = pat(x.inner); },
                   [&](PAnnot& x) { x.pat = pat(x.pat); },
                   [&](PAs& x) {
                     name(x.name, false);
                     x.inner = pat(x.inner);
                   },
                   [&](PRecord& r) {
                     for (auto& field : r.fields) field.second = pat(field.second);
                   },
               },
               static_cast<PatternDesc::variant&>(d));
    return mk_pat(std::move(d), p->span);
  }

  SurfaceExpr expr(const SurfaceExpr& e) const {
    ExprDesc d = e->desc;
    // These three forms hold a binder as a plain name that no pattern walk would reach. Patterns
    // and children follow in rebuilt, which calls back into this struct.
    if (auto* lam = std::get_if<ELambda>(&d)) name(lam->binder.text, false);
    if (auto* let = std::get_if<ELet>(&d)) name(let->binder.text, false);
    if (auto* loop = std::get_if<EFor>(&d)) name(loop->var.text, false);
    return rebuilt(*this, std::move(d), e->span);
  }

  SurfaceStmt stmt(const SurfaceStmt& s) const {
    SurfaceStmt out = s;
    // What a statement binds or assigns must be renamed here, since stmt_parts gives out only its
    // expressions and local declarations.
    if (auto* bind = std::get_if<SBind>(&out)) bind->pat = pat(bind->pat);
    if (auto* var = std::get_if<SVar>(&out)) name(var->var.text, false);
    if (auto* assign = std::get_if<SAssign>(&out)) name(assign->var.text, false);
    stmt_parts(
        out, [&](SurfaceExpr& e) { e = expr(e); }, [&](SurfaceDecl& x) { x = decl(x); });
    return out;
  }

  // Signature and equations of a function are renamed alike, so they still belong together
  // afterwards. Members of interfaces and impls and wrapped declarations come back here through
  // decl_parts.
  SurfaceDecl decl(const SurfaceDecl& x) const {
    DeclDesc d = x->desc;
    if (auto* sig = std::get_if<DSig>(&d)) name(sig->name.text, false);
    if (auto* eq = std::get_if<DEquation>(&d)) {
      name(eq->name.text, false);
      for (auto& param : eq->params) param = pat(param);
    }
    if (auto* data = std::get_if<DData>(&d))
      for (auto& con : data->cons) name(con.name.text, true);
    decl_parts(
        d, [&](SurfaceExpr& e) { e = expr(e); }, [&](SurfaceDecl& m) { m = decl(m); });
    return mk_decl(std::move(d), x->span);
  }
};

}  // namespace

// Renames by text alone, without regard to scope: every matching binder and use changes, shadowed
// or not. The caller should choose new names that do not clash with ones already in the program,
// or a renamed use may fall under another binder.
SurfaceProgram rename(const std::vector<Renaming>& renaming, const SurfaceProgram& p) {
  Renamer r{renaming};
  // The first pass changes only uses, as EVar and ECon nodes, and map_program leaves patterns and
  // binders as they were. When no entry fits, map_expr just rebuilds the node.
  SurfaceProgram uses = map_program(
      [&](const SurfaceExpr& e) -> std::optional<SurfaceExpr> {
        if (const auto* v = std::get_if<EVar>(&e->desc)) {
          if (const std::string* n = r.lookup(v->name, false)) return mk_expr(EVar{*n}, e->span);
        } else if (const auto* c = std::get_if<ECon>(&e->desc)) {
          if (const std::string* n = r.lookup(c->name, true)) return mk_expr(ECon{*n}, e->span);
        }
        return std::nullopt;
      },
      p);
  // The second pass changes only binders and patterns, so no name is renamed twice and swaps work.
  // With x to y and y to x, a lambda binding x with body y first gets the body x, then the binder
  // y.
  SurfaceProgram out = uses;
  for (SurfaceDecl& d : out.decls) d = r.decl(d);
  out.entry = r.expr(uses.entry);
  return out;
}

}  // namespace zorv::Meta_walk

namespace zorv::Meta_walk {

using namespace Surface;

// Splits a signature into parameter types and result. Outer parentheses and qualifications are
// peeled in any order, so C a => (a -> b -> c) gives {a, b} and c. A TForall is not peeled and
// ends the search, which then yields no parameters.
std::pair<std::vector<SurfaceType>, SurfaceType> params_of_sig(const SurfaceType& t) {
  const SurfaceType* cur = &t;
  for (;;) {
    if (const auto* paren = std::get_if<TParen>(&(*cur)->desc)) {
      cur = &paren->inner;
    } else if (const auto* qual = std::get_if<TQual>(&(*cur)->desc)) {
      cur = &qual->body;
    } else {
      break;
    }
  }
  // Past the outer layers, parentheses end the chain: (b -> c) is one result.
  std::vector<SurfaceType> params;
  // Follows only the right side of each arrow, so a -> (b -> c) has the single parameter a. A
  // function type on the left stays whole as one parameter.
  while (const auto* arrow = std::get_if<TArrow>(&(*cur)->desc)) {
    params.push_back(arrow->domain);
    cur = &arrow->codomain;
  }
  // Without an arrow the original type is returned, outer layers included, and not the peeled one.
  // When there are parameters, the peeled constraints are not part of the result.
  if (params.empty()) return {{}, t};
  return {std::move(params), *cur};
}

// Pre-order walk in which f sees a type before its parts. Names bound by a TForall and the
// constraints of a TQual are not types of their own here, so an f that needs them must read them
// from the node, as signature_tyvars does. A new type form fails to compile until it has a
// handler.
void iter_ty(const Type_visit& f, const SurfaceType& t) {
  f(t);
  std::visit(overloaded{
                 [](const TWild&) {},
                 [](const TCon&) {},
                 [](const TVar&) {},
                 [&](const TApp& x) {
                   iter_ty(f, x.head);
                   iter_ty(f, x.arg);
                 },
                 [&](const TArrow& x) {
                   iter_ty(f, x.domain);
                   iter_ty(f, x.codomain);
                 },
                 [&](const TTuple& x) {
                   for (const auto& e : x.elems) iter_ty(f, e);
                 },
                 [&](const TParen& x) { iter_ty(f, x.inner); },
                 [&](const TKinded& x) { iter_ty(f, x.kind); },
                 [&](const TQual& x) { iter_ty(f, x.body); },
                 [&](const TForall& x) { iter_ty(f, x.body); },
                 [&](const TWith& x) {
                   iter_ty(f, x.ty);
                   for (const auto& e : x.effects) iter_ty(f, e);
                 },
             },
             static_cast<const Surface::TypeDesc::Base&>(t->desc));
}

// Annotated patterns are the only source of types; the other forms are just descended through. The
// annotation is visited before the pattern it covers.
void iter_pat_types(const Type_visit& f, const SurfacePattern& p) {
  std::visit(overloaded{
                 [](const PWild&) {},
                 [](const PInt&) {},
                 [](const PFloat&) {},
                 [](const PString&) {},
                 [](const PChar&) {},
                 [](const PVar&) {},
                 [&](const PCon& c) {
                   for (const auto& a : c.args) iter_pat_types(f, a);
                 },
                 [&](const PTuple& t) {
                   for (const auto& a : t.elems) iter_pat_types(f, a);
                 },
                 [&](const Surface::PList& l) {
                   for (const auto& a : l.elems) iter_pat_types(f, a);
                 },
                 [&](const PParen& x) { iter_pat_types(f, x.inner); },
                 [&](const PAnnot& x) {
                   iter_ty(f, x.ty);
                   iter_pat_types(f, x.pat);
                 },
                 [&](const PAs& x) { iter_pat_types(f, x.inner); },
                 [&](const PRecord& r) {
                   for (const auto& field : r.fields) iter_pat_types(f, field.second);
                 },
             },
             static_cast<const PatternDesc::variant&>(p->desc));
}

// Reports the signatures of local declarations, also under DOnce. Types inside local bodies come
// from the walker, which visits those expressions separately.
void local_sigs(const Type_visit& f, const std::vector<SurfaceDecl>& decls) {
  for (const SurfaceDecl& d : decls) {
    if (const auto* sig = std::get_if<DSig>(&d->desc)) iter_ty(f, sig->ty);
    if (const auto* once = std::get_if<DOnce>(&d->desc)) local_sigs(f, {once->inner});
  }
}

namespace {

void stmt_types(const Type_visit& f, const std::vector<SurfaceStmt>& stmts) {
  for (const SurfaceStmt& s : stmts) {
    if (const auto* bind = std::get_if<SBind>(&s)) iter_pat_types(f, bind->pat);
    if (const auto* defs = std::get_if<SDefs>(&s)) local_sigs(f, defs->decls);
  }
}

// Visits only types attached to the node itself. The walker calls it for each child, so going
// deeper here would report the same type more than once.
void expr_types(const Type_visit& f, const SurfaceExpr& e) {
  const ExprDesc& d = e->desc;
  if (const auto* lam = std::get_if<ELambda>(&d)) {
    if (lam->annot) iter_ty(f, *lam->annot);
  } else if (const auto* let = std::get_if<ELet>(&d)) {
    if (let->annot) iter_ty(f, *let->annot);
  } else if (const auto* annot = std::get_if<EAnnot>(&d)) {
    iter_ty(f, annot->ty);
  } else if (const auto* cs = std::get_if<ECase>(&d)) {
    for (const auto& b : cs->branches) iter_pat_types(f, b.pat);
  } else if (const auto* handle = std::get_if<EHandle>(&d)) {
    for (const auto& clause : handle->clauses)
      std::visit(overloaded{
                     [&](const HOp& op) {
                       for (const auto& a : op.args) iter_pat_types(f, a);
                     },
                     [&](const HReturn& r) { iter_pat_types(f, r.pat); },
                 },
                 clause);
  } else if (const auto* where = std::get_if<EWhere>(&d)) {
    local_sigs(f, where->decls);
  } else if (const auto* block = std::get_if<EBlock>(&d)) {
    stmt_types(f, block->stmts);
  } else if (const auto* block = std::get_if<EDo>(&d)) {
    stmt_types(f, block->stmts);
  } else if (const auto* block = std::get_if<EComprehension>(&d)) {
    stmt_types(f, block->stmts);
  }
}

}  // namespace

// Reports types from signatures, parameters and expressions, declaration by declaration, with the
// entry last.
void value_types(const Type_visit& f, const SurfaceProgram& p) {
  Visit visit = [&](const std::optional<Span>&, const SurfaceExpr& e) { expr_types(f, e); };
  for (const SurfaceDecl& d : p.decls) {
    const SurfaceDecl& inner = unwrapped(d);
    if (const auto* sig = std::get_if<DSig>(&inner->desc)) iter_ty(f, sig->ty);
    if (const auto* eq = std::get_if<DEquation>(&inner->desc))
      for (const auto& param : eq->params) iter_pat_types(f, param);
    // Interfaces and impls are left out before their bodies are walked. Tyvar_renamer::decl skips
    // the same two forms, so the variables reported here and the ones it renames come from the
    // same declarations; change both together.
    if (std::holds_alternative<DInterface>(inner->desc) || std::holds_alternative<DImpl>(inner->desc)) continue;
    iter_decl(visit, d);
  }
  iter_expr(visit, std::nullopt, p.entry);
}

// Occurrences keep each use of a type variable with its span, duplicates included, while bound
// holds names only. For forall a. a -> b the occurrences are a and b, and bound is just a.
Signature_tyvars signature_tyvars(const SurfaceProgram& p) {
  Signature_tyvars out;
  value_types(
      [&](const SurfaceType& t) {
        if (const auto* v = std::get_if<TVar>(&t->desc)) {
          out.occurrences.emplace_back(v->name, t->span);
        } else if (const auto* qual = std::get_if<TQual>(&t->desc)) {
          // iter_ty does not enter constraints, so their variables are read off the TQual node;
          // they count as bound and get no occurrence.
          for (const auto& c : qual->constraints)
            for (const auto& a : c.args)
              for (auto& name : con_arg_vars(a)) out.bound.push_back(std::move(name));
        } else if (const auto* forall = std::get_if<TForall>(&t->desc)) {
          out.bound.insert(out.bound.end(), forall->vars.begin(), forall->vars.end());
        }
      },
      p);
  // Several signatures often bind the same name; sorting lets unique reduce these to one entry
  // each.
  std::sort(out.bound.begin(), out.bound.end());
  out.bound.erase(std::unique(out.bound.begin(), out.bound.end()), out.bound.end());
  return out;
}

}  // namespace zorv::Meta_walk

namespace zorv::Meta_walk {

using namespace Surface;

namespace {

// Renames type variables in signatures, annotations and annotated patterns; value names stay as
// they are. It refers to the caller's list, which must outlive it.
struct Tyvar_renamer {
  const std::vector<std::pair<std::string, std::string>>& renaming;

  // Looks a name up once, with the first match winning, and returns it unchanged when there is
  // none. As results are not looked up again, swaps work: a to b and b to a turn a -> b into b ->
  // a.
  std::string name(const std::string& text) const {
    for (const auto& [old_name, new_name] : renaming)
      if (old_name == text) return new_name;
    return text;
  }

  SurfaceType ty(const SurfaceType& t) const {
    Surface::TypeDesc d = t->desc;
    std::visit(overloaded{
                   [](TWild&) {},
                   [](TCon&) {},
                   [&](TVar& x) { x.name = name(x.name); },
                   [&](TApp& x) {
                     x.head = ty(x.head);
                     x.arg = ty(x.arg);
                   },
                   [&](TArrow& x) {
                     x.domain = ty(x.domain);
                     x.codomain = ty(x.codomain);
                   },
                   [&](TTuple& x) {
                     for (auto& e : x.elems) e = ty(e);
                   },
                   [&](TParen& x) { x.inner = ty(x.inner); },
                   [&](TKinded& x) { x.kind = ty(x.kind); },
                   [&](TQual& x) {
                     // Constraint variables change together with the body, or a constraint would
                     // go on naming a variable that the type no longer uses. The names listed by a
                     // TForall are renamed below for the same reason.
                     for (auto& c : x.constraints)
                       for (auto& a : c.args) a = map_con_arg_vars([&](const std::string& v) { return name(v); }, a);
                     x.body = ty(x.body);
                   },
                   [&](TForall& x) {
                     for (auto& v : x.vars) v = name(v);
                     x.body = ty(x.body);
                   },
                   [&](TWith& x) {
                     x.ty = ty(x.ty);
                     for (auto& e : x.effects) e = ty(e);
                   },
               },
               static_cast<Surface::TypeDesc::Base&>(d));
    return mk_type(std::move(d), t->span);
  }

  // Only annotated patterns change; the rest is rebuilt around them.
  SurfacePattern pat(const SurfacePattern& p) const {
    PatternDesc d = p->desc;
    std::visit(overloaded{
                   [](PWild&) {},
                   [](PInt&) {},
                   [](PFloat&) {},
                   [](PString&) {},
                   [](PChar&) {},
                   [](PVar&) {},
                   [&](PCon& c) {
                     for (auto& a : c.args) a = pat(a);
                   },
                   [&](PTuple& t) {
                     for (auto& a : t.elems) a = pat(a);
                   },
                   [&](Surface::PList& l) {
                     for (auto& a : l.elems) a = pat(a);
                   },
                   [&](PParen& x) { x.inner = pat(x.inner); },
                   [&](PAnnot& x) {
                     x.pat = pat(x.pat);
                     x.ty = ty(x.ty);
                   },
                   [&](PAs& x) { x.inner = pat(x.inner); },
                   [&](PRecord& r) {
                     for (auto& field : r.fields) field.second = pat(field.second);
                   },
               },
               static_cast<PatternDesc::variant&>(d));
    return mk_pat(std::move(d), p->span);
  }

  SurfaceExpr expr(const SurfaceExpr& e) const {
    ExprDesc d = e->desc;
    // Annotations on a lambda or let are optional, so they are tested before use. Types in case
    // branches and handler clauses are reached through rebuilt, which calls pat.
    if (auto* lam = std::get_if<ELambda>(&d); lam && lam->annot) lam->annot = ty(*lam->annot);
    if (auto* let = std::get_if<ELet>(&d); let && let->annot) let->annot = ty(*let->annot);
    if (auto* annot = std::get_if<EAnnot>(&d)) annot->ty = ty(annot->ty);
    return rebuilt(*this, std::move(d), e->span);
  }

  SurfaceStmt stmt(const SurfaceStmt& s) const {
    SurfaceStmt out = s;
    if (auto* bind = std::get_if<SBind>(&out)) bind->pat = pat(bind->pat);
    stmt_parts(
        out, [&](SurfaceExpr& e) { e = expr(e); }, [&](SurfaceDecl& x) { x = decl(x); });
    return out;
  }

  SurfaceDecl decl(const SurfaceDecl& x) const {
    // Returned untouched, members and all, also when the form sits under DPub or DOnce, because
    // decl_parts brings the wrapped declaration back to this test.
    if (std::holds_alternative<DInterface>(x->desc) || std::holds_alternative<DImpl>(x->desc)) return x;
    DeclDesc d = x->desc;
    if (auto* sig = std::get_if<DSig>(&d)) sig->ty = ty(sig->ty);
    if (auto* eq = std::get_if<DEquation>(&d))
      for (auto& param : eq->params) param = pat(param);
    decl_parts(
        d, [&](SurfaceExpr& e) { e = expr(e); }, [&](SurfaceDecl& m) { m = decl(m); });
    return mk_decl(std::move(d), x->span);
  }
};

}  // namespace

// One pass is enough here, unlike in rename, because expressions hold type variables only in the
// types and patterns that Tyvar_renamer visits itself. The renaming goes by name alone, so a
// variable shared by several signatures changes in each of them.
SurfaceProgram rename_tyvars(const std::vector<std::pair<std::string, std::string>>& renaming,
                             const SurfaceProgram& p) {
  Tyvar_renamer r{renaming};
  SurfaceProgram out = p;
  for (SurfaceDecl& d : out.decls) d = r.decl(d);
  out.entry = r.expr(p.entry);
  return out;
}

}  // namespace zorv::Meta_walk
