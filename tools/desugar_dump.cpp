// desugar-dump [--prelude P] [--through PASS] [--spans] FILE: the desugaring passes on one
// file, for the golden tests of src/desugar and for looking at what a pass makes of a text.
// With a Prelude, runs the Prelude loader's steps on it first and hands its environments to
// the file's passes. Then runs the front end on FILE and the pipeline's passes in order up to
// PASS (all of them by default); passes not built yet are skipped. Prints every diagnostic as
// "CODE key LINE:COL" in the order reported (Prelude first), then the tree, unless a pass
// failed. Exit status 1 when an error was reported, 2 on bad usage or an unreadable file, 70
// on an internal failure. Built with the tests, not installed.
#include <cstdio>
#include <iostream>
#include <optional>
#include <string>

#include "desugar_pipeline.h"
#include "multi_program.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "surface/surface_dump.h"
#include "syntax_def/syntax_def.h"

namespace desugar_dump_tool {

namespace {

using namespace zorv;
using namespace zorv::Desugar_pipeline;

struct Args {
  std::string file;
  std::optional<std::string> prelude;
  std::string through = "imperative";
  bool spans = false;
};

int dump(const Args& args) {
  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::cerr << "desugar-dump: " << syntax.error() << "\n";
    return 2;
  }
  Pipeline_state state;
  bool failed = false;
  auto guarded = [&](auto&& step) { return run_guarded(state, step); };

  if (args.prelude) {
    auto text = read_file(*args.prelude);
    if (!text) {
      std::cerr << "desugar-dump: cannot read " << *args.prelude << "\n";
      return 2;
    }
    auto parsed = front_end(*syntax.value(), *args.prelude, *text);
    state.diagnostics = std::move(parsed.second);
    const std::vector<SurfaceDecl>& decls = parsed.first.decls;
    failed = !guarded([&] { return load_prelude(decls, state); });
  }

  auto text = read_file(args.file);
  if (!text) {
    std::cerr << "desugar-dump: cannot read " << args.file << "\n";
    return 2;
  }
  auto [program, diags] = front_end(*syntax.value(), args.file, *text);
  for (Diagnostic& d : diags) state.diagnostics.push_back(std::move(d));
  state.program = std::move(program);

  for (const Pass_entry& pass : passes()) {
    if (failed) break;
    if (pass.run) failed = !guarded([&] { return pass.run(state); });
    if (pass.name == args.through) break;
  }

  print_diagnostics(state.diagnostics);
  if (!failed) {
    Surface_dump::Options o;
    o.spans = args.spans;
    std::cout << Surface_dump::dump(state.program, o) << "\n";
  }
  return failed || has_error(state.diagnostics) ? 1 : 0;
}

int usage() {
  std::cerr << "usage: desugar-dump [--prelude P] [--through PASS] [--spans] FILE\n"
               "passes: variants comprehensions records deriving fixity notations imperative\n";
  return 2;
}

}  // namespace

ZORV_TOOL_MAIN("desugar-dump", argc, argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--spans") {
      args.spans = true;
    } else if ((a == "--prelude" || a == "--through") && i + 1 < argc) {
      if (a == "--prelude")
        args.prelude = argv[++i];
      else
        args.through = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      args.file = a;
    }
  }
  if (args.file.empty() || !is_pass_name(args.through)) return usage();
  return Desugar_pipeline::run_tool("desugar-dump", [&] { return dump(args); });
}

}  // namespace desugar_dump_tool
