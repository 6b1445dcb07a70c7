// The process-wide intern table behind Sym. Interned strings live until the process ends.
#include "support/sym.h"

#include <deque>
#include <unordered_map>

namespace zorv {
namespace {

struct InternTable {
  std::deque<std::string> storage;  // a deque never moves its elements
  std::unordered_map<std::string_view, const std::string*> index;

  const std::string* intern(std::string_view text) {
    auto it = index.find(text);
    if (it != index.end()) return it->second;
    const std::string* s = &storage.emplace_back(text);
    index.emplace(std::string_view(*s), s);
    return s;
  }
};

// Built on first use: Sym constants may be made during static initialisation.
InternTable& table() {
  static InternTable* t = new InternTable();
  return *t;
}

}  // namespace

Sym::Sym() : Sym(std::string_view()) {}
Sym::Sym(std::string_view text) : s_(table().intern(text)) {}

}  // namespace zorv
