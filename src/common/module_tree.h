// Listing the modules of a source tree: every accepted directory and .zorv file, as
// dotted module names.
#pragma once

#include <functional>
#include <string>
#include <vector>

namespace zorv::Module_tree {

struct Entry {
  std::string name;                   // dotted module name, e.g. "Data.List"
  std::vector<std::string> segments;  // {"Data", "List"}
  std::string path;                   // the file
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Walks `root`, entering directories whose name `accepts`, taking files "X.zorv" whose base
// name it accepts, dropping modules whose first segment is in `excluded`; sorted by name.
// Symbolic links to directories are not followed (a link to "." would never end).
std::vector<Entry> modules(const std::function<bool(const std::string&)>& accepts,
                           const std::string& root, const std::vector<std::string>& excluded);

}  // namespace zorv::Module_tree
