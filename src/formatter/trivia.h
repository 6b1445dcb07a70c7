// Trivia: the comments of a file related to the real tokens around them, so the formatter
// can put each one back where it stood and prove it did (fingerprints before and after).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "common/span.h"
#include "lexer/token.h"

namespace zorv {

// One real token: first byte, just past the last byte, and the line of its stop.
struct TokenExtent {
  int64_t start = 0;
  int64_t stop = 0;
  int32_t stop_line = 0;
};

// One comment of a file with its place among the real tokens.
struct CommentTrivia {
  std::string text;      // the source bytes, marks included, without trailing blanks
  int64_t start = 0;     // byte offset of the first byte
  int32_t line = 0;      // line of the first byte
  bool trailing = false;  // follows code on its line, or follows the last token of the file
  int token_index = 0;   // real tokens starting before it
  bool blank_before = false;
  bool blank_after = false;
};

// (text, trailing, token_index): what must survive a reformatting unchanged.
using CommentFingerprint = std::tuple<std::string, bool, int>;

namespace Trivia {

// Two newlines among the bytes [max(0, from), to): an empty line between two things
// separated only by blanks.
bool has_blank_line(std::string_view source, int64_t from, int64_t to);

// One record per comment span, in the order given. `extents` are the real tokens in
// source order (see `extents_of`).
std::vector<CommentTrivia> attach(std::string_view source, const std::vector<TokenExtent>& extents,
                                  const std::vector<Span>& comments);

CommentFingerprint fingerprint(const CommentTrivia& c);
// Every comment's fingerprint, sorted ascending (stable).
std::vector<CommentFingerprint> fingerprints(const std::vector<CommentTrivia>& comments);

// The extents of the lexer's tokens (before layout), Newline and Eof left out.
std::vector<TokenExtent> extents_of(const std::vector<Token>& tokens);

}  // namespace Trivia
}  // namespace zorv
