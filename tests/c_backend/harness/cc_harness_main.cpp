// cc-harness --tail FILE: FILE compiled as `zorv run` compiles it, without retrying a pure
// main as a printed computation, then put through the C generator's preparation; every
// reachable top-level definition is written in the statement form with its body in tail
// position (harness_unit.h: compile_defs_tail) under any strategy, inside the generator's own
// unit, whose zorv_run returns the entry and whose main prints it with the typed printer.
// The switches come from the environment. Exit status: 0; 1 when FILE does not compile or the
// generator refuses it ("unsupported at LINE:COL: TEXT" on standard error); 2 on bad usage;
// 70 on an internal error of the generator (its text on standard error).
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/run_road.h"
#include "desugar_pipeline.h"
#include "errors/catalog.h"
#include "c_tool_guard.h"
#include "harness_unit.h"
#include "multi_program.h"
#include "optimiser/fuse_general.h"

namespace cc_harness_tool {

ZORV_TOOL_MAIN("cc-harness", argc, argv) {
  using namespace zorv;
  if (argc != 3 || std::string(argv[1]) != "--tail") {
    std::cerr << "usage: cc-harness --tail FILE\n";
    return 2;
  }
  const std::string file = argv[2];
  return Desugar_pipeline::run_tool("cc-harness", [&]() -> int {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    if (!catalog.ok()) catalog = errors::Catalog::load_from_string("");
    Fuse_general::settings().backend_target = 2;
    return C_tool::guarded(
        [&]() -> int {
          Cli::Typed_program typed = Cli::typecheck_target(false, false, catalog.value(), file);
          C_backend::Generator g(&typed.data_env, typed.entry_type, catalog.value());
          g.prepare(typed.program);
          std::vector<C_backend::Compiled_def> defs = C_backend::Harness::compile_defs_tail(g);
          const std::string entry = g.cc(g.entry_expr);
          std::cout << C_backend::Harness::unit(g, std::move(defs), entry);
          return 0;
        },
        true);
  });
}

}  // namespace cc_harness_tool
