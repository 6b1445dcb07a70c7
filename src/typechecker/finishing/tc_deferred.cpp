// The deferred-resolution driver: sweeps of passes over queued overloaded applications and
// constructor sites, container agreement and defaulting, and (outside definition settling)
// memoising of the closest candidates and numeric defaulting. Any progress starts a new
// sweep from the top; a sweep without progress hands the leftovers back or reports them.
#include "typechecker/finishing/deferred.h"
#include "typechecker/resolution/dict_holes.h"

namespace zorv::Typechecker {

// Undecided items are appended to `kept` in queue order, and `progressed` can only turn true, so
// the caller may seed both. With a, b, c queued and only b decided, the result is {true, [a, c]}.
// An error ends the pass at once, leaving the later items untried.
AppPass pass(CheckerRun& run, bool decisive, PendingApps kept, bool progressed, const PendingApps& apps) {
  for (const auto& x : apps) {
    TcResult<bool> decided = resolve_app(run, decisive, *x);
    if (!decided) return Err(std::move(decided).error());
    if (decided.value())
      progressed = true;
    else
      kept.push_back(x);
  }
  return std::pair{progressed, std::move(kept)};
}

AppPass pass_applied(CheckerRun& run, bool decisive, const PendingApps& apps) {
  return pass(run, decisive, {}, false, apps);
}

ConPass pass_con_go(CheckerRun& run, PendingCons kept, bool progressed, const PendingCons& sites) {
  for (const auto& site : sites) {
    TcResult<bool> decided = resolve_con(run, *site);
    if (!decided) return Err(std::move(decided).error());
    if (decided.value())
      progressed = true;
    else
      kept.push_back(site);
  }
  return std::pair{progressed, std::move(kept)};
}

ConPass pass_con(CheckerRun& run, const PendingCons& sites) { return pass_con_go(run, {}, false, sites); }

// Nothing leaves `sites` here: a pin only settles a type, and the restart it causes in `drive`
// lets `pass_con` try the site again.
bool default_stuck_cons(CheckerRun& run, const OwnsCell& owns, const PendingCons& sites) {
  bool pinned = false;
  for (const auto& site : sites) {
    bool list_owned = false;
    // One candidate owned by List is enough, even when other types offer the same constructor.
    for (const ConstructorInfo& c : site->candidates) list_owned = list_owned || c.type_name.view() == "List";
    if (list_owned && pin_free_container(owns, run.ctx, site->occurrence, Itys::con(Sym("List")))) pinned = true;
  }
  return pinned;
}

// The steps run from the least to the most committal, and a later one is reached only when all
// before it are stuck. If the decisive pass settles one of three applications, the next sweep
// gives the other two to the non-decisive pass first.
TcResult<std::pair<PendingApps, PendingCons>> drive(CheckerRun& run, bool keep_leftovers, bool judge_empty,
                                                    bool default_cons, const OwnsCell& owns, bool settling,
                                                    PendingApps apps, PendingCons cons) {
  const Tcx& ctx = run.ctx;
  // Each `continue` is a restart on the items still pending.
  for (;;) {
    if (ctx->has_families) improve_pending(ctx);

    AppPass first = pass_applied(run, false, apps);
    if (!first) return Err(std::move(first).error());
    auto [p1, apps1] = std::move(first).value();
    ConPass by_con = pass_con(run, cons);
    if (!by_con) return Err(std::move(by_con).error());
    auto [p2, cons1] = std::move(by_con).value();
    // Both leftovers are stored before the restart test; otherwise a restart would resolve the
    // items already decided a second time.
    apps = std::move(apps1);
    cons = std::move(cons1);
    if (p1 || p2) continue;

    // A container fixed here restarts the sweep, so the non-decisive passes see the new type
    // before any decisive judgement is made.
    if (agree_containers(run, owns, apps)) continue;
    if (default_stuck_containers(owns, ctx)) continue;

    AppPass second = pass_applied(run, true, apps);
    if (!second) return Err(std::move(second).error());
    auto [p3, apps3] = std::move(second).value();
    apps = std::move(apps3);
    if (p3) continue;

    if (judge_empty) {
      AppPass empty = judge_empty_pools(run, apps);
      if (!empty) return Err(std::move(empty).error());
      auto [p4, apps4] = std::move(empty).value();
      apps = std::move(apps4);
      if (p4) continue;
    }

    if (!settling) {
      // Freeze what is ambiguous now, so that defaulting a numeric type cannot silently
      // choose among equally close candidates.
      for (const auto& x : apps) {
        std::vector<Candidate> closest = closest_cands(run, *x);
        if (closest.empty() || closest.front().rank == ProvRank::R4) continue;
        std::vector<Sym> names;
        for (const Candidate& c : closest) names.push_back(Sym(c.qname));
        ctx->resolution_memo.set(x->head_span, std::move(names));
      }
      std::vector<TypeCell> protected_metas;
      // The list stays empty unless obligations are deferred and the program already has a type.
      if (run.args && run.args->defer_obligations && run.program_type) protected_metas = free_metas(*run.program_type);
      if (default_stuck_numerics(ctx, protected_metas)) continue;
    }

    // Pinning to List comes last, once every other step of the sweep has failed to move anything.
    if (default_cons && default_stuck_cons(run, owns, cons)) continue;

    // Returning here skips the row discharge and both reports, so the caller takes over the
    // undecided items.
    if (keep_leftovers) return std::pair{std::move(apps), std::move(cons)};

    if (!settling) {
      TcResult<Unit> rows = discharge_row_subsume(run);
      if (!rows) return Err(std::move(rows).error());
    }
    // Applications are reported before constructor sites, and an error from the first keeps the
    // second from running.
    TcResult<Unit> left = error_leftovers(run, apps);
    if (!left) return Err(std::move(left).error());
    TcResult<Unit> sites = error_con(run, cons);
    if (!sites) return Err(std::move(sites).error());
    // Reached only when neither report gave an error; the queues go back empty.
    return std::pair{PendingApps{}, PendingCons{}};
  }
}

}  // namespace zorv::Typechecker
