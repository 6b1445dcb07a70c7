// Local let chains and the program's top-level groups: each binding is checked against its
// written signature or inferred, its deferred decisions settled, then generalised (or kept
// monomorphic) and put in front of the environment the rest is typed in.
#include "core/env.h"
#include "support/failure.h"
#include "typechecker/checking/checker.h"
#include "typechecker/checking/prim_types.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/finishing/tc_final.h"

namespace zorv::Typechecker {

namespace tc_let_detail {

// One layer of laziness is taken off a binding's type: the name stands for the value.
Ity binding_type(const Ity& inferred) {
  Ity t = deref(inferred);
  if (const auto* l = std::get_if<It::ILazy>(&t->desc)) return l->type;
  return t;
}

// An unsigned binding: its right side inferred one level deeper, the definition settled, then
// generalised unless a dictionary hole it created is still open or a user hole appeared.
// `rhs_ctx` carries the namespace and unit the right side is typed in.
TcResult<Scheme> infer_unsigned(const Tcx& ctx, const Tcx& rhs_ctx, bool top, int level, const TcEnv& env,
                                Sym name, const CoreTerm& rhs) {
  const DictHoleSnapshot marks = dict_hole_ids(ctx);
  const int typed_mark = ctx->typed_hole_count;
  TcResult<Ity> inferred = with_expect_origins(ctx, {}, [&] {
    return with_defining(ctx, {name}, [&]() -> TcResult<Ity> {
      if (top) return infer(rhs_ctx, level + 1, env, rhs);
      return with_definition_barrier(ctx, std::nullopt, [&] { return infer(rhs_ctx, level + 1, env, rhs); });
    });
  });
  if (!inferred.ok()) return Err(std::move(inferred).error());
  const Ity t = binding_type(inferred.value());
  SettleRequest request;
  request.final = top;
  if (top) request.definition = std::make_pair(name, t);
  request.level = level;
  if (auto settled = ctx->settle_hook(ctx, request); !settled.ok()) return Err(std::move(settled).error());
  note_unsigned_binder_holes(ctx, marks, name, t);
  Scheme scheme;
  if (blocking_new_dict_holes(ctx, marks) || ctx->typed_hole_count > typed_mark) {
    close_binders(ctx, level);
    lower_levels(level, t);
    scheme = mono(t);
  } else {
    scheme = generalize(ctx, level, t);
  }
  if (auto effects = require_effect_decl(ctx, level, name, rhs->span, t); !effects.ok())
    return Err(std::move(effects).error());
  return scheme;
}

Scheme signature_scheme(const Tcx& ctx, int level, const CoreType& signature) {
  return generalize(ctx, level, core_ty_to_ity(ctx, level + 1, signature));
}

void record_top(const Tcx& ctx, Sym name, const Scheme& scheme) {
  ctx->top_types = ctx->top_types.push({name, scheme});
  ctx->lexical_cells.set(name, scheme);
}

// One top-level group; the pairs it binds, in binding order, go into `out`.
TcResult<TcEnv> top_step(const Tcx& ctx, int level, const TcEnv& env, const BindingGroup& group) {
  if (group.recursive) {
    auto checked = check_rec_group(true, ctx, level, env, group.bindings);
    if (!checked.ok()) return Err(std::move(checked).error());
    for (const auto& [name, scheme] : checked.value().second) record_top(ctx, name, scheme);
    return checked.value().first;
  }
  if (group.bindings.size() != 1) return env;
  const CoreBinding& b = group.bindings.front();
  const std::string ns = Core::binding_namespace(ctx->binding_homes, b.name);
  const std::string unit = unit_of_top(ctx, b.name);
  set_scope_floor(ctx, env);
  Scheme scheme;
  if (b.type) {
    auto checked = check_against_signature(true, ctx, level + 1, env, b.name, ns, unit, *b.type, b.rhs);
    if (!checked.ok()) return Err(std::move(checked).error());
    scheme = signature_scheme(ctx, level, *b.type);
  } else {
    const Tcx rhs_ctx = at_unit(ctx, ns, unit);
    auto inferred = infer_unsigned(ctx, rhs_ctx, true, level, env, b.name, b.rhs);
    if (!inferred.ok()) return Err(std::move(inferred).error());
    scheme = std::move(inferred).value();
  }
  record_top(ctx, b.name, scheme);
  return env.push({b.name, scheme});
}

// The bindings of a failed group under schemes that let later groups be typed against them:
// the written signature, or a type that fits every use.
TcEnv fallback(const Tcx& ctx, int level, TcEnv env, const BindingGroup& group) {
  for (const CoreBinding& b : group.bindings) {
    Scheme scheme = b.type ? signature_scheme(ctx, level, *b.type) : generalize(ctx, level, fresh_var(ctx, level + 1));
    record_top(ctx, b.name, scheme);
    env = env.push({b.name, scheme});
  }
  return env;
}

}  // namespace tc_let_detail

TcResult<std::pair<TcEnv, CoreTerm>> peel_let_spine(const Tcx& ctx, int level, const TcEnv& env,
                                                    const CoreTerm& node) {
  using namespace tc_let_detail;
  // One loop for the whole chain: a long run of lets costs no stack.
  TcEnv cur_env = env;
  CoreTerm cur = node;
  for (;;) {
    if (const auto* rec = std::get_if<Kind::LetRec>(&cur->kind)) {
      const CoreTerm body = rec->body;
      auto checked = check_rec_group(false, ctx, level, cur_env, rec->bindings);
      if (!checked.ok()) return Err(std::move(checked).error());
      cur_env = std::move(checked).value().first;
      cur = body;
      continue;
    }
    const auto* let = std::get_if<Kind::Let>(&cur->kind);
    if (!let) return std::make_pair(cur_env, cur);
    const Sym name = let->name;
    const std::optional<CoreType> written = let->type;
    const CoreTerm rhs = let->rhs;
    const CoreTerm body = let->body;
    const std::string ns = Qname::namespace_of(name.view());
    Scheme scheme;
    if (written) {
      auto checked = check_against_signature(false, ctx, level + 1, cur_env, name, ns, ctx.current_scope, *written, rhs);
      if (!checked.ok()) return Err(std::move(checked).error());
      scheme = signature_scheme(ctx, level, *written);
    } else {
      const Tcx rhs_ctx = ns.empty() ? ctx : in_namespace(ctx, ns);
      auto inferred = infer_unsigned(ctx, rhs_ctx, false, level, cur_env, name, rhs);
      if (!inferred.ok()) return Err(std::move(inferred).error());
      scheme = std::move(inferred).value();
    }
    cur_env = cur_env.push({name, std::move(scheme)});
    cur = body;
  }
}

namespace tc_let_detail {

// Whether the entry, a name, is bound to a scheme whose type is a computation. An entry that
// is no name, or a name not found, counts as a computation: it is kept, and a caller that
// finds it is not one compiles the printing text itself. A scheme that only later turns out
// to give a computation makes the printing entry fail to check, and the caller compiles the
// program as written: either way the outcome is the caller's first choice, only slower.
bool entry_is_computation(const TcEnv& env, const CoreTerm& entry) {
  const auto* var = std::get_if<Kind::Var>(&entry->kind);
  if (!var) return true;
  for (const auto& [name, scheme] : env)
    if (name == var->name) return std::holds_alternative<It::IComp>(deref(scheme.body)->desc);
  return true;
}

}  // namespace tc_let_detail

TcResult<Ity> infer_let_top(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node) {
  using namespace tc_let_detail;
  const auto* top = std::get_if<Kind::LetTop>(&node->kind);
  if (!top) throw InternalError("infer_let_top: not a LetTop node");
  const std::vector<BindingGroup> groups = top->groups;
  const CoreTerm body = top->body;
  TcEnv cur_env = env;
  Diagnostics collected;
  for (const BindingGroup& group : groups) {
    auto stepped = top_step(ctx, level, cur_env, group);
    // The types the group recorded are still in cache.
    convert_closed_types(ctx);
    if (stepped.ok()) {
      // The group's calls are done: their photos and notes would otherwise stay until the
      // end of the check, the largest tables of a long program after the node types.
      if (level == 0) {
        release_finished_calls(ctx);
        release_finished_group(ctx);
      }
      cur_env = std::move(stepped).value();
      continue;
    }
    if (!ctx->statement_fallback) return Err(std::move(stepped).error());
    for (const Diagnostic& d : stepped.error()) collected.push_back(d);
    cur_env = fallback(ctx, level, cur_env, group);
  }
  if (!collected.empty()) return Err(std::move(collected));
  set_scope_floor(ctx, cur_env);
  if (node.get() != ctx->printed_entry_top || entry_is_computation(cur_env, body))
    return infer(ctx, level, cur_env, body);
  // The program's own top, whose entry is not a computation: the entry that prints it
  // takes its place.
  const CoreTerm printed = ctx->printed_entry;
  std::get<Kind::LetTop>(node->kind).body = printed;
  node->span = printed->span;
  ctx->printed_entry_taken = true;
  return infer(ctx, level, cur_env, printed);
}

}  // namespace zorv::Typechecker
