// context-dump chain FILE...: the import context of each FILE, in one process and in order,
// without a Prelude (a Unit type declared), modules read from disk. For each file: "== FILE", the "[chaine]" trace
// lines (on standard error, flushed line by line), then "key: HEX" and one "loaded: FILE" per
// file the chain loaded, or "none" when the file gets no chain. Paths are printed as given.
#include <iostream>

#include "loader/prim_table.h"
#include "context_dump.h"
#include "desugar_pipeline.h"
#include "pipeline/import_context.h"
#include "support/big_stack.h"
#include "support/failure.h"

namespace {

using namespace zorv;

int dump_chains(const std::vector<std::string>& files) {
  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::cerr << "context-dump: " << syntax.error() << "\n";
    return 2;
  }
  // Without a Prelude a program with no `main` needs a Unit type for its entry: one is
  // declared once, and its data environment starts the chains.
  CompileEnv base = Pipeline::env_without_prelude(syntax.value(), Cli::primitive_table());
  auto unit = Pipeline::compile_program(base, "<unit>", "data Unit = Unit\n\nmain : String\nmain = \"\"\n");
  if (!unit.ok()) {
    std::cerr << "context-dump: the Unit declaration does not compile\n";
    return 70;
  }
  base.data_env = std::make_shared<DataEnv>(unit.value().data_env);
  auto env = std::make_shared<const CompileEnv>(std::move(base));
  Import_context::set_trace(true);
  for (const auto& file : files) {
    auto text = Desugar_pipeline::read_file(file);
    if (!text) {
      std::cerr << "context-dump: cannot read " << file << "\n";
      return 2;
    }
    std::cout << "== " << file << std::endl;
    const std::optional<Import_context::ChainContext> chain = Import_context::for_file(env, file, *text);
    if (!chain) {
      std::cout << "none" << std::endl;
      continue;
    }
    std::cout << "key: " << chain->key << "\n";
    for (const auto& f : Pipeline::context_loaded_files(chain->context)) std::cout << "loaded: " << f << "\n";
    std::cout << std::flush;
  }
  return 0;
}

}  // namespace

int context_dump_chain(const std::vector<std::string>& args) {
  if (args.empty()) {
    std::cerr << "usage: context-dump chain FILE...\n";
    return 2;
  }
  try {
    return zorv::Big_stack::run([&] { return dump_chains(args); });
  } catch (const std::exception& e) {
    std::cerr << "context-dump: internal error: " << e.what() << "\n";
    return 70;
  }
}
