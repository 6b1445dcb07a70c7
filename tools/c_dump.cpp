// c-dump FILE [--facts|--tags|--unit|--cc NAME] [--mem boehm|rc|lxr] [--pure]: FILE compiled
// as build-c compiles it (a pure main retried as printLine (show main), unless --pure keeps it
// as it is, for main to print with the typed printer), then put through the C
// generator's preparation. --facts (the default) prints the reached definitions in program
// order with their arities (a function also with its final parameter modes, "trmc" when it
// compiles as a TRMC loop with the parameter whose force the loop hoists, and its builder
// group), then the immortal, unboxed and packed tables; --tags the
// constructor tags in tag order with their arities, and the lazy base; --unit the whole
// translation unit; --cc NAME the C expression of the top-level definition NAME's right-hand
// side (NAME as written in the source or as renamed), then the lifted definitions it made, in
// the order they were made.
// --mem sets ZORV_C_MEM for the run; the other switches come from the environment.
// Exit status: 0, 1 when FILE does not compile, 2 on bad usage, 70 on an internal error of
// the generator (its text on standard error).
#include <algorithm>
#include <cstdlib>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "c_backend/c_gen.h"
#include "c_tool_guard.h"
#include "cli/run_road.h"
#include "desugar_pipeline.h"
#include "errors/catalog.h"
#include "multi_program.h"
#include "optimiser/fuse_general.h"
#include "support/failure.h"

namespace c_dump_tool {

namespace {

using namespace zorv;

std::string sorted_line(std::vector<std::string> names) {
  std::sort(names.begin(), names.end());
  std::string out;
  for (const std::string& n : names) out += " " + n;
  return out;
}

std::string facts(const C_backend::Generator& g) {
  std::string out;
  for (const auto& [name, rhs] : g.defs) {
    if (!g.is_reachable(name) || g.top_defs.at(name) != rhs) continue;
    const int n = g.top_arity.at(name);
    out += "def " + std::string(name.view()) + " " + std::to_string(n);
    // A function's final parameter modes (o owned, b borrowed; every flag stays b under
    // boehm), whether it compiles as a TRMC loop (and its hoisted force), its builder group.
    if (const std::vector<bool>* flags = g.param_flags.find(name)) {
      out += " params ";
      for (bool owned : *flags) out += owned ? "o" : "b";
      const auto [params, body] = C_ownership::strip_lams(n, rhs);
      if (g.is_trmc(name, n, body)) {
        out += " trmc";
        std::vector<std::string> cparams;
        for (Sym p : params) cparams.push_back(C_backend::cname_of(p));
        if (auto h = g.trmc_hoist_target(name, n, cparams, body)) out += " hoist " + *h;
      }
      if (const std::vector<Sym>* group = g.trmc_group(name)) {
        out += " group ";
        for (size_t i = 0; i < group->size(); ++i) out += (i ? "," : "") + std::string((*group)[i].view());
      }
    }
    out += "\n";
  }
  std::vector<std::string> immortal, unboxed;
  for (Sym t : g.immortal_types) immortal.emplace_back(t.view());
  for (Sym k : g.unboxed_cons) unboxed.emplace_back(k.view());
  out += "immortal:" + sorted_line(immortal) + "\n";
  out += "unboxed:" + sorted_line(unboxed) + "\n";
  for (const auto& [key, p] : g.packed_cons) {
    out += "packed " + std::string(key.view()) + " " + std::string(p.enum_type.view()) + ":";
    for (Sym e : p.enum_keys) out += " " + std::string(e.view());
    out += "\n";
  }
  return out;
}

std::string tags(const C_backend::Generator& g) {
  std::string out;
  for (const auto& [key, tag] : g.con_tags)
    out += std::to_string(tag) + " " + std::string(key.view()) + " " + std::to_string(g.con_arity.at(key)) + "\n";
  out += "lazy base: " + (g.lazy_base ? std::to_string(*g.lazy_base) : std::string("none")) + "\n";
  return out;
}

int usage() {
  std::cerr << "usage: c-dump FILE [--facts|--tags|--unit|--cc NAME] [--mem boehm|rc|lxr] [--pure]\n";
  return 2;
}

}  // namespace

ZORV_TOOL_MAIN("c-dump", argc, argv) {
  std::string file, mode = "--facts", cc_name;
  bool retry = true;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--facts" || a == "--tags" || a == "--unit") {
      mode = a;
    } else if (a == "--cc" && i + 1 < argc) {
      mode = a;
      cc_name = argv[++i];
    } else if (a == "--pure") {
      retry = false;
    } else if (a == "--mem" && i + 1 < argc) {
      setenv("ZORV_C_MEM", argv[++i], 1);
    } else if (!a.empty() && a[0] != '-' && file.empty()) {
      file = a;
    } else {
      return usage();
    }
  }
  if (file.empty()) return usage();
  return Desugar_pipeline::run_tool("c-dump", [&]() -> int {
    auto catalog = errors::Catalog::load(errors::Locale::En);
    if (!catalog.ok()) catalog = errors::Catalog::load_from_string("");
    const char* mem = std::getenv("ZORV_C_MEM");
    const bool rc = mem && (std::string(mem) == "rc" || std::string(mem) == "lxr");
    Fuse_general::settings().backend_target = rc ? 3 : 2;
    return C_tool::guarded([&]() -> int {
      Cli::Typed_program typed = Cli::typecheck_target(retry, false, catalog.value(), file);
      if (mode == "--unit") {
        std::cout << C_backend::emit(&typed.data_env, typed.entry_type, catalog.value(), typed.program);
        return 0;
      }
      C_backend::Generator g(&typed.data_env, typed.entry_type, catalog.value());
      g.prepare(typed.program);
      if (mode == "--cc") {
        // NAME itself, or the one definition that the unit-unique renaming made of it.
        std::vector<CoreTerm> found;
        if (auto def = g.top_defs.find(Sym(cc_name)); def != g.top_defs.end()) found.push_back(def->second);
        else
          for (const auto& [name, term] : g.top_defs)
            if (name.view().starts_with(cc_name + "$u")) found.push_back(term);
        if (found.size() != 1) {
          std::cerr << "c-dump: " << (found.empty() ? "no" : "more than one") << " top-level definition " << cc_name
                    << "\n";
          return 1;
        }
        std::string text = g.cc(found.front()) + "\n";
        for (const C_backend::Lifted_def& l : g.lifted) text += l.code;
        g.expand_nested_loops(text);
        std::cout << text;
        return 0;
      }
      std::cout << (mode == "--facts" ? facts(g) : tags(g));
      return 0;
    });
  });
}

}  // namespace c_dump_tool
