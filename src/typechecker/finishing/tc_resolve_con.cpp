// Deciding a queued constructor site once exactly one owner type fits, reporting the oldest
// site that never does, and fixing an undetermined container when every candidate still
// in play for an ambiguous application agrees on its type constructor.
#include <algorithm>
#include <unordered_map>

#include "core/con_key.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/finishing/deferred.h"
#include "typechecker/resolution/constructors.h"
#include "typechecker/resolution/dict_holes.h"

namespace zorv::Typechecker {

TcResult<bool> resolve_con(CheckerRun& run, const PendingCon& site) {
  const Tcx& ctx = run.ctx;
  int level = run.settling_level;
  Ity t = deref(site.occurrence);
  std::vector<ConstructorInfo> fits = con_candidates_that_fit(ctx, level, std::nullopt, site.args, t, site.candidates);
  if (fits.size() != 1) return false;
  const ConstructorInfo& c = fits.front();
  auto [fields, result] = instantiate_con(false, ctx, level, c);
  TcResult<Unit> unified = unify_meet(ctx, site.span, result, site.occurrence);
  if (!unified) return Err(std::move(unified).error());

  // A node rewritten since it was recorded is no Con node any more: its flags no longer apply.
  const auto* con = std::get_if<Kind::Con>(&site.node->kind);
  std::vector<bool> flags(site.args.size(), false);
  if (con && con->args.size() == site.args.size() && site.forward_args.size() == site.args.size())
    flags = site.forward_args;
  bool all_forward = !flags.empty();
  for (bool f : flags) all_forward = all_forward && f;
  if (all_forward) {
    // Every argument is a forward reference: explain a mismatch on the constructor used as
    // a function.
    TcResult<Unit> confronted = confront_con_fn(ctx, level, TcEnv{}, site.span, site.node,
                                                mk_arrows(site.args, site.occurrence), mk_arrows(fields, result));
    if (!confronted) return Err(std::move(confronted).error());
  } else {
    for (size_t i = 0; i < fields.size() && i < site.args.size(); ++i) {
      TcResult<Unit> field = flags[i] ? unify(ctx, site.span, fields[i], site.args[i])
                                      : unify_meet(ctx, site.span, fields[i], site.args[i]);
      if (!field) return Err(std::move(field).error());
    }
  }
  if (con) {
    std::vector<CoreTerm> args = con->args;
    Native_repr::lower_con(site.node, site.name, args, c);
    propagate_node_copies(ctx, site.node);
  }
  return true;
}

TcResult<Unit> error_con(CheckerRun& run, const PendingCons& sites) {
  if (sites.empty()) return Unit{};
  const PendingCon& oldest = *sites.front();
  return type_error(oldest.span, "ambiguous_constructor", Slots{{"name", oldest.name.str()}});
}

std::optional<AgreementSite> site_of(const OwnsCell& owns, const Ity& t) {
  auto owned = [&](const Ity& v) -> std::optional<TypeCell> {
    const auto* var = std::get_if<It::IVar>(&v->desc);
    if (!var || !std::holds_alternative<Unbound>(var->cell->state)) return std::nullopt;
    if (owns && !owns(var->cell)) return std::nullopt;
    return var->cell;
  };
  Ity d = deref(t);
  if (auto cell = owned(d)) return AgreementSite{*cell, AgreementKind::Whole};
  if (std::holds_alternative<It::IApp>(d->desc))
    if (auto cell = owned(deref(ity_head(d)))) return AgreementSite{*cell, AgreementKind::Head};
  return std::nullopt;
}

std::pair<Ity, int> shape(const Trial_subst& subst, const Ity& t) {
  Ity cur = walk_trial(subst, t);
  int n = 0;
  while (const auto* app = std::get_if<It::IApp>(&cur->desc)) {
    ++n;
    cur = walk_trial(subst, app->head);
  }
  return {cur, n};
}

namespace tc_resolve_con_detail {

// The container a photographed candidate gives the site's metavariable, when it is one.
std::optional<std::pair<Sym, int>> shape_in_photo(const Trial_subst& subst, const AgreementSite& site) {
  auto [head, n] = shape(subst, Itys::var(site.cell));
  const auto* named = std::get_if<It::ICon>(&head->desc);
  if (!named || is_skolem_name(named->name.view())) return std::nullopt;
  if (site.kind == AgreementKind::Whole && n >= 1) return std::pair{named->name, n};
  if (site.kind == AgreementKind::Head && n == 0) return std::pair{named->name, 0};
  return std::nullopt;
}

}  // namespace tc_resolve_con_detail

bool agree_containers(CheckerRun& run, const OwnsCell& owns, const PendingApps& apps) {
  const Tcx& ctx = run.ctx;
  std::vector<Ity> types;
  for (const auto& site : ctx->list_sites) types.push_back(site->ty);  // most recent first
  for (const auto& x : apps) {
    types.push_back(x->occurrence);
    types.insert(types.end(), x->args.begin(), x->args.end());
  }
  std::vector<AgreementSite> sites;
  std::unordered_map<int, size_t> site_at;  // metavariable id -> its (first) site
  for (const Ity& t : types)
    if (std::optional<AgreementSite> s = site_of(owns, t))
      if (site_at.emplace(std::get<Unbound>(s->cell->state).id, sites.size()).second) sites.push_back(*s);
  if (sites.empty()) return false;

  bool bound = false;
  for (const auto& x : apps) {
    Judgement j = judge_app(run, *x);
    if (j.fits.size() < 2) continue;
    // One photo per fitting candidate, shared by every site; a candidate without a photo
    // has no shape, so nothing can be agreed for this application. Only a site that the
    // first photo maps can get a shape from it: those are the ones visited, in site order.
    std::vector<Trial_subst> photos;
    std::vector<size_t> mapped;
    auto photograph = [&] {
      photos.clear();
      mapped.clear();
      for (const Judged& f : j.fits) {
        ArbPhoto photo = arb_photo(ctx, x->args, x->occurrence, f.core_type);
        if (!photo.subst) return;
        photos.push_back(std::move(*photo.subst));
      }
      for (const auto& entry : photos.front())
        if (auto it = site_at.find(entry.first); it != site_at.end()) mapped.push_back(it->second);
      std::sort(mapped.begin(), mapped.end());
    };
    photograph();
    for (size_t k = 0; k < mapped.size() && photos.size() == j.fits.size(); ++k) {
      size_t index = mapped[k];
      const AgreementSite& site = sites[index];
      const auto* unbound = std::get_if<Unbound>(&site.cell->state);
      if (!unbound) continue;
      std::optional<std::pair<Sym, int>> agreed = tc_resolve_con_detail::shape_in_photo(photos.front(), site);
      for (size_t i = 1; agreed && i < photos.size(); ++i)
        if (tc_resolve_con_detail::shape_in_photo(photos[i], site) != agreed) agreed.reset();
      if (!agreed) continue;
      int level = unbound->level;
      Ity container = Itys::con(agreed->first);
      for (int n = 0; n < agreed->second; ++n) container = Itys::app(container, fresh_var(ctx, level));
      site.cell->set(Link{container});
      ++ctx->bind_epoch;
      bound = true;
      // The binding changes what the candidates map: photograph again, go on after this site.
      photograph();
      mapped.erase(mapped.begin(), std::upper_bound(mapped.begin(), mapped.end(), index));
      k = size_t(-1);
    }
  }
  return bound;
}

}  // namespace zorv::Typechecker
