// Constructor applications and container sites: the constructor is chosen among its
// homonyms by the argument types (or left pending), list literals join their elements and
// leave their container to be decided after typing, and the other sites give way to the
// expression they wrap.
#include "core/con_key.h"
#include "core/con_unknown.h"
#include "support/failure.h"
#include "support/overloaded.h"
#include "typechecker/checking/checker.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/constructors.h"

namespace zorv::Typechecker {

namespace tc_con_detail {

// diag-keys: E0200 constructor_arity_mismatch.

bool is_bare_nil(const CoreTerm& t) {
  const auto* c = std::get_if<Kind::Con>(&t->kind);
  if (!c || !c->args.empty()) return false;
  // The key may be qualified, so the comparison is on what follows its last dot: "A.B.Nil" and
  // plain "Nil" both match, while "A.NilX" does not. A Nil carrying arguments was already turned
  // away above.
  std::string_view key = c->key.view();
  const size_t dot = key.rfind('.');
  return (dot == std::string_view::npos ? key : key.substr(dot + 1)) == "Nil";
}

// The constructor's fields checked against its arguments, the node normalised and lowered.
TcResult<Ity> type_with(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, Sym written,
                        const std::vector<CoreTerm>& args, const ConstructorInfo& con) {
  // Taken before the node is rewritten, so an arity error is still reported at the place the
  // constructor was written.
  const Span span = node->span;
  normalise_con_term(ctx, node, written, args);
  auto [fields, result] = instantiate_con(false, ctx, level, con);
  // Must come before the loop below, which indexes the fields by argument position: with 2 fields
  // and 3 arguments, fields[2] would be out of range.
  if (fields.size() != args.size())
    return type_error<Ity>(span, "constructor_arity_mismatch",
                           {{"name", written.str()},
                            {"expected", std::to_string(fields.size())},
                            {"got", std::to_string(args.size())}});
  for (size_t i = 0; i < args.size(); ++i) ZORV_CHECK(check(ctx, level, env, args[i], fields[i]));
  // The key is read again because normalisation, or checking the arguments, may have changed the
  // node's kind; the written name serves when the node is no longer a constructor. Lowering comes
  // last, so a node whose arguments fail to check is not lowered.
  const auto* now = std::get_if<Kind::Con>(&node->kind);
  Native_repr::lower_con(node, now ? now->key : written, args, con);
  return result;
}

TcResult<Ity> unknown_constructor(const Tcx& ctx, const Span& span, Sym name) {
  // The more specific explanations are tried first, and the first that applies wins: hidden, out
  // of reach, then belonging to an opaque type. The general error comes last, with the top-level
  // and prelude names gathered for it.
  if (auto hidden = hidden_con_error(span, name)) return Err(std::move(*hidden));
  if (auto far = out_of_reach_con_error(span, name, con_infos_inner(span, false, ctx, name))) return Err(std::move(*far));
  if (auto opaque = opaque_hidden_constructor(ctx, name))
    return Err(opaque_constructor_hidden_error(span, name.view(), opaque->first, opaque->second));
  std::vector<std::string> names;
  for (const auto& [top, unit] : ctx->top_level_names) {
    (void)unit;
    names.push_back(top.str());
  }
  for (const auto& [prelude, scheme] : ctx->prelude_segments) {
    (void)scheme;
    names.push_back(prelude.str());
  }
  return Err(Con_unknown::unknown_constructor_error(names, true, ctx->data_env, span, name.view()));
}

// Infers every element in turn and joins them: a long literal costs a loop, not a recursion.
TcResult<Ity> join_elements(const Tcx& ctx, int level, const TcEnv& env, const Span& span,
                            const std::vector<CoreTerm>& elements) {
  std::vector<std::pair<Span, Ity>> items;
  items.reserve(elements.size());
  for (const CoreTerm& e : elements) {
    // Each type is kept beside its element's own span, in source order, so the join can tell which
    // element a type came from.
    ZORV_TRY(t, infer(ctx, level, env, e));
    items.emplace_back(e->span, t);
  }
  return reconcile_junction(JoinMode::List, level, ctx, span, items);
}

// A comprehension or range: the site gives way to the expression it wraps.
TcResult<Ity> replace_by_inner(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node,
                               const CoreTerm& inner, bool registered) {
  // Inference runs before the kind is copied, since it may rewrite the inner node; copying earlier
  // would put the stale form into the outer node.
  ZORV_TRY(t, infer(ctx, level, env, inner));
  if (registered) register_islist_site(std::nullopt, ctx, node->span, t, false);
  // Copied into a local first: the assignment destroys the node's old kind, which held a handle to
  // the inner term. The inner node keeps its own kind, as this is a copy and not a move.
  CoreKind kind = inner->kind;
  node->kind = std::move(kind);
  return t;
}

}  // namespace tc_con_detail

TcResult<Ity> infer_con(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node) {
  using namespace tc_con_detail;
  const auto* con = std::get_if<Kind::Con>(&node->kind);
  if (!con) throw InternalError("infer_con: not a constructor node");
  const Sym name = con->key;
  // Name, arguments and span are copies because typing rewrites the node, after which the pointer
  // into its kind could no longer be used.
  const std::vector<CoreTerm> args = con->args;
  const Span span = node->span;
  const std::vector<ConstructorInfo> visible = con_infos_inner(span, true, ctx, name);
  if (visible.empty()) return unknown_constructor(ctx, span, name);
  // With a single candidate the field types are known at once, so the arguments are checked
  // against them without being inferred first.
  if (visible.size() == 1) return type_with(ctx, level, env, node, name, args, visible.front());

  std::vector<Ity> arg_types;
  for (const CoreTerm& a : args) {
    ZORV_TRY(t, infer(ctx, level, env, a));
    arg_types.push_back(t);
  }
  std::vector<ConstructorInfo> fit = con_candidates_that_fit(ctx, level, std::nullopt, arg_types, std::nullopt, visible);
  // Nearness only breaks ties among candidates that already fit: if 3 are visible and 2 fit, the
  // nearer one is chosen when it stands alone. No fit at all, or a remaining tie, leads to the
  // pending case below.
  if (fit.size() >= 2) fit = con_nearest(span, fit);
  if (fit.size() == 1) return type_with(ctx, level, env, node, name, args, fit.front());

  // Undecided: every visible candidate stays in the running for the deferred resolution.
  auto pending = std::make_shared<PendingCon>();
  pending->args = arg_types;
  // The same variable is stored here and returned as the node's type, so whatever the surrounding
  // code learns about that type is visible to the later resolution.
  pending->occurrence = fresh_var(ctx, level);
  pending->span = span;
  pending->name = name;
  pending->candidates = visible;
  pending->node = node;
  for (const CoreTerm& a : args) {
    const auto* v = std::get_if<Kind::Var>(&a->kind);
    // One flag is pushed per argument, keeping this list parallel to the arguments and their
    // inferred types.
    pending->forward_args.push_back(v && bound_forward(env, v->name));
  }
  ctx->pending_cons = ctx->pending_cons.push(pending);
  return pending->occurrence;
}

TcResult<Ity> infer_site(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node) {
  using namespace tc_con_detail;
  const auto* site = std::get_if<Kind::Site>(&node->kind);
  if (!site) throw InternalError("infer_site: not a container site");
  // The mark and the inner term are copied out because some branches overwrite the node's kind,
  // which owns them.
  const ContainerSite mark = site->site;
  const CoreTerm inner = site->term;
  const Span span = node->span;
  return std::visit(
      overloaded{
          [&](const Sites::ListLiteral&) -> TcResult<Ity> {
            const std::vector<CoreTerm> elements = list_literal_elements(inner).value_or(std::vector<CoreTerm>{});
            // For a literal such as [x, y] the element variable is unified with the join of both
            // types, and the site's type is an unknown container applied to it. With no elements
            // the variable stays undetermined, for the context to settle.
            Ity element = fresh_var(ctx, level);
            if (!elements.empty()) {
              ZORV_TRY(joined, join_elements(ctx, level, env, span, elements));
              ZORV_CHECK(unify(ctx, span, element, joined));
            }
            const Ity type = Itys::app(fresh_var(ctx, level), element);
            register_islist_site(node, ctx, span, type, is_bare_nil(inner));
            return type;
          },
          [&](const Sites::Comprehension&) { return replace_by_inner(ctx, level, env, node, inner, true); },
          [&](const Sites::Range& r) -> TcResult<Ity> {
            // Refused before the inner expression is looked at: its own errors would only add noise.
            ZORV_CHECK(infinite_range_needs_lazylist(ctx, env, span, r.infinite));
            return replace_by_inner(ctx, level, env, node, inner, true);
          },
          [&](const Sites::Mark&) { return replace_by_inner(ctx, level, env, node, inner, false); },
      },
      mark);
}

std::optional<TcResult<Ity>> infer_adapter_app(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node) {
  using namespace tc_con_detail;
  const auto* app = std::get_if<Kind::App>(&node->kind);
  // An empty optional means the node is not a list adapter application, and differs from a present
  // result holding an error, which is a real typing failure.
  if (!app || !is_list_adapter(ctx, app->fn)) return std::nullopt;
  const CoreTerm fn = app->fn;
  const CoreTerm arg = app->arg;
  const Span span = node->span;
  // Decided before the argument is checked, because checking can lower a Nil node into another
  // form that this test would no longer recognise.
  const bool bare = is_bare_nil(arg);
  auto typed = [&]() -> TcResult<Ity> {
    ZORV_TRY(fn_type, infer(ctx, level, env, fn));
    const Ity rho = deref(inst_rho(ctx, level, fn_type));
    if (const auto* arrow = std::get_if<It::IArrow>(&rho->desc)) {
      // A literal's elements are joined in a loop and the list type is built from the result. An
      // empty literal, or an argument that is not a literal, is checked as a whole against the
      // parameter type instead.
      const std::vector<CoreTerm> elements = list_literal_elements(arg).value_or(std::vector<CoreTerm>{});
      if (!elements.empty()) {
        ZORV_TRY(joined, join_elements(ctx, level, env, span, elements));
        ZORV_CHECK(unify(ctx, span, arrow->arg, Itys::list_of(joined)));
      } else {
        ZORV_CHECK(check(ctx, level, env, arg, arrow->arg));
      }
      register_islist_site(std::nullopt, ctx, span, arrow->result, bare);
      return arrow->result;
    }
    const Ity p = fresh_var(ctx, level);
    const Ity r = fresh_var(ctx, level);
    // The adapter's type is not yet visibly a function, so it is made to be one from p to r. This
    // precedes the argument's check, so that p already carries whatever the unification found.
    ZORV_CHECK(unify(ctx, span, rho, Itys::arrow(p, r)));
    ZORV_CHECK(check(ctx, level, env, arg, p));
    register_islist_site(std::nullopt, ctx, span, r, bare);
    return r;
  };
  return typed();
}

}  // namespace zorv::Typechecker
