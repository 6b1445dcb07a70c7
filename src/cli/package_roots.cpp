#include "cli/package_roots.h"

#include <exception>
#include <filesystem>

#include "cli/config.h"
#include "packages/deps.h"

namespace zorv::Cli {

std::vector<std::pair<std::string, std::string>> roots_for(const std::string& dir) {
  namespace fs = std::filesystem;
  std::string manifest = (fs::path(dir) / "zorv.toml").string();
  std::error_code ec;
  if (!fs::exists(manifest, ec)) return {};
  try {
    Config::Config config = Config::load(manifest);
    std::vector<std::pair<std::string, std::string>> roots;
    for (const auto& [name, path] : config.dependencies) {
      fs::path p(path);
      if (p.is_relative()) p = fs::path(dir) / p;
      roots.emplace_back(name, p.string());
    }
    try {
      for (auto& root : Deps::locked_roots(false, dir, Deps::deps_of_file(manifest))) roots.push_back(std::move(root));
    } catch (const std::exception&) {
      // The locked dependencies are unavailable: the path ones still hold.
    }
    return roots;
  } catch (const std::exception&) {
    return {};
  }
}

}  // namespace zorv::Cli
