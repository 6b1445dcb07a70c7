// Equation_shapes: the equations of one definition must agree on their number of
// parameters, and take no more than the signature announces. The equation that differs
// from the majority (or from the signature, when one equation follows it) is blamed, with
// a secondary label at an equation that has the reference count.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "elaborator/elaborator.h"

namespace zorv::Equation_shapes {

Result<void, std::vector<Diagnostic>> check(std::string_view name, std::optional<int> arity,
                                            const std::vector<Equation>& equations);
ErrValue<std::vector<Diagnostic>> error(std::vector<DiagnosticLabel> secondary, const Span& span, std::string key,
                                        Slots slots);
// From the first pattern to the last; the right-hand side without patterns.
Span pats_span(const std::vector<SurfacePattern>& patterns, const SurfaceExpr& rhs);

}  // namespace zorv::Equation_shapes
