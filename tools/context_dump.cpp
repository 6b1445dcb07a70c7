// context-dump degraded FILE | collect FILE | reuse FILE EDITED | chain FILE...
// The services that compile many texts against one body of code, shown whole for golden tests:
//   degraded  each round's blanked byte ranges, then the rejections as "name: CODE key LINE:COL";
//   collect   the errors collected over every round;
//   reuse     FILE then EDITED compiled under one unit key: the "[reuse]" trace and the count of
//             restored declarations;
//   chain     the import context of each FILE in one process: the "[chaine]" trace, the key and
//             the loaded files.
// Exit 0 on success, 1 when a compilation fails where the subcommand expects success, 2 on bad
// usage, 70 on an internal failure. Built with the tests, not installed.
#include <iostream>
#include <string>
#include <vector>

#include "context_dump.h"
#include "multi_program.h"

namespace context_dump_tool {

ZORV_TOOL_MAIN("context-dump", argc, argv) {
  const std::vector<std::string> words(argv + 1, argv + argc);
  const std::string usage = "usage: context-dump degraded FILE | collect FILE | reuse FILE EDITED | chain FILE...";
  if (words.empty()) {
    std::cerr << usage << "\n";
    return 2;
  }
  const std::vector<std::string> rest(words.begin() + 1, words.end());
  if (words[0] == "degraded") return context_dump_degraded(rest);
  if (words[0] == "collect") return context_dump_collect(rest);
  if (words[0] == "reuse") return context_dump_reuse(rest);
  if (words[0] == "chain") return context_dump_chain(rest);
  std::cerr << usage << "\n";
  return 2;
}

}  // namespace context_dump_tool
