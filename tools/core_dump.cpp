// core-dump [--prelude P] [--collect] FILE: the front end, the desugaring passes in the
// pipeline's order and elaboration on one file, for the golden tests of src/elaborator.
// With a Prelude, the Prelude loader's steps run on it first, then its elaboration, whose
// environments the file's elaboration receives (the interface environment as a copy, as the
// pipeline does). Prints every diagnostic as "CODE key LINE:COL" (Prelude first), then the
// unit's data types ("data NAME PARAMS = KEYS"), the types it replaced and the constructors
// and implementations hidden by them, its implementations ("impl KEY = DICT") and the
// Core_dump of the program. Exit status 1 when the file has an error, 2 on bad usage, an
// unreadable file or a Prelude that fails, 70 on an internal failure. Built with the
// tests, not installed.
#include <cstdio>
#include <iostream>
#include <optional>
#include <set>
#include <string>

#include "core/core_dump.h"
#include "core/prim.h"
#include "desugar_pipeline.h"
#include "elab_road.h"
#include "elaborator/elaborator.h"
#include "multi_program.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "syntax_def/syntax_def.h"

namespace core_dump_tool {

namespace {

using namespace zorv;
using namespace zorv::Desugar_pipeline;

struct Args {
  std::string file;
  std::optional<std::string> prelude;
  bool collect = false;
};

std::string join_syms(const std::vector<Sym>& xs) {
  std::string out;
  for (size_t i = 0; i < xs.size(); ++i) out += (i ? " " : "") + xs[i].str();
  return out;
}

// What the unit added to the environments it was given.
void print_environments(const std::vector<SurfaceDecl>& decls, const DataEnv& before, const DataEnv& data,
                        const IfaceEnv& ifaces_before, const IfaceEnv& ifaces) {
  std::set<std::string> declared;
  for (const SurfaceDecl& d : decls)
    if (const auto* dd = std::get_if<Surface::DData>(&d->desc)) declared.insert(dd->name.text);
  for (const auto& [name, keys] : data.type_constructors) {
    const auto* old = before.type_constructors.find(name);
    if (old && *old == keys && !declared.count(name.str())) continue;
    const auto* params = data.type_params.find(name);
    std::cout << "data " << name.str() << (params && !params->empty() ? " " + join_syms(*params) : "") << " = "
              << join_syms(keys) << "\n";
  }
  for (const auto& [name, span] : data.type_decls)
    if (before.type_constructors.contains(name)) std::cout << "replaced " << name.str() << "\n";
  for (const auto& [con, type] : data.hidden_constructors)
    if (!before.hidden_constructors.contains(con)) std::cout << "hidden con " << con.str() << " (" << type.str() << ")\n";
  for (const auto& [key, info] : ifaces.impls)
    if (!ifaces_before.impls.contains(key)) std::cout << "impl " << key.str() << " = " << info.dict_name.str() << "\n";
  for (const auto& [key, type] : ifaces.hidden_impls)
    if (!ifaces_before.hidden_impls.contains(key)) std::cout << "hidden impl " << key.str() << " (" << type.str() << ")\n";
}

int dump(const Args& args) {
  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::cerr << "core-dump: " << syntax.error() << "\n";
    return 2;
  }
  Pipeline_state state;
  const PrimTable prims = Elab_road::all_prims();
  Elab_road::Loaded_prelude prelude;

  if (args.prelude) {
    auto text = read_file(*args.prelude);
    if (!text) {
      std::cerr << "core-dump: cannot read " << *args.prelude << "\n";
      return 2;
    }
    if (!Elab_road::load_prelude(*syntax.value(), *args.prelude, *text, prims, state, prelude)) {
      print_diagnostics(state.diagnostics);
      return 2;
    }
  }

  auto text = read_file(args.file);
  if (!text) {
    std::cerr << "core-dump: cannot read " << args.file << "\n";
    return 2;
  }
  IfaceEnv ifaces = Core::copy_iface_env(prelude.ifaces);
  Elaborator::Program_options options;
  options.collect = args.collect;
  options.previous = Elaborator::unit_state_of_last();
  std::optional<std::pair<CoreTerm, DataEnv>> result =
      Elab_road::elaborate_file(*syntax.value(), args.file, *text, prims, prelude.data, ifaces, options, state);
  print_diagnostics(state.diagnostics);
  if (result) {
    print_environments(state.program.decls, prelude.data, result->second, prelude.ifaces, ifaces);
    std::cout << Core_dump::dump(result->first) << "\n";
  }
  return result && !has_error(state.diagnostics) ? 0 : 1;
}

int usage() {
  std::cerr << "usage: core-dump [--prelude P] [--collect] FILE\n";
  return 2;
}

}  // namespace

ZORV_TOOL_MAIN("core-dump", argc, argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--collect") {
      args.collect = true;
    } else if (a == "--prelude" && i + 1 < argc) {
      args.prelude = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      args.file = a;
    }
  }
  if (args.file.empty()) return usage();
  return Elab_road::run_tool("core-dump", [&] { return dump(args); });
}

}  // namespace core_dump_tool
