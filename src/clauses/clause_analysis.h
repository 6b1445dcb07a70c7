// The clause analysis proper: for every multi-equation function of one compilation, each
// pair of equations judged (disjoint, agreeing, conflicting, undecided), the wrong equation
// blamed against the one the program selects, the equations grouped by overlap, the order
// constraints of lazy arguments, one verdict per function, and the report in the user's
// language.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "clauses/clause_reduce.h"
#include "clauses/clause_term.h"
#include "clauses/clauses.h"
#include "core/env.h"
#include "errors/catalog.h"
#include "eval/limits.h"
#include "eval/value.h"

namespace zorv::Clauses {

// ---- the context of one call

inline constexpr int64_t fn_budget = 100000000;  // steps per function, all evaluations
inline constexpr int64_t eval_ms = 30000;
inline constexpr int64_t shallow_fuel = 2000;
inline constexpr int64_t deep_fuel = 20000;

struct ClauseCtx {
  Clause_reduce::ReducerState reducer;
  const DataEnv* data_env = nullptr;
  // The Prelude's outer items followed by the program's groups, in one top-level node
  // whose compiled items the interpreter keeps between evaluations.
  CoreTerm wrap_node;
  RunLimits check_limits;
  RunLimits trial_limits;
  int64_t trials = 100;
  int64_t budget = fn_budget;
  bool interrupted = false;
  // The catalogue of the progress line shown on a terminal while an evaluation runs on the
  // large budget; none, no progress.
  const errors::Catalog* progress = nullptr;
};

// Evaluations of the analysis run on this host: every System operation, every output and
// every input ends the evaluation without a value, so examining a program never writes a
// file, starts a process, prints or ends the tool.
HostIo sealed_host();
// Run limits of `steps` steps and 30 s on the sealed host.
RunLimits analysis_limits(int64_t steps);

ClauseCtx make_ctx(const DataEnv& env, const std::vector<BindingGroup>& outer, const std::vector<BindingGroup>& own,
                   int64_t trials);
void reset_for_fn(ClauseCtx& ctx);
// The term under the Prelude's outer items and the program's groups.
CoreTerm wrap(const ClauseCtx& ctx, const CoreTerm& t);

// ---- concrete evaluation

std::optional<Value> eval_now(const RunLimits* limits, ClauseCtx& ctx, const CoreTerm& t);
bool pure_term(const CoreTerm& t);
enum class Tri { False, True, Unknown };
Tri guard_holds(const RunLimits* limits, ClauseCtx& ctx, const std::optional<CoreTerm>& guard,
                const Clause_term::Subst& s);
// Steps of the first, small trial of an evaluation; only when it runs out, and the body
// cannot be shown to recurse without end, does the evaluation get its full limits.
inline constexpr int64_t first_steps = 100000;
// The equation whose body an evaluation runs, and the call it runs it on.
struct Side {
  const ClauseFn* fn = nullptr;
  const ClauseEquation* eq = nullptr;
  std::vector<CorePattern> call;
};
struct Ran {
  std::optional<Value> value;
  std::optional<std::vector<std::string>> endless;  // never ends: the next recursive calls
};
// The small trial, then `endless` of the side, then the full limits, progress shown on a
// terminal after a second.
Ran run_side(const RunLimits* limits, ClauseCtx& ctx, const CoreTerm& t, const Side* side);
// An alternative that never ends disagrees with one that gives a value.
Tri agree_at(const RunLimits* limits, ClauseCtx& ctx, const ClauseAlternative& a, const ClauseAlternative& b,
             const Clause_term::Subst& left, const Clause_term::Subst& right, const Side* left_side = nullptr,
             const Side* right_side = nullptr);

using Assignment = std::vector<std::pair<Sym, CoreTerm>>;
Assignment shrink(const std::function<bool(const Assignment&)>& disagrees, Assignment a);
CorePattern subst_pat(const Assignment& a, const CorePattern& p);
CorePattern pat_of_term(const CoreTerm& t);

namespace Tier {
struct AllAgree {};
struct NoTrial {};
struct Inconclusive { int64_t n; };
struct Found { int tier; std::vector<CorePattern> patterns; Clause_term::Subst left, right; };
}  // namespace Tier
using TierResult = std::variant<Tier::AllAgree, Tier::NoTrial, Tier::Inconclusive, Tier::Found>;

TierResult concrete_tier(ClauseCtx& ctx, const ClauseFn& fn, const std::optional<std::vector<CoreType>>& types,
                         const ClauseEquation& ei, const ClauseEquation& ej, const std::vector<CorePattern>& meet,
                         const Clause_term::Subst& left, const Clause_term::Subst& right);

// ---- calls that never end

// The next recursive calls (two, as text) of `call` evaluated by equation `eq` alone, when
// that evaluation provably never ends; nothing when it cannot be shown.
std::optional<std::vector<std::string>> endless(ClauseCtx& ctx, const ClauseFn& fn, const ClauseEquation& eq,
                                                const std::vector<CorePattern>& call);

// ---- pairs

struct Blame {
  int k = 0;
  int winner = 0;
  std::string call, truth, claim;
  std::vector<std::string> endless;  // equation k never ends on the call: its next calls
};

namespace Verdict {
struct Disjoint {};
struct Agree { int tier; };
struct Conflict { int tier; std::vector<Blame> blame; };
struct Undecided { std::vector<std::pair<std::string, std::string>> residuals; };
struct Undecidable { std::string reason; };  // "literal_overload" or "indexed_type"
}  // namespace Verdict
using PairVerdict =
    std::variant<Verdict::Disjoint, Verdict::Agree, Verdict::Conflict, Verdict::Undecided, Verdict::Undecidable>;

struct MeetContext {
  std::vector<CorePattern> patterns;
  Clause_term::Subst left, right;
};

struct ClausePair {
  int i = 0, j = 0;
  std::string witness;
  PairVerdict verdict = Verdict::Disjoint{};
  bool guarded = false;
  int64_t trials = 0;
  bool interrupted = false;
  std::optional<MeetContext> meet;
};

namespace Alt {
struct Same { int tier; };
struct Differ { CoreTerm left, right; };
struct Residual { CoreTerm left, right; };
}  // namespace Alt
using AltOutcome = std::variant<Alt::Same, Alt::Differ, Alt::Residual>;

ClausePair analyse_pair(ClauseCtx& ctx, const ClauseFn& fn, const std::optional<std::vector<CoreType>>& types,
                        const ClauseEquation& ei, const ClauseEquation& ej);
AltOutcome discharge(ClauseCtx& ctx, bool unguarded, const CoreTerm& l, const CoreTerm& r);
CoreTerm normalise(ClauseCtx& ctx, bool deep, const CoreTerm& t);
std::string readable_name(size_t k);
bool indexed_type(const DataEnv& env, Sym type_name);
bool touches_indexed(const DataEnv& env, const CorePattern& p);
namespace Cover {
struct Covers { Clause_term::Subst subst; };
struct NoCover {};
struct Unknown {};
}  // namespace Cover
using CoverResult = std::variant<Cover::Covers, Cover::NoCover, Cover::Unknown>;
CoverResult covers_row(const std::vector<CorePattern>& ps, const std::vector<CorePattern>& call);
bool same_shape(const CorePattern& p, const CorePattern& q);
std::string cran_name(int tier);

// ---- blame, components, lazy notes

struct LazyNote {
  int i = 0, j = 0, k = 0;
  std::string call;
  bool forced = false;
};

std::vector<Blame> compute_blame(ClauseCtx& ctx, const ClauseFn& fn, const ClausePair& pair);
struct Winner {
  int equation = 0;  // index from 1
  size_t alternative = 0;
  Clause_term::Subst subst;
};
std::optional<Winner> winner_at(ClauseCtx& ctx, const ClauseFn& fn, const std::vector<CorePattern>& call);
std::vector<std::vector<int>> components(int n, const std::vector<std::pair<int, int>>& edges);
std::vector<LazyNote> lazy_notes(const ClauseFn& fn, const std::optional<std::vector<CoreType>>& types);

// ---- functions and the whole program

enum class FnVerdict { AllDisjoint, Independent, NotIndependent, Undetermined, NotApplicable };

struct ClauseFnResult {
  ClauseFn fn;
  std::vector<ClausePair> pairs;
  std::vector<std::vector<int>> components;
  FnVerdict verdict = FnVerdict::AllDisjoint;
  std::vector<LazyNote> lazy_notes;
};

struct ClauseOutcome {
  std::vector<ClauseFnResult> results;
  std::vector<std::pair<std::string, std::string>> unrecognised;  // (function, reason)
  double elapsed_ms = 0;
};

ClauseFnResult examine_fn(ClauseCtx& ctx, const ClauseFn& fn);
// `program` is the unit's typed Core before optimisation; `outer` the Prelude's outer items;
// `file` "" for every file; `trials` the property-trial count of the run; `remap` maps a
// function's span when the unit joins several files.
ClauseOutcome examine(const DataEnv& env, const CoreTerm& program, const std::vector<BindingGroup>& outer,
                      const std::string& file, const std::optional<std::string>& function, int64_t trials,
                      const std::function<Span(const Span&)>& remap = {},
                      const errors::Catalog* progress = nullptr);
// The groups a call of `examine` looks at: same file (or base name; "" for all), same name
// or last segment, and no name the compiler made up.
bool group_selected(const Clause_sites::ClauseGroup& g, const std::string& file,
                    const std::optional<std::string>& function);

// ---- the report

std::string msg(const errors::Catalog& c, const std::string& key, const Slots& slots = {});
std::vector<std::string> render_report(const std::function<std::string(const std::string&)>& display,
                                       const errors::Catalog& c, const ClauseFnResult& r);
void print_outcome(const errors::Catalog& c, const ClauseOutcome& outcome);
std::string ints(const std::vector<int>& xs);

}  // namespace zorv::Clauses

namespace zorv::Clause_forme {

inline constexpr size_t limit = 200;
// The text cut after its 200th character at a space, followed by a space and the marker;
// with a companion the place where the two texts differ stays in view.
std::string coupe(const std::string& marker, const std::optional<std::string>& companion, const std::string& s);

}  // namespace zorv::Clause_forme
