// The parser's dialect switches, apart from its machinery (parser/parser_state.h), so that
// code that only passes them along does not parse the parser's state and the surface tree.
#pragma once

namespace zorv {

// The parser's five dialect switches; all off by default, all on for the Idris dialect.
struct ParseOptions {
  bool fat_arrow = false;         // `=>` accepted where a lambda or branch arrow is expected
  bool idris_modifiers = false;   // export/private are Idris visibility words; Idris aliases
  bool idris_directives = false;  // `%` directives and totality words; `%` ends a chain
  bool idris_do = false;          // a statement block stays an EBlock instead of an EDo
  bool let_without_in = false;    // a statement `let` without `in` is accepted
};

}  // namespace zorv
