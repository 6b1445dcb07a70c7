// `zorv ann-variant FILE`: the checked program's text with inferred types written in.
#pragma once

#include <string>
#include <string_view>

#include "errors/catalog.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Cli {

// Whether a probe text is an acceptable declaration: it lexes cleanly, has no "=" operator
// at bracket depth 1 (an equation inside the annotated parentheses), and lays out and
// parses without a diagnostic.
bool validate(const Syntax_def& syntax, std::string_view text);
// The target checked as `check` does (exit 1 with its diagnostics when it does not compile),
// then annotated: the text on standard output and 0, or nothing and 3 when no site remains.
int ann_variant_target(const errors::Catalog& catalog, const std::string& target);

}  // namespace zorv::Cli
