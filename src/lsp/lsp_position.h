// Three ways to name a place in a document: the protocol's (line, character) counted in
// UTF-16 code units, the byte offset into the UTF-8 text (compiler spans), and the
// whole-text UTF-16 offset (source analysis). Conversions go through a table of line starts;
// out-of-range places are limited, never refused, and texts need not be valid UTF-8.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zorv {

struct PositionTable {
  std::string text;
  std::vector<int64_t> starts;      // line-start byte offsets; only LF separates lines
  std::vector<int64_t> u16_starts;  // the same starts as whole-text UTF-16 offsets
};

namespace Lsp_position {

int64_t seq_len(unsigned char lead);     // UTF-8 sequence length a lead byte announces
int64_t u16_of_nbytes(int64_t nbytes);   // UTF-16 units of such a sequence

PositionTable make(std::string text);
int64_t nlines(const PositionTable& t);
int64_t len(const PositionTable& t);
int64_t clamp(const PositionTable& t, int64_t b);
int64_t line_start(const PositionTable& t, int64_t line);
int64_t line_content_end(const PositionTable& t, int64_t line);
int64_t line_of_byte(const PositionTable& t, int64_t b);
int64_t byte_of_lsp(const PositionTable& t, int64_t line, int64_t character);
std::pair<int64_t, int64_t> lsp_of_byte(const PositionTable& t, int64_t b);
// `lsp_of_byte` of each offset, in the given order, walking each line once however many
// offsets lie on it (one at a time, a line holding k of them is walked k times).
std::vector<std::pair<int64_t, int64_t>> lsp_of_bytes(const PositionTable& t, const std::vector<int64_t>& bytes);
int64_t utf16_of_byte(const PositionTable& t, int64_t b);
int64_t byte_of_utf16(const PositionTable& t, int64_t u);
int64_t utf16_of_lsp(const PositionTable& t, int64_t line, int64_t character);
std::pair<int64_t, int64_t> lsp_of_utf16(const PositionTable& t, int64_t u);

}  // namespace Lsp_position
}  // namespace zorv
