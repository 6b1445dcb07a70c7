// What `zorv add` writes into [dependencies]: where a dependency comes from. Kept light:
// the command line builds it before the package manager runs.
#pragma once

#include <cstdint>
#include <string>

namespace zorv::Deps {

struct ManifestEntry {
  enum class Kind : uint8_t { Registry, Git_tag, Git_rev, Path } kind = Kind::Path;
  std::string where;      // coordinate "@scope/pkg", URL or directory
  std::string reference;  // the version of a registry entry, the tag or revision of a git one
};

}  // namespace zorv::Deps
