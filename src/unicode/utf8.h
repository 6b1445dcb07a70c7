// Lenient UTF-8: decoding never fails (bad bytes become U+FFFD), encoding, counting.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace zorv::Utf8 {

inline constexpr int32_t replacement = 65533;

struct Decoded {
  int32_t code_point;
  int32_t length;  // bytes consumed, at least 1
};

// The character starting at byte `pos` (which must lie inside the text). A broken
// sequence gives U+FFFD and consumes only the bytes that fitted, so decoding resumes at
// the first byte that did not. Overlong forms, surrogates and values above U+10FFFF that
// the lead bytes C2..F4 allow are returned as decoded.
Decoded decode_len(std::string_view text, size_t pos);

// Appends the UTF-8 encoding of a code point (0 to U+10FFFF; surrogates not checked).
void add_to_buffer(std::string& buffer, int32_t cp);
std::string encode(int32_t cp);

// The number of bytes that are not continuation bytes: the character count of
// well-formed text.
size_t length(std::string_view text);

}  // namespace zorv::Utf8
