// Handler clauses of a handle expression: the value clause, the operation clauses resolved
// against the declared operations, the refusal of natively handled effects, and the check
// that a resumption is only ever called.

#include <algorithm>

#include "common/qname.h"
#include "desugar/clause_groups.h"
#include "elaborator/constraints.h"
#include "elaborator/elaborator.h"
#include "elaborator/name_scope.h"
#include "elaborator/pattern_shapes.h"
#include "surface/surface_children.h"

namespace zorv::Elaborator {
namespace {

using namespace Surface;

// A generated case on the fresh variable x whose one branch is (p, body), at `at`.
SurfaceExpr handler_case_on(const std::string& x, const SurfacePattern& p, const SurfaceExpr& body, const Span& at) {
  // The variable takes the pattern's span and the case takes `at`, so the two can point at
  // different places in the source.
  SurfaceExpr scrut = mk_expr(EVar{x}, p->span);
  return mk_expr(ECase{scrut, {Branch{p, body}}, Case_origin::Kind::Fabricated}, at);
}

bool binds_name(const SurfacePattern& p, const std::string& name) {
  return collect_surface_pat_vars(p).count(Sym(name)) != 0;
}

// Interned once: asked of every handled operation.
const Sym mut_effect("Mut");
const Sym concur_effect("Concur");

// Used in two ways: resolve_op counts operations of these effects as builtin for the reachability
// test, and elaborate_handle_clauses refuses a clause for them.
bool natively_handled(Sym effect) { return effect == mut_effect || effect == concur_effect; }

// The walk of a clause body for uses of the resumption other than as a call's head.
struct Resume_walk {
  // Held by reference, so the text must outlive the walk; check_second_class_resume keeps the walk
  // for one call only.
  const std::string& r;

  // `on` says whether r still names the resumption at this point. A binder of the same name turns
  // it off for its scope, and nothing below turns it on again. With r = k, `k 1` passes, `f k` is
  // refused, and `\k -> f k` passes because the inner k is another variable.
  Checked expr(const SurfaceExpr& e, bool on) const {
    return std::visit(
        overloaded{
            [&](const EVar& v) -> Checked {
              if (on && v.name == r) return elab_error(e->span, "second_class_resume_escaping", {}, with_code("E0106"));
              return {};
            },
            [&](const EApp&) -> Checked {
              // The application is unrolled to its head, looking through parentheses at each step,
              // so `(k a) b` counts as a call of k. Arguments are gathered from the outermost
              // inwards, here b then a, and reversed so that faults are found in source order.
              std::vector<SurfaceExpr> args;
              SurfaceExpr head = e;
              for (;;) {
                while (const auto* p = std::get_if<EParen>(&head->desc)) head = p->inner;
                const auto* a = std::get_if<EApp>(&head->desc);
                if (!a) break;
                args.push_back(a->arg);
                head = a->fn;
              }
              std::reverse(args.begin(), args.end());
              const auto* hv = std::get_if<EVar>(&head->desc);
              // Only a head that is the live resumption itself is exempt. Any other head is walked
              // like an ordinary expression, and so are all arguments: `k k` is refused for its
              // argument.
              if (!(on && hv && hv->name == r)) ZORV_CHECK(expr(head, on));
              for (const SurfaceExpr& x : args) ZORV_CHECK(expr(x, on));
              return {};
            },
            [&](const ELambda& l) -> Checked { return expr(l.body, on && l.binder.text != r); },
            [&](const ELet& l) -> Checked {
              // The bound expression lies outside the binder's scope, so it is walked with the
              // outer `on`: in `let k = k in e` the second k is still the resumption and is
              // refused.
              ZORV_CHECK(expr(l.bound, on));
              return expr(l.body, on && l.binder.text != r);
            },
            [&](const ECase& c) -> Checked {
              ZORV_CHECK(expr(c.scrutinee, on));
              // Shadowing is decided branch by branch, so one branch that rebinds r does not hide
              // a use in the next.
              for (const Branch& b : c.branches) ZORV_CHECK(expr(b.body, on && !binds_name(b.pat, r)));
              return {};
            },
            [&](const EWhere& w) -> Checked { return where(w.body, w.decls, on); },
            [&](const EBlock& b) -> Checked { return stmts(e->span, b.stmts, on); },
            [&](const EDo& b) -> Checked { return stmts(e->span, b.stmts, on); },
            [&](const EComprehension& b) -> Checked { return stmts(e->span, b.stmts, on); },
            [&](const EHandle& h) -> Checked {
              ZORV_CHECK(expr(h.body, on));
              for (const SurfaceHandlerClause& c : h.clauses) {
                if (const auto* v = std::get_if<HReturn>(&c)) {
                  ZORV_CHECK(expr(v->body, on && !binds_name(v->pat, r)));
                } else {
                  const HOp& op = std::get<HOp>(c);
                  // A nested operation clause can rebind r through its own resumption name or
                  // through any argument pattern; either one ends the outer resumption's scope in
                  // that clause's body.
                  bool rebinds = op.resume.text == r;
                  for (const SurfacePattern& p : op.args) rebinds = rebinds || binds_name(p, r);
                  ZORV_CHECK(expr(op.body, on && !rebinds));
                }
              }
              return {};
            },
            [&](const EFor& f) -> Checked {
              // The loop variable is not in scope in the collection, so only the body can lose r
              // to it.
              ZORV_CHECK(expr(f.collection, on));
              return expr(f.body, on && f.var.text != r);
            },
            // Every other node: its sub-expressions, in order, up to the first fault.
            [&](const auto&) -> Checked {
              // The callback returns nothing, so the first fault is kept in `out` and the
              // remaining children are passed over once it is set.
              Checked out;
              each_child(e, overloaded{
                                [&](const SurfaceExpr& x) {
                                  if (out.ok()) out = expr(x, on);
                                },
                                [](const auto&) {},
                            });
              return out;
            },
        },
        static_cast<const ExprDesc::Base&>(e->desc));
  }

