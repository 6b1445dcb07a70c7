// Top-level declaration segments: a layout-processed token array cut where lines start at
// the margin, so that the parser can parse one declaration at a time and an error in one
// cannot swallow the next. Purely lexical: columns and a few words, never the grammar.
#pragma once

#include <vector>

#include "lexer/token.h"

namespace zorv {

// Indices of the first and the last (inclusive) token of one declaration.
struct Segment {
  int first = 0;
  int last = 0;
  friend bool operator==(const Segment&, const Segment&) = default;
};

namespace Segments {

// Ascending, non-overlapping segments covering every token but a final Eof.
std::vector<Segment> of_tokens(const std::vector<Token>& tokens);

// Words that may stand alone on a line above the declaration they qualify.
bool is_modifier_word(const TokenKind& kind);

// The token starts a segment: at the margin, and not a Newline, Eof, `where`, ";" or "}".
bool opens_segment(const Token& token);

}  // namespace Segments
}  // namespace zorv
