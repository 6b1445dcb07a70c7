// PATH lookup that accepts only executable regular files.
#include "common/exe_path.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <vector>

namespace zorv::Exe_path {
namespace {

// stat follows symbolic links, so a link to an executable counts; the regular-file test matters
// because directories usually carry execute bits too.
bool is_executable_file(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         (st.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

std::vector<std::string> search_dirs() {
  const char* path = std::getenv("PATH");
  if (!path || !*path) return {"/usr/bin", "/bin", "/usr/local/bin"};
  std::vector<std::string> dirs;
  std::string p(path);
  size_t start = 0;
  for (;;) {
    size_t colon = p.find(':', start);
    // A trailing colon is fine: for "/a:" start becomes 3, the string's length, where substr gives
    // an empty entry instead of throwing.
    std::string dir = p.substr(start, colon == std::string::npos ? std::string::npos : colon - start);
    // An empty entry would mean the current directory: a program dropped in the
    // directory being worked on must not be run by accident.
    if (!dir.empty()) dirs.push_back(dir);
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  return dirs;
}

}  // namespace

std::string resolve(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  for (const auto& dir : search_dirs()) {
    std::string candidate = dir.back() == '/' ? dir + name : dir + "/" + name;
    if (is_executable_file(candidate)) return candidate;
  }
  return name;
}

std::optional<std::string> find(const std::string& name) {
  if (name.find('/') != std::string::npos) {
    if (is_executable_file(name)) return name;
    return std::nullopt;
  }
  std::string r = resolve(name);
  // A hit contains a slash and this name has none, so equality can only mean resolve found
  // nothing.
  if (r == name) return std::nullopt;
  return r;
}

std::optional<std::string> self_dir() {
  std::string buf(4096, '\0');
  ssize_t n = ::readlink("/proc/self/exe", buf.data(), buf.size());
  // readlink cuts a long path without an error, so a completely filled buffer is taken as
  // truncated; 4095 bytes is the longest accepted.
  if (n <= 0 || static_cast<size_t>(n) >= buf.size()) return std::nullopt;
  buf.resize(static_cast<size_t>(n));
  size_t slash = buf.rfind('/');
  if (slash == std::string::npos) return ".";
  // "/opt/bin/zorv" gives "/opt/bin"; with the slash at 0 the cut would leave an empty string,
  // hence "/".
  return slash == 0 ? "/" : buf.substr(0, slash);
}

}  // namespace zorv::Exe_path
