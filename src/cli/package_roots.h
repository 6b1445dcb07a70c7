// The dependency roots of a project directory, as the commands that compile a whole tree
// hand them to the compiler.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace zorv::Cli {

using Dep_roots = std::vector<std::pair<std::string, std::string>>;  // (module prefix, directory)

struct Dependency_parts {
  Dep_roots paths;                    // the manifest's path dependencies, relative paths joined to the project
  std::vector<std::string> declared;  // names of its git and registry dependencies
  Dep_roots locked;                   // their roots as locked, the lock never written; none on a failure
};
// No zorv.toml in `dir`, or a manifest that fails to load: nothing. Never fails.
Dependency_parts dependency_parts(const std::string& dir);

// The path dependencies, then the locked git and registry dependencies. Never fails.
Dep_roots roots_for(const std::string& dir);

}  // namespace zorv::Cli
