// lower-dump [--after guards|pure|arrays|dicts|iter] FILE: FILE compiled against the Prelude
// found on disk, unoptimised, through the stage driver; prints the diagnostics as
// "CODE key FILE:LINE:COL" (warnings, then errors; files relative to FILE's directory) and
// then, when typing succeeded, the unit's program (without the Prelude's bindings) as the
// named lowering pass left it, through Core_dump::dump. Without --after: as the last pass
// left it. The passes, in the driver's order: guard cascades, pure blocks, array births,
// dictionary resolution, list iteration. Exit status: 0 when FILE compiles, 1 when it does
// not, 2 on bad usage or an unreadable file, 70 on an internal failure. Built with the
// tests, not installed.
#include <iostream>
#include <optional>
#include <string>
#include <string_view>

#include "core/core_dump.h"
#include "desugar_pipeline.h"
#include "multi_program.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "tool_env.h"

namespace lower_dump_tool {

namespace {

using namespace zorv;

bool known_pass(std::string_view p) {
  return p == "guards" || p == "pure" || p == "arrays" || p == "dicts" || p == "iter";
}

std::string diag_line(const Diagnostic& d) {
  const Span& s = d.primary.span;
  return d.code + " " + d.key + " " + Span::display_file(s.file.str()) + ":" + std::to_string(s.start.line) + ":" +
         std::to_string(s.start.col);
}

int dump(const std::string& pass, const std::string& file) {
  auto ready = Tool_env::prepare("lower-dump", file);
  if (!ready) return 2;
  auto& [env, text] = *ready;
  std::optional<CoreTerm> after;
  Pipeline::Compile_settings settings;
  settings.optimize = false;
  settings.after_lowering = [&](std::string_view p, const CoreTerm& program) {
    if (p == pass) after = program;
  };
  Pipeline::CompileResult result = Pipeline::compile_program(env, file, text, settings);
  for (const auto& d : Pipeline::take_warnings()) std::cout << diag_line(d) << "\n";
  if (!result.ok())
    for (const auto& d : result.error()) std::cout << diag_line(d) << "\n";
  if (after) std::cout << Core_dump::dump(*after) << "\n";
  return result.ok() ? 0 : 1;
}

int usage() {
  std::cerr << "usage: lower-dump [--after guards|pure|arrays|dicts|iter] FILE\n";
  return 2;
}

}  // namespace

ZORV_TOOL_MAIN("lower-dump", argc, argv) {
  std::string pass = "iter";
  int i = 1;
  if (i < argc && std::string_view(argv[i]) == "--after") {
    if (i + 1 >= argc || !known_pass(argv[i + 1])) return usage();
    pass = argv[i + 1];
    i += 2;
  }
  if (argc - i != 1 || argv[i][0] == '-') return usage();
  const std::string file = argv[i];
  return Desugar_pipeline::run_tool("lower-dump", [&] { return dump(pass, file); });
}

}  // namespace lower_dump_tool
