// The one printer of diagnostics on standard error that the commands use, the terminal-colour
// test it makes, and the mapping of a diagnostic's spans that moves it onto other text.
#pragma once

#include <functional>
#include <optional>
#include <vector>

#include "common/span.h"
#include "errors/catalog.h"
#include "errors/diagnostic.h"

namespace zorv::Spec_runner {

// Whether standard error is a terminal (false when the test fails).
bool err_color();
// Every diagnostic, in order, through the renderer; the colour test is made once.
void render_diagnostics(const errors::Catalog& catalog, const std::vector<Diagnostic>& diagnostics);

// Label spans through `label` (total); suggestions through `suggestion` (none drops one).
Diagnostic map_diag_spans(const std::function<Span(const Span&)>& label,
                          const std::function<std::optional<Span>(const Span&)>& suggestion, const Diagnostic& d);

}  // namespace zorv::Spec_runner
