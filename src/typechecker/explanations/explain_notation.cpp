// Mismatches kept close to what was written: operator sections, constructors used as
// functions, calls written with an application operator; and the list-literal, range and
// constructed-type aids of the checker.
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/constructors.h"
#include "support/strf.h"
#include "typechecker/explanations/explain_support.h"
#include "typechecker/resolution/resolve.h"
#include "typechecker/resolution/name_visibility.h"

namespace zorv::Typechecker {

namespace explain_notation_detail {
// Returns the first slot of that name. An absent slot gives nullopt, which compares unequal to any
// string, so callers can test the value without checking for presence first.
std::optional<std::string> slot_value(const Slots& slots, std::string_view name) {
  for (const auto& [k, v] : slots)
    if (k == name) return v;
  return std::nullopt;
}
}  // namespace explain_notation_detail

// Rewords a type mismatch whose primary span is recorded in `section_pairs` so that it speaks of
// the operator section as a whole. Other diagnostics come back unchanged.
Diagnostic section_subject(const Tcx& ctx, Diagnostic d) {
  using explain_notation_detail::slot_value;
  if (ctx->section_pairs.empty() || d.code != "E0200" || d.key != "type_mismatch") return d;
  const SectionInfo* s = ctx->section_pairs.find(d.primary.span);
  if (!s) return d;
  // Text that cannot be recovered degrades by part: an operand becomes an ellipsis, while an
  // operator becomes the empty string, which later rules out the lambda hint.
  std::string op = written_text(s->op).value_or("");
  std::string operand = written_text(s->operand).value_or("\xe2\x80\xa6");
  std::string section = written_text(s->section)
                            .value_or(s->left ? "(\xe2\x80\xa6 " + op + ")" : "(" + op + " \xe2\x80\xa6)");
  d.slots = set_slots(std::move(d.slots), {{"subject_key", "subject_name"}, {"name", section}});
  // The operand already supplies a left section's first parameter.
  if (s->left && s->op == d.primary.span)
    for (auto& [k, v] : d.slots)
      if (k == "expected" || k == "got") v = drop_first_param(v);
  std::optional<std::string> mode = slot_value(d.slots, "mode_note_key");
  // The hint spells the section as a lambda with the operand kept on its written side: with
  // operand `10` and operator `-`, a left section gives `\x -> 10 - x` and any other gives `\x ->
  // x - 10`.
  if ((mode == "note_lazy_mode" || mode == "note_lazy_mode_lambda") && !op.empty()) {
    std::string lambda = s->left ? "\\x -> " + operand + " " + op + " x" : "\\x -> x " + op + " " + operand;
    d.slots = set_slots(std::move(d.slots), {{"mode_note_key", "note_lazy_mode_lambda"}, {"lambda", lambda}});
  }
  // Moved only now, because the test for a left section above compares the operator's span with
  // the original primary span.
  d.primary.span = s->section;
  return d;
}

// Cuts a printed type after its first arrow outside brackets: `Int -> Bool -> Char` gives `Bool ->
// Char`, and `(Int -> Bool) -> Char` gives `Char`. Text without such an arrow is returned whole.
std::string drop_first_param(std::string_view text) {
  int depth = 0;
  for (size_t i = 0; i + 4 <= text.size(); ++i) {
    char c = text[i];
    if (c == '(' || c == '[' || c == '{') ++depth;
    else if (c == ')' || c == ']' || c == '}') --depth;
    else if (c == ' ' && depth == 0 && text.substr(i, 4) == " -> ") return std::string(text.substr(i + 4));
  }
  return std::string(text);
}

// Recognises forward lambdas that merely pass their parameters on to a constructor, and returns
// the constructor term under them. It returns nullopt when there is no such lambda or the body is
// anything else.
std::optional<CoreTerm> con_fn_level(const TcEnv& env, const CoreTerm& term) {
  std::vector<Sym> names;
  CoreTerm cur = term;
  while (const auto* lam = std::get_if<Kind::Lam>(&cur->kind)) {
    if (!Binder_origin::is_forward(lam->binder.origin)) break;
    names.push_back(lam->binder.name);
    cur = lam->body;
  }
  if (names.empty()) return std::nullopt;
  const auto* con = std::get_if<Kind::Con>(&cur->kind);
  if (!con) return std::nullopt;
  std::vector<Sym> fields;
  for (const CoreTerm& a : con->args) {
    if (is_dict_hole_term(a)) continue;
    const auto* v = std::get_if<Kind::Var>(&a->kind);
    if (!v) return std::nullopt;
    bool collected = std::find(names.begin(), names.end(), v->name) != names.end();
    // A field not bound by the lambdas peeled here may belong to an enclosing forward binder. For
    // `\b -> C a b`, `a` passes only if `env` has it bound forward.
    if (!collected && !bound_forward(env, v->name)) return std::nullopt;
    fields.push_back(v->name);
  }
  // Keeps the iterator arithmetic of the next check inside `fields`. That check wants the peeled
  // names to be the last fields, in order: names `b` match fields `a b`, but names `a b` do not
  // match `b a`.
  if (names.size() > fields.size()) return std::nullopt;
  if (!std::equal(names.begin(), names.end(), fields.end() - std::ptrdiff_t(names.size()))) return std::nullopt;
  return cur;
}

// Matches a binary operator call, an application of an application of a variable, and tells which
// operand is the function. The operator is looked up by its span, and the recorded name must agree
// with the variable's.
std::optional<AppNotation> application_notation(const Tcx& ctx, const TcEnv& env, const CoreTerm& term) {
  if (ctx->application_notations.empty()) return std::nullopt;
  const auto* outer = std::get_if<Kind::App>(&term->kind);
  if (!outer) return std::nullopt;
  const auto* inner = std::get_if<Kind::App>(&outer->fn->kind);
  if (!inner) return std::nullopt;
  const auto* op = std::get_if<Kind::Var>(&inner->fn->kind);
  if (!op) return std::nullopt;
  const NotationOp* entry = ctx->application_notations.find(inner->fn->span);
  if (!entry || entry->name != op->name) return std::nullopt;
  // Only the operator the Prelude defines, reached directly: a program's own operator of
  // that name keeps its call as written.
  Resolution r = resolve_name(ctx, env, inner->fn->span, op->name);
  const auto* bound = std::get_if<Res::Bound>(&r);
  if (!bound || bound->cand.kind != CandKind::Direct || bound->cand.rank != ProvRank::R4) return std::nullopt;
  // The inner application holds the first operand and the outer one the second, so a reversed
  // operator takes its function from the outer.
  if (entry->reversed) return AppNotation{true, outer->arg, inner->arg};
  return AppNotation{false, inner->arg, outer->arg};
}

// Turns the operator call into a plain application by changing the node in place, so whoever
// shares the node sees the new form.
void rewrite_application_notation(const Tcx& ctx, const TcEnv& env, const CoreTerm& term) {
  std::optional<AppNotation> n = application_notation(ctx, env, term);
  if (!n) return;
  // Both accesses rely on the match above having proved the nested shape. `inner` points into the
  // old kind, so it must not be used once `term->kind` is replaced.
  const auto* inner = std::get_if<Kind::App>(&std::get<Kind::App>(term->kind).fn->kind);
  Span op_span = inner->fn->span;
  ctx->notation_rewrites = ctx->notation_rewrites.push(
      std::make_shared<const NotationRewrite>(NotationRewrite{op_span, n->reversed, n->head, n->arg, term}));
  term->kind = Kind::App{n->head, n->arg};
}

// Builds the origin for a list's element type. It points at the first element, unless the current
// expectation prints as the same type, in which case that expectation's span is used. Comparing
// printed text binds no metavariables.
ExpectOrigin list_elem_origin(const Tcx& ctx, const CoreTerm& first, const Ity& element, const Ity& expected) {
  std::string text = pp_ity(ctx, deref(element));
  Span span = first->span;
  if (std::optional<ExpectOrigin> cur = current_expect_origin(ctx))
    if (pp_ity(ctx, deref(cur->expected)) == text) span = cur->span;
  return ExpectOrigin{span, Reason::ListElemDecl{element}, expected};
}

// Accepts an infinite range only if `enumFrom` resolves at this place, either to one binding or to
// a non-empty set of candidates chosen by type. An empty set counts as unresolved and gives the
// error.
TcResult<Unit> infinite_range_needs_lazylist(const Tcx& ctx, const TcEnv& env, const Span& span, bool infinite) {
  if (!infinite) return Unit{};
  Resolution r = resolve_name(ctx, env, span, Sym("enumFrom"));
  if (std::holds_alternative<Res::Bound>(r)) return Unit{};
  if (const auto* by_type = std::get_if<Res::ByType>(&r); by_type && !by_type->cands.empty()) return Unit{};
  return type_error(span, "infinite_range_needs_lazylist", {});
}

// Pairs two applied types argument by argument, with the variance of each parameter. At least one
// head must be a named constructor, since that name is what the variances are looked up by.
std::optional<ConstructedPair> constructed_pair(const Tcx& ctx, const Ity& a, const Ity& b) {
  auto [head_a, args_a] = peel_iapp(a);
  auto [head_b, args_b] = peel_iapp(b);
  if (args_a.empty() || args_a.size() != args_b.size()) return std::nullopt;
  Ity ha = deref(head_a);
  Ity hb = deref(head_b);
  const auto* ca = std::get_if<It::ICon>(&ha->desc);
  const auto* cb = std::get_if<It::ICon>(&hb->desc);
  bool va = std::holds_alternative<It::IVar>(ha->desc);
  bool vb = std::holds_alternative<It::IVar>(hb->desc);
  std::optional<Sym> name;
  // Two named heads must agree, while an unbound head takes the other's name: `List Int` against
  // `f Bool` uses the variances of `List`. Two unbound heads give nothing to look up.
  if (ca && cb) {
    if (ca->name != cb->name) return std::nullopt;
    name = ca->name;
  } else if (ca && vb) {
    name = ca->name;
  } else if (cb && va) {
    name = cb->name;
  } else {
    return std::nullopt;
  }
  std::optional<std::vector<Variance>> vs = type_variance(ctx, *name);
  // A partial application, such as a two-parameter type given one argument, is refused here, so
  // variances and arguments in the result line up index by index.
  if (!vs || vs->size() != args_a.size()) return std::nullopt;
  return ConstructedPair{{head_a, head_b}, std::move(*vs), std::move(args_a), std::move(args_b)};
}

}  // namespace zorv::Typechecker
