// The counted-loop planner: whether a loopWhile is a loop over integer counters stepped by
// one (or by an array read) against a loop-invariant bound, and if so the plan the C
// generator turns into a native C loop: its counters, test, leaves, site plans, guards,
// hoisted arrays and accesses. Also the Double-lane tests that decide when an array store
// keeps its value an unboxed double.
#pragma once

#include <optional>

#include "c_backend/c_loop_common.h"

namespace zorv::C_loop {

// Nothing when the loop is not counted. Draws fresh names (also for a refused plan); reads
// ZORV_C_NO_LANE_BORROW_ARG at each call.
std::optional<CountedLoopPlan> counted_plan(const LoopPlanContext& ctx, const Fresh& fresh, const CoreTerm& cond,
                                            const CoreTerm& body);

// Whether the emitted loop may carry GCC's ivdep pragma: every array flat or all-immediate,
// and each written array accessed at one index that moves with the only counter.
bool plan_ivdep(const CountedLoopPlan& plan);

// Which stored values may stay raw doubles, given the enclosing generator's lanes.
struct Double_lanes {
  const LoopPlanContext& ctx;
  bool no_borrow_arg;  // ZORV_C_NO_LANE_BORROW_ARG is set

  bool dbl_let_rhs(const CoreTerm& t) const;
  bool setarr_lane_value(const CoreTerm& v) const;
  bool dbl_lane_chain(const CoreTerm& t) const;
  bool dbl_val_ok(Sym n, const CoreTerm& t) const;

 private:
  bool chain_env(const NameSet& s, const CoreTerm& t) const;
  bool arg_borrowed(Sym f, size_t i) const;
};

}  // namespace zorv::C_loop
