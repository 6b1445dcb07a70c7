// Finding a program on the search path.
#pragma once

#include <optional>
#include <string>

namespace zorv::Exe_path {

// The first executable regular file `name` in the directories of PATH (or, when PATH is
// unset or empty, /usr/bin, /bin and /usr/local/bin); a name containing "/" is returned
// unchanged; when nothing is found, the name unchanged. Empty PATH entries are skipped:
// the current directory is searched only when PATH names it (".").
std::string resolve(const std::string& name);

// The program's path, or nothing when it is not found (a name with "/" must be an
// executable regular file).
std::optional<std::string> find(const std::string& name);

// The directory of the running executable (data files are looked up beside it), or
// nothing when the system cannot tell.
std::optional<std::string> self_dir();

}  // namespace zorv::Exe_path
