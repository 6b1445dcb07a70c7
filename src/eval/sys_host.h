// Host System operations of the interpreter: files, directories, processes, environment,
// clocks, file handles and exit, by their canonical operation names. Operating-system
// failures come back to the program as Error tags, never as exceptions.
#pragma once

#include <cstdint>
#include <cstdio>
#include <map>
#include <span>
#include <string>
#include <string_view>

#include "errors/diagnostic.h"
#include "eval/value.h"

namespace zorv::Sys_host {

// Raised only by writeBytes for a byte above 255 (E0100 byte_out_of_range): it ends the run.
struct Host_error {
  Diagnostic diagnostic;
};

// The operation's result value. `exit` throws ExitRequest with the status's low 8 bits.
Value default_h_sys(std::string_view name, std::span<const Value> args);

// "NotFound", "PermissionDenied", "AlreadyExists", "NotAFile" or "IOError".
std::string tag_of_unix(int err);

// The file handles of the whole process (numbered from 1, never reused).
struct Handle {
  std::FILE* file;
  bool is_read;
};
struct Handle_table {
  std::map<int64_t, Handle> open;
  int64_t counter = 0;
};
Handle_table& handles();
// Closes every handle and restarts the numbering (tests).
void reset_handles();

// Failing helpers: they throw Os_failure with errno.
struct Os_failure {
  int err;
};
std::string read_file_string(const std::string& path);
void write_file_string(bool append, const std::string& path, std::string_view text);
void mkdir_p(const std::string& path);
// Removes a tree without following symbolic links: a link is unlinked, never entered.
void rm_rf(const std::string& path);

}  // namespace zorv::Sys_host
