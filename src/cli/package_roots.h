// The dependency roots of a project directory, as the commands that compile a whole tree
// hand them to the compiler.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zorv::Cli {

// (module prefix, directory) pairs: the manifest's path dependencies (relative paths joined
// to `dir`), then its locked git and registry dependencies, the lock never written. No
// zorv.toml in `dir`, or a manifest that fails to load: no roots; a failure of the locked
// part alone leaves the path dependencies. Never fails.
std::vector<std::pair<std::string, std::string>> roots_for(const std::string& dir);

}  // namespace zorv::Cli
