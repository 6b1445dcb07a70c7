// `zorv i18n extract|check [LANG] [--all]`: refreshes or verifies the translation catalogues
// of the Prelude's documentation (and, with --all, of the library modules).
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zorv::Cli {

// The exit status: 0, or 1 when the Prelude is missing, a catalogue cannot be written, or
// `check` finds the Prelude catalogue out of date or a translation quoting other code.
int run_i18n(const std::string& action, const std::string& lang, bool all);

// (module name, text) of the directory's .zorv files, sorted by file name; unreadable files
// and a missing directory give nothing.
std::vector<std::pair<std::string, std::string>> read_dir_zorv(const std::string& dir,
                                                              const std::function<std::string(const std::string&)>& name_of);

// Creates the directory and its missing parents (0755 before the umask); "." and "/" are
// never created. False with `error` set when a directory cannot be made.
bool mkdir_p(const std::string& dir, std::string& error);

}  // namespace zorv::Cli
