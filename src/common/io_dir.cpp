// Directory listings sorted by bytes.
#include "common/io_dir.h"

#include <dirent.h>

#include <algorithm>
#include <cstring>
#include <filesystem>

namespace zorv::Io {

// The listing goes through readdir rather than a directory iterator: `run` and `check` list
// the program's folder at every start, a student's folder may hold hundreds of files, and the
// iterator builds a path object for every entry where only the few names that match are kept.
std::vector<std::string> entries_ending(const std::string& dir, std::string_view suffix) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (const dirent* e = ::readdir(d)) {
    const char* name = e->d_name;
    if (name[0] == '.' && (name[1] == '\0' || (name[1] == '.' && name[2] == '\0'))) continue;
    const size_t size = std::strlen(name);
    if (size >= suffix.size() && std::memcmp(name + size - suffix.size(), suffix.data(), suffix.size()) == 0)
      names.emplace_back(name, size);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  for (std::string& n : names) n = (std::filesystem::path(dir) / n).string();
  return names;
}

}  // namespace zorv::Io
