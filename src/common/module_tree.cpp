// A sorted, link-safe walk of a source tree.
#include "common/module_tree.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>

#include "common/qname.h"

namespace zorv::Module_tree {
namespace {

// Collects the module files below a root by a depth-first walk, then names and sorts them. walk
// keeps the accepted directory names in one shared vector, pushed before each descent and popped
// after it, and copies that chain into the entry of each file it takes. modules then drops the
// excluded first segments, joins the rest with dots and sorts by the joined name. A directory that
// cannot be opened contributes nothing and raises no error.
std::vector<std::string> sorted_entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;  // unreadable: counts as empty
  while (struct dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

void walk(const std::function<bool(const std::string&)>& accepts, const std::string& dir,
          std::vector<std::string>& segments, std::vector<Entry>& out) {
  static constexpr std::string_view suffix = ".zorv";
  for (const auto& name : sorted_entries(dir)) {
    std::string path = dir + "/" + name;
    struct stat lst;
    bool is_dir = false;
    if (::lstat(path.c_str(), &lst) == 0) {
      if (S_ISLNK(lst.st_mode)) {
        struct stat st;
        // Skipping links to directories keeps the recursion finite. A link to a file, or one whose
        // target is missing, goes on with is_dir false and is judged by its name.
        if (::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
      } else {
        is_dir = S_ISDIR(lst.st_mode);
      }
    }
    if (is_dir) {
      if (!accepts(name)) continue;
      segments.push_back(name);
      walk(accepts, path, segments, out);
      segments.pop_back();
      continue;
    }
    // The `<=` also rejects a file named just ".zorv", whose base name would be empty.
    if (name.size() <= suffix.size() || name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0)
      continue;
    std::string base = name.substr(0, name.size() - suffix.size());
    if (!accepts(base)) continue;
    Entry e;
    e.segments = segments;
    e.segments.push_back(base);
    e.path = path;
    out.push_back(std::move(e));
  }
}

}  // namespace

std::vector<Entry> modules(const std::function<bool(const std::string&)>& accepts,
                           const std::string& root, const std::vector<std::string>& excluded) {
  std::vector<Entry> found, out;
  std::vector<std::string> segments;
  walk(accepts, root, segments, found);
  for (auto& e : found) {
    if (std::find(excluded.begin(), excluded.end(), e.segments.front()) != excluded.end()) continue;
    e.name = Qname::path(e.segments);
    out.push_back(std::move(e));
  }
  std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

}  // namespace zorv::Module_tree
