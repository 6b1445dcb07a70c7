// Resolved paths and their containment, over std::filesystem.
#include "common/paths.h"

#include <filesystem>
#include <system_error>

namespace zorv::Paths {
namespace fs = std::filesystem;

namespace {

fs::path resolved_path(const std::string& path) {
  std::error_code ec;
  fs::path abs = fs::absolute(path, ec);
  if (ec) return fs::path(path).lexically_normal();
  fs::path out = fs::weakly_canonical(abs, ec);
  if (ec) out = abs.lexically_normal();
  // weakly_canonical keeps a trailing separator of a path that does not exist yet.
  if (!out.has_filename() && out.has_parent_path() && out != out.root_path()) out = out.parent_path();
  return out;
}

}  // namespace

std::string resolved(const std::string& path) { return resolved_path(path).string(); }

bool within(const std::string& outer, const std::string& inner) {
  const fs::path o = resolved_path(outer), i = resolved_path(inner);
  auto a = o.begin(), b = i.begin();
  for (; a != o.end(); ++a, ++b)
    if (b == i.end() || *a != *b) return false;
  return true;
}

}  // namespace zorv::Paths
