// Defaulting of what only literals constrain: open list-literal containers become List,
// numeric variables Double, Int or Nat after the obligations that mention them.
#include <algorithm>

#include "typechecker/resolution/dict_holes.h"

namespace zorv::Typechecker {

std::optional<Ity> container_default_of_site(const IsListSite& site) {
  if (site.bare) return std::nullopt;
  return Itys::con(Sym("List"));
}

bool pin_free_container(const CellFilter& accept, const Tcx& ctx, const Ity& t, const Ity& container) {
  auto accepts = [&](const TypeCell& c) { return !accept || accept(c); };
  Ity d = deref(t);
  if (const auto* v = std::get_if<It::IVar>(&d->desc)) {
    if (!accepts(v->cell)) return false;
    int level = std::get<Unbound>(v->cell->state).level;
    v->cell->set(Link{Itys::app(container, fresh_var(ctx, level))});
    return true;
  }
  if (std::holds_alternative<It::IApp>(d->desc)) {
    Ity head = ity_head(d);
    const auto* hv = std::get_if<It::IVar>(&head->desc);
    if (!hv || !accepts(hv->cell)) return false;
    hv->cell->set(Link{container});
    return true;
  }
  return false;
}

bool default_stuck_containers(const CellFilter& accept, const Tcx& ctx) {
  bool pinned = false;
  for (const auto& site : ctx->list_sites)
    if (auto container = container_default_of_site(*site))
      pinned = pin_free_container(accept, ctx, site->ty, *container) || pinned;
  return pinned;
}

namespace {
bool numeric_iface(Sym iface) {
  static const Sym names[] = {Sym("FromNat"),  Sym("Pow"),         Sym("Additive"),
                              Sym("AdditiveGroup"), Sym("FromDecimal"), Sym("Multiplicative")};
  for (Sym n : names)
    if (n == iface) return true;
  return false;
}
}  // namespace

std::vector<NumericObligation> numeric_obligations(const Tcx& ctx) {
  std::vector<NumericObligation> found;
  for (const auto& [n, ref] : ctx->dict_holes) {
    Ity t = deref(ref->type);
    const auto* d = std::get_if<It::IDict>(&t->desc);
    if (!d || d->args.empty() || !numeric_iface(d->iface)) continue;
    // Only a variable takes a default: an obligation on known types (nearly every one, once a
    // program is checked) would only be copied to be skipped, at the check's peak of memory,
    // and needs no look at the evidence.
    if (std::none_of(d->args.begin(), d->args.end(), [](const Ity& a) { return numeric_var_of(a).has_value(); }))
      continue;
    if (resolve_hole_by_evidence(ctx, n, ref)) continue;
    found.emplace_back(d->iface, d->args);
  }
  // Newest first, turned around in place: a reversed copy held both lists at once (on a long
  // program, when its check held the most memory).
  std::reverse(found.begin(), found.end());
  return found;
}

std::optional<TypeCell> numeric_var_of(const Ity& t) {
  Ity d = deref(t);
  while (const auto* l = std::get_if<It::ILazy>(&d->desc)) d = deref(l->type);
  if (const auto* v = std::get_if<It::IVar>(&d->desc)) return v->cell;
  return std::nullopt;
}

std::vector<std::pair<TypeCell, std::optional<Ity>>> numeric_defaults(
    const std::vector<NumericObligation>& obligations) {
  // The rules that reach each variable, gathered in one pass over the obligations (asking
  // each variable in turn over the whole list made defaulting quadratic in the program).
  enum Rule : uint8_t { FromDecimal = 1, AdditiveGroup = 2, PowExponent = 4, Counting = 8 };
  OrderedMap<TypeCell, uint8_t, Node_address_hash> rules;
  for (const auto& [iface, args] : obligations) {
    const std::string_view i = iface.view();
    const uint8_t any_arg = i == "FromDecimal"      ? FromDecimal
                            : i == "AdditiveGroup" ? AdditiveGroup
                            : i == "FromNat" || i == "Additive" || i == "Multiplicative" ? Counting
                                                                                         : 0;
    for (size_t k = 0; k < args.size(); ++k)
      if (std::optional<TypeCell> cell = numeric_var_of(args[k])) {
        uint8_t& r = rules[*cell];
        r |= any_arg;
        if (i == "Pow" && args.size() == 2 && k == 1) r |= PowExponent;
      }
  }
  std::vector<std::pair<TypeCell, std::optional<Ity>>> out;
  out.reserve(rules.size());
  for (const auto& [cell, r] : rules) {
    std::optional<Ity> d;
    if (r & FromDecimal) d = Itys::double_ty();
    else if (r & AdditiveGroup) d = Itys::int_ty();
    else if (r & PowExponent) d = Itys::con(Sym("Nat"));
    else if (r & Counting) d = Itys::int_ty();
    out.emplace_back(cell, std::move(d));
  }
  return out;
}

std::optional<Ity> numeric_default_in(const std::vector<NumericObligation>& obligations, const TypeCell& cell) {
  for (auto& [c, d] : numeric_defaults(obligations))
    if (c == cell) return std::move(d);
  return std::nullopt;
}

}  // namespace zorv::Typechecker
