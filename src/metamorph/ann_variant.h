// `ann-variant`: a program's text with its list literals and unannotated bindings rewritten
// as `(e : T)`, T the type inference found, for checking that the annotations hold.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/core_term.h"

namespace zorv::Ann_variant {

// A rewritable expression: byte offsets into the file's text (stop exclusive) and its type.
struct Site {
  int64_t start = 0;
  int64_t stop = 0;
  CoreType type;
};

// The module's process-wide state: the debug switch, fixed at start-up.
struct State {
  bool debug = false;
};
State& state();
// Reads ZORV_ANN_DEBUG: debug output is on when the variable is set, even to "".
void read_debug_switch();
void reset_for_tests();

// Whether the type can be written in an annotation: constants, plain named types and
// applications of them; no variables, arrows, lazy or effectful types.
bool ann_ok(const CoreType& t);
// Whether the site's text is a self-contained piece of the text: in range, brackets
// balanced inside it, and not cutting an identifier at either end.
bool splice_safe(std::string_view text, const Site& site);
// The candidate sites of the term in `file`, outermost only, from the last to the first.
// A Known node (not a typed term) throws the internal failure of Core::ref_after_typing.
std::vector<Site> collect(std::string_view file, const CoreTerm& term);

// The text with every kept site rewritten, and the number of kept sites. `validate` is asked
// about "x = (e : T)\n" for each site and refuses the ones that would not parse.
std::pair<std::string, int64_t> variant(std::string_view file, std::string_view text,
                                        const std::function<bool(std::string_view)>& validate,
                                        const CoreTerm& term);

}  // namespace zorv::Ann_variant
