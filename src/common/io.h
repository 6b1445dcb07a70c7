// Whole-file reading and writing, with operating-system failures returned as messages.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zorv::Io {

// The whole file as bytes; on failure, "<path>: <system message>". A file of 2 GiB or more
// fails with EFBIG ("File too large"): source positions count bytes in 32 bits.
Result<std::string, std::string> read_file(const std::string& path);

// Replaces the file's content. The text goes to a temporary sibling first, which is then
// renamed over the file, so a failure half-way never loses the old content. A new file
// gets permissions 0666 less the umask; an existing file keeps its permissions, and a
// symbolic link is written through to its target.
Result<void, std::string> write_file(const std::string& path, std::string_view text);

// Replaces an existing file's content for a command that rewrites a user's file: the text
// goes to a new file in the same directory, which takes the old file's permission bits and
// is then renamed over it (through a symbolic link, over its target). Never writes in
// place: on any failure the old file is left exactly as it was. The error is the system's
// reason alone, without the path.
Result<void, std::string> replace_file(const std::string& path, std::string_view text);

// The parts of a path between its slashes, leaving out empty parts and "." ("a//./b/"
// gives a, b); ".." is kept for the caller to read.
std::vector<std::string> path_parts(std::string_view path);

// Writes every byte of the text, NUL bytes included, then a line feed.
void put_line(std::FILE* out, std::string_view text);

}  // namespace zorv::Io
