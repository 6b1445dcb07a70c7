// check-dump [--prelude P] [--nodes] [--core] [--slots] FILE: the road of core-dump (front end,
// desugaring passes, elaboration; the Prelude first), then the Prelude type-checked as the
// Prelude and FILE against the Prelude's types, for the golden tests of the checker.
// Prints the earlier stages' diagnostics as "CODE key LINE:COL" and stops there; otherwise
// "name : type" for each top-level binding in recording order (" (open)" when the type is
// not closed), then "CODE key LINE:COL" for every warning in emission order and every
// error. --nodes adds the node types ("L:C-L:C type", by position), --core the Core_dump of
// the typed program, --slots each of FILE's diagnostics with its slots, secondary labels and
// suggested edits ("edit L:C text"), one indented line each as the inference engine's dumps
// print them. P defaults to the shipped lib/Prelude.zorv (its include lines are assembled as
// the Prelude loader does). Exit status: 0 when FILE checks, 1 when it has an
// error, 2 on bad usage, an unreadable file or a Prelude that fails, 70 on an internal
// failure. Built with the tests, not installed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>
#include <tuple>
#include <type_traits>

#include "core/core_dump.h"
#include "desugar_pipeline.h"
#include "elab_road.h"
#include "elaborator/elaborator.h"
#include "errors/render.h"
#include "multi_program.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "syntax_def/syntax_def.h"
#include "typechecker/checking/checker.h"
#include "loader/prelude_ready.h"
#include "inference_types/ity_dump.h"
#include "typechecker/resolution/prelude_index.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"

namespace check_dump_tool {

namespace {

using namespace zorv;
using namespace zorv::Desugar_pipeline;

struct Args {
  std::string file;
  std::string prelude;
  bool nodes = false;
  bool slots = false;
  bool core = false;
};

// A Prelude made of parts: when one trimmed line is longer than 8 characters and starts with
// "include ", the text is each named part (relative to the Prelude's folder) followed by a
// line feed, in line order; other lines are ignored. Without such a line, the file itself.
std::optional<std::string> read_prelude(const std::string& path) {
  std::optional<std::string> text = read_file(path);
  if (!text) return std::nullopt;
  const std::filesystem::path dir = std::filesystem::path(path).parent_path();
  std::string assembled;
  bool parts = false;
  size_t at = 0;
  while (at <= text->size()) {
    size_t end = text->find('\n', at);
    if (end == std::string::npos) end = text->size();
    std::string line = text->substr(at, end - at);
    const size_t first = line.find_first_not_of(" \t\r");
    const size_t last = line.find_last_not_of(" \t\r");
    line = first == std::string::npos ? "" : line.substr(first, last - first + 1);
    if (line.size() > 8 && line.rfind("include ", 0) == 0) {
      std::string name = line.substr(8);
      name.erase(0, name.find_first_not_of(" \t"));
      std::optional<std::string> part = read_file((dir / name).string());
      if (!part) return std::nullopt;
      assembled += *part + "\n";
      parts = true;
    }
    at = end + 1;
  }
  return parts ? assembled : *text;
}

// The Prelude's types in the form the checker's arguments take them (a plain list, or a
// shared list that the Prelude index is keyed by).
template <typename Field>
void set_prelude_types(Field& field, std::vector<std::pair<Sym, CoreType>> types) {
  if constexpr (std::is_same_v<Field, std::vector<std::pair<Sym, CoreType>>>)
    field = std::move(types);
  else
    field = make_rc<const PreludeTypes>(std::move(types));
}

void print_errors(const Diagnostics& ds, bool slots = false) {
  for (const Diagnostic& d : ds) {
    if (slots) {
      std::cout << Ity_dump::diagnostic(d);
      for (const Suggestion& e : d.suggestions)
        std::cout << "  edit " << e.span.start.line << ":" << e.span.start.col << " " << e.replacement << "\n";
      continue;
    }
    std::cout << d.code << " " << d.key << " " << d.primary.span.start.line << ":" << d.primary.span.start.col << "\n";
  }
}

int dump(const Args& args) {
  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::cerr << "check-dump: " << syntax.error() << "\n";
    return 2;
  }
  Typechecker::init();
  Pipeline_state state;
  const PrimTable prims = Elab_road::all_prims();