  // The defined names scope over the body and over every equation, whatever their order. So all
  // declarations are read first to settle `on`, and only then is anything walked; walking in one
  // pass would wrongly refuse a use of r that stands before the equation redefining it.
  Checked where(const SurfaceExpr& body, const std::vector<SurfaceDecl>& decls, bool on) const {
    std::vector<Clause_groups::ClauseEquation> eqs;
    for (const SurfaceDecl& d : decls)
      if (auto eq = Clause_groups::equation_of(d)) {
        if (eq->name.text == r) on = false;
        eqs.push_back(*eq);
      }
    ZORV_CHECK(expr(body, on));
    for (const auto& eq : eqs) {
      // Parameters shadow r in their own equation only, so this is worked out afresh for each one.
      bool rebinds = false;
      for (const SurfacePattern& p : eq.params) rebinds = rebinds || binds_name(p, r);
      ZORV_CHECK(expr(eq.body, on && !rebinds));
    }
    return {};
  }

  // `on` is carried from statement to statement: once one binds r, the rest see the new variable.
  // The expression of a binding is walked before its pattern takes effect, so `k <- f k` is still
  // refused.
  Checked stmts(const Span& span, const std::vector<SurfaceStmt>& ss, bool on) const {
    for (size_t i = 0; i < ss.size(); ++i) {
      const SurfaceStmt& s = ss[i];
      if (const auto* defs = std::get_if<SDefs>(&s)) {
        // Definitions reach over all later statements. Those are folded with the definitions into
        // one expression, whose walk covers the remainder, hence the return instead of another
        // turn of the loop.
        std::vector<SurfaceStmt> rest(ss.begin() + static_cast<std::ptrdiff_t>(i) + 1, ss.end());
        return expr(defs_over_rest(span, defs->decls, rest), on);
      }
      if (const auto* b = std::get_if<SBind>(&s)) {
        ZORV_CHECK(expr(b->expr, on));
        if (binds_name(b->pat, r)) on = false;
      } else if (const auto* x = std::get_if<SExpr>(&s)) {
        ZORV_CHECK(expr(x->expr, on));
      } else if (const auto* v = std::get_if<SVar>(&s)) {
        ZORV_CHECK(expr(v->init, on));
        if (v->var.text == r) on = false;
      } else if (const auto* a = std::get_if<SAssign>(&s)) {
        ZORV_CHECK(expr(a->value, on));
      }
    }
    return {};
  }

};

// `registered` is the key under which the operation stands in effect_ops, `bare` the name without
// its namespace; a handler clause carries both.
struct Resolved_op {
  Sym effect;
  Sym registered;
  std::string bare;
};

// The diagnostics for a written name whose candidates are all out of reach.
ErrValue<Diags> unreachable_op(const Span& span, const std::string& w, const std::vector<std::pair<Sym, Sym>>& cands) {
  // `cands` must not be empty, since its front is read below. The private effect diagnostic is
  // tried first, then the out-of-reach one, and the plain unknown operation is the last resort.
  std::vector<std::string> names;
  for (const auto& c : cands) names.push_back(c.first.str());
  if (auto d = private_effect_diag(span, names)) return Err(Diags{*d});
  std::vector<std::string> modules;
  for (const auto& c : cands) {
    std::string ns = Qname::namespace_of(c.first.view());
    modules.push_back(ns.empty() ? std::string() : Name_scope::module_of_qualifier(ns));
  }
  if (auto d = Constraints::member_out_of_reach_diag(span, Qname::bare_of(w), Qname::bare_of(cands.front().second.view()),
                                                     modules, "E0099"))
    return Err(Diags{*d});
  return elab_error(span, "handle_unknown_op", {{"op", w}});
}

// An exact entry for the written name decides at once, reachable or not. Only an unqualified name
// without such an entry goes on to the search through the registered operations it may stand for.
Elab<Resolved_op> resolve_op(const Span& span, const std::string& w) {
  auto& regs = registries();
  auto op_reachable = [&](Sym k) {
    auto builtin = [&](std::string_view name) {
      for (const auto& [op, eff] : regs.prelude_effect_ops)
        if (op.view() == name) return true;
      const Sym* e = regs.effect_ops.find(Sym(name));
      return e && natively_handled(*e);
    };
    return effect_name_reachable(builtin, span, k.view());
  };
  Sym ws(w);
  if (const Sym* e = regs.effect_ops.find(ws)) {
    if (op_reachable(ws)) return Resolved_op{*e, ws, Qname::bare_of(w)};
    return unreachable_op(span, w, {{ws, *e}});
  }
  // A qualified name has already failed the exact lookup, so no search is made for it.
  if (!Qname::namespace_of(w).empty()) return elab_error(span, "handle_unknown_op", {{"op", w}});
  std::vector<std::pair<Sym, Sym>> cands, reach;
  // Both lists are kept so that a name with no candidate at all can be told from one whose
  // candidates are all out of reach.
  for (const auto& [k, e] : regs.effect_ops)
    if (Qname::qualifies(k.view(), w)) {
      cands.emplace_back(k, e);
      if (op_reachable(k)) reach.emplace_back(k, e);
    }
  if (reach.empty()) {
    if (cands.empty()) return elab_error(span, "handle_unknown_op", {{"op", w}});
    return unreachable_op(span, w, cands);
  }
  std::vector<std::string> effects, names;
  for (const auto& [k, e] : reach) {
    effects.push_back(e.str());
    names.push_back(k.str());
  }
  // Ambiguity is judged by effect, not by operation. Two reachable candidates of one effect
  // resolve to the name that sorts first; candidates of two effects are an error listing all
  // names. Sorting makes the outcome independent of the table's order.
  std::sort(effects.begin(), effects.end());
  effects.erase(std::unique(effects.begin(), effects.end()), effects.end());
  std::sort(names.begin(), names.end());
  if (effects.size() == 1) return Resolved_op{Sym(effects.front()), Sym(names.front()), w};
  std::string joined;
  for (size_t i = 0; i < names.size(); ++i) joined += (i ? ", " : "") + names[i];
  return elab_error(span, "handle_ambiguous_op", {{"op", w}, {"candidates", joined}}, with_code("E0200"));
}

}  // namespace

// A wildcard or a plain variable needs no case and leaves the body as it is. Any other pattern
// gets a fresh variable as binder and a case on it around the body.
std::pair<std::string, SurfaceExpr> handle_pat_binder(const Span& span, const SurfacePattern& pattern,
                                                      const SurfaceExpr& body) {
  SurfacePattern p = ungroup_pat(pattern);
  if (std::holds_alternative<PWild>(p->desc)) return {"_", body};
  if (const auto* v = std::get_if<PVar>(&p->desc)) return {v->name, body};
  std::string x = fresh_handle_binder();
  return {x, handler_case_on(x, pattern, body, span)};
}

Checked check_second_class_resume(const LocatedName& resume, const SurfaceExpr& body) {
  Resume_walk walk{resume.text};
  return walk.expr(body, true);
}

Elab<std::pair<std::vector<HandlerClause>, std::optional<ValueClause>>> elaborate_handle_clauses(
    const IfaceEnv* ifaces, const PrimTable& prims, const DataEnv& data, const Span& span,
    const std::vector<SurfaceHandlerClause>& clauses) {
  std::vector<const HReturn*> values;
  for (const SurfaceHandlerClause& c : clauses)
    if (const auto* v = std::get_if<HReturn>(&c)) values.push_back(v);
  // Having no value clause is allowed and leaves the optional empty.
  if (values.size() > 1) return elab_error(span, "handle_multiple_value");
  std::optional<ValueClause> value;
  if (values.size() == 1) {
    auto [x, body] = handle_pat_binder(span, values.front()->pat, values.front()->body);
    ZORV_TRY(core, elaborate(prims, data, body, ifaces));
    value = ValueClause{Sym(x), core};
  }
  std::vector<HandlerClause> out;
  for (const SurfaceHandlerClause& c : clauses) {
    const auto* op = std::get_if<HOp>(&c);
    if (!op) continue;
    // These checks read the patterns and body as written, before any case is generated. An
    // escaping resumption is therefore reported ahead of an unknown operation.
    ZORV_CHECK(check_pattern_linearity(op->args));
    ZORV_CHECK(Pattern_shapes::check(data, std::nullopt, op->args));
    ZORV_CHECK(check_second_class_resume(op->resume, op->body));
    ZORV_TRY(resolved, resolve_op(span, op->op));
    if (natively_handled(resolved.effect))
      return elab_error(span, "handle_native_effect", {{"op", resolved.bare}, {"effect", resolved.effect.str()}},
                        with_code("E0101"));
    std::vector<Sym> binders(op->args.size());
    SurfaceExpr body = op->body;
    // Going from the last argument to the first puts the first argument's case outermost, so
    // patterns are tried left to right. For patterns p0 and p1 the result is a case on x0 with p0,
    // holding a case on x1 with p1, holding the body.
    for (size_t i = op->args.size(); i-- > 0;) {
      SurfacePattern p = ungroup_pat(op->args[i]);
      if (std::holds_alternative<PWild>(p->desc)) {
        binders[i] = Sym("_");
      } else if (const auto* v = std::get_if<PVar>(&p->desc)) {
        binders[i] = Sym(v->name);
      } else {
        std::string x = fresh_handle_binder();
        binders[i] = Sym(x);
        body = handler_case_on(x, p, body, p->span);
      }
    }
    ZORV_TRY(core, elaborate(prims, data, body, ifaces));
    out.push_back(HandlerClause{resolved.effect, Sym(resolved.bare), resolved.registered, binders,
                                Sym(op->resume.text), core});
  }
  return std::make_pair(std::move(out), std::move(value));
}

}  // namespace zorv::Elaborator
