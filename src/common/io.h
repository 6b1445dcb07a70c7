// Whole-file reading and writing, with operating-system failures returned as messages.
#pragma once

#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "support/result.h"

namespace zorv::Io {

// The whole file as bytes; on failure, "<path>: <system message>". A file of 2 GiB or more
// fails with EFBIG ("File too large"): source positions count bytes in 32 bits. Only a
// regular file is read: a directory, device, FIFO or socket fails before any read.
Result<std::string, std::string> read_file(const std::string& path);

// What a file was when it was read: its size, modification time and a digest of the text
// read, so that a later rewrite can tell whether someone else changed it meanwhile.
struct Snapshot {
  int64_t size = -1;
  int64_t mtime_ns = 0;
  std::string digest;
};
// The file's current size and time with the digest of `text_read`, the content it gave.
Snapshot snapshot(const std::string& path, std::string_view text_read);

// The error of `replace_file` when the file no longer matches its snapshot.
inline constexpr std::string_view changed_since_read = "the file changed since it was read";

// Replaces the file's content. Every write of a user's file goes through here or through
// `replace_file`: the text goes to a new sibling in the same directory (every write and the
// fsync checked), which is then renamed over the file, so on any failure the old file is
// left byte for byte as it was. A new file gets permissions 0666 less the umask; an existing
// file keeps its permission bits, and a symbolic link is written through to its target. An
// existing file that the user may not write (or that has no write permission at all, even
// for root) is refused, as the shell refuses it.
Result<void, std::string> write_file(const std::string& path, std::string_view text);

// The same for a command that rewrites a user's existing file (a missing file is an error).
// With a snapshot, the file is replaced only if it still matches it (same size, time and
// content), else the error is `changed_since_read` and nothing is written. The error is the
// system's reason alone, without the path.
Result<void, std::string> replace_file(const std::string& path, std::string_view text,
                                       const Snapshot* unchanged = nullptr);

// The parts of a path between its slashes, leaving out empty parts and "." ("a//./b/"
// gives a, b); ".." is kept for the caller to read.
std::vector<std::string> path_parts(std::string_view path);

// Writes every byte of the text, NUL bytes included, then a line feed.
void put_line(std::FILE* out, std::string_view text);

}  // namespace zorv::Io
