// The clause normaliser: a small symbolic evaluator over Core that unfolds the program's
// definitions, applies lambdas to values, selects matching case arms and folds primitives on
// literals, under a fuel budget and a depth bound; and the test of certain difference.
#pragma once

#include <functional>
#include <optional>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "clauses/clause_term.h"
#include "core/env.h"

namespace zorv::Clause_reduce {

inline constexpr int depth_bound = 1000;

struct ReducerState {
  std::unordered_map<Sym, CoreTerm> defs;
  const DataEnv* data_env = nullptr;
  int64_t fuel = 0;
  int depth = 0;
  bool unfold = true;
  // A function (by written name) never unfolded: its calls stay in the normal form, so that
  // the recursive calls of a body can be read off it. Cleared by `reset`.
  std::optional<std::string> frozen;
  // The constructor applications this normalisation already brought to normal form, and
  // those known to be values (held, so that an address is never reused while recorded): the
  // rest of a list that each unfolding of a recursive function receives costs one step
  // instead of a walk over it, which would make unfolding along a list quadratic. Emptied
  // by `reset`.
  std::unordered_set<const TermNode*> normal;
  std::unordered_map<const TermNode*, bool> values;
  std::vector<CoreTerm> held;
};

struct Matched { Clause_term::Subst subst; };
struct Mismatch {};
struct Stuck {};
using MatchResult = std::variant<Matched, Mismatch, Stuck>;

using Force_fn = std::function<CoreTerm(const CoreTerm&)>;

// The first binding of a name wins. The data environment must outlive the state.
ReducerState make(const DataEnv& env, const std::vector<BindingGroup>& groups, int64_t fuel);
void reset(ReducerState& st, int64_t fuel, bool unfold = true);
CoreTerm norm(ReducerState& st, const CoreTerm& t);
CoreTerm look(ReducerState& st, const CoreTerm& t);
MatchResult match_pat(const Force_fn& force, ReducerState& st, const CorePattern& p, const CoreTerm& t);
MatchResult match_all(const Force_fn& force, ReducerState& st, const std::vector<CorePattern>& ps,
                      const std::vector<CoreTerm>& ts);
std::optional<CoreKind> fold_prim(const CorePrim& p, const std::vector<CoreTerm>& args);
std::optional<CoreTerm> prim_identity(const CorePrim& p, const std::vector<CoreTerm>& args);
bool single_ctor_type(const ReducerState& st, Sym key);
bool known_head(const ReducerState& st, const CoreTerm& t);
std::optional<TermHead> observable_head(const ReducerState& st, const CoreTerm& t);
std::optional<std::vector<CoreTerm>> observable_args(const ReducerState& st, const CoreTerm& t);
bool differs(const ReducerState& st, const CoreTerm& a, const CoreTerm& b);
// `Clause_term::is_value`, remembering the answer for constructor applications.
bool is_value(ReducerState& st, const CoreTerm& t);

// The deepest nesting any normalisation of the process reached; never lowered.
int deepest_depth();
void reset_for_tests();

}  // namespace zorv::Clause_reduce
