// The one printer of diagnostics on standard error that the commands use, and the
// terminal-colour test.
#pragma once

#include <vector>

#include "errors/catalog.h"
#include "errors/diagnostic.h"

namespace zorv::Spec_runner {

// Whether standard error is a terminal (false when the test fails).
bool err_color();
// Every diagnostic, in order, through the renderer; the colour test is made once.
void render_diagnostics(const errors::Catalog& catalog, const std::vector<Diagnostic>& diagnostics);

}  // namespace zorv::Spec_runner
