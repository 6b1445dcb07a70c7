// Language-server message framing on a byte stream: header lines (only Content-Length is
// read), an empty line, then exactly that many body bytes holding one JSON value.
#pragma once

#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace zorv::Rpc {

// The text without one final carriage return.
std::string strip_cr(std::string text);

// The next message's body bytes; none at end of input, on a header block without a usable
// length (missing, not decimal digits, too large), or when the input ends inside the body.
// The body is read as it arrives: an announced length is never allocated up front.
std::optional<std::string> read_body(std::FILE* in);

// Whether more input is waiting: bytes in the stream's buffer, or a descriptor that reads
// without blocking (its end counts), at once or within `wait_ms` milliseconds. False where the
// buffer cannot be inspected.
bool input_waiting(std::FILE* in, int wait_ms = 0);

// The value of a hexadecimal digit (either case), or -1.
int hex_digit(char c);

// A body made readable by a strict JSON reader without changing its meaning elsewhere: each
// maximal ill-formed UTF-8 subpart becomes U+FFFD, and each \u escape of a surrogate that is
// not one half of a pair becomes \ufffd. `replaced` tells whether anything was.
std::string well_formed(std::string_view body, bool& replaced);

// "Content-Length: N\r\n\r\n", the body, then a flush.
void write_body(std::FILE* out, std::string_view body);

}  // namespace zorv::Rpc
