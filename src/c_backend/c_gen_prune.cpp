// The loop planners' entry points, which hand them the generator's own context, and the
// pruning of worker lanes: parameter lanes the body cannot keep, result lanes a tail call
// would break (a fixpoint), then the workers left with no lane.
#include <algorithm>

#include "c_backend/c_gen.h"
#include "c_backend/c_loop_boolcond.h"
#include "c_backend/c_loop_counted.h"

namespace zorv::C_backend {

namespace {

// The switches and flags of the context, as they stand now (the handlers flag may change
// while compiling).
void sync_switches(Generator& g) {
  C_loop::LoopPlanContext& c = g.loop_ctx;
  c.int_array_lanes = g.sw.arr_imm_guard_on;
  c.nest_analysis = g.sw.raw_loops_on;
  c.debug = g.sw.debug_loops;
  c.handlers = g.uses_effects;
  c.run_case = g.sw.run_case_on;
  c.by_need = &g.binding_ctx;
  c.borrow_args = g.sw.rc_mode;
}

}  // namespace

// ---- the planners ------------------------------------------------------------------------------

std::optional<C_loop::CountedLoopPlan> Generator::counted_plan(const CoreTerm& cond, const CoreTerm& body) {
  sync_switches(*this);
  return C_loop::counted_plan(loop_ctx, [this] { return fresh(); }, cond, body);
}

std::optional<C_loop::BoolCondPlan> Generator::boolcond_plan(const CoreTerm& cond, const CoreTerm& body) {
  sync_switches(*this);
  return C_loop::boolcond_plan(loop_ctx, tmp_counter, [this] { return fresh(); }, cond, body);
}

bool Generator::plan_ivdep(const C_loop::CountedLoopPlan& plan) { return C_loop::plan_ivdep(plan); }

// ---- worker lanes ------------------------------------------------------------------------------

std::optional<Lane> Generator::ret_laned(Sym f) const {
  auto r = worker_result.find(f);
  return r == worker_result.end() ? std::nullopt : r->second;
}

bool Generator::tail_ret_ok(const Lane& k, const CoreTerm& e) const {
  Core::check_depth(e->span);
  if (std::holds_alternative<Kind::App>(e->kind)) {
    auto [head, args] = Core::app_spine_onto({}, e);
    const auto* h = std::get_if<Kind::Var>(&head->kind);
    if (!h) return false;
    auto ar = top_arity.find(h->name);
    return ar != top_arity.end() && ar->second >= 1 && static_cast<size_t>(ar->second) == args.size() &&
           ret_laned(h->name) == std::optional<Lane>(k);
  }
  if (const auto* l = std::get_if<Kind::Let>(&e->kind)) return tail_ret_ok(k, l->body);
  if (const auto* r = std::get_if<Kind::LetRec>(&e->kind)) return tail_ret_ok(k, r->body);
  if (const auto* c = std::get_if<Kind::Case>(&e->kind)) {
    for (const CaseArm& a : c->arms)
      if (!tail_ret_ok(k, a.body)) return false;
    return true;
  }
  if (const auto* c = std::get_if<Kind::CaseMulti>(&e->kind)) {
    for (const CaseRow& r : c->rows)
      if (!tail_ret_ok(k, r.body)) return false;
    return true;
  }
  if (const auto* d = std::get_if<Kind::Delay>(&e->kind)) return tail_ret_ok(k, d->term);
  if (const auto* a = std::get_if<Kind::Annot>(&e->kind)) return tail_ret_ok(k, a->term);
  return true;
}

// Runs once, after parameter ownership and before the evaluated-result fixpoint and any
// compilation: every later reader of the worker tables sees the pruned ones.
void Generator::analyse_laned_returns() {
  sync_switches(*this);
  worker_bodies.clear();
  worker_bodies.reserve(64);
  for (const auto& [f, rhs] : defs)
    if (worker_params.contains(f) && !worker_bodies.count(f))
      worker_bodies.emplace(f, C_ownership::strip_lams(C_ownership::arity_of(rhs), rhs));

  // A parameter lane the body cannot keep unboxed (passed to a boxed position, captured,
  // scrutinised) falls; a fixed-width lane may look into single eager letrec bindings.
  for (auto& [f, lanes] : worker_params) {
    auto wb = worker_bodies.find(f);
    if (wb == worker_bodies.end()) continue;
    const auto& [params, body] = wb->second;
    for (size_t i = 0; i < lanes.size() && i < params.size(); ++i)
      if (lanes[i] && !dbl_val_ok(false, !lanes[i]->dbl, params[i], body)) lanes[i].reset();
  }

  // A result lane stands only while every tail call returns in the same lane; dropping one
  // may break its callers' in a later round.
  for (bool changed = true; changed;) {
    changed = false;
    for (const auto& [f, _] : worker_params) {
      auto wb = worker_bodies.find(f);
      auto r = worker_result.find(f);
      if (wb == worker_bodies.end() || r == worker_result.end() || !r->second) continue;
      if (!tail_ret_ok(*r->second, wb->second.second)) {
        r->second.reset();
        changed = true;
      }
    }
  }

  std::vector<Sym> gone;
  for (const auto& [f, lanes] : worker_params)
    if (std::none_of(lanes.begin(), lanes.end(), [](const auto& l) { return l.has_value(); }) && !ret_laned(f))
      gone.push_back(f);
  for (Sym f : gone) {
    worker_params.erase(f);
    worker_result.erase(f);
    worker_bodies.erase(f);
  }
  // The escape sets under the argument rule read the worker lanes, which have just changed.
  lane_memo = C_loop::Lane_memo{};
}

}  // namespace zorv::C_backend
