// Whole-file reading and writing, with operating-system failures returned as messages.
#pragma once

#include <string>
#include <string_view>

#include "support/result.h"

namespace zorv::Io {

// The whole file as bytes; on failure, "<path>: <system message>".
Result<std::string, std::string> read_file(const std::string& path);

// Replaces the file's content. The text goes to a temporary sibling first, which is then
// renamed over the file, so a failure half-way never loses the old content. A new file
// gets permissions 0666 less the umask; an existing file keeps its permissions, and a
// symbolic link is written through to its target.
Result<void, std::string> write_file(const std::string& path, std::string_view text);

}  // namespace zorv::Io
