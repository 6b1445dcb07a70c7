// Shared by the elaborator tests: written text to surface declarations and types, the
// registries filled from declarations the way the driver fills them, and short renderings
// of results.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "elaborator/elaborator.h"

namespace zorv::elab_test {

// The declarations of `text` (file "t.zorv"), expecting no front-end diagnostic.
std::vector<SurfaceDecl> decls(const std::string& text, const std::string& file = "t.zorv");
// The type of the signature "x : <text>".
SurfaceType type_of(const std::string& text, const std::string& file = "t.zorv");

// Fresh registries and scope tables, then: aliases, effects (with their scopes) and data
// types (their parameter kinds, all 0) of the declarations entered as the driver would.
void install(const std::vector<SurfaceDecl>& ds);
// The data type names of the declarations, followed by the Prelude-like names List, Maybe,
// Pair, Unit and Bool.
Known_types known_of(const std::vector<SurfaceDecl>& ds);

// "CODE key slot=value ..." of each diagnostic, one per line, with " fix=<text>" for a fix.
std::string show(const Diags& ds);
// Core.pp_ty of the type (with the labels of a computation and the variables of a forall\n// listed after it), or the diagnostics.
std::string show(const Elab<CoreType>& r);

}  // namespace zorv::elab_test
