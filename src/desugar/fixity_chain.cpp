// Operator chains by precedence climbing, and the expansion of operator sections.
#include "common/qname.h"
#include "desugar/desugar_depth.h"
#include "desugar/fixity.h"

namespace zorv::Fixity {

using namespace Surface;

namespace {

// The chain being climbed: its elements, the position of the next one, and the first error.
// The climb returns a null expression on error, so that its frames stay small: a
// right-nested chain recurses once per operator.
struct Climb {
  const FixityEnv& env;
  const Located<ExprDesc>* placeholder;
  const std::vector<ChainItem>& items;
  size_t pos;
  std::optional<Diagnostic> error;
  // The fixity of the operator at `looked_at`: each operator is read once as the one that
  // follows an operand, then again as the one being applied.
  size_t looked_at = SIZE_MAX;
  OperatorFixity looked{};
};

OperatorFixity fixity_at(Climb& c, size_t pos) {
  if (c.looked_at != pos) {
    c.looked = lookup(c.env, std::get<COperator>(c.items[pos]).op.text);
    c.looked_at = pos;
  }
  return c.looked;
}

Diagnostic chain_error(const char* code, const char* key, const Span& span) {
  return Diagnostic::make(code, key, Severity::Error, span, {});
}

// Left operators of one precedence are folded by the loop; a Right operator lets the inner
// call take the next operator of its own precedence, so only right-nested chains recurse
// deeply.
SurfaceExpr climb(Climb& c, SurfaceExpr lhs, int min) {
  const std::vector<ChainItem>& items = c.items;
  for (;;) {
    if (c.pos == items.size()) return lhs;
    if (const auto* operand = std::get_if<COperand>(&items[c.pos])) {
      c.error = Diagnostic::make("E0012", "unexpected_operand", Severity::Error, operand->expr->span, {});
      return nullptr;
    }
    const OpRef& o = std::get<COperator>(items[c.pos]).op;
    if (c.pos + 1 == items.size() || std::holds_alternative<COperator>(items[c.pos + 1])) {
      c.error = Diagnostic::make("E0011", "no_rhs", Severity::Error, o.span, {});
      return nullptr;
    }
    const OperatorFixity f = fixity_at(c, c.pos);
    if (f.precedence < min) return lhs;
    if (!Desugar_depth::has_room()) {
      c.error = Desugar_depth::too_deep(o.span);
      return nullptr;
    }
    const int next = f.assoc == Assoc::Right ? f.precedence : f.precedence + 1;
    SurfaceExpr operand = std::get<COperand>(items[c.pos + 1]).expr;
    c.pos += 2;
    SurfaceExpr rhs = climb(c, std::move(operand), next);
    if (!rhs) return nullptr;
    if (c.pos < items.size())
      if (const auto* o2 = std::get_if<COperator>(&items[c.pos])) {
        const OperatorFixity f2 = fixity_at(c, c.pos);
        if (f2.precedence == f.precedence && !(f.assoc == Assoc::Left && f2.assoc == Assoc::Left)) {
          c.error = Diagnostic::make("E0010", "ambiguous_precedence", Severity::Error, o2->op.span,
                                     {{"op1", Qname::op_spelling(o.text)}, {"op2", Qname::op_spelling(o2->op.text)}});
          return nullptr;
        }
      }
    lhs = mk_app(c.env, c.placeholder, o, lhs, rhs);
  }
}

}  // namespace

bool is_equals_sign(const OpRef& op) { return op.text == "="; }

SurfaceExpr mk_app(const FixityEnv& env, const Located<ExprDesc>* placeholder, const OpRef& op,
                   const SurfaceExpr& lhs, const SurfaceExpr& rhs) {
  const Span span = Span::merge(lhs->span, rhs->span);
  if (is_equals_sign(op)) return mk_expr(EEqualsOp{EqualsOp{op.span, lhs, rhs}}, span);
  SurfaceExpr f = mk_expr(EVar{op.text}, op.span);
  const auto& notations = env.infix_notations->entries;
  if (auto it = notations.find(op.text); it != notations.end())
    if (lhs.get() != placeholder && rhs.get() != placeholder)
      env.notation_uses->prepend(InfixNotationUse{op.span, op.text, it->second});
  return mk_expr(EApp{mk_expr(EApp{f, lhs}, span), rhs}, span);
}

Result<SurfaceExpr, Diagnostic> resolve_chain(const Located<ExprDesc>* placeholder, const FixityEnv& env,
                                              const std::vector<ChainItem>& items) {
  if (items.empty()) return Err(chain_error("E0012", "empty_expression", Span::none));
  if (const auto* o = std::get_if<COperator>(&items[0])) return Err(chain_error("E0011", "no_lhs", o->op.span));
  Climb c{env, placeholder, items, 1, std::nullopt};
  SurfaceExpr r = climb(c, std::get<COperand>(items[0]).expr, 0);
  if (!r) return Err(std::move(*c.error));
  return r;
}

namespace {

// The sections' nodes are built apart from the walk into their operands, so that the frame
// each level of nested sections keeps on the stack while the inner ones are resolved stays
// small: sections nested thousands deep would otherwise stride through megabytes of stack.

// (op e): let $sectionarg = e in \$section -> $section op $sectionarg.
[[gnu::noinline]] SurfaceExpr right_section(const FixityEnv& env, const Span& span, const ESection& s,
                                            const SurfaceExpr& operand) {
  const Span& op_span = s.op.span;
  if (is_equals_sign(s.op)) return mk_expr(EEqualsOp{EqualsOp{op_span, std::nullopt, operand}}, span);
  const Span& operand_span = s.operand->span;
  env.sections->prepend(SectionSite{span, op_span, operand_span, false});
  const Span m = Span::merge(op_span, operand_span);
  SurfaceExpr body = mk_expr(
      EApp{mk_expr(EApp{mk_expr(EVar{s.op.text}, op_span), mk_expr(EVar{std::string(Forward_param::section)}, op_span)}, m),
           mk_expr(EVar{std::string(Forward_param::section_arg)}, operand_span)},
      m);
  SurfaceExpr lambda = mk_expr(
      ELambda{ln_fab(Binder_origin{Binder_origin::Kind::Section_param}, Forward_param::section), std::nullopt, body},
      span);
  return mk_expr(ELet{ln_fab(Binder_origin{Binder_origin::Kind::Section_arg}, Forward_param::section_arg),
                      std::nullopt, operand, lambda},
                 span);
}

// (e op): the partial application op e, from the chain e op <hole>.
[[gnu::noinline]] Result<SurfaceExpr, Diagnostic> left_section(const FixityEnv& env, const Span& span,
                                                               const ESection& s, std::vector<ChainItem> items) {
  // The missing right operand, recognised by identity only: a hole the user wrote is
  // never taken for it.
  SurfaceExpr hole = mk_expr(EHole{std::nullopt}, span);
  items.emplace_back(COperator{s.op});
  items.emplace_back(COperand{hole});
  ZORV_TRY(r, resolve_chain(hole.get(), env, items));
  if (const auto* outer = std::get_if<EApp>(&r->desc); outer && outer->arg.get() == hole.get())
    if (const auto* inner = std::get_if<EApp>(&outer->fn->desc))
      if (std::holds_alternative<EVar>(inner->fn->desc)) {
        env.sections->prepend(SectionSite{span, inner->fn->span, inner->arg->span, true});
        return mk_expr(EApp{inner->fn, inner->arg}, span);
      }
  if (const auto* eq = std::get_if<EEqualsOp>(&r->desc);
      eq && eq->eq.right && eq->eq.right->get() == hole.get())
    return mk_expr(EEqualsOp{EqualsOp{eq->eq.eq_span, eq->eq.left, std::nullopt}}, span);
  return Err(chain_error("E0011", "section_operand", s.op.span));
}

}  // namespace

Result<SurfaceExpr, Diagnostic> expand_section(const FixityEnv& env, const Span& span, const ESection& s) {
  switch (s.side) {
    case SectionSide::OperandRight: {
      ZORV_TRY(operand, resolve(env, s.operand));
      return right_section(env, span, s, operand);
    }
    case SectionSide::OperandLeft: {
      std::vector<ChainItem> items;
      if (const auto* chain = std::get_if<EOpChain>(&s.operand->desc)) {
        ZORV_TRY(resolved, resolve_chain_elems(env, chain->items));
        items = std::move(resolved);
      } else {
        ZORV_TRY(operand, resolve(env, s.operand));
        items.emplace_back(COperand{std::move(operand)});
      }
      return left_section(env, span, s, std::move(items));
    }
  }
  throw InternalError("Fixity.expand_section : côté de section inconnu");
}

}  // namespace zorv::Fixity
