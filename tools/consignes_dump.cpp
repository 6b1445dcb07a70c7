// consignes-dump FILE...: the definition facts the instruction checks read, one block per
// definition (file, line, equations, signature parameters, uses, local operators and
// helpers, flags), then the modules, imports and unreadable files.
#include <cstdio>
#include <string>
#include <vector>

#include "multi_program.h"
#include "syntax_def/syntax_def.h"
#include "teaching/consignes.h"
#include "teaching/consignes_cmd.h"

namespace consignes_dump_tool {

using namespace zorv;

namespace {

// An empty list gives an empty string, so callers that want no line at all test the list first.
std::string joined(const std::vector<std::string>& v) {
  std::string s;
  for (const auto& x : v) s += (s.empty() ? "" : " ") + x;
  return s;
}

}  // namespace

ZORV_TOOL_MAIN("consignes-dump", argc, argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: consignes-dump FILE...\n");
    return 2;
  }
  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::fprintf(stderr, "consignes-dump: %s\n", syntax.error().c_str());
    return 2;
  }
  // Pairs of path and text, in command-line order. They are all gathered before `facts` is called
  // once on the whole list, not once per file.
  std::vector<std::pair<std::string, std::string>> files;
  for (int i = 1; i < argc; ++i) {
    auto text = Consignes_cmd::read_file(argv[i]);
    if (!text) {
      std::fprintf(stderr, "consignes-dump: cannot read %s\n", argv[i]);
      // One file that cannot be read ends the run here, before any facts are printed.
      return 1;
    }
    files.emplace_back(argv[i], std::move(*text));
  }
  const Consignes::ProgramFacts f = Consignes::facts(syntax.value(), files);
  for (const auto& d : f.defs) {
    std::string params;
    // A parameter without a name is written "_" so that the others keep their position: x, none, y
    // gives "x _ y".
    for (const auto& p : d.signature_params) params += (params.empty() ? "" : " ") + p.value_or("_");
    // Each flag brings its own two leading spaces or is empty, so absent flags leave no gap: a
    // definition with two equations, a signature and a case ends in "equations 2  signature
    // case".
    std::printf("%s  %s:%d  equations %d%s%s%s%s\n", d.name.c_str(), d.file.c_str(), d.line, d.equation_count,
                d.has_signature ? "  signature" : "", d.has_hole ? "  hole" : "", d.has_spec ? "  spec" : "",
                d.uses_case ? "  case" : "");
    if (!params.empty()) std::printf("  params: %s\n", params.c_str());
    // Unlike the optional lines around it, this one is printed even when the list is empty.
    std::printf("  uses: %s\n", joined(d.uses).c_str());
    if (!d.local_operators.empty()) std::printf("  local operators: %s\n", joined(d.local_operators).c_str());
    if (!d.local_helpers.empty()) std::printf("  local helpers: %s\n", joined(d.local_helpers).c_str());
  }
  for (const auto& [file, module] : f.modules) std::printf("module %s: %s\n", file.c_str(), module.c_str());
  for (const auto& [file, pairs] : f.imports)
    for (const auto& [name, module] : pairs) std::printf("import %s: %s = %s\n", file.c_str(), name.c_str(), module.c_str());
  // These names come from `facts` itself, as a file that could not be read from disk has already
  // ended the run. They leave the exit status at 0.
  for (const auto& failed : f.failed_files) std::printf("unreadable: %s\n", failed.c_str());
  return 0;
}

}  // namespace consignes_dump_tool
