// Exact operations on Core types for dictionary resolution, and before it for the
// elaborator and the type checker: free variables, substitution, one-way matching,
// unification of type lists where only chosen variables may be bound, the specificity order
// of implementations, and the keys that best explain a missing implementation. Pure: they
// only read the interface environment.
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/core_term.h"
#include "core/core_type.h"
#include "core/env.h"
#include "errors/diagnostic.h"

namespace zorv::Dict_resolve {

// Which variables unification may bind; every other variable is rigid.
using Flexible = std::function<bool(Sym)>;

// Free type-variable names, first occurrence first, without repeats; Forall-bound names
// and row tails are not listed.
std::vector<Sym> free_ty_vars(const CoreType& t);
// Follows chains of variables bound to variables; Forall-bound names are not shielded.
CoreType apply_ty_subst(const TySubst& s, const CoreType& t);
// One-way: only the pattern's variables are bound; nothing is stripped; Forall and Comp
// patterns never match.
std::optional<TySubst> match_ty(const CoreType& pattern, const CoreType& t, const TySubst& s);
// Two-way, with an occurs check; Lazy layers are looked through; effect rows are not compared.
std::optional<TySubst> ty_unify(const Flexible& flexible, const TySubst& s, const CoreType& a, const CoreType& b);
std::optional<TySubst> ty_unify_lists(const Flexible& flexible, const TySubst& s, const std::vector<CoreType>& as,
                                      const std::vector<CoreType>& bs);
// The second list is an instance of the first.
bool subsumes(const std::vector<CoreType>& general, const std::vector<CoreType>& specific);
bool strictly_more_specific(const std::vector<CoreType>& a, const std::vector<CoreType>& b);

// For message texts.
std::optional<std::string> type_head_of_ty(const CoreType& t);
std::optional<std::string> written_tvar_name(const CoreType& t);
CoreType map_tvars(const std::function<std::optional<CoreType>(Sym)>& g, const CoreType& t);
std::vector<std::string> displayed_tvar_names(const CoreType& t);

// Whether some implementation could still apply (contexts followed 8 levels deep).
bool implementation_may_exist(const IfaceEnv& env, Sym iface, const std::vector<CoreType>& heads, int depth = 0);
bool satisfiable_if_determined(const IfaceEnv& env, Sym iface, const std::vector<CoreType>& args,
                               const std::vector<Sym>& undetermined);
// The message key for a requirement that no implementation meets on a ground type.
std::string ground_unsatisfied_variant(const IfaceEnv& env, Sym iface, std::string_view head, bool on_action,
                                       bool on_function, bool in_tuple_call);
std::string ground_variant(const IfaceEnv& env, Sym iface, std::string_view head, bool on_action, bool on_function,
                           bool in_tuple_call);

// ---- the resolution pass -----------------------------------------------------------------
// Fills every dictionary hole of a typed program with a dictionary expression, or explains
// why it cannot.

// A dictionary: a name (an implementation's dictionary or a constraint parameter), applied
// to the dictionaries its context needs when `args` is not empty.
struct DictTerm {
  Sym head;
  std::vector<DictTerm> args;
};

// A dictionary in scope at a hole.
struct DictAssumption {
  Sym iface;
  std::vector<CoreType> types;
  Sym dict;
};

struct AmbiguityReport {
  Sym iface;
  std::string types;
  std::vector<std::string> candidates;  // sorted, without repeats
};
bool report_less(const AmbiguityReport& a, const AmbiguityReport& b);

namespace Outcome {
struct Found { DictTerm dict; };
struct Ambiguous { AmbiguityReport report; };
struct NoCandidate {};
}  // namespace Outcome
using DictOutcome = std::variant<Outcome::Found, Outcome::Ambiguous, Outcome::NoCandidate>;

// What the type checker knows of a hole whose types it could not fix.
struct UndeterminedInfo {
  std::vector<Sym> vars;
  std::optional<Sym> unsigned_binding;
};

// Requirements set aside (interface, wanted types), the last examined first.
using Collector = std::vector<std::pair<Sym, std::vector<CoreType>>>;

struct ResolveInput {
  std::vector<std::pair<int64_t, Sym>> instance_resolutions;
  std::vector<std::pair<int64_t, std::vector<DictAssumption>>> assumptions;
  Collector* collector = nullptr;
  // Which requirements the collector takes instead of failing (all of them when empty);
  // the others fail as without a collector.
  std::function<bool(const std::vector<CoreType>&)> collects;
  std::vector<std::pair<int64_t, UndeterminedInfo>> undetermined;
  std::vector<int64_t> tuple_call_holes;
  std::vector<int64_t> instance_holes;
  std::vector<std::pair<int64_t, CoreType>> holes;  // hole number -> expected dictionary type
};

// A requirement asked again while it is being resolved (an implementation `C a => C a`), or
// nested deeper than this many sub-requirements, has no candidate.
inline constexpr int max_context_depth = 200;

DictOutcome resolve_dict(const IfaceEnv& env, Sym iface, const std::vector<CoreType>& wanted,
                         const std::vector<DictAssumption>& assumptions);
// The program is taken over: handed over with no other holder (std::move), its trees are
// let go of as their rewritten forms are made.
std::pair<CoreTerm, std::vector<Diagnostic>> resolve(const IfaceEnv& env, const ResolveInput& in,
                                                     CoreTerm program);
// What `resolve` reports on the program, without rewriting it: for a caller that reads
// the diagnostics alone.
std::vector<Diagnostic> diagnose(const IfaceEnv& env, const ResolveInput& in, const CoreTerm& program);
// The dictionary an overriding implementation's dictionary stands in for.
Sym original_dict(const IfaceEnv& env, Sym name);
// Dictionary holes that are direct arguments of a spine whose head variable satisfies is_head.
std::set<int64_t> holes_under_heads(const std::function<bool(Sym)>& is_head, const CoreTerm& program);

}  // namespace zorv::Dict_resolve
