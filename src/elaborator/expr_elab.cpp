// Expression elaboration: one desugared surface expression to a Core term. Sub-expressions
// are elaborated in a fixed order (dictionary-hole numbers follow it) and the first error
// ends the whole expression.
// diag-keys: E0099 unknown_primitive unresolved_op_chain equals_not_an_operator unexpanded_notation do_empty do_last_not_expr.
#include "elaborator/expr_elab.h"

#include "common/qname.h"
#include "core/core_term.h"
#include "desugar/monadic.h"
#include "elaborator/core_nodes.h"
#include "elaborator/pattern_shapes.h"
#include "support/strf.h"
#include "surface/range_guard.h"

namespace zorv::Elaborator {

using namespace Surface;

namespace {

// Turns a surface expression into a Core term by one recursive dispatch over the expression's
// kind. elaborate bundles the environments into an Expr_ctx and enters elab_expr, which the
// helpers for names, applications and statement blocks call back into. A do-block is first
// rewritten into surface bind calls and then sent through the same dispatch. Where-blocks and
// handler clauses are delegated to hooks held in one shared static object, so these must be
// installed through expr_hooks before such an expression arrives; otherwise an InternalError is
// thrown.
struct Expr_hooks_holder {
  Expr_hooks hooks;
};
// The function-local static is built on first use, so hooks can be installed during another file's
// static initialisation without depending on the order.
Expr_hooks_holder& expr_hooks_holder() {
  static Expr_hooks_holder h;
  return h;
}

// Borrows everything it points to and lives for one elaborate call. ifaces is not null in here,
// because elaborate substitutes an empty environment first.
struct Expr_ctx {
  const PrimTable& prims;
  const DataEnv& data;
  const IfaceEnv* ifaces;
};

Elab<CoreTerm> elab_expr(const Expr_ctx& cx, const SurfaceExpr& e);

// A variable, or the constructor of that name when the constructor table knows it.
Elab<CoreTerm> var_or_con(const Expr_ctx& cx, const Span& span, const Surface::Name& name) {
  const Sym sym(name);
  if (cx.data.constructors_by_name.contains(sym)) return elaborate_con_expr(cx.data, span, name);
  return core_at(Kind::Var{sym}, span);
}

// Takes iterators so that a caller can leave out leading segments. Segments A and B give "A.B"; an
// empty range gives the empty string.
std::string join_path(std::vector<std::string>::const_iterator b, std::vector<std::string>::const_iterator e) {
  std::string out;
  for (auto it = b; it != e; ++it) out += (out.empty() ? "" : ".") + *it;
  return out;
}

// A leading Prelude segment settles the matter in the first branch: the constructor table is asked
// for the name without that segment, while a variable gets the prefix put back. The prim case
// needs prim to be the whole path; a longer path starting with prim is treated as an ordinary
// qualified name.
Elab<CoreTerm> qualified_name_term(const Expr_ctx& cx, const Span& span, const EQualVar& q) {
  if (!q.path.empty() && q.path.front() == "Prelude") {
    std::string name = Qname::qualify(join_path(q.path.begin() + 1, q.path.end()), q.name);
    if (cx.data.constructors_by_name.contains(Sym(name))) return elaborate_con_expr(cx.data, span, name);
    return core_at(Kind::Var{Sym("Prelude." + name)}, span);
  }
  if (q.path.size() == 1 && q.path.front() == "prim") return elaborate_prim_ref(cx.prims, span, q.name);
  return var_or_con(cx, span, Qname::qualify(join_path(q.path.begin(), q.path.end()), q.name));
}

// Elaborates left to right and stops at the first failure, so later items are not visited after an
// error.
Elab<std::vector<CoreTerm>> elab_all(const Expr_ctx& cx, const std::vector<SurfaceExpr>& es) {
  std::vector<CoreTerm> out;
  for (const SurfaceExpr& e : es) {
    ZORV_TRY(t, elab_expr(cx, e));
    out.push_back(std::move(t));
  }
  return out;
}

Elab<CoreTerm> application_term(const Expr_ctx& cx, const SurfaceExpr& e, const EApp& app) {
  // Saturated calls are recognised on the whole application, before it is split into function and
  // argument, so they become a single Con or Prim node instead of nested App nodes. Constructors
  // are tried before primitives.
  if (auto sat = saturated_con_app(cx.data, e)) {
    ZORV_TRY(args, elab_all(cx, sat->second));
    // The dictionary holes are requested after the arguments are elaborated, yet stand before them
    // in the field list. Keep both orders: the call order belongs to the fixed elaboration order,
    // and the field order is the node's layout.
    std::vector<CoreTerm> fields = con_dict_holes(cx.data, sat->first, e->span);
    fields.insert(fields.end(), args.begin(), args.end());
    return core_at(Kind::Con{Sym(sat->first), std::move(fields)}, e->span);
  }
  if (auto sat = saturated_prim_app(cx.prims, e)) {
    ZORV_TRY(args, elab_all(cx, sat->second));
    return core_at(Kind::Prim{sat->first, std::move(args)}, e->span);
  }
  // What is left is taken apart one argument at a time, function side first; a partial application
  // therefore ends up as App nodes.
  ZORV_TRY(fn, elab_expr(cx, app.fn));
  ZORV_TRY(arg, elab_expr(cx, app.arg));
  return core_at(Kind::App{std::move(fn), std::move(arg)}, e->span);
}

// A bind or line of a statement block or do-block that an earlier pass should have removed.
[[noreturn]] void imperative_statement() { throw InternalError(imperative_left); }

// Shared by statement blocks and do-blocks. The first check that fails decides which error is
// reported, so reordering them changes the diagnostics.
Checked check_bind_pattern(const DataEnv& data, const SurfacePattern& p) {
  ZORV_CHECK(check_pattern_linearity({p}));
  ZORV_CHECK(Pattern_shapes::check(data, 1, {p}));
  return check_do_bind_irrefutable(data, p);
}

// Keeps the statements as a Do node instead of rewriting them into binds as desugar_do does. An
// empty list is accepted here and gives a Do without statements, and the last statement may be a
// bind.
Elab<CoreTerm> statement_block(const Expr_ctx& cx, const Span& span, const std::vector<SurfaceStmt>& stmts) {
  std::vector<CoreStmt> out;
  for (size_t i = 0; i < stmts.size(); ++i) {
    const SurfaceStmt& s = stmts[i];
    if (const auto* defs = std::get_if<SDefs>(&s)) {
      // Definitions scope over everything after them, so the remaining statements are copied,
      // without the definitions themselves, and folded into one expression.
      std::vector<SurfaceStmt> rest(stmts.begin() + static_cast<std::ptrdiff_t>(i) + 1, stmts.end());
      ZORV_TRY(t, elab_expr(cx, defs_over_rest(span, defs->decls, rest)));
      out.push_back(Stmt::Line{std::move(t)});
      // The remaining statements are already inside t; going on would elaborate them twice. For
      // line, defs, a, b the result has two Core statements.
      break;
    }
    if (const auto* bind = std::get_if<SBind>(&s)) {
      // The pattern is checked before the expression is elaborated, so a bad pattern is reported
      // ahead of an error in the expression. Its Core form is made last.
      ZORV_CHECK(check_bind_pattern(cx.data, bind->pat));
      ZORV_TRY(t, elab_expr(cx, bind->expr));
      ZORV_TRY(p, elaborate_pattern(bind->pat, &cx.data));
      out.push_back(Stmt::Bind{std::move(p), std::move(t)});
      continue;
    }
    if (const auto* line = std::get_if<SExpr>(&s)) {
      ZORV_TRY(t, elab_expr(cx, line->expr));
      out.push_back(Stmt::Line{std::move(t)});
      continue;
    }
    imperative_statement();
  }
  return core_at(Kind::Do{std::move(out)}, span);
}

SurfaceExpr lambda_at(const Span& span, LocatedName binder, const SurfaceExpr& body) {
  return mk_expr(ELambda{std::move(binder), std::nullopt, body}, span);
}

SurfaceExpr do_bind(const SurfaceExpr& e, const SurfaceExpr& k) {
  return Monadic::bind(Notation_mark::bind, e->span, e, k, true);
}

// The statements of a do-block as one chain of binds, rewritten last statement first.
Elab<SurfaceExpr> desugar_do(const DataEnv& data, const Span& span, const std::vector<SurfaceStmt>& stmts) {
  // Must come before the call to back, which is undefined on an empty vector.
  if (stmts.empty()) return elab_error(span, "do_empty");
  const auto* last = std::get_if<SExpr>(&stmts.back());
  if (!last) return elab_error(span, "do_last_not_expr");
  // Restarts for each do-block, so nested blocks reuse names such as $do1. That does not capture
  // anything: each name is read only as the scrutinee directly under its own lambda, before any
  // inner block can shadow it.
  int counter = 0;
  SurfaceExpr rest = last->expr;
  // Starts at the statement before the last, since the last one already seeds rest. With three
  // statements i takes the values 1 and 0; with one statement the body does not run and the block
  // is just that expression.
  for (size_t i = stmts.size() - 1; i-- > 0;) {
    const SurfaceStmt& s = stmts[i];
    if (const auto* defs = std::get_if<SDefs>(&s)) {
      // rest already holds everything below, so it is passed as the single statement the
      // definitions scope over.
      rest = defs_over_rest(span, defs->decls, {SExpr{rest}});
    } else if (const auto* line = std::get_if<SExpr>(&s)) {
      const SurfaceExpr& e = line->expr;
      // The line's result goes to a fabricated "_" binder. A wildcard the user wrote takes another
      // route below, with a different binder origin.
      rest = do_bind(e, lambda_at(e->span, ln_fab(Binder_origin{Binder_origin::Kind::Fabricated, 0}, "_"), rest));
    } else if (const auto* bind = std::get_if<SBind>(&s)) {
      const SurfaceExpr& e = bind->expr;
      const SurfacePattern& p = bind->pat;
      // Only the choice of case looks at the ungrouped pattern; spans, checks and the branch use
      // the pattern as written.
      SurfacePattern bare = ungroup_pat(p);
      if (std::holds_alternative<PWild>(bare->desc)) {
        rest = do_bind(e, lambda_at(e->span, ln_syn("_"), rest));
      } else if (const auto* v = std::get_if<PVar>(&bare->desc)) {
        // A plain variable becomes the lambda's own binder, so no case expression or fresh name is
        // needed.
        rest = do_bind(e, lambda_at(e->span, LocatedName{v->name, p->span, v->origin}, rest));
      } else {
        // Runs while the pattern is still known to come from a bind; afterwards it is an ordinary
        // case branch. As the loop goes backwards, the later of two bad patterns is the one
        // reported.
        ZORV_CHECK(check_bind_pattern(data, p));
        std::string var = fresh_bind_var(counter);
        // A bind of pattern p to e becomes: bind e to a lambda over $do1 whose body is a case on
        // $do1 with the single branch p giving rest.
        SurfaceExpr scrutinee = mk_expr(EVar{var}, e->span);
        SurfaceExpr match = mk_expr(ECase{scrutinee, {Branch{p, rest}}, Case_origin::Kind::Fabricated}, e->span);
        rest = do_bind(e, lambda_at(e->span, ln_fab(Binder_origin{Binder_origin::Kind::Fabricated, 0}, var), match));
      }
    } else {
      imperative_statement();
    }
  }
  return rest;
}

Elab<CoreTerm> elab_expr(const Expr_ctx& cx, const SurfaceExpr& e) {
  // Done on entry at each nesting level, before recursing, because this function uses native stack
  // for every level.
  Core::check_depth(e->span);
  const Span& span = e->span;
  auto known_types = [&] { return known_types_of_data(cx.data); };
  // There is no catch-all handler, so a new expression kind needs its own entry here.
  return std::visit(
      overloaded{
          [&](const ELit& l) -> Elab<CoreTerm> {
            return std::visit(overloaded{
                                  [&](const LInt& i) { return core_at(Kind::IntLit{i.value}, span); },
                                  [&](const LFloat& f) { return core_at(Kind::DoubleLit{f.value}, span); },
                                  [&](const LChar& c) { return core_at(Kind::CharLit{c.code_point}, span); },
                                  [&](const LString& s) { return core_at(Kind::StringLit{s.text}, span); },
                              },
                              l.lit);
          },
          [&](const EVar& v) { return var_or_con(cx, span, v.name); },
          [&](const EKnown& k) -> Elab<CoreTerm> { return core_at(Kind::Known{k.name}, span); },
          [&](const ECon& c) { return elaborate_con_expr(cx.data, span, c.name); },
          [&](const EQualVar& q) { return qualified_name_term(cx, span, q); },
          [&](const EApp& a) { return application_term(cx, e, a); },
          [&](const ELambda& l) -> Elab<CoreTerm> {
            // Kept in a local because its address is handed to the type elaborator, so it must
            // outlive that call.
            Known_types known = known_types();
            ZORV_TRY(ty, elaborate_ty_opt(l.annot, &known, Lazy_pos::Lambda_param));
            ZORV_TRY(body, elab_expr(cx, l.body));
            return core_at(Kind::Lam{CoreBinder{Sym(l.binder.text), l.binder.origin}, std::move(ty), std::move(body)},
                      span);
          },
          [&](const ELet& l) -> Elab<CoreTerm> {
            Known_types known = known_types();
            ZORV_TRY(ty, elaborate_ty_opt(l.annot, &known, Lazy_pos::Definition));
            // The order is annotation, bound expression, body. It decides which error is reported
            // first and how dictionary holes are numbered.
            ZORV_TRY(rhs, elab_expr(cx, l.bound));
            ZORV_TRY(body, elab_expr(cx, l.body));
            std::vector<CoreBinding> bs{CoreBinding{Sym(l.binder.text), std::move(ty), std::move(rhs)}};
            return core_at(Kind::LetRec{std::move(bs), std::move(body)}, span);
          },
          [&](const EOpChain&) -> Elab<CoreTerm> { return elab_error(span, "unresolved_op_chain"); },
          [&](const EParen& p) { return elab_expr(cx, p.inner); },
          [&](const ENeg& n) -> Elab<CoreTerm> {
            // A float literal directly under the minus is folded: -1.5 becomes a DoubleLit of
            // -1.5. Integers go through negate, and so does -(1.5), whose operand is a parenthesis
            // node rather than a literal.
            if (const auto* lit = std::get_if<ELit>(&n.operand->desc))
              if (const auto* f = std::get_if<LFloat>(&lit->lit)) return core_at(Kind::DoubleLit{-f->value}, span);
            ZORV_TRY(operand, elab_expr(cx, n.operand));
            return core_at(Kind::App{core_at(Kind::Known{Known_names::negate}, span), std::move(operand)}, span);
          },
          [&](const ECase& c) -> Elab<CoreTerm> {
            ZORV_TRY(scrutinee, elab_expr(cx, c.scrutinee));
            ZORV_TRY(arms, elaborate_branches(cx.prims, cx.data, c.branches, cx.ifaces));
            return core_at(Kind::Case{std::move(scrutinee), std::move(arms), c.origin}, span);
          },
          [&](const EAnnot& a) -> Elab<CoreTerm> {
            // Here the expression goes before its type, unlike lambda and let, where the
            // annotation goes first.
            ZORV_TRY(inner, elab_expr(cx, a.expr));
            Known_types known = known_types();
            Ty_settings s;
            s.known = &known;
            s.scope = "$region";
            ZORV_TRY(ty, elaborate_ty(s, a.ty));
            return core_at(Kind::Annot{std::move(inner), std::move(ty)}, span);
          },
          [&](const EKeyword&) -> Elab<CoreTerm> { return elab_error(span, "unexpanded_notation"); },
          [&](const ETuple&) -> Elab<CoreTerm> { return elab_error(span, "unexpanded_notation"); },
          [&](const ESection&) -> Elab<CoreTerm> { return elab_error(span, "unresolved_op_chain"); },
          [&](const EEqualsOp& eq) -> Elab<CoreTerm> { return elab_error(eq.eq.eq_span, "equals_not_an_operator"); },
          [&](const EList& l) { return build_spine(cx.prims, cx.data, span, l.elems, cx.ifaces); },
          [&](const ERange& r) -> Elab<CoreTerm> {
            // The range is turned into a surface call first and then elaborated like any other
            // expression; the Site wrapper records where it came from. Its flag is true when the
            // range has no upper bound.
            ZORV_TRY(call, elab_expr(cx, Range_guard::call(span, r.range)));
            return core_at(Kind::Site{Sites::Range{!r.range.upto.has_value()}, std::move(call)}, span);
          },
          [&](const EMarked& m) -> Elab<CoreTerm> {
            ZORV_TRY(inner, elab_expr(cx, m.expr));
            // Comprehension is the default site and stands only when the node carries no mark.
            ContainerSite site = Sites::Comprehension{};
            if (m.mark) site = Sites::Mark{m.mark->mark};
            return core_at(Kind::Site{site, std::move(inner)}, span);
          },
          [&](const EHole& h) -> Elab<CoreTerm> {
            std::optional<Sym> name;
            if (h.name) name = Sym(*h.name);
            return core_at(Kind::Hole{Holes::User{name}}, span);
          },
          [&](const EGuarded& g) -> Elab<CoreTerm> {
            // Only a guarded expression with no guards is accepted, as a Fall hole; remaining
            // guards are an error.
            if (!g.guards.empty()) return elab_error(span, "unexpanded_notation");
            return core_at(Kind::Hole{Holes::Fall{}}, span);
          },
          [&](const EForeign& f) -> Elab<CoreTerm> { return core_at(Kind::Hole{Holes::Foreign{f.symbol}}, span); },
          [&](const ERecord&) -> Elab<CoreTerm> { return elab_error(span, "unexpanded_notation"); },
          [&](const ERecordUpdate&) -> Elab<CoreTerm> { return elab_error(span, "unexpanded_notation"); },
          [&](const EBlock& b) { return statement_block(cx, span, b.stmts); },
          [&](const EDo& d) -> Elab<CoreTerm> {
            // desugar_do elaborates nothing itself, so each statement's expression is elaborated
            // once, as part of the chain.
            ZORV_TRY(chain, desugar_do(cx.data, span, d.stmts));
            return elab_expr(cx, chain);
          },
          [&](const EComprehension&) -> Elab<CoreTerm> { throw InternalError(comprehension_left); },
          [&](const EWhere& w) -> Elab<CoreTerm> {
            // The hook receives body and declarations unelaborated and its result is returned as
            // is.
            const auto& hook = expr_hooks().local_defs;
            if (!hook) throw InternalError("elaborator: no local-definition elaborator installed");
            return hook(cx.ifaces, cx.prims, cx.data, span, w.body, w.decls);
          },
          [&](const EHandle& h) -> Elab<CoreTerm> {
            // The body goes before the clauses, and before the hook is tested, so an error in the
            // body is returned even when no hook is installed.
            ZORV_TRY(body, elab_expr(cx, h.body));
            const auto& hook = expr_hooks().handle_clauses;
            if (!hook) throw InternalError("elaborator: no handler-clause elaborator installed");
            ZORV_TRY(clauses, hook(cx.ifaces, cx.prims, cx.data, span, h.clauses));
            return core_at(Kind::Handle{std::move(body), std::move(clauses.first), std::move(clauses.second)}, span);
          },
          [&](const EWhile& w) -> Elab<CoreTerm> {
            // Condition and body are wrapped in lambdas so that the primitive receives functions
            // it can call repeatedly, not values computed once.
            ZORV_TRY(cond, elab_expr(cx, mk_thunk(w.cond)));
            ZORV_TRY(body, elab_expr(cx, mk_thunk(w.body)));
            return core_at(Kind::Prim{Core::prim(Prim::Op::loopWhile), {std::move(cond), std::move(body)}}, span);
          },
          [&](const EFor& f) -> Elab<CoreTerm> {
            // The loop becomes iterate applied to the collection and then to a lambda over the
            // loop variable. The collection is elaborated outside that lambda, so the loop
            // variable is not in scope there.
            ZORV_TRY(coll, elab_expr(cx, f.collection));
            ZORV_TRY(fn, elab_expr(cx, lambda_at(f.body->span, f.var, f.body)));
            CoreTerm iterate = core_at(Kind::Known{Known_names::iterate}, Span::none);
            return core_at(Kind::App{core_at(Kind::App{std::move(iterate), std::move(coll)}, span), std::move(fn)}, span);
          },
      },
      static_cast<const ExprDesc::Base&>(e->desc));
}

}  // namespace

// Returns the shared object itself, so assigning to a field installs that hook for every later
// elaboration.
Expr_hooks& expr_hooks() { return expr_hooks_holder().hooks; }
// Replaces both hooks together with default-constructed ones.
void reset_expr_hooks() { expr_hooks_holder().hooks = Expr_hooks{}; }

Elab<CoreTerm> elaborate(const PrimTable& prims, const DataEnv& data, const SurfaceExpr& expr,
                         const IfaceEnv* ifaces) {
  // Absent, the interface environment is a fresh empty one for the whole expression (built
  // only then: an environment's many tables are not free to make and drop).
  std::optional<IfaceEnv> fresh;
  // fresh is declared outside this statement because ifaces points into it until elab_expr
  // returns.
  if (!ifaces) ifaces = &fresh.emplace(Core::empty_iface_env());
  return elab_expr(Expr_ctx{prims, data, ifaces}, expr);
}

SurfaceExpr mk_thunk(const SurfaceExpr& e) {
  return lambda_at(e->span, ln_fab(Binder_origin{Binder_origin::Kind::Fabricated, 0}, "_"), e);
}

// Increments before formatting, so a counter starting at 0 yields $do1, then $do2. The caller owns
// the counter and thereby decides how far names stay distinct.
std::string fresh_bind_var(int& counter) {
  ++counter;
  return strf("$do%d", counter);
}

namespace {

// The list's names, interned once rather than per element.
const Sym nil_name("Nil");
const Sym cons_name("::");
const Sym list_name("List");

}  // namespace

Elab<CoreTerm> build_spine(const PrimTable& prims, const DataEnv& data, const Span& span,
                           const std::vector<SurfaceExpr>& items, const IfaceEnv* ifaces) {
  // Items first to last, then the chain from the back: no native frame per element.
  std::vector<CoreTerm> elems;
  elems.reserve(items.size());
  for (const SurfaceExpr& item : items) {
    // Inside an expression ifaces is already set, so no new environment is built per item; a
    // direct caller passing null gets one for each item.
    ZORV_TRY(t, elaborate(prims, data, item, ifaces));
    elems.push_back(std::move(t));
  }
  CoreTerm chain = core_at(Kind::Con{nil_name, {}}, span);
  // For items a, b the chain starts as Nil, becomes b :: Nil at i = 1 and a :: b :: Nil at i = 0.
  // Without items it stays Nil.
  for (size_t i = elems.size(); i-- > 0;) chain = core_at(Kind::Con{cons_name, {std::move(elems[i]), chain}}, span);
  // When the data environment itself declares List, the bare chain is the result; otherwise it is
  // wrapped as a list-literal site.
  if (data.type_decls.contains(list_name)) return chain;
  return core_at(Kind::Site{Sites::ListLiteral{}, std::move(chain)}, span);
}

}  // namespace zorv::Elaborator
