// The offside rule: indentation after a layout trigger becomes virtual "{", ";" and "}"
// delimiters, so the parser sees every block braced and every item separated. The same pass
// gives spec-section and contextual declaration words their `SpecKw` kind.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/span.h"
#include "lexer/token.h"
#include "syntax_def/syntax_def.h"

namespace zorv {

// One open block, innermost last on the pass's stack.
struct LayoutContext {
  int col = 0;            // column of the block's items (its first token)
  int bracket_depth = 0;  // bracket depth when the block was opened
  bool is_spec = false;   // opened by a spec-section word
  bool holds_tests = false;  // ... whose items are `test "…"` declarations
  int trigger_col = 0;    // column of the word that opened the block
};

namespace Layout {

// The lexer's tokens with virtual delimiters inserted and some Newlines dropped or doubled.
// `spec` false leaves every word as lexed and lets spec-section words open nothing. `spans`
// are comment spans whose lines do not count as blank inside a spec block. Never fails.
std::vector<Token> apply(const Syntax_def& syntax, const std::vector<Token>& tokens,
                         bool spec = true, const std::vector<Span>& spans = {});

// False proves that `apply` with `spec` marks no word of the text's tokens: no section name
// nor contextual spec word occurs anywhere in its bytes. Lets a reader that only wants spec
// words skip lexing a text that has none.
bool may_hold_spec_word(const Syntax_def& syntax, std::string_view text);

// `Kw` s with s among the trigger words (the REPL asks whether a line needs a continuation).
bool is_layout_trigger(const std::vector<std::string>& triggers, const Token& token);
// `SpecKw` of a section descriptor.
bool is_section_trigger(const Token& token);

bool is_newline(const Token& token);
bool is_eof(const Token& token);
bool is_open_delim(const Token& token);   // "(" or "["
bool is_close_delim(const Token& token);  // ")" or "]"

// A `Delim` of the given text carrying the token's span.
Token virtual_delim(std::string_view text, const Token& token);
// A closing "}" zero-width at the stop of the last real token emitted; with none emitted
// yet, it carries the span of the token that caused the closing.
Token virtual_close(const Token* last_real, const Token& cause);

}  // namespace Layout
}  // namespace zorv
