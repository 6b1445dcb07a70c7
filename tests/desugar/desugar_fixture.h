// Shared by the desugaring tests: source text to a parsed program, and short dumps.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "errors/diagnostic.h"
#include "surface/surface.h"
#include "surface/surface_dump.h"

namespace zorv::desugar_test {

struct Parsed {
  SurfaceProgram program;
  std::vector<Diagnostic> diagnostics;  // lexer, then parser
};

// The front end on `text`, as file "t.zorv" (or `file`).
Parsed parse(const std::string& text, const std::string& file = "t.zorv");
// parse, expecting no diagnostic.
SurfaceProgram program(const std::string& text, const std::string& file = "t.zorv");
// The declarations of the test Prelude (tests/desugar/prelude.zorv).
std::vector<SurfaceDecl> prelude_decls();

// "CODE key LINE:COL" of each diagnostic, one per line.
std::string keys(const std::vector<Diagnostic>& ds);
// The dump of the body of the first equation named `name`.
std::string body_of(const SurfaceProgram& p, const std::string& name);

}  // namespace zorv::desugar_test
