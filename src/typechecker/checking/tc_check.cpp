// The checking entry (bridges on mismatches, joined sub-terms, claim origins), the check
// of a definition against its written signature with rigid variables, and the typing of
// one group of mutually recursive bindings.
#include <algorithm>

#include "typechecker/checking/checking.h"
#include "typechecker/checking/prim_types.h"
#include "typechecker/explanations/explain.h"

namespace zorv::Typechecker {

namespace tc_check_detail {

// The scan stops at the first entry with this name, so the order of type_var_scope settles which
// binding wins when a name occurs twice. An empty result tells check_against_signature to make a
// new rigid variable.
std::optional<Ity> scoped_type_var(const Tcx& ctx, Sym v) {
  for (const auto& [name, t] : ctx.type_var_scope)
    if (name == v) return t;
  return std::nullopt;
}

std::optional<Irow> scoped_row_var(const Tcx& ctx, Sym v) {
  for (const auto& [name, r] : ctx.row_var_scope)
    if (name == v) return r;
  return std::nullopt;
}

// Pushes from last to first, so the pairs keep their order at the head of the environment: [f, g]
// before env is walked as f, g, then env.
TcEnv in_front(const std::vector<std::pair<Sym, Scheme>>& pairs, TcEnv env) {
  for (auto it = pairs.rbegin(); it != pairs.rend(); ++it) env = env.push(*it);
  return env;
}

// The first rigid variable of the new ones that a binding above the scope floor mentions.
std::optional<Sym> escaped_skolem(const Tcx& ctx, const TcEnv& env, const std::vector<Sym>& skolems) {
  // Walking env starts at the newest binding, so the entries above the floor are its first ones.
  // With 12 bindings and a floor of 10, two are examined; a floor longer than env gives 0, and
  // nothing is.
  int64_t local = std::max<int64_t>(0, static_cast<int64_t>(env.size()) - ctx->scope_floor_length);
  int64_t k = 0;
  for (const auto& [name, scheme] : env) {
    if (k++ >= local) break;
    // The type is zonked first so that a rigid variable reached through a solved type variable is
    // found too.
    for (const Sym& s : skolem_names_in(zonk_with({}, ctx, scheme.body)))
      if (std::find(skolems.begin(), skolems.end(), s) != skolems.end()) return s;
  }
  return std::nullopt;
}

}  // namespace tc_check_detail


// A site belongs to the first node inside its span that asks for it, and asking records the claim.
// For a site over 10..20, a node at 10..20 takes it; a later node at 12..15 is then refused, while
// checking 10..20 again still matches. Since check asks before descending, the enclosing node
// comes before its sub-terms.
bool claim_site_matches(const Tcx& ctx, const ClaimSite& site, const Span& node) {
  const Span& s = site.span;
  if (s.file != node.file || s.start.offset > node.start.offset || node.stop.offset > s.stop.offset) return false;
  ClaimKey key{s.file, s.start.offset, s.stop.offset};
  if (const Span* claimed = ctx->claim_matches.find(key))
    return claimed->file == node.file && claimed->start.offset == node.start.offset &&
           claimed->stop.offset == node.stop.offset;
  ctx->claim_matches.set(key, node);
  return true;
}

// Wraps check_node_parts. Each diagnostic of a failure goes through attach_bridges, and a success
// that returns parts is recorded as a joined term, while an empty optional records nothing. The
// work sits in a lambda so that it can run under a claim's origin or without one.
TcResult<Unit> check(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected) {
  // Lambda chains and let spines are checked one nesting level per call.
  Core::check_depth(node->span);
  auto run = [&]() -> TcResult<Unit> {
    Checked r = check_node_parts(ctx, level, env, node, expected);
    if (!r.ok()) {
      Diagnostics out;
      for (const Diagnostic& d : r.error()) out.push_back(attach_bridges(ctx, level, env, node, expected, d));
      return Err(std::move(out));
    }
    if (r.value()) record_joined(ctx, node, expected, std::move(*r.value()));
    return Unit{};
  };
  // The first site that accepts the node ends the search, so one origin at most is installed here.
  // A ClaimSide is pushed on ctx->claims before the run, which lets the checks below the node see
  // it.
  for (const std::shared_ptr<const ClaimSite>& site : ctx->claim_sites) {
    if (!claim_site_matches(ctx, *site, node->span)) continue;
    if (std::holds_alternative<Claim_kind::ClaimSide>(site->kind))
      ctx->claims = ctx->claims.push({std::make_shared<const Claim>(Claim{site}), expected});
    return with_expect_origin(ctx, ExpectOrigin{site->explanation, Reason::Claim{site->kind}, expected}, run);
  }
  return run();
}

// Turns the signature into a type whose new variables are rigid, checks the right side against it,
// then looks for rigid variables that leaked into the surrounding bindings. Leaks can be seen only
// after the body is checked, because its unifications are what create them.
TcResult<Unit> check_against_signature(bool top_level, const Tcx& ctx, int level, const TcEnv& env, Sym name,
                                       std::string_view ns, std::string_view unit, const CoreType& signature,
                                       const CoreTerm& rhs) {
  using namespace tc_check_detail;
  return with_defining(ctx, {name}, [&]() -> TcResult<Unit> {
    // Rigid variables for the signature's new type and row variables; those of enclosing
    // signatures keep their binding.
    TyVarEnv new_tvars, old_tvars;
    RowVarEnv new_rows, old_rows;
    std::vector<Sym> skolems;
    for (const Sym& v : free_tvars(signature)) {
      if (std::optional<Ity> t = scoped_type_var(ctx, v)) {
        old_tvars.emplace_back(v, *t);
        continue;
      }
      Ity sk = fresh_skolem(v, ctx);
      if (const auto* c = std::get_if<It::ICon>(&sk->desc)) {
        // The index is read before the variable is appended, so the first new type variable gets
        // 0. Variables found in an enclosing scope take no index.
        ctx->skolem_binders.set(c->name, SkolemBinder{v, name, signature, static_cast<int>(new_tvars.size())});
        skolems.push_back(c->name);
      }
      new_tvars.emplace_back(v, sk);
    }
    for (const Sym& v : free_row_vars(signature)) {
      if (std::optional<Irow> r = scoped_row_var(ctx, v)) {
        old_rows.emplace_back(v, *r);
        continue;
      }
      Irow row = rigid_row(ctx, v);
      if (const auto* ext = std::get_if<Ir::RExtend>(&row->desc))
        if (const auto* c = std::get_if<It::ICon>(&ext->label->desc)) {
          // Row variables are numbered after the type variables: with two new type variables, the
          // first new row variable gets 2. The type variable loop must therefore have finished.
          int index = static_cast<int>(new_rows.size() + new_tvars.size());
          ctx->skolem_binders.set(c->name, SkolemBinder{v, name, signature, index});
          skolems.push_back(c->name);
        }
      new_rows.emplace_back(v, row);
    }
    TyVarEnv all_tvars = new_tvars;
    all_tvars.insert(all_tvars.end(), old_tvars.begin(), old_tvars.end());
    RowVarEnv all_rows = new_rows;
    all_rows.insert(all_rows.end(), old_rows.begin(), old_rows.end());
    Ity t = core_ty_to_ity_with_vars(all_tvars, all_rows, signature);
    if (ctx->has_families) t = flatten_families(ctx, level, t);

    // Only the new variables are added, since the old ones were found in the scope of ctx itself.
    Tcx sig_ctx = with_type_vars(at_unit(ctx, ns, unit), new_tvars, new_rows);
    ZORV_CHECK(with_definition_barrier(sig_ctx, declared_row_of(t), [&] {
      return with_sig_return_origin(top_level, sig_ctx, name, t, rhs,
                                    [&] { return check(sig_ctx, level, env, rhs, t); });
    }));

    // Without new rigid variables nothing can escape, so the walk over the environment is skipped.
    if (new_tvars.empty() && new_rows.empty()) return Unit{};
    if (std::optional<Sym> s = escaped_skolem(ctx, env, skolems))
      return type_error(rhs->span, "rigid_type_variable_escapes", rigid_slots(ctx, *s));
    return Unit{};
  });
}

// Works in two passes. Bindings without a signature are inferred together and generalized first;
// those with one are then checked in an environment that holds the final schemes. The pair
// returned is that environment and the schemes in source order.
TcResult<std::pair<TcEnv, std::vector<std::pair<Sym, Scheme>>>> check_rec_group(
    bool top_level, const Tcx& ctx, int level, const TcEnv& env, const std::vector<CoreBinding>& bindings) {
  using namespace tc_check_detail;
  std::vector<Sym> names;
  for (const CoreBinding& b : bindings) names.push_back(b.name);
  using Out = TcResult<std::pair<TcEnv, std::vector<std::pair<Sym, Scheme>>>>;
  return with_defining(ctx, names, [&]() -> Out {
    struct Entry {
      const CoreBinding* binding;
      std::optional<Ity> var;  // unannotated bindings only
      Scheme scheme;
    };
    std::vector<Entry> entries;
    std::vector<std::pair<Sym, Scheme>> first;
    for (const CoreBinding& b : bindings) {
      // A binding with a signature is polymorphic for the whole group from the start. One without
      // gets a single type variable at level + 1, shared by its uses until the group is
      // generalized.
      Entry e{&b, std::nullopt, {}};
      if (b.type) {
        e.scheme = generalize(ctx, level, core_ty_to_ity(ctx, level + 1, *b.type));
      } else {
        e.var = fresh_var(ctx, level + 1);
        e.scheme = mono(*e.var);
      }
      first.emplace_back(b.name, e.scheme);
      entries.push_back(std::move(e));
    }
    TcEnv env2 = in_front(first, env);
    // Both marks are taken before any right side is typed, so the later comparison counts just the
    // holes this group adds.
    DictHoleSnapshot mark = dict_hole_ids(ctx);
    int holes = ctx->typed_hole_count;
    if (top_level) set_scope_floor(ctx, env2);

    auto unit_of = [&](Sym name) { return top_level ? unit_of_top(ctx, name) : ctx.current_scope; };
    const Entry* first_unannotated = nullptr;
    for (const Entry& e : entries) {
      if (!e.var) continue;
      if (!first_unannotated) first_unannotated = &e;
      const CoreBinding& b = *e.binding;
      DictHoleSnapshot binding_mark = dict_hole_ids(ctx);
      Tcx placed = at_unit(ctx, Core::binding_namespace(ctx->binding_homes, b.name), unit_of(b.name));
      ZORV_TRY(t, fresh_expectations(placed, [&] {
                 return with_definition_barrier(placed, std::nullopt,
                                                [&] { return infer(placed, level + 1, env2, b.rhs); });
               }));
      note_unsigned_binder_holes(ctx, binding_mark, b.name, t);
      // A lazy type is unwrapped before it meets the binding's variable, so the other members of
      // the group see the type inside it.
      Ity d = deref(t);
      const auto* lazy = std::get_if<It::ILazy>(&d->desc);
      ZORV_CHECK(unify(ctx, b.rhs->span, *e.var, lazy ? lazy->type : t));
    }
    // Settling waits until all unannotated right sides are inferred and comes before the hole
    // test, which then sees the state it leaves. A group with signatures throughout skips it.
    if (first_unannotated)
      ZORV_CHECK(ctx->settle_hook(
          ctx, SettleRequest{top_level, std::make_pair(first_unannotated->binding->name, *first_unannotated->var),
                             level}));

    // A typed hole or an unresolved dictionary hole keeps the group monomorphic.
    bool blocked = blocking_new_dict_holes(ctx, mark) || ctx->typed_hole_count > holes;
    std::vector<std::pair<Sym, Scheme>> schemes;
    for (Entry& e : entries) {
      if (e.var) {
        // A blocked group lowers its variables to the enclosing level, so they stay shared with
        // the outside instead of being quantified. Entries with a signature keep the scheme they
        // already have.
        if (blocked) {
          close_binders(ctx, level);
          lower_levels(level, *e.var);
          e.scheme = mono(*e.var);
        } else {
          e.scheme = generalize(ctx, level, *e.var);
        }
      }
      schemes.emplace_back(e.binding->name, e.scheme);
    }
    // Built from env rather than env2, so the provisional monomorphic entries are left behind.
    TcEnv env3 = in_front(schemes, env);
    if (top_level) set_scope_floor(ctx, env3);

    // These bodies wait for env3 so that they can use the inferred bindings at several types.
    for (const Entry& e : entries) {
      if (e.var) continue;
      const CoreBinding& b = *e.binding;
      ZORV_CHECK(check_against_signature(top_level, ctx, level + 1, env3, b.name,
                                         Core::binding_namespace(ctx->binding_homes, b.name), unit_of(b.name),
                                         *b.type, b.rhs));
    }
    for (const Entry& e : entries)
      if (e.var) ZORV_CHECK(require_effect_decl(ctx, level, e.binding->name, e.binding->rhs->span, *e.var));
    return std::make_pair(env3, std::move(schemes));
  });
}

}  // namespace zorv::Typechecker
