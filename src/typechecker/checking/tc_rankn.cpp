// Checking against a quantified type: the quantified variables become rigid skolems for
// the check, and afterwards no type visible outside may mention them. A quantified region
// (the scope argument of a mutable-state label) is visible to the body as "$region" and
// its escape names the function that opened it.
#include <algorithm>

#include "typechecker/checking/checker.h"
#include "typechecker/engine/schemes.h"
#include "typechecker/engine/unify.h"

namespace zorv::Typechecker {

std::vector<Sym> forall_scope_vars(const Tcx& ctx, const std::vector<Sym>& names, const Ity& body) {
  std::vector<Sym> out;
  for (const Ity& a : scope_args(ctx, body)) {
    const auto* c = std::get_if<It::ICon>(&deref(a)->desc);
    if (!c) continue;
    if (std::find(names.begin(), names.end(), c->name) == names.end()) continue;
    if (std::find(out.begin(), out.end(), c->name) == out.end()) out.push_back(c->name);
  }
  return out;
}

TcResult<Unit> check_sigma(const Tcx& ctx, int level, const TcEnv& env, const CoreTerm& node, const Ity& expected) {
  Ity e = deref(expected);
  const auto* fa = std::get_if<It::IForall>(&e->desc);
  if (!fa) return check(ctx, level, env, node, expected);

  // The metavariables a skolem could escape into: those of the expected type and of the
  // scope. Scopes share their long outer part, whose schemes are mostly frozen: the walk
  // stops at a tail known to be frozen and records the one it finds.
  std::vector<TypeCell> outer = free_metas(e);
  TcEnv frozen_from = env;
  TcEnv rest = env;
  for (; !rest.empty() && !ctx->frozen_scope_tails.count(rest.identity()); rest = rest.tail()) {
    const Ity& body = rest.head().second.body;
    if (ity_frozen(body)) continue;
    std::vector<TypeCell> more = free_metas(body);
    outer.insert(outer.end(), more.begin(), more.end());
    frozen_from = rest.tail();
  }
  if (!frozen_from.empty()) ctx->frozen_scope_tails.emplace(frozen_from.identity(), frozen_from);

  const auto skolemised = skolemise_forall(ctx, e);
  const std::vector<Sym>& skolems = skolemised.first;
  const Ity& body = skolemised.second;

  Tcx inner = ctx;
  std::vector<Sym> regions = forall_scope_vars(ctx, fa->names, fa->body);
  if (regions.size() == 1 && skolems.size() == fa->names.size()) {
    size_t pos = static_cast<size_t>(std::find(fa->names.begin(), fa->names.end(), regions[0]) - fa->names.begin());
    Sym sk = skolems[pos];
    std::optional<ExpectOrigin> origin = current_expect_origin(ctx);
    const auto* arg = origin ? std::get_if<Reason::ArgHere>(&origin->reason) : nullptr;
    const auto* lam = std::get_if<Kind::Lam>(&node->kind);
    if (arg) {
      ctx->region_skolems.set(sk, RegionBinder{arg->callee, origin->span, node->span, false});
    } else if (lam && lam->binder.origin.kind == Binder_origin::Kind::Fabricated) {
      ctx->region_skolems.set(sk, RegionBinder{Sym("runMut"), node->span, node->span, true});
    }
    inner = with_type_vars(ctx, {{Sym("$region"), Itys::con(sk)}});
  }

  for (Sym sk : skolems) ctx->skolem_levels.set(sk, level + 1);
  TcResult<Unit> checked = [&] {
    ScopeExit drop([&] {
      for (Sym sk : skolems) ctx->skolem_levels.erase(sk);
    });
    return check(inner, level + 1, env, node, body);
  }();
  if (!checked.ok()) return checked;

  auto ours = [&](Sym n) { return std::find(skolems.begin(), skolems.end(), n) != skolems.end(); };
  for (const TypeCell& cell : outer) {
    Ity escaping = Itys::var(cell);
    std::vector<Sym> mentioned = skolem_names_in(zonk_with({}, ctx, escaping));
    std::vector<Sym> escaped;
    for (Sym n : mentioned)
      if (ours(n)) escaped.push_back(n);
    if (escaped.empty()) continue;
    for (Sym n : escaped) {
      const RegionBinder* binder = ctx->region_skolems.find(n);
      if (!binder) continue;
      CoreTerm returned = region_result_term(node);
      return region_escape_error(ctx, returned->span, n, *binder, returned, escaping, Way_out::Result{});
    }
    return type_error(node->span, "rank_n_escape", {});
  }
  return Unit{};
}

}  // namespace zorv::Typechecker
