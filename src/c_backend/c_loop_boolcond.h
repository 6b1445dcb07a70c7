// The Bool-condition planner: whether a loopWhile whose body computes on integer and Bool
// cells and integer arrays can run as a native C loop over raw locals, with tagged islands
// for the statements that cannot be raw, nested loops classified as counted or Bool-condition
// loops, and cells demoted to tagged values (and the plan rebuilt) when they cannot stay raw.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "c_backend/c_loop_common.h"

namespace zorv::C_loop {

// The most builds one planning runs (each demotion starts a new one).
inline constexpr int max_boolcond_attempts = 41;

// Nothing when the loop cannot be planned; then `counter` is back to its value on entry.
// `cond` and `body` are the bodies of the two thunks given to loopWhile. The context's
// mutable fields are extended around nested planning and always restored.
std::optional<BoolCondPlan> boolcond_plan(LoopPlanContext& ctx, int& counter, const Fresh& fresh,
                                          const CoreTerm& cond, const CoreTerm& body);

// f on every item of the block and of the blocks inside it (both branches of an if, inner
// while bodies, nested blocks), in statement order, an item before the blocks it holds.
void each_item(const BcBlock& b, const std::function<void(const BcItem&)>& f);

// The loop-nest result of a plan (its prehoisted inner loops and entry checks).
std::pair<std::vector<PrehoistedLoop>, std::vector<EntryCheck>> nest_analyze(const LoopPlanContext& ctx,
                                                                             const BoolCondPlan& plan);

}  // namespace zorv::C_loop
