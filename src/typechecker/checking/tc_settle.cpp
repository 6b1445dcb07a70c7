// When deferred decisions are taken: at each definition boundary, the pending overloaded
// calls and constructors that belong wholly to the definition are decided; after the
// whole program, the first phases of the chain decide the rest, check the type-family
// holes, and replay the effect-row unifications inference postponed.
#include <unordered_set>

#include "support/guard.h"
#include "support/overloaded.h"
#include "typechecker/checking/checker.h"
#include "typechecker/resolution/resolve.h"

namespace zorv::Typechecker {

namespace tc_settle_detail {

// diag-keys: E0200 ambiguous_family.

using CellSet = std::unordered_set<const TypeCellNode*>;

// The unbound metavariables of a type, each once, in first-occurrence order. Effect rows are
// not visited: a pending item belongs to a definition through its types alone.
void vars_into(const Ity& t, std::vector<TypeCell>& out, CellSet& seen) {
  check_type_depth();
  // Links are followed first, so a solved variable contributes the variables of its solution
  // instead of itself.
  const Ity d = deref(t);
  std::visit(overloaded{
                 [&](const It::IVar& v) {
                   // The seen set is shared by the calls vars_of makes, so a variable found in the
                   // result is not listed again for an argument.
                   if (seen.insert(v.cell.get()).second) out.push_back(v.cell);
                 },
                 [&](const It::ILazy& l) { vars_into(l.type, out, seen); },
                 [&](const It::IApp& a) {
                   vars_into(a.head, out, seen);
                   vars_into(a.arg, out, seen);
                 },
                 [&](const It::IArrow& a) {
                   vars_into(a.arg, out, seen);
                   vars_into(a.result, out, seen);
                 },
                 [&](const It::IDict& dd) {
                   for (const Ity& a : dd.args) vars_into(a, out, seen);
                 },
                 [&](const It::IForall& f) { vars_into(f.body, out, seen); },
                 [&](const It::IComp& c) { vars_into(c.result, out, seen); },
                 [&](const auto&) {},
             },
             d->desc);
}

// The metavariables of a pending item: its result variable, then its argument types.
std::vector<TypeCell> vars_of(const Ity& result, const std::vector<Ity>& args) {
  std::vector<TypeCell> out;
  CellSet seen;
  vars_into(result, out, seen);
  for (const Ity& a : args) vars_into(a, out, seen);
  return out;
}

std::vector<TypeCell> collect(const Ity& t) { return vars_of(t, {}); }

// A variable at or below the given level belongs to the enclosing scope: with level 2, an unbound
// variable at level 2 is outer and one at level 3 is not. A solved variable never counts.
bool outer(const TypeCell& c, int level) {
  const auto* u = std::get_if<Unbound>(&c->state);
  return u && u->level <= level;
}

template <typename T>
PList<std::shared_ptr<T>> most_recent_first(const std::vector<std::shared_ptr<T>>& in_order) {
  // Pushing puts each item in front, so the last item of the vector ends up first. This undoes the
  // to_vector_reversed with which the pending lists are read.
  PList<std::shared_ptr<T>> out;
  for (const auto& item : in_order) out = out.push(item);
  return out;
}

}  // namespace tc_settle_detail

TcResult<Unit> settle_definition(CheckerRun& run, bool final, const std::optional<std::pair<Sym, Ity>>& definition,
                                 int level) {
  using namespace tc_settle_detail;
  const Tcx& ctx = run.ctx;
  const PendingApps apps = ctx->pending_apps.to_vector_reversed();
  const PendingCons cons = ctx->pending_cons.to_vector_reversed();
  if (apps.empty() && cons.empty()) return Unit{};

  // Entry i of each vector describes item i of apps or cons; the loops below rely on the matching
  // indexes.
  std::vector<std::vector<TypeCell>> app_vars, con_vars;
  for (const auto& a : apps) app_vars.push_back(vars_of(a->occurrence, a->args));
  for (const auto& c : cons) con_vars.push_back(vars_of(c->occurrence, c->args));

  // An item that shares a variable with the enclosing scope, directly or through other
  // items, still depends on it: taint spreads until nothing changes.
  CellSet tainted;
  for (const auto* group : {&app_vars, &con_vars})
    for (const auto& vars : *group)
      for (const TypeCell& c : vars)
        if (outer(c, level)) tainted.insert(c.get());
  auto touches = [&](const std::vector<TypeCell>& vars) {
    for (const TypeCell& c : vars)
      if (tainted.count(c.get())) return true;
    return false;
  };
  // If x is outer and the items hold {y, z} and {x, y}, the first round skips the first item and
  // taints y through the second. The next round taints z, and a further round finds nothing new
  // and ends the loop.
  for (bool grew = true; grew;) {
    grew = false;
    for (const auto* group : {&app_vars, &con_vars})
      for (const auto& vars : *group) {
        if (!touches(vars)) continue;
        // The insertion stands to the left of the || so that it still runs once grew is true;
        // swapped, the remaining variables of the item would be left untainted.
        for (const TypeCell& c : vars) grew = tainted.insert(c.get()).second || grew;
      }
  }

  PendingApps settled_apps, kept_apps;
  PendingCons settled_cons, kept_cons;
  CellSet owned;
  for (size_t i = 0; i < apps.size(); ++i) {
    if (touches(app_vars[i])) {
      kept_apps.push_back(apps[i]);
      continue;
    }
    settled_apps.push_back(apps[i]);
  }
  for (size_t i = 0; i < cons.size(); ++i) {
    if (touches(con_vars[i])) {
      kept_cons.push_back(cons[i]);
      continue;
    }
    settled_cons.push_back(cons[i]);
  }
  // Nothing has been written to the context yet, so this return leaves both pending lists as they
  // were.
  if (settled_apps.empty() && settled_cons.empty()) return Unit{};
  // Ownership is taken from the settled items alone. Since none of them touches a tainted
  // variable, no variable of the enclosing scope gets into the set.
  for (size_t i = 0; i < apps.size(); ++i)
    if (!touches(app_vars[i]))
      for (const TypeCell& c : app_vars[i]) owned.insert(c.get());
  for (size_t i = 0; i < cons.size(); ++i)
    if (!touches(con_vars[i]))
      for (const TypeCell& c : con_vars[i]) owned.insert(c.get());
  // The settled items leave the context before drive receives them, so they are not both pending
  // and being decided. Only undecided ones are put back at the end.
  ctx->pending_apps = most_recent_first(kept_apps);
  ctx->pending_cons = most_recent_first(kept_cons);

  std::pair<PendingApps, PendingCons> outcome;
  {
    // The earlier settling level returns when this block ends, including through the error return.
    Restore<int> settling(run.settling_level, level + 1);
    const OwnsCell owns = [&owned](const TypeCell& c) { return owned.count(c.get()) > 0; };
    auto driven = drive(run, true, final, final, owns, true, settled_apps, settled_cons);
    if (!driven.ok()) return Err(std::move(driven).error());
    outcome = std::move(driven).value();
  }
  // A final settling reports what stays undecided: the definition's own ambiguity first,
  // then the applications, then the constructor sites.
  if (final && (!outcome.first.empty() || !outcome.second.empty())) {
    // Without a definition there is no ambiguity of its own to report, and the leftover reports
    // follow directly.
    if (definition) ZORV_CHECK(report_definition_ambiguity(run, *definition, outcome.first, outcome.second));
    ZORV_CHECK(error_leftovers(run, outcome.first));
    ZORV_CHECK(error_con(run, outcome.second));
    // Items already reported are cleared here, otherwise the loops below would put them back as
    // pending.
    outcome = {};
  }
  // After a non-final settling, undecided items go back on the pending lists and are considered
  // again at a later boundary or in the final resolution.
  for (const auto& a : outcome.first) ctx->pending_apps = ctx->pending_apps.push(a);
  for (const auto& c : outcome.second) ctx->pending_cons = ctx->pending_cons.push(c);
  return Unit{};
}

TypingResult finish_top_inference(CheckerRun& run, const Ity& type) {
  // The type is stored before resolution starts because check_type_families reads it to find the
  // variables that remain visible in the program's type.
  run.program_type = type;
  run.timer.mark("infer (LetTop)");
  if (!run.ctx->checking_prelude) ZORV_CHECK(launched_row_check(run.ctx, run.program, type));
  return run_final_resolution(run);
}

TypingResult run_final_resolution(CheckerRun& run) {
  improve_pending(run.ctx);
  // No enclosing scope is left at this point, so each variable may be decided.
  const OwnsCell every = [](const TypeCell&) { return true; };
  ZORV_CHECK(drive(run, false, true, true, every, false, run.ctx->pending_apps.to_vector_reversed(),
                   run.ctx->pending_cons.to_vector_reversed()));
  return check_type_families(run);
}

TypingResult check_type_families(CheckerRun& run) {
  using namespace tc_settle_detail;
  const Tcx& ctx = run.ctx;
  improve_pending(ctx);
  run.timer.mark("TDNR differe + familles");
  if (!ctx->has_families) return check_array_literals(run);
  // Family errors already collected end the pass in the order they were recorded, before the holes
  // are examined.
  if (!ctx->family_errors.empty()) return Err(ctx->family_errors.to_vector_reversed());
  std::vector<TypeCell> escaping;
  // Without a program type the list stays empty, and no hole is reported as ambiguous below.
  if (run.program_type) escaping = collect(*run.program_type);
  for (const FamilyHole& hole : ctx->family_holes) {
    const auto* v = std::get_if<It::IVar>(&deref(hole.hole)->desc);
    if (!v || !std::holds_alternative<Unbound>(v->cell->state)) continue;
    // An unsolved hole is an error only when its variable also occurs in the program's type; the
    // comparison is by cell identity. Other unsolved holes are passed over.
    if (std::find(escaping.begin(), escaping.end(), v->cell) == escaping.end()) continue;
    return type_error<TypedProgram>(hole.span, "ambiguous_family",
                                    {{"name", hole.family.str()}, {"class", hole.iface.str()}});
  }
  return check_array_literals(run);
}

TypingResult replay_deferred_rows(CheckerRun& run) {
  const Tcx& ctx = run.ctx;
  // Deferral is switched off before the replay so that these unifications are carried out now.
  ctx->defer_rows = false;
  // The rows are replayed oldest first, and the first failure stops the replay before type_claims
  // runs.
  for (const auto& row : ctx->deferred_rows.to_vector_reversed())
    ZORV_CHECK(unify_row(row->callback, ctx, row->span, row->first, row->second));
  return type_claims(run);
}

}  // namespace zorv::Typechecker
