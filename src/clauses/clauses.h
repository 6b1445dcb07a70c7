// The clause analysis's view of a multi-equation function: its equations found again in
// typed Core, where elaboration made one case (or a chain of guard-cascade bindings) of
// them, lined up with the clause groups the pipeline recorded from the source.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <unordered_map>
#include <variant>
#include <vector>

#include "core/core_term.h"
#include "pipeline/clause_sites.h"

namespace zorv::Clauses {

struct ClauseAlternative {
  std::optional<CoreTerm> guard;
  std::optional<std::string> guard_text;  // the guard's source text, trimmed
  CoreTerm body;
};

struct ClauseEquation {
  int index = 1;  // from 1, in source order
  Span span;
  std::vector<CorePattern> patterns;  // one per argument
  std::vector<ClauseAlternative> alternatives;  // at least one
  bool guarded = false;
};

struct ClauseFn {
  std::string name;
  std::string file;
  Span span;  // of the first equation
  int arity = 0;
  std::vector<ClauseEquation> equations;
  bool effectful = false;
  std::optional<CoreType> fn_type;
};

// Every binding of a program by written name, and every right-hand side and lambda in
// program order, indexed by the span of the first pattern of the case under its lambdas:
// a group is lined up by that span, so finding it never scans the program.
struct Bindings {
  std::unordered_map<std::string, std::vector<CoreTerm>> by_name;  // each list in program order
  std::vector<CoreTerm> ordered;
  std::unordered_map<std::string, std::vector<size_t>> by_first_pattern;  // positions in `ordered`
};
using Types = std::unordered_map<std::string, CoreType>;

Bindings collect_bindings(const CoreTerm& program);
// The binding groups of the program's top-level let chain, outermost first: a compiled
// program is the unit's groups inside the Prelude's.
std::vector<BindingGroup> top_groups(const CoreTerm& program);
Types collect_types(const CoreTerm& program);

// A function rebuilt, or why it could not be lined up (the binding's name; more with
// ZORV_CLAUSES_DEBUG set).
struct Unrecognised {
  std::string reason;
};
using Rebuilt = std::variant<ClauseFn, Unrecognised>;
Rebuilt rebuild(const Bindings& bindings, const Types& types, const Clause_sites::ClauseGroup& group);

// Runs `work` for the function named `fn`; a walk that runs out of stack on the function's
// terms (printing or substituting them) makes it unrecognised instead of failing.
std::optional<Unrecognised> guarded_by_depth(const std::string& fn, const std::function<void()>& work);

CoreTerm peel_lams(const CoreTerm& t);
std::optional<std::vector<std::pair<CoreTerm, CoreTerm>>> peel_guards(int n, const CoreTerm& t);
std::optional<std::string> source_of(const std::optional<Span>& span);
bool has_effect(const CoreType& t);

}  // namespace zorv::Clauses
