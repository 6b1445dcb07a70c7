// The parser's dialect switches, apart from its machinery (parser/parser_state.h), so that
// code that only passes them along does not parse the parser's state and the surface tree.
#pragma once

#include <climits>

namespace zorv {

// The parser's five dialect switches (all off by default, all on for the Idris dialect) and
// its nesting cap.
struct ParseOptions {
  bool fat_arrow = false;         // `=>` accepted where a lambda or branch arrow is expected
  bool idris_modifiers = false;   // export/private are Idris visibility words; Idris aliases
  bool idris_directives = false;  // `%` directives and totality words; `%` ends a chain
  bool idris_do = false;          // a statement block stays an EBlock instead of an EDo
  bool let_without_in = false;    // a statement `let` without `in` is accepted
  // The deepest nesting a declaration may hold: brackets inside brackets, with each `let`
  // that is the body of the one before (`let a = 1 in let b = a in ...`) as one level more.
  // Operator chains, list items, `do` blocks and else-if chains add no level. A declaration
  // nested deeper is refused with E0020 `nesting_too_deep` at the opener that passes it.
  int max_nesting = default_max_nesting;

  // The cap every program is read with: the later passes each take time that grows with
  // the nesting, and at this depth every form is still read, checked and run in well under
  // a second. Tests of those passes on deeper inputs raise it for their process.
  static constexpr int nesting_cap = 2048;
  static inline int default_max_nesting = nesting_cap;
};

// While one lives, parses made with the default options take no nesting cap (for the tests
// of later passes on inputs nested deeper than a program may be).
class Uncapped_nesting {
 public:
  Uncapped_nesting() : saved_(ParseOptions::default_max_nesting) { ParseOptions::default_max_nesting = INT_MAX; }
  ~Uncapped_nesting() { ParseOptions::default_max_nesting = saved_; }
  Uncapped_nesting(const Uncapped_nesting&) = delete;
  Uncapped_nesting& operator=(const Uncapped_nesting&) = delete;

 private:
  int saved_;
};

}  // namespace zorv
