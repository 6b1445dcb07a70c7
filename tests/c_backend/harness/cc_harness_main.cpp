// cc-harness FILE: FILE compiled as `zorv run` compiles it, without retrying a pure main as
// a printed computation, then put through the C generator's preparation; every reachable
// top-level definition becomes a plain C function returning its compiled body
// (harness_unit.h), and the unit, whose zorv_run returns the entry compiled by the expression
// compiler and whose main prints it with the structural printer, goes to standard output.
// Under the Boehm strategy only (ZORV_C_MEM unset or "boehm"); the other switches come from
// the environment. With --tail, under any strategy, functions are written in the statement
// form with their bodies in tail position (harness_unit.h: compile_defs_tail). Exit status: 0; 1 when FILE does not compile or the generator refuses it
// ("unsupported at LINE:COL: TEXT" on standard error); 2 on bad usage; 70 on an internal
// error of the generator (its text on standard error).
#include <cstdlib>
#include <iostream>
#include <string>

#include "cli/run_road.h"
#include "desugar_pipeline.h"
#include "errors/catalog.h"
#include "c_tool_guard.h"
#include "harness_unit.h"
#include "optimiser/fuse_general.h"

int main(int argc, char** argv) {
  using namespace zorv;
  const char* mem = std::getenv("ZORV_C_MEM");
  const bool tail = argc == 3 && std::string(argv[1]) == "--tail";
  if ((argc != 2 && !tail) || (!tail && mem && std::string(mem) != "boehm")) {
    std::cerr << "usage: cc-harness [--tail] FILE (without --tail, under the Boehm strategy only)\n";
    return 2;
  }
  const std::string file = argv[argc - 1];
  return Desugar_pipeline::run_tool("cc-harness", [&]() -> int {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    if (!catalog.ok()) catalog = errors::Catalog::load_from_string("");
    Fuse_general::settings().backend_target = 2;
    return C_tool::guarded(
        [&]() -> int {
          Cli::Typed_program typed = Cli::typecheck_target(false, false, catalog.value(), file);
          C_backend::Generator g(&typed.data_env, typed.entry_type, catalog.value());
          g.prepare(typed.program);
          std::string decls;
          std::vector<C_backend::Compiled_def> defs =
              tail ? C_backend::Harness::compile_defs_tail(g, decls) : C_backend::Harness::compile_defs(g);
          const std::string entry = g.cc(g.entry_expr);
          std::cout << C_backend::Harness::unit(g, defs, entry, tail ? &decls : nullptr);
          return 0;
        },
        true);
  });
}
