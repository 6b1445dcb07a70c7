// Core invariant checks: an opt-in net for compiler faults, run when ZORV_CORE_LINT is
// "1". They never change a program and never make user diagnostics: they list violations
// (an English text and a span), and the caller turns a non-empty list into an internal
// failure.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "common/span.h"
#include "core/core_term.h"

namespace zorv::Lint {

struct Violation {
  std::string message;
  Span span;
};

// Whether ZORV_CORE_LINT is "1" now: read at every call, so each check sees the
// environment of the moment it runs.
bool enabled();

// The structural check: variables out of scope, dictionary holes and container sites left
// over, fixed-width and array primitives whose node type breaks their representation.
std::vector<Violation> check(const CoreTerm& program, const std::vector<Sym>& in_scope = {});
std::vector<Violation> structural_violations(const CoreTerm& program, const std::vector<Sym>& in_scope = {});

// Local binders bound twice in the unit, or named like a top-level name of the unit.
std::vector<Violation> binder_collisions(const CoreTerm& program);

// "  - message @ span" per violation, joined with newlines.
std::string to_string(const std::vector<Violation>& vs);

// The texts the pipeline fails with.
std::string binders_failure(const std::string& unit, const std::vector<Violation>& vs);
std::string structural_failure(const std::string& unit, const std::vector<Violation>& vs);
// The form used inside a cached import context.
std::string structural_failure_in_context(const std::string& unit, const std::vector<Violation>& vs);

std::optional<ArrayRepr> ar_of_sb(bool is_signed, int width);
CoreType strip_lazy(const CoreType& t);

}  // namespace zorv::Lint
