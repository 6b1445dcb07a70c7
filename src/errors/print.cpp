/*
 * Prints a batch of diagnostics with a single colour decision for the batch, and rebuilds a
 * diagnostic with its spans mapped onto another text.
 */
#include "errors/print.h"

#include <unistd.h>

#include "errors/render.h"

namespace zorv::Spec_runner {

bool err_color() { return ::isatty(2) == 1; }

void render_diagnostics(const errors::Catalog& catalog, const std::vector<Diagnostic>& diagnostics) {
  bool colour = err_color();
  for (const Diagnostic& d : diagnostics) errors::Render::render_to_stderr(catalog, d, colour);
}

Diagnostic map_diag_spans(const std::function<Span(const Span&)>& label,
                          const std::function<std::optional<Span>(const Span&)>& suggestion, const Diagnostic& d) {
  Diagnostic out = d;
  out.primary.span = label(d.primary.span);
  for (DiagnosticLabel& l : out.secondary) l.span = label(l.span);
  // The copy brought the unmapped suggestions along; the loop below reads them from `d`, so a
  // dropped suggestion leaves no old span in `out`.
  out.suggestions.clear();
  for (const Suggestion& s : d.suggestions)
    if (std::optional<Span> to = suggestion(s.span)) out.suggestions.push_back(Suggestion{*to, s.replacement});
  return out;
}

}  // namespace zorv::Spec_runner
