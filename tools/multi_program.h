// One executable that is several programs, each run through a link of its name (build-test/tools/
// parse-dump) or with its name as the first argument: the test tools and the benchmarks are
// built so, compiled in unity batches and linked once instead of one program each.
#pragma once

#include <string_view>

namespace zorv::Multi_program {

using Main = int (*)(int argc, char** argv);

// Files MAIN as the program NAME; always true (for a static initialiser).
bool add(std::string_view name, Main main);

// Runs the program named by argv[0]'s last path component, or else by argv[1] (which it then
// sees as its argv[0]); lists the programs on standard error and returns 2 when neither names
// one. CHOSEN, when given, is told the name before the program runs. SELF names the whole
// executable in messages.
int run(std::string_view self, int argc, char** argv, void (*chosen)(std::string_view name) = nullptr);

}  // namespace zorv::Multi_program

// ZORV_TOOL_MAIN("name", argc, argv) { … }: the main of the program NAME. A file defines one,
// inside a namespace of its own (a unity batch holds several files).
#define ZORV_TOOL_MAIN(name, argc, argv)                                                       \
  static int zorv_tool_main(int argc, char** argv);                                            \
  [[maybe_unused]] static const bool zorv_tool_main_filed =                                    \
      ::zorv::Multi_program::add(name, &zorv_tool_main);                                       \
  static int zorv_tool_main(int argc, char** argv)
