// Deciding a queued overloaded application: judging its candidates against the types now
// known, committing a late winner with exactly the effects an immediate choice has (holes,
// spine types, warnings, resolution), the candidate designated when none fits, the step
// that settles applications whose pool of fitting candidates is empty, and the discharge of
// postponed row subsumptions.
#include <algorithm>

#include "typechecker/finishing/deferred.h"
#include "typechecker/resolution/dict_holes.h"

namespace zorv::Typechecker {

// Each decision here starts from a judgement of the candidates, and a chosen candidate takes
// effect only through the commit step. The ordinary path judges an application, arbitrates among
// the fits and commits the winner, or leaves it undecided. The fallback path handles applications
// that nothing fits: it designates a candidate under loosened types, checks it against the real
// ones, then commits it or reports an error. Commits unify types in the shared context, so the
// order in which applications are handled can change later judgements.
Judgement judge_app(CheckerRun& run, const PendingApplication& x, const std::optional<std::vector<Ity>>& args,
                    const std::optional<Ity>& result) {
  return arb_judge_inner(run.ctx, run.settling_level, false, args ? *args : x.args, result ? *result : x.occurrence,
                         x.candidates);
}

std::vector<Judged> closest_fits(const Judgement& j) {
  // Reading the front element below needs at least one fit.
  if (j.fits.empty()) return {};
  int best = rank_index(j.fits.front().cand.rank);
  for (const Judged& f : j.fits) best = std::min(best, rank_index(f.cand.rank));
  std::vector<Judged> kept;
  // Ties all survive, in their original order: fits with rank indexes 2, 1, 1 leave the last two.
  for (const Judged& f : j.fits)
    if (rank_index(f.cand.rank) == best) kept.push_back(f);
  return kept;
}

std::vector<Candidate> closest_cands(CheckerRun& run, const PendingApplication& x) {
  std::vector<Candidate> out;
  for (const Judged& f : closest_fits(judge_app(run, x))) out.push_back(f.cand);
  return out;
}

std::vector<std::string> closest_names(CheckerRun& run, const PendingApplication& x) {
  std::vector<std::string> out;
  for (const Candidate& c : closest_cands(run, x)) out.push_back(c.qname.str());
  return out;
}

Judged fit_of(CheckerRun& run, const Candidate& cand) {
  Ity inst = instantiate(run.ctx, run.settling_level, cand.scheme);
  // The leading k dictionary parameters are split from the rest, so with k = 1 a type D -> a -> b
  // gives D as parameter and a -> b as core type. No judging happens here: the caller must still
  // check that the candidate fits.
  int k = dict_arity(inst);
  return Judged{cand, inst, take_params(k, inst), drop_arrows(k, inst), k, {}};
}

bool definitively_ambiguous(const Tcx& ctx, const Span& head_span) {
  if (ctx->resolution_memo.empty()) return false;
  const std::vector<Sym>* names = ctx->resolution_memo.find(head_span);
  return names && names->size() >= 2;
}

TcResult<bool> resolve_app(CheckerRun& run, bool decisive, const PendingApplication& x) {
  // False means undecided, not failed; an error can only come from the commit.
  if (definitively_ambiguous(run.ctx, x.head_span)) return false;
  Judgement j = judge_app(run, x);
  Arbitration a = arbitrate(decisive, j);
  const auto* won = std::get_if<Arb::Winner>(&a);
  if (!won) return false;
  // The capture note compares the winner with the fits by identity.
  std::vector<Candidate> fits;
  for (const Judged& f : j.fits) fits.push_back(f.cand);
  const Candidate* winner = &won->judged.cand;
  // The winner is matched by name, rank and kind to find its element in the local list, since its
  // own address lies outside that list.
  for (const Candidate& c : fits)
    if (c.qname == winner->qname && c.rank == winner->rank && c.kind == winner->kind) {
      winner = &c;
      break;
    }
  note_capture(
      run.ctx, x.scope, x.name, [](const Candidate& c) { return c.rank; },
      [](const Candidate& c) { return c.qname.str(); }, *winner, fits);
  TcResult<Unit> committed = commit_app(run, j.refuted, j.rejected, x, won->judged);
  if (!committed) return Err(std::move(committed).error());
  return true;
}

TcResult<Unit> commit_app(CheckerRun& run, const std::vector<std::pair<Candidate, std::string>>& refuted,
                          const std::vector<Candidate>& rejected, const PendingApplication& x, const Judged& winner) {
  const Tcx& ctx = run.ctx;
  // The expected type is taken before the unification below can bind anything.
  Ity expectation = arb_photo(ctx, x.args, x.occurrence, winner.core_type).wanted;
  auto [head, placed] = place_reserved_holes(ctx, x.node, x.head, x.hole_ids, winner.dict_arity);
  record_spine_types(ctx, head, spine_apps(x.node), winner.inst_type);
  // The name is given to the fixer only for a bare occurrence, one without arguments.
  Fixer fix{x.args.empty() ? std::optional<std::string_view>(x.name.view()) : std::nullopt, x.node_span, ctx->next_id};
  TcResult<Unit> unified = with_expect_origins(ctx, x.origins, [&] {
    return with_fix(ctx, fix, [&] {
      return unify_meet_spine(ctx, x.head_span, int(x.args.size()), expectation, winner.core_type);
    });
  });
  // A mismatch returns before the notes, hole types and resolution are recorded, but the holes and
  // spine types are already in place.
  if (!unified) return unified;
  note_constraint_passover(ctx, x.head_span, x.name, winner.cand, refuted);
  note_type_passover(ctx, x.head_span, x.scope, x.name, winner.cand, rejected);
  type_dict_holes(ctx, run.settling_level, x.head_span, placed, winner.dict_params);
  record_resolution(ctx, x.head_span, Sym(winner.cand.qname));
  return Unit{};
}

std::optional<Judged> designate_applied(CheckerRun& run, const PendingApplication& x) {
  const Tcx& ctx = run.ctx;
  // When no freed result is available, the occurrence's own type is used.
  Ity r = free_result(ctx, x.occurrence).value_or(x.occurrence);
  Judgement j = judge_app(run, x, std::nullopt, r);
  if (!j.fits.empty()) {
    Arbitration a = arbitrate(true, j);
    if (const auto* won = std::get_if<Arb::Winner>(&a)) return won->judged;
  } else {
    // Fresh variables replace the arguments, so their types can no longer rule a candidate out;
    // the outcome counts only if exactly one candidate then fits.
    std::vector<Ity> loose;
    for (size_t i = 0; i < x.args.size(); ++i) loose.push_back(fresh_var(ctx, run.settling_level));
    Judgement freed = judge_app(run, x, loose, free_args(ctx, r));
    if (freed.fits.size() == 1) return freed.fits.front();
  }
  // Last resort, also reached when arbitration among several fits names no winner: it picks from
  // all candidates, fitting or not.
  if (std::optional<Candidate> d = arb_designate(x.candidates)) return fit_of(run, *d);
  return std::nullopt;
}

AppPass judge_empty_pools(CheckerRun& run, const PendingApps& apps) {
  bool progressed = false;
  PendingApps kept;
  for (const auto& x : apps) {
    if (definitively_ambiguous(run.ctx, x->head_span) || !judge_app(run, *x).fits.empty()) {
      kept.push_back(x);
      continue;
    }
    std::optional<Judged> d = designate_applied(run, *x);
    // Designation may have ignored the argument or result types, so the candidate must still match
    // the real ones before it is committed.
    if (d && arb_photo(run.ctx, x->args, x->occurrence, d->core_type).subst) {
      TcResult<Unit> committed = commit_app(run, {}, {}, *x, *d);
      if (!committed) return Err(std::move(committed).error());
      progressed = true;
      continue;
    }
    // A reported application is not kept, even when the report returns without an error.
    TcResult<Unit> reported = error_leftovers(run, {x});
    if (!reported) return Err(std::move(reported).error());
  }
  return std::pair{progressed, std::move(kept)};
}

TcResult<Unit> discharge_row_subsume(CheckerRun& run) {
  const Tcx& ctx = run.ctx;
  std::vector<RowSubsumption> entries(ctx->pending_row_subsumptions.begin(), ctx->pending_row_subsumptions.end());
  std::reverse(entries.begin(), entries.end());  // recording order
  for (const RowSubsumption& e : entries) {
    const auto* comp = std::get_if<It::IComp>(&deref(e.type)->desc);
    // A type that has not become a computation has no row to compare and is passed over.
    if (!comp) continue;
    TcResult<Unit> fits = row_fits(std::nullopt, ctx, e.location, run.settling_level, comp->row, e.target);
    if (!fits) return fits;
  }
  return Unit{};
}

}  // namespace zorv::Typechecker
