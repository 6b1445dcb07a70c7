// mid-dump FILE | mid-dump --audit FILE: FILE compiled unoptimised against the Prelude found
// on disk, its program wrapped in the Prelude's bindings as the middle end receives it; then
// the middle end's first steps on it (pruning, one simplifier call with empty tables and
// threshold 12) or the audit report with the reachability answers (tests/optimiser/mid_dump.h
// holds both texts). When FILE does not compile: its errors as "CODE key LINE:COL".
// Exit status: 0 when FILE compiles, 1 when it does not, 2 on bad usage or an unreadable
// file, 70 on an internal failure.
#include <cstring>
#include <iostream>
#include <string>

#include "cli/prim_table.h"
#include "desugar_pipeline.h"
#include "mid_dump.h"
#include "pipeline/compile.h"
#include "tool_env.h"

namespace {

using namespace zorv;

int dump(bool audit, const std::string& file) {
  auto ready = Tool_env::prepare("mid-dump", file);
  if (!ready) return 2;
  auto& [env, text] = *ready;
  Pipeline::Compile_settings settings;
  settings.optimize = false;
  Pipeline::CompileResult result = Pipeline::compile_program(env, file, text, settings);
  if (!result.ok()) {
    for (const Diagnostic& d : result.error())
      std::cout << d.code << " " << d.key << " " << d.primary.span.start.line << ":" << d.primary.span.start.col
                << "\n";
    return 1;
  }
  const CoreTerm& program = result.value().program;
  std::cout << (audit ? mid_dump::audit(Span::display_file(file), program, Cli::primitive_table())
                      : mid_dump::simplified(program));
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  bool audit = argc > 1 && std::strcmp(argv[1], "--audit") == 0;
  if (argc != (audit ? 3 : 2) || argv[argc - 1][0] == '-') {
    std::cerr << "usage: mid-dump [--audit] FILE\n";
    return 2;
  }
  const std::string file = argv[argc - 1];
  return Desugar_pipeline::run_tool("mid-dump", [&] { return dump(audit, file); });
}
