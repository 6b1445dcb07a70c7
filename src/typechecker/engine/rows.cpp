// Row normal forms (labels and representative tail), associated-effect reduction, and the
// purity class of a computation's row.
#include <unordered_set>

#include "support/overloaded.h"
#include "typechecker/engine/engine.h"

namespace zorv::Typechecker {

// Labels are kept outermost first, as they stand and with duplicates: A, then B, over a variable r
// gives [A, B] and tail r. The tail is already a representative, so callers inspect its desc
// directly.
NormalRow normalize_row_raw(const Irow& r) {
  NormalRow out;
  Irow cur = row_repr(r);
  while (const auto* e = std::get_if<Ir::RExtend>(&cur->desc)) {
    out.labels.push_back(e->label);
    cur = row_repr(e->rest);
  }
  out.tail = cur;
  return out;
}

namespace {
// The associated-effect name of a label IApp(head, argument), with its argument.
std::optional<std::pair<Sym, Ity>> assoc_application(const Tcx& ctx, const Ity& label) {
  // Both the label and its head may be linked variables, so each is dereferenced before its shape
  // is tested. The head must itself be a constant, so a label with two arguments does not match.
  Ity l = deref(label);
  const auto* a = std::get_if<It::IApp>(&l->desc);
  if (!a) return std::nullopt;
  Ity head = deref(a->head);
  const auto* c = std::get_if<It::ICon>(&head->desc);
  if (!c || !ctx->associated_effects.contains(c->name)) return std::nullopt;
  return std::make_pair(c->name, a->arg);
}

bool rest_tail(const Irow& tail) {
  const auto* v = std::get_if<Ir::RVar>(&tail->desc);
  if (!v) return false;
  const auto* u = std::get_if<RUnbound>(&v->cell->state);
  return u && u->kind == RowKind::Rest;
}
}  // namespace

// No value means the label stays as it is; an empty vector means it reduces to no effects and
// disappears from the row.
std::optional<std::vector<Ity>> reduce_assoc_label(const Tcx& ctx, const Ity& label) {
  auto app = assoc_application(ctx, label);
  if (!app || !ctx->assoc_effect_reducer) return std::nullopt;
  return ctx->assoc_effect_reducer(ctx, app->first, app->second);
}

bool is_stuck_assoc_label(const Tcx& ctx, const Ity& label) {
  auto app = assoc_application(ctx, label);
  if (!app) return false;
  Ity head = ity_head(app->second);
  return std::holds_alternative<It::IVar>(head->desc);
}

// Only constants are merged, keeping the first: A, F x, A, F x becomes A, F x, F x.
std::vector<Ity> dedup_nullary_labels(const std::vector<Ity>& labels) {
  std::unordered_set<Sym> seen;  // membership only
  std::vector<Ity> out;
  for (const Ity& l : labels) {
    Ity d = deref(l);
    if (const auto* c = std::get_if<It::ICon>(&d->desc)) {
      if (!seen.insert(c->name).second) continue;
    }
    out.push_back(l);
  }
  return out;
}

NormalRow normalize_row(const Tcx& ctx, const Irow& r) {
  NormalRow raw = normalize_row_raw(r);
  // On this path duplicate labels survive, as merging happens only after reduction.
  if (!ctx->has_assoc_effects) return raw;
  std::vector<Ity> reduced;
  for (const Ity& l : raw.labels) {
    if (auto labels = reduce_assoc_label(ctx, l))
      reduced.insert(reduced.end(), labels->begin(), labels->end());
    else
      reduced.push_back(l);
  }
  return NormalRow{dedup_nullary_labels(reduced), raw.tail};
}

Purity action_row_purity(const Tcx& ctx, const Irow& r) {
  NormalRow n = normalize_row(ctx, r);
  bool closed = std::holds_alternative<Ir::REmpty>(n.tail->desc);
  bool rest = rest_tail(n.tail);
  // Without labels the tail alone decides; an open tail that is not an unbound Rest variable
  // counts as effectful.
  if (n.labels.empty()) return closed ? Purity::Closed_empty : rest ? Purity::Bare_rest : Purity::Effectful;
  if (!closed && !rest) return Purity::Effectful;
  // One label that is not stuck settles the matter. Pending needs every label to wait on a
  // variable argument, which may yet reduce to nothing.
  for (const Ity& l : n.labels)
    if (!is_stuck_assoc_label(ctx, l)) return Purity::Effectful;
  return Purity::Pending;
}

// A Pending row gives no value either, since its labels may still turn out to be effects.
std::optional<Ity> value_of_pure_action(const Tcx& ctx, const Ity& t) {
  Ity d = deref(t);
  const auto* c = std::get_if<It::IComp>(&d->desc);
  if (!c) return std::nullopt;
  Purity p = action_row_purity(ctx, c->row);
  if (p == Purity::Closed_empty || p == Purity::Bare_rest) return c->result;
  return std::nullopt;
}

}  // namespace zorv::Typechecker
