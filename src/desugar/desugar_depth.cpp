// The stack check of the desugaring walks.
#include "desugar/desugar_depth.h"

#include "support/big_stack.h"

namespace zorv::Desugar_depth {

bool has_room() {
  // Unwinding, and the diagnostics built on the way out, need some stack of their own.
  constexpr size_t margin = 512 * 1024;
  return Big_stack::has_room(margin);
}

void check(const Span& span) {
  if (!has_room()) throw Too_deep{span};
}

Diagnostic too_deep(const Span& span) {
  return Diagnostic::make("E0020", "nesting_too_deep", Severity::Error, span, {});
}

}  // namespace zorv::Desugar_depth
