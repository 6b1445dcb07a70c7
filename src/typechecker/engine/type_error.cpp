// The one builder of the engine's error results, and the warning list.
#include "typechecker/engine/engine.h"

namespace zorv::Typechecker {

Diagnostics type_error_list(const Span& span, std::string key, Slots slots, Type_error_extras extras) {
  Diagnostic d = Diagnostic::make(std::move(extras.code), std::move(key), Severity::Error, span, std::move(slots));
  d.secondary = std::move(extras.secondary);
  d.suggestions = std::move(extras.suggestions);
  if (extras.names) d.names = extras.names;
  return Diagnostics{std::move(d)};
}

void emit_warning(const Tcx& ctx, Diagnostic d) { ctx->warnings = ctx->warnings.push(std::move(d)); }

std::vector<Diagnostic> warnings_in_order(const Tcx& ctx) { return ctx->warnings.to_vector_reversed(); }

}  // namespace zorv::Typechecker
