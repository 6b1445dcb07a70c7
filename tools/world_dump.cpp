// world-dump MODE UNIT FILE [NAME], built with the tests; UNIT is the unit under test (its
// folder is where imported modules are read), NAME the world's name (default Reference, or
// Solution for `solution`).
//   reference  the World record built from the reference text FILE
//   solution   the World record of FILE as the student's solution
//   link       FILE's reference world linked twice for UNIT: the link result, the renamed
//              top-level names of the linked world and the number of compilations
//   harness    UNIT's harness against the reference FILE, then what compiling it with the
//              linked environment gives: the diagnostics, or the value of `main`
#include <cstdio>
#include <memory>
#include <string>

#include "loader/prelude_load.h"
#include "common/io.h"
#include "core/core_dump.h"
#include "errors/catalog.h"
#include "errors/render.h"
#include "eval/eval.h"
#include "eval/pp_value.h"
#include "multi_program.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "sealed/harness.h"
#include "sealed/world.h"
#include "sealed/world_link.h"
#include "support/big_stack.h"
#include "syntax_def/syntax_def.h"

namespace world_dump_tool {

namespace {

using namespace zorv;

std::string read_or_exit(const std::string& path) {
  auto text = Io::read_file(path);
  if (!text.ok()) {
    std::fprintf(stderr, "world-dump: %s\n", text.error().c_str());
    std::exit(1);
  }
  return text.value();
}

void print_diagnostics(const errors::Catalog& catalog, const std::vector<Diagnostic>& ds) {
  for (const auto& d : ds) std::fputs(errors::Render::render_to_string(catalog, d).c_str(), stdout);
}

void print_link(const errors::Catalog& catalog, const World::Link_result& r) {
  std::printf("hash: %s\n", r.hash.empty() ? "(none)" : "present");
  for (const auto& s : r.signature_lines) std::printf("signature: %s\n", s.c_str());
  for (const auto& i : r.imports) std::printf("import: %s\n", i.c_str());
  std::printf("interface:\n%s--- end of interface\n", r.interface.c_str());
  if (!r.errors.empty()) {
    std::printf("errors:\n");
    print_diagnostics(catalog, r.errors);
  }
  const ReferenceWorld& w = *r.env->reference_world;
  if (const auto* done = std::get_if<std::shared_ptr<const CompiledWorld>>(&w.compiled())) {
    for (const auto& g : (*done)->groups)
      for (const auto& b : g.bindings) std::printf("binding %s = %s\n", b.name.c_str(), Core_dump::dump(b.rhs).c_str());
    for (const auto& [name, type] : (*done)->exports)
      std::printf("export %s : %s\n", name.c_str(), Core::pp_ty(type).c_str());
  }
}

int run(int argc, char** argv) {
  const std::string mode = argc > 1 ? argv[1] : "";
  if (argc < 4 || (mode != "reference" && mode != "solution" && mode != "link" && mode != "harness")) {
    std::fprintf(stderr, "usage: world-dump reference|solution|link|harness UNIT FILE [NAME]\n");
    return 2;
  }
  const std::string unit = argv[2];
  const std::string text = read_or_exit(argv[3]);
  const std::string name = argc > 4 ? argv[4] : (mode == "solution" ? "Solution" : "Reference");
  if (mode == "reference" || mode == "solution") {
    auto syntax = Syntax_def::load_default();
    if (!syntax.ok()) {
      std::fprintf(stderr, "world-dump: %s\n", syntax.error().c_str());
      return 1;
    }
    CompileEnv env;
    env.syntax = syntax.value();
    const World::World w = mode == "reference" ? World::of_reference(env, unit, name, text)
                                               : World::of_solution(env, unit, name, text);
    std::fputs(World::dump(w).c_str(), stdout);
    return 0;
  }
  auto catalog = errors::Catalog::load(errors::Locale::En);
  if (!catalog.ok()) {
    std::fprintf(stderr, "world-dump: %s\n", catalog.error().c_str());
    return 1;
  }
  const World::Env env = std::make_shared<const CompileEnv>(Cli::load_env(catalog.value(), {}));
  if (mode == "link") {
    const World::World w = World::of_reference(*env, unit, name, text);
    const World::Link_result first = World::link(env, unit, w);
    const World::Link_result second = World::link(env, unit, w);
    print_link(catalog.value(), first);
    std::printf("compilations: %lld, same linked environment: %s\n", static_cast<long long>(World::stats()),
                first.env == second.env ? "yes" : "no");
    return 0;
  }
  const std::string source = read_or_exit(unit);
  const Harness::Linked h = Harness::oracle_harness(env, unit, name, source, text);
  std::printf("%s\n--- end of harness\n", h.text.c_str());
  auto compiled = Pipeline::compile_program(*h.env, unit, h.text);
  Pipeline::take_warnings();
  if (!compiled.ok()) {
    print_diagnostics(catalog.value(), compiled.error());
    return 0;
  }
  int64_t left = 10'000'000;
  auto value = Eval::eval(compiled.value().program, RunLimits{}, &left, true);
  if (!value.ok()) {
    print_diagnostics(catalog.value(), {value.error()});
    return 0;
  }
  std::printf("main = %s\n", Pp_value::to_string_typed(&compiled.value().data_env, compiled.value().entry_type,
                                                        value.value())
                                 .c_str());
  return 0;
}

}  // namespace

ZORV_TOOL_MAIN("world-dump", argc, argv) {
  return zorv::Big_stack::run([&] { return run(argc, argv); });
}

}  // namespace world_dump_tool
