// Unification of effect rows as sets of labels: shared labels are unified, the labels one
// side lacks go into the other side's open tail, and a closed row that lacks a label says
// which ones it permits.
#include "support/overloaded.h"
#include "typechecker/engine/unify.h"

namespace zorv::Typechecker {

// Membership is decided by same_label alone, so an empty list gives false. unify_row uses this one
// test to split labels into shared ones and those a side lacks.
bool in_set(const Tcx& ctx, const Ity& label, const std::vector<Ity>& labels) {
  for (const Ity& l : labels)
    if (same_label(ctx, label, l)) return true;
  return false;
}

// Expects a tail, not a whole row: anything but REmpty counts as open, including a row that still
// begins with labels.
bool closed(const Irow& tail) { return std::holds_alternative<Ir::REmpty>(row_repr(tail)->desc); }

// Works on both rows as label sets with a tail. For {A, B | t1} against {B, C | t2}, B is unified
// with its partner, x1 is [A] and x2 is [C]; with a fresh tail f, t2 becomes A | f and t1 becomes
// C | f, so both rows hold A, B, C and f.
TcResult<Unit> unify_row(const std::optional<RowFailure>& callback, const Tcx& ctx, const Span& span,
                         const Irow& r1, const Irow& r2) {
  NormalRow n1 = normalize_row(ctx, r1);
  NormalRow n2 = normalize_row(ctx, r2);
  for (const Ity& l : n1.labels) {
    if (!in_set(ctx, l, n2.labels)) continue;
    if (std::optional<Ity> partner = label_partner(ctx, l, n2.labels)) ZORV_CHECK(unify(ctx, span, l, *partner));
  }
  // Membership is tested again after the loop above, so it sees the bindings made while unifying
  // shared labels.
  std::vector<Ity> x1, x2;
  for (const Ity& l : n1.labels)
    if (!in_set(ctx, l, n2.labels)) x1.push_back(l);
  for (const Ity& l : n2.labels)
    if (!in_set(ctx, l, n1.labels)) x2.push_back(l);
  if (x1.empty() && x2.empty()) return unify_tail(ctx, span, n1.tail, n2.tail);
  auto any_stuck = [&](const std::vector<Ity>& xs) {
    for (const Ity& l : xs)
      if (is_stuck_assoc_label(ctx, l)) return true;
    return false;
  };
  // A stuck label facing a closed row would fail below. The pair is queued instead, with its span
  // and callback, and Unit here means postponed, not proved equal.
  if (ctx->has_assoc_effects && ctx->defer_rows &&
      ((any_stuck(x1) && closed(n2.tail)) || (any_stuck(x2) && closed(n1.tail)))) {
    ctx->deferred_rows = ctx->deferred_rows.push(std::make_shared<const DeferredRow>(DeferredRow{r1, r2, span, callback}));
    return Unit{};
  }
  // A callback replaces the standard error entirely: whatever it returns becomes the result of the
  // unification.
  auto missing = [&](const std::vector<Ity>& extra, const std::vector<Ity>& allowed) -> TcResult<Unit> {
    if (callback) return (*callback)();
    return effect_row_error(ctx, span, extra, allowed);
  };
  if (closed(n2.tail) && !x1.empty()) return missing(x1, n2.labels);
  if (closed(n1.tail) && !x2.empty()) return missing(x2, n1.labels);
  // Both tails end in the same f, which keeps the rows equal when either is extended later. If n2
  // is closed, x1 is empty here, so the first call below ties f to the empty row and the second
  // closes n1 after x2.
  Irow f = fresh_row_absorb(ctx, rows_level(n1.tail, n2.tail));
  ZORV_CHECK(unify_tail(ctx, span, n2.tail, build_row(x1, f)));
  return unify_tail(ctx, span, n1.tail, build_row(x2, f));
}

TcResult<Unit> effect_row_error(const Tcx& ctx, const Span& span, const std::vector<Ity>& extra,
                                const std::vector<Ity>& allowed) {
  std::vector<std::string> texts =
      pp_effect_label_rows(ctx, {build_row(extra, Itys::empty_row()), build_row(allowed, Itys::empty_row())});
  if (texts.size() != 2) throw InternalError("effect_row_error: two rows, not two texts");
  // Tried before the general messages, since a region label leaving its scope has its own
  // diagnostic.
  if (auto region = region_effect_escape(ctx, extra, allowed)) {
    Ity escaping = Itys::comp(build_row(extra, Itys::empty_row()), fresh_var(ctx, 0));
    return region_escape_error(ctx, span, region->first, region->second, std::nullopt, escaping, Way_out::Leaves{});
  }
  // Must precede the ground test, which an empty list would pass, giving a message with nothing
  // permitted.
  if (allowed.empty()) return type_error(span, "effect_not_declared", {{"effect", texts[0]}});
  bool ground = true;
  for (const Ity& l : allowed) ground = ground && ity_ground(l);
  if (ground) return type_error(span, "effect_not_permitted", {{"effect", texts[0]}, {"permitted", texts[1]}});
  return type_error(span, "effect_disallowed", {{"effect", texts[0]}});
}

TcResult<Unit> unify_tail(const Tcx& ctx, const Span& span, const Irow& a_in, const Irow& b_in) {
  Irow a = row_repr(a_in);
  Irow b = row_repr(b_in);
  const auto* va = std::get_if<Ir::RVar>(&a->desc);
  const auto* vb = std::get_if<Ir::RVar>(&b->desc);
  if (std::holds_alternative<Ir::REmpty>(a->desc) && std::holds_alternative<Ir::REmpty>(b->desc)) return Unit{};
  // Without this test a variable met with itself would go on to link_rowvar and be linked to
  // itself.
  if (va && vb && va->cell == vb->cell) return Unit{};
  if (va) return link_rowvar(ctx, span, va->cell, b);
  if (vb) return link_rowvar(ctx, span, vb->cell, a);
  Rc<Names> names = msg_names(ctx);
  // Rows are printed as part of a computation type, so "_" fills the place of its result.
  Ity hole = Itys::con(Sym("_"));
  std::vector<std::string> texts = pp_ity_msgs(ctx, *names, {Itys::comp(a, hole), Itys::comp(b, hole)});
  Type_error_extras extras;
  extras.names = names;
  return type_error(span, "type_mismatch", mismatch_base_slots(texts[0], texts[1]), std::move(extras));
}

// The cell must still be unbound. All checks run before it is set, so a failure leaves it
// unlinked.
TcResult<Unit> link_rowvar(const Tcx& ctx, const Span& span, const RowCell& cell, const Irow& row) {
  const auto* u = std::get_if<RUnbound>(&cell->state);
  if (!u) throw InternalError("link_rowvar: the row metavariable is linked");
  RUnbound self = *u;
  CheckResult r = occurs_check_rowvar(skolem_lookup(ctx), self.id, self.level, row);
  if (r.kind == CheckResult::Kind::Occurs)
    return type_error(span, "occurs_check", {{"type", "effect row"}, {"in", "effect row"}});
  if (r.kind == CheckResult::Kind::Escape) {
    const RegionBinder* b = ctx->region_skolems.find(r.skolem);
    if (!b) return type_error(span, "rank_n_escape", {});
    NormalRow n = normalize_row(ctx, row);
    std::optional<Ity> escaping;
    std::string effect;
    // Takes the first label that mentions the skolem and, within it, the first such argument; if
    // no argument does, the whole row is reported.
    for (const Ity& l : n.labels) {
      if (!ity_mentions_skolem(r.skolem, l)) continue;
      for (const Ity& a : label_args(l))
        if (ity_mentions_skolem(r.skolem, a)) {
          escaping = a;
          break;
        }
      if (std::optional<Sym> h = label_head(ctx, l)) effect = h->str();
      break;
    }
    if (!escaping) escaping = Itys::comp(row, fresh_var(ctx, self.level));
    return region_escape_error(ctx, span, r.skolem, *b, std::nullopt, *escaping, Way_out::Effect{effect});
  }
  // The tail takes the cell's kind when it ranks below it.
  Irow tail = row_repr(row);
  while (const auto* e = std::get_if<Ir::RExtend>(&tail->desc)) tail = row_repr(e->rest);
  if (const auto* v = std::get_if<Ir::RVar>(&tail->desc)) {
    const auto* tu = std::get_if<RUnbound>(&v->cell->state);
    if (tu && v->cell != cell && tail_rank(tu->kind) < tail_rank(self.kind))
      v->cell->set(RUnbound{tu->id, tu->level, self.kind});
  }
  cell->set(RLink{row});
  return Unit{};
}

// Checks inclusion rather than equality by giving small a tail that can absorb what big has extra.
// {A} fits {A, B} because the tail takes B; {A, C} fails against a closed {A, B} because C has
// nowhere to go.
TcResult<Unit> row_fits(const std::optional<RowFailure>& callback, const Tcx& ctx, const Span& span, int level,
                        const Irow& small, const Irow& big) {
  NormalRow n = normalize_row(ctx, small);
  Irow tail = n.tail;
  const auto* v = std::get_if<Ir::RVar>(&row_repr(tail)->desc);
  const auto* u = v ? std::get_if<RUnbound>(&v->cell->state) : nullptr;
  // Only an unbound Ordinary tail is kept and may be linked by the call below; any other is
  // swapped for a fresh one, so small's own tail stays out of the unification.
  if (!u || u->kind != RowKind::Ordinary) tail = fresh_row_absorb(ctx, level);
  return unify_row(callback, ctx, span, build_row(n.labels, tail), big);
}

}  // namespace zorv::Typechecker
