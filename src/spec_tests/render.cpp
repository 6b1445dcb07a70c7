/*
 * Prints diagnostics to standard error through the shared renderer, asking for colour only when
 * descriptor 2 is a terminal.
 */
#include "spec_tests/render.h"

#include <unistd.h>

#include "errors/render.h"

namespace zorv::Spec_runner {

bool err_color() { return ::isatty(2) == 1; }

void render_diagnostics(const errors::Catalog& catalog, const std::vector<Diagnostic>& diagnostics) {
  bool colour = err_color();
  for (const Diagnostic& d : diagnostics) errors::Render::render_to_stderr(catalog, d, colour);
}

}  // namespace zorv::Spec_runner
