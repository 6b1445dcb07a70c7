// The counted-loop planner: whether a loopWhile is a loop over integer counters stepped by
// one (or by an array read) against a loop-invariant bound, and if so the plan the C
// generator turns into a native C loop: its counters, test, leaves, site plans, guards,
// hoisted arrays and accesses. Also the Double-lane tests that decide when an array store
// keeps its value an unboxed double.
#pragma once

#include <optional>
#include <unordered_map>
#include <unordered_set>

#include "c_backend/c_loop_common.h"

namespace zorv::C_loop {

// Nothing when the loop is not counted. Draws fresh names (also for a refused plan); reads
// ZORV_C_NO_LANE_BORROW_ARG at each call.
std::optional<CountedLoopPlan> counted_plan(const LoopPlanContext& ctx, const Fresh& fresh, const CoreTerm& cond,
                                            const CoreTerm& body);

// Whether the emitted loop may carry GCC's ivdep pragma: every array flat or all-immediate,
// and each written array accessed at one index that moves with the only counter.
bool plan_ivdep(const CountedLoopPlan& plan);

// The escape sets of Double_lanes, kept across questions (the C generator keeps one for a
// whole generation): per node and per pair of rules, the free variables of the node that may
// not stay raw doubles in it; and the chain answer of each let node already tested (the
// first test sees at least the lanes of any later one, and either answer compiles soundly:
// a chain variable that is not in a lane after all is read from its boxed value).
struct Lane_memo {
  // Each entry holds its node, so that no address is reused while the memo lives (the
  // generator compiles terms it builds and drops, such as lowered loops).
  std::unordered_map<const TermNode*, std::pair<CoreTerm, NameSet>> escapes[4];
  std::unordered_map<const TermNode*, std::pair<CoreTerm, bool>> chains;
  Binding_audit::Demand_memo demand;
};

// Which values may stay raw doubles, given the enclosing generator's lanes (the planner's
// array stores and the C generator's lets, cells and worker parameters ask the same tests).
struct Double_lanes {
  const LoopPlanContext& ctx;
  bool no_borrow_arg;  // ZORV_C_NO_LANE_BORROW_ARG is set
  Lane_memo* memo = nullptr;  // none: a fresh one per question

  bool dbl_let_rhs(const CoreTerm& t) const;
  bool setarr_lane_value(const CoreTerm& v) const;
  bool dbl_lane_chain(const CoreTerm& t) const;
  // S: the names laned by the chain so far.
  bool dbl_lane_chain_env(const NameSet& s, const CoreTerm& t) const;
  // Whether n may stay a raw double throughout t. The argument rule lets n be passed to a
  // borrowed parameter only where the callee's worker takes it in a lane; the letrec rule
  // looks into a single eagerly evaluated letrec binding instead of refusing it.
  bool dbl_val_ok(Sym n, const CoreTerm& t, bool arg_rule = true, bool letrec_rule = false) const;
  // The free variables of t for which dbl_val_ok answers no: one walk answers for every
  // variable, so a chain of n lets asks n questions in linear time.
  const NameSet& escapes(const CoreTerm& t, bool arg_rule, bool letrec_rule, Lane_memo& m) const;
  // Binding_audit.value_eager_safe of name = rhs against the names body demands.
  bool eager_safe(Sym name, const CoreTerm& rhs, const CoreTerm& body) const;

 private:
  // A single letrec binding that is no function, does not read itself and may be
  // evaluated where it stands (the binding analysis's eager-safety on the body's demand).
  bool chain_env(NameSet& s, const CoreTerm& t) const;
  bool eager_binding(const CoreBinding& b, const CoreTerm& body, Lane_memo* m) const;
  bool arg_borrowed(Sym f, size_t i) const;
  bool borrow_refused(Sym f, size_t i, size_t n_args) const;
};

}  // namespace zorv::C_loop
