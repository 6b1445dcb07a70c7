/*
 * Turns a project's manifest into a flat list of dependency roots. dependency_parts collects the
 * path entries before it tries the lock, in a nested try, so a lock failure costs only the locked
 * part; roots_for then joins both in that order.
 */
#include "cli/package_roots.h"

#include <exception>
#include <filesystem>

#include "cli/config.h"
#include "packages/deps.h"

namespace zorv::Cli {

Dependency_parts dependency_parts(const std::string& dir) {
  namespace fs = std::filesystem;
  std::string manifest = (fs::path(dir) / "zorv.toml").string();
  std::error_code ec;
  if (!fs::exists(manifest, ec)) return {};
  Dependency_parts parts;
  try {
    Config::Config config = Config::load(manifest);
    for (const auto& [name, path] : config.dependencies) {
      fs::path p(path);
      // With the project in `app`, `../lib` becomes `app/../lib`; an absolute path is kept as
      // written.
      if (p.is_relative()) p = fs::path(dir) / p;
      parts.paths.emplace_back(name, p.string());
    }
    try {
      const std::vector<Deps::DependencySpec> specs = Deps::deps_of_file(manifest);
      // Filled before locked_roots is called, so the names remain even if that call throws.
      for (const auto& spec : specs) parts.declared.push_back(Deps::dep_name(spec));
      parts.locked = Deps::locked_roots(false, dir, specs);
    } catch (const std::exception&) {
      // The locked dependencies are unavailable: the path ones still hold.
    }
    return parts;
  } catch (const std::exception&) {
    return {};
  }
}

Dep_roots roots_for(const std::string& dir) {
  Dependency_parts parts = dependency_parts(dir);
  Dep_roots roots = std::move(parts.paths);
  for (auto& root : parts.locked) roots.push_back(std::move(root));
  return roots;
}

}  // namespace zorv::Cli