  // The Prelude: loaded and elaborated as the loader does; any diagnostic stops everything.
  auto prelude_text = read_prelude(args.prelude);
  if (!prelude_text) {
    std::cerr << "check-dump: cannot read " << args.prelude << "\n";
    return 2;
  }
  Elab_road::Loaded_prelude prelude;
  if (!Elab_road::load_prelude(*syntax.value(), args.prelude, *prelude_text, prims, state, prelude)) {
    print_diagnostics(state.diagnostics);
    return 2;
  }

  // The file, through the same stages; their diagnostics end the dump.
  auto text = read_file(args.file);
  if (!text) {
    std::cerr << "check-dump: cannot read " << args.file << "\n";
    return 2;
  }
  // Messages quote what was written (sections, generated names) from the registered text.
  errors::Render::register_source(args.file, *text);
  IfaceEnv ifaces = Core::copy_iface_env(prelude.ifaces);
  Elaborator::Program_options options;
  options.previous = Elaborator::unit_state_of_last();
  std::optional<std::pair<CoreTerm, DataEnv>> elaborated =
      Elab_road::elaborate_file(*syntax.value(), args.file, *text, prims, prelude.data, ifaces, options, state);
  if (!elaborated || has_error(state.diagnostics)) {
    print_diagnostics(state.diagnostics);
    return 1;
  }

  // The Prelude checked as the Prelude; its top-level types become the file's Prelude types.
  TypecheckArgs prelude_check;
  prelude_check.checking_prelude = true;
  prelude_check.iface_env = Core::copy_iface_env(prelude.ifaces);
  prelude_check.data_env = prelude.data;
  prelude_check.program = Elaborator::wrap_prelude_bindings(prelude.groups, Core::mk(Kind::Con{Sym("Unit"), {}}));
  TypingOutcome prelude_outcome = Typechecker::typecheck(prelude_check);
  if (!prelude_outcome.result.ok()) {
    std::cout << "prelude:\n";
    print_errors(prelude_outcome.result.error());
    return 2;
  }
  // The Prelude's value schemes, under their names and their "Prelude." names, as the driver
  // gives them to every compilation.
  std::vector<std::pair<Sym, CoreType>> prelude_types =
      Cli::prelude_value_schemes(prelude.groups, prelude_outcome.tables.top_types);

  TypecheckArgs check;
  set_prelude_types(check.prelude_types, std::move(prelude_types));
  // What the messages quote as written, handed over as the pipeline does.
  Pipeline::give_written_forms(check, state.program);
  check.iface_env = ifaces;
  check.data_env = elaborated->second;
  check.program = elaborated->first;
  TypingOutcome outcome = Typechecker::typecheck(check);

  for (const TopTypeEntry& e : outcome.tables.top_types)
    std::cout << e.name.str() << " : " << Core::pp_ty(e.type) << (e.closed ? "" : " (open)") << "\n";
  print_errors(outcome.tables.warnings, args.slots);
  if (!outcome.result.ok()) print_errors(outcome.result.error(), args.slots);
  if (args.nodes) {
    std::vector<std::pair<Span, std::string>> nodes = outcome.tables.node_types.texts();
    std::stable_sort(nodes.begin(), nodes.end(), [](const auto& a, const auto& b) {
      return std::tie(a.first.start.offset, a.first.stop.offset) < std::tie(b.first.start.offset, b.first.stop.offset);
    });
    for (const auto& [span, type] : nodes)
      std::cout << span.start.line << ":" << span.start.col << "-" << span.stop.line << ":" << span.stop.col << " "
                << type << "\n";
  }
  if (args.core) std::cout << Core_dump::dump(check.program) << "\n";
  return outcome.result.ok() ? 0 : 1;
}

int usage() {
  std::cerr << "usage: check-dump [--prelude P] [--nodes] [--core] [--slots] FILE\n";
  return 2;
}

}  // namespace

ZORV_TOOL_MAIN("check-dump", argc, argv) {
  Args args;
#ifdef ZORV_SOURCE_DIR
  args.prelude = std::string(ZORV_SOURCE_DIR) + "/lib/Prelude.zorv";
#else
  args.prelude = "lib/Prelude.zorv";
#endif
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--nodes") {
      args.nodes = true;
    } else if (a == "--core") {
      args.core = true;
    } else if (a == "--slots") {
      args.slots = true;
    } else if (a == "--prelude" && i + 1 < argc) {
      args.prelude = argv[++i];
    } else if (!a.empty() && a[0] == '-') {
      return usage();
    } else {
      args.file = a;
    }
  }
  if (args.file.empty()) return usage();
  return Elab_road::run_tool("check-dump", [&] { return dump(args); });
}

}  // namespace check_dump_tool
