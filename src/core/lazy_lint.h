// Laziness checks: where the `Lazy` layers of node types disagree in a typed Core program
// (a lazy value in a strict place, a Delay or Force of the wrong type, a variable read at a
// type its binding does not give, a lazy field filled with neither a Delay nor a lambda).
// A net for compiler faults, run when ZORV_CORE_LINT is "1"; its texts are French.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "common/span.h"
#include "core/core_term.h"
#include "core/env.h"

namespace zorv::Lazy_lint {

struct Violation {
  Span span;
  std::string message;
};

// Whether a binding (annotation, right-hand side) is bound by need.
using ByNeed = std::function<bool(const std::optional<CoreType>&, const CoreTerm&)>;
// The name a variable at this span is looked up under, if not its own.
using Renaming = std::function<std::optional<Sym>(const Span&)>;

std::vector<Violation> check(const std::optional<ByNeed>& by_need, const std::optional<Renaming>& renaming,
                             const DataEnv& data, const CoreTerm& program);

// "message at span", joined with " ; ".
std::string report(const std::vector<Violation>& vs);

// The failure texts of the two callers.
std::string after_typing_failure(const std::vector<Violation>& vs);
std::string after_mid_end_failure(const std::vector<Violation>& vs);
// Whether ZORV_LAZY_LINT asks for a warning instead of a failure.
bool warn_only();

// The by-need predicate of both callers: a lambda right-hand side whose annotation is absent
// or neither an arrow nor a forall over an arrow.
bool lambda_by_need(const std::optional<CoreType>& annotation, const CoreTerm& rhs);

// Agreement on laziness, and whether a value of type a may stand where b is expected.
bool same(const CoreType& a, const CoreType& b);
bool flows(const CoreType& a, const CoreType& b);

}  // namespace zorv::Lazy_lint
