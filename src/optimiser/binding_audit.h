// Binding_audit: the binding analyses of typed Core that the middle end and both code
// generators share. Free variables and pruning of what the entry cannot reach; primitive
// and term classes; demand, forcing and termination; the by-need classification of
// bindings and value cycles; the by-need facts of a whole program; promotion of by-need
// bindings to eager ones; the audit-bindings report and reachability queries.
//
// All of it reads typed, unit-unique Core: nothing renames, and a Known node stops with
// `Core::ref_after_typing`. Recursive walks throw `Core_too_deep` near the end of the stack.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "core/core_term.h"
#include "core/env.h"
#include "optimiser/name_set.h"

namespace zorv {

// Name -> number of arguments after which a call runs the body. Lookups only.
using ArityTable = std::unordered_map<Sym, int>;
// Name -> arity: 0 marks a value that may still be suspended, none an unknown name.
using ArityLookup = std::function<std::optional<int>(Sym)>;

// The counters of one audit-bindings report.
struct AuditStats {
  int fn = 0;
  int v_total = 0;
  int v_cheap = 0;
  int v_demanded = 0;
  int v_terminating = 0;
  int v_cyclic = 0;
  int v_residual = 0;
  int top_v = 0;
  int top_residual = 0;
  int local_v = 0;
  int local_residual = 0;
  int hot_local_v = 0;
  int hot_local_residual = 0;
  int ctfe_eligible = 0;
  int ctfe_demanded = 0;
  std::vector<std::pair<Sym, std::string>> residuals;  // most recent first
  std::vector<Sym> cyclics;                            // most recent first
};

// The by-need facts of one program.
struct AnalysisCtx {
  NameSet safe_cafs;
  NameSet cyclic_cafs;
  ArityTable arities;
  // Asked only whether a name is in it: a hash set, so that building it stays linear.
  std::unordered_set<Sym> top_names;
  NameSet may_suspend;
  ArityTable lambda_arities;
};

namespace Binding_audit {

// ---- free variables and pruning ----------------------------------------------------------
NameSet free(const CoreTerm& t);
// How a free-variable walk scopes binders. Per_group: each LetTop group scopes over the
// groups after it and the body (over itself only when recursive), and Do statements bind
// nothing. Flat: every LetTop binding scopes over all groups and the body, and each Do
// statement's binders scope over the statements after it.
enum class Fv_scoping { Per_group, Flat };
// Free variables of t added to out.
void free_into(const CoreTerm& t, NameSet& out, Fv_scoping scoping);
// The free occurrences of t appended to out in visiting order, repeats kept (for callers
// that need neither order nor uniqueness).
void free_occurrences(const CoreTerm& t, std::vector<Sym>& out, Fv_scoping scoping);
// Whether x is free in t (the whole term is walked, as free_into does).
bool free_in(Sym x, const CoreTerm& t, Fv_scoping scoping);
NameSet pvars(const CorePattern& p);
// The program's top-level groups that its body does not reach, dropped. `Outer_layer` prunes
// the outermost layer of groups alone (the Prelude's, around a program shown whole);
// `Every_layer` also the layers nested in its body (the program's own definitions), for a
// compilation of which only the entry's behaviour is seen.
enum class Reach { Outer_layer, Every_layer };
CoreTerm keep_reached(const CoreTerm& program, Reach reach = Reach::Outer_layer);

// ---- primitive and term classes -----------------------------------------------------------
bool effectful_prim(const CorePrim& p);
bool total_prim(const CorePrim& p);
// Cheap and safe to evaluate eagerly: literals, variables, and constructors and total
// primitives over cheap arguments. `arity`, when given, marks with 0 a variable whose value
// may be unevaluated, which is then not cheap.
bool is_cheap(const CoreTerm& t, const ArityLookup& arity = nullptr);
bool is_pure_ty(const CoreType& t);
bool syn_pure(const CoreTerm& t);
bool memoizable_value(const std::optional<CoreType>& ty, const CoreTerm& rhs);
bool caf_must_memoize(const std::optional<CoreType>& ty, const CoreTerm& rhs);
bool eval_performs(const CoreTerm& t);
// (safe names, cyclic names) of the dependency graph of the named terms.
std::pair<NameSet, NameSet> compute_term_safe(const std::vector<std::pair<Sym, CoreTerm>>& terms);
int count_lams(const CoreTerm& t);
int lam_arity(const CoreTerm& t);
int count_arrows(const CoreType& t);
ArityTable fn_arities_of(const CoreTerm& t);

// ---- demand, forcing, termination ---------------------------------------------------------
NameSet demanded(const ArityTable& arities, const CoreTerm& t);
// The demand of the binding nodes (Let, LetRec, LetTop) met by the walks given it, kept for
// the walks that ask again about a subterm: a pass that asks at every binding of a nesting
// about the whole term below it then stays linear. Each entry holds its node, so that no
// address is reused while the memo lives; the memo is valid while no node changes.
struct Demand_memo {
  std::unordered_map<const TermNode*, std::pair<CoreTerm, NameSet>> at;
};
NameSet demanded(const ArityTable& arities, const CoreTerm& t, Demand_memo& memo);
// (forced members, demand outside the group).
std::pair<NameSet, NameSet> group_demand(const ArityTable& arities, const std::vector<CoreBinding>& bindings,
                                         const CoreTerm& body);
NameSet may_force(const CoreTerm& t);
NameSet may_force_forced(const CoreTerm& t);
bool terminates(const NameSet& safe, const ArityLookup& lookup, const CoreTerm& t);
bool forced_terminates(const NameSet& safe, const ArityLookup& lookup, const CoreTerm& t);
NameSet inter_list(const std::vector<NameSet>& sets);
NameSet read(const ArityTable& arities, const CoreTerm& t);
// Argument i of a call of arity n (none: unknown) is evaluated by the call.
bool strict_at(int i, std::optional<int> n);

// ---- classification and value cycles ------------------------------------------------------
AuditStats fresh_stats();
void classify(AuditStats& stats, const ArityTable& arities, const NameSet& safe, const ArityLookup& lookup,
              const std::unordered_set<Sym>& top_names, bool top, bool hot, bool cyclic, const CoreBinding& binding,
              const CoreTerm& scope);
NameSet cyclic_value_names(const std::vector<CoreBinding>& bindings);
// Every binding of every LetTop node of the program, in reverse program order.
std::vector<CoreBinding> all_top_bindings(const CoreTerm& program);

// ---- by-need facts --------------------------------------------------------------------------
AnalysisCtx analyze(const DataEnv* denv, const CoreTerm& program);
std::optional<int> ctx_arity_of(const AnalysisCtx& ctx, Sym name);
bool value_eager_safe(const AnalysisCtx& ctx, const NameSet& demanded, Sym name, const CoreTerm& rhs);
NameSet lazy_bound_vars(const DataEnv* denv, const CoreTerm& t);
bool eager_total(const std::function<bool(Sym)>& may_be_unevaluated, const CoreTerm& t);
bool eager_total_forced(const std::function<bool(Sym)>& may_be_unevaluated, const CoreTerm& t);
NameSet local_may_suspend(const NameSet& init, const NameSet& safe, const ArityTable& arities, const CoreTerm& t);

// ---- promotion ------------------------------------------------------------------------------
CoreTerm promote(const DataEnv* denv, const CoreTerm& program);
NameSet demanded_run(const ArityTable& arities, const std::vector<CoreStmt>& stmts);
CoreTerm settle(Sym name, const CoreTerm& t);
bool simple(const CorePattern& p);
NameSet forced_by(const ArityTable& arities, const CoreTerm& t);
bool silent(const CoreTerm& t);

// ---- the report and reachability ----------------------------------------------------------
// The AUDITSTAT line (and, under ZORV_AUDIT_VERBOSE=1, the residual and cyclic lines).
std::string report(const std::string& label, const CoreTerm& program);
// Prints `report` on standard output.
void run(const std::string& label, const CoreTerm& program);
std::vector<CoreTerm> reachable_code(const CoreTerm& program);
// f on every node, a node before its children.
void iter_subterms(const std::function<void(const CoreTerm&)>& f, const CoreTerm& t);
std::vector<std::string> reachable_effect_ops(const std::vector<std::pair<std::string, CorePrim>>& table,
                                              const CoreTerm& program);
bool reaches_hole(const CoreTerm& program);

}  // namespace Binding_audit

}  // namespace zorv
