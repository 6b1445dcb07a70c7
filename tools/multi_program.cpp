// The table of programs of a multi-program executable, and the choice among them by name.
#include "multi_program.h"

#include <cstdio>
#include <map>
#include <string>

namespace zorv::Multi_program {
namespace {

// Filled by static initialisers, which may run before this file's: built on first use.
std::map<std::string, Main, std::less<>>& programs() {
  static std::map<std::string, Main, std::less<>> table;
  return table;
}

std::string_view last_component(std::string_view path) {
  const size_t slash = path.rfind('/');
  if (slash != std::string_view::npos) path.remove_prefix(slash + 1);
  return path;
}

}  // namespace

bool add(std::string_view name, Main main) {
  programs()[std::string(name)] = main;
  return true;
}

int run(std::string_view self, int argc, char** argv, void (*chosen)(std::string_view name)) {
  const auto& table = programs();
  std::string_view name = argc > 0 ? last_component(argv[0]) : std::string_view();
  auto it = table.find(name);
  if (it == table.end() && argc > 1) {
    // Called by its own name: the program is the first argument and sees the arguments from
    // there on, its name in front as through a link.
    name = last_component(argv[1]);
    it = table.find(name);
    if (it != table.end()) {
      ++argv;
      --argc;
    }
  }
  if (it == table.end()) {
    const std::string whole(self);
    if (argc > 1) std::fprintf(stderr, "%s: no program named '%s'\n", whole.c_str(), argv[1]);
    std::fprintf(stderr, "usage: %s NAME [ARGS...], or a link named NAME; the programs:\n", whole.c_str());
    for (const auto& entry : table) std::fprintf(stderr, "  %s\n", entry.first.c_str());
    return 2;
  }
  if (chosen) chosen(name);
  return it->second(argc, argv);
}

}  // namespace zorv::Multi_program
