// Format_source: the front end as the formatter needs it, for the callers of the round trip
// (the format-file tool, the tests, the benchmark; the driver's `fmt` and the language
// server can use it too). A text is lexed with its comments, laid out and parsed; it reads
// "cleanly" when no stage reports an error (warnings do not count).
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "errors/diagnostic.h"
#include "formatter/format.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Format_source {

struct Read {
  Pretty::Reparsed parsed;
  std::vector<Span> comments;  // as the lexer gave them
  std::vector<Diagnostic> diagnostics;  // the lexer's, then the parser's
  bool clean = false;
};

// One text through the lexer (comments kept, no memo), the layout pass and the parser, with
// its comment trivia attached. `dialect` reads the Idris dialect.
Read read(const Syntax_def& syntax, std::string_view file, std::string_view text, bool dialect = false);

// The re-parse callback of the round trip: the read of a text, or nothing unless clean.
Pretty::Reparse reparser(const Syntax_def& syntax, std::string file, bool dialect = false);

// A whole file formatted: the text unchanged when it does not read cleanly or holds spec
// segments (spec blocks are formatted by their own caller), else the round trip's answer.
std::string format_text(const Syntax_def& syntax, std::string_view file, std::string_view text,
                        bool dialect = false);

}  // namespace zorv::Format_source
