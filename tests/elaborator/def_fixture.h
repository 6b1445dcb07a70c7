// Shared by the tests of expression, pattern and definition elaboration: a data
// environment built by hand from the data declarations of a text (until the data
// environment builder is in), a small primitive table, a local-definition elaborator for
// `where`, and renderings of terms and diagnostics with their spans.
#pragma once

#include <string>
#include <vector>

#include "elaborator/elaborator.h"

namespace zorv::elab_test {

// Constructors of the declared data types (a constraint of a constructor written
// `C : Show a => ...` gives one dictionary), after Prelude-like List (Nil, ::), Maybe,
// Bool and Unit unless the text declares a type of that name. A declared List is recorded
// as a replaced type.
DataEnv data_of(const std::vector<SurfaceDecl>& ds);
// natAdd (2), toInt (1), loopWhile (2) and once (1).
const PrimTable& prims();
// Fresh registries, hole counter, binder table and hooks; `where` goes through grouping and
// definition elaboration into one LetRec.
void fresh_state(const std::vector<SurfaceDecl>& ds);

// "@l:c-l:c".
std::string at_span(const Span& s);
// "CODE key @span slot=value ... [label key @span slots] [fix @span «text»]", one per line.
std::string show_spans(const Diags& ds);
// The term's dump (one line), or its diagnostics.
std::string show_term(const Elab<CoreTerm>& r);

// Every definition of the text's top-level declarations, elaborated in order: "-- name"
// then its dump or its diagnostics; a lone equation of variables also lists its binders.
std::string elaborate_text(const std::string& text, size_t width = 100);

}  // namespace zorv::elab_test
