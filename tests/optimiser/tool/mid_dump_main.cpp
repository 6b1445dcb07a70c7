// mid-dump FILE | mid-dump --audit FILE | mid-dump --fuse FILE [--target N] [--in-order] |
// mid-dump --chain pipeline|c|js|audit FILE [--lazy-spec]:
// FILE compiled unoptimised against the Prelude found on disk, its program wrapped in the
// Prelude's bindings as the middle end receives it; then the middle end's first steps on it
// (pruning, one simplifier call with empty tables and threshold 12), the audit report with
// the reachability answers, or the program after both fusion passes for back-end target N
// (default 0), comprehensions lowered in order on request, or the program after one chain of
// optimisations (the pipeline's middle end, or the C generator's with its lazy-list run on
// request, the JavaScript generator's, audit-bindings') (tests/optimiser/mid_dump.h holds
// the texts). When FILE does not compile: its errors as "CODE key LINE:COL".
// Exit status: 0 when FILE compiles, 1 when it does not, 2 on bad usage or an unreadable
// file, 70 on an internal failure.
#include <cstring>
#include <iostream>
#include <string>

#include "loader/prim_table.h"
#include "desugar_pipeline.h"
#include "mid_dump.h"
#include "multi_program.h"
#include "pipeline/compile.h"
#include "tool_env.h"

namespace mid_dump_tool {

namespace {

using namespace zorv;

enum class Mode { Simplified, Audit, Fuse, Chain };

int dump(Mode mode, bool flag, const std::string& chain, const std::string& file) {
  const bool in_order = flag;
  auto ready = Tool_env::prepare("mid-dump", file);
  if (!ready) return 2;
  auto& [env, text] = *ready;
  Pipeline::Compile_settings settings;
  settings.optimize = mode == Mode::Chain && chain == "pipeline";
  Pipeline::CompileResult result = Pipeline::compile_program(env, file, text, settings);
  if (!result.ok()) {
    for (const Diagnostic& d : result.error())
      std::cout << d.code << " " << d.key << " " << d.primary.span.start.line << ":" << d.primary.span.start.col
                << "\n";
    return 1;
  }
  const CoreTerm& program = result.value().program;
  if (mode == Mode::Audit)
    std::cout << mid_dump::audit(Span::display_file(file), program, Cli::primitive_table());
  else if (mode == Mode::Fuse)
    std::cout << mid_dump::fused(program, in_order);
  else if (mode == Mode::Chain)
    std::cout << (chain == "pipeline" ? mid_dump::own_layer(program) : mid_dump::chained(chain, program, flag));
  else
    std::cout << mid_dump::simplified(program);
  return 0;
}

int usage() {
  std::cerr << "usage: mid-dump [--audit] FILE | mid-dump --fuse FILE [--target N] [--in-order] | mid-dump --chain "
               "pipeline|c|js|audit FILE [--lazy-spec]\n";
  return 2;
}

}  // namespace

ZORV_TOOL_MAIN("mid-dump", argc, argv) {
  Mode mode = Mode::Simplified;
  bool in_order = false;
  bool lazy_spec = false;
  std::string chain;
  int target = 0;
  std::string file;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--audit" && i == 1) mode = Mode::Audit;
    else if (a == "--fuse" && i == 1) mode = Mode::Fuse;
    else if (a == "--in-order" && mode == Mode::Fuse) in_order = true;
    else if (a == "--chain" && i == 1 && i + 1 < argc) {
      mode = Mode::Chain;
      chain = argv[++i];
      if (chain != "pipeline" && chain != "c" && chain != "js" && chain != "audit") return usage();
    } else if (a == "--lazy-spec" && mode == Mode::Chain && chain == "c") lazy_spec = true;
    else if (a == "--target" && mode == Mode::Fuse && i + 1 < argc) {
      const std::string n = argv[++i];
      if (n.size() != 1 || n[0] < '0' || n[0] > '3') return usage();
      target = n[0] - '0';
    } else if (a[0] != '-' && file.empty()) file = a;
    else return usage();
  }
  if (file.empty()) return usage();
  Fuse_general::settings().backend_target = target;
  return Desugar_pipeline::run_tool("mid-dump", [&] { return dump(mode, mode == Mode::Chain ? lazy_spec : in_order, chain, file); });
}

}  // namespace mid_dump_tool
