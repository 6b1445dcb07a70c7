// The unifier's bind hook: the obligations waiting on a metavariable are examined the moment
// it is bound, and one refuted on ground types fails that binding at the occurrence that
// made the hole. Holes still waiting are relayed to the unbound variables of the bound type.
#include <algorithm>
#include <limits>

#include "core/dict_resolve.h"
#include "typechecker/explanations/explain.h"
#include "typechecker/resolution/constructors.h"
#include "support/strf.h"
#include "typechecker/explanations/explain_support.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker {

namespace explain_wake_detail {

struct Woken {
  int64_t order;
  int64_t hole;
};

// The secondary labels of a report: where the type that refuted the obligation came from.
std::vector<DiagnosticLabel> fixed_here_labels(const Tcx& ctx, Names& names, const Span& span, const Span& primary,
                                               bool on_expected_side, const std::optional<TypeCell>& expected_last,
                                               const Ity& bound) {
  std::string bound_text = pp_ity_msg(ctx, names, bound);
  std::vector<DiagnosticLabel> at_binding;
  if (!(span == primary) && !Span::is_synthetic(span))
    at_binding.push_back(Diagnostic::labelled(span, "", "obligation_fixed_here", {{"t", bound_text}}));
  if (on_expected_side) return at_binding;
  std::optional<ExpectOrigin> origin = current_expect_origin(ctx);
  std::optional<TypeCell> c = expected_last;
  if (!c && origin) c = last_link_var(origin->expected);
  if (c)
    if (std::shared_ptr<const BindingNote> note = find_bind_origin(ctx, *c))
      if (!Span::is_synthetic(note->span) && !(note->span == primary))
        return {Diagnostic::labelled(note->span, "", "obligation_fixed_here", {{"t", bound_text}})};
  auto render = [&](const Ity& t) { return pp_ity(ctx, refine_rigid(ctx, deref(t))); };
  std::vector<std::string> named;
  if (origin)
    for (const Ity& t : Origin::reason_types(origin->reason)) named.push_back(pp_ity_msg(ctx, names, t));
  std::vector<DiagnosticLabel> note = Origin::mismatch_secondary(render, bound_text, named, origin, bound);
  return note.empty() ? at_binding : note;
}

}  // namespace explain_wake_detail

TcResult<Unit> wake_obligations(const Tcx& ctx, const Span& span, bool on_expected_side,
                                const std::optional<TypeCell>& expected_last, int id, const Ity& bound) {
  using namespace explain_wake_detail;
  if (!ctx->wake_eagerly) return Unit{};
  const int64_t* own = ctx->dict_hole_of_meta.find(id);
  Hole_bag* relayed = ctx->waiting_obligations.find(id);
  if (!own && !(relayed && !relayed->empty())) return Unit{};

  Hole_bag relayed_holes;
  if (relayed) ctx->waiting_obligations.take(id, relayed_holes);
  // Every waiting obligation mentions the variable (each was relayed to one its type mentions,
  // and the own hole's type is the variable itself), so now it mentions every metavariable of
  // the bound type. While the bound type holds one, no waiting obligation is ground and none
  // can be refuted yet: they are only relayed. Waking them at each such binding would examine
  // the whole set again at every level of a chain like `(1 + (1 + ...))`.
  // An atomic type (most bindings of numeric code) holds none: no walk.
  Ity shape = deref(bound);
  std::vector<TypeCell> open;
  if (!atomic_type(shape->desc)) open = free_metas(bound);

  // Relay every waiting hole to the variables the bound type still depends on. A variable
  // bound to a type with one metavariable takes the larger of the two sets and the smaller is
  // added to it, so a chain of such bindings moves each hole a logarithmic number of times.
  for (const TypeCell& c : open) {
    Hole_bag& set = ctx->waiting_obligations.at(std::get<Unbound>(c->state).id);
    if (open.size() == 1 && set.size() < relayed_holes.size()) set.swap(relayed_holes);
    set.insert_all(relayed_holes);
    if (own) set.insert(*own);
  }
  if (!open.empty()) return Unit{};

  // The waiting holes can be decided: the variable's own hole and the relayed ones (their
  // order does not matter: they are sorted by sequence below).
  std::vector<Woken> woken;
  auto wake = [&](int64_t h) {
    const int* order = ctx->dict_holes.sequence_of(h);
    woken.push_back({order ? int64_t(*order) : std::numeric_limits<int64_t>::max(), h});
  };
  if (own) wake(*own);
  relayed_holes.each(wake);
  std::sort(woken.begin(), woken.end(),
            [](const Woken& a, const Woken& b) { return std::tie(a.order, a.hole) < std::tie(b.order, b.hole); });
  woken.erase(std::unique(woken.begin(), woken.end(), [](const Woken& a, const Woken& b) { return a.hole == b.hole; }),
              woken.end());

  for (const Woken& w : woken) {
    const Rc<Ity_ref>* ref = ctx->dict_holes.find(w.hole);
    if (!ref) continue;
    bool active = false;
    for (const Rc<Ity_ref>& r : ctx->active_requirements) active = active || r == *ref;
    if (active) continue;
    const Span* hole_span = ctx->dict_holes.span_of(w.hole);
    if (hole_span) {
      sync_list_sites(ctx);
      if (ctx->list_site_spans.contains(*hole_span)) continue;
    }
    if (!ground_refutation(ctx, (*ref)->type)) continue;
    RequirementStatus status = requirement_status(ctx, (*ref)->type);
    const auto* refuted = &std::get<Req_status::Refuted>(status);
    if (refuted->args.size() == 1 && explain_detail::is_arrow(refuted->args[0])) continue;

    Span primary = hole_span ? *hole_span : span;
    Rc<Names> names = msg_names(ctx);
    std::vector<std::string> heads;
    for (const Ity& a : refuted->args) heads.push_back(type_tag(a).value_or("_"));
    std::string types = join(pp_ity_msgs(ctx, *names, refuted->args), ", ");
    std::string key = Dict_resolve::ground_variant(ctx->iface_env, refuted->iface, join(heads, ", "),
                                                   false, false, false);
    Type_error_extras extras;
    extras.secondary = fixed_here_labels(ctx, *names, span, primary, on_expected_side, expected_last, bound);
    extras.names = names;
    return type_error(primary, key, {{"iface", refuted->iface.str()}, {"type", types}}, std::move(extras));
  }
  return Unit{};
}

}  // namespace zorv::Typechecker
