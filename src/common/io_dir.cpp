// Directory listings sorted by bytes.
#include "common/io_dir.h"

#include <algorithm>
#include <filesystem>

namespace zorv::Io {

std::vector<std::string> entries_ending(const std::string& dir, std::string_view suffix) {
  namespace fs = std::filesystem;
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    if (name.ends_with(suffix)) names.push_back(name);
  }
  std::sort(names.begin(), names.end());
  for (std::string& n : names) n = (fs::path(dir) / n).string();
  return names;
}

}  // namespace zorv::Io
