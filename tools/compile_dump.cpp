// compile-dump [--no-opt] [--profile P] FILE: one file through the stage driver, without a
// Prelude. Prints "== phases" (the labels reached), "== diagnostics" (warnings, then errors,
// as "CODE key FILE:LINE:COL", files relative to FILE's directory), "== imports" (the nine
// lists of the import stage), "== type-scope" (the facts, field by field) and "== core"
// (the final program). Exit 0 when the file compiles, 1 when it does not, 2 on bad usage,
// 70 on an internal failure. Built with the tests, not installed.
#include <iostream>
#include <optional>
#include <string>

#include "loader/prim_table.h"
#include "core/core_dump.h"
#include "multi_program.h"
#include "pipeline/compile.h"
#include "support/big_stack.h"
#include "support/failure.h"
#include "desugar_pipeline.h"
#include "pipeline/pipeline.h"
#include "support/text.h"

namespace compile_dump_tool {

namespace {

using namespace zorv;

// FILE has no default: `file` stays empty until an argument that isn't an option fills it, and the
// entry point reads an empty value as missing FILE. Without options the run optimises and uses the
// full profile.
struct Args {
  std::string file;
  bool optimize = true;
  Profile profile = Profile::full;
};

// The path goes through the display hook, so this must run after `dump` has installed it; before
// that, the hook's shortening relative to FILE's directory would not apply.
std::string diag_line(const Diagnostic& d) {
  const Span& s = d.primary.span;
  return d.code + " " + d.key + " " + Span::display_file(s.file.str()) + ":" + std::to_string(s.start.line) + ":" +
         std::to_string(s.start.col);
}

// An empty qualifier would leave a blank key in the output, such as "  : a b"; the placeholder
// turns it into "  <unit>: a b".
std::string unit(const std::string& q) { return q.empty() ? "<unit>" : q; }

std::string file(const std::string& f) { return Span::display_file(f); }

// Headings are printed even when their list is empty, so an empty list still shows up in the dump.
void print_imports(const Pipeline::ImportFacts& f) {
  std::cout << "registered: " << Text::join(f.registered, " ") << "\n";
  auto units = [](const char* title, const Pipeline::Unit_names& us) {
    std::cout << title << ":\n";
    for (const auto& [u, ns] : us) std::cout << "  " << unit(u) << ": " << Text::join(ns, " ") << "\n";
  };
  units("direct imports", f.direct_imports);
  units("hidden", f.hidden_names);
  units("visible", f.visible_names);
  std::cout << "import sites:\n";
  for (const auto& [u, sites] : f.import_sites)
    for (const auto& s : sites)
      std::cout << "  " << unit(u) << ": " << s.qualifier << " " << s.span.start.line << ":" << s.span.start.col
                << (s.hidden.empty() ? "" : " hiding " + Text::join(s.hidden, " ")) << "\n";
  // From here the lists share one line each, and the literal that opens the next list also ends
  // the previous line. A print added between two of them has to keep that leading line feed in
  // place.
  std::cout << "type owners:";
  for (const auto& [t, q] : f.type_owners) std::cout << " " << t << "@" << q;
  std::cout << "\nopaque: " << Text::join(f.opaque_types, " ") << "\nowned values:";
  for (const auto& [n, q] : f.owned_values) std::cout << " " << n << "@" << unit(q);
  std::cout << "\naliases:\n";
  for (const auto& a : f.aliases)
    std::cout << "  " << a.name << " = " << a.target << " (" << a.qualifier << ")"
              << (a.span ? " " + std::to_string(a.span->start.line) + ":" + std::to_string(a.span->start.col) : "")
              << "\n";
}

// Paths are shortened with `file` and namespace keys go through `unit`, while names and identities
// are printed as stored.
void print_type_scope(const Type_scope::TypeScopeFacts& f) {
  std::cout << "identities:\n";
  for (const auto& [fl, name, id] : f.type_identities) std::cout << "  " << file(fl) << " " << name << " = " << id << "\n";
  std::cout << "hidden:\n";
  for (const auto& h : f.hidden)
    std::cout << "  " << file(h.unit) << " " << h.name << (h.owner ? " of " + *h.owner : "") << " by " << h.qualifier
              << "\n";
  std::cout << "disputed: " << Text::join(f.disputed, " ") << "\ncaptures:\n";
  for (const auto& c : f.captures) std::cout << "  " << file(c.file) << " " << c.name << " = " << c.identity << "\n";
  const auto& s = f.scope;
  std::vector<std::string> files;
  for (const auto& x : s.controlled_units) files.push_back(file(x));
  std::cout << "files: " << Text::join(files, " ") << "\n";
  // The two flags say, for each side of a pair, whether it is a path to shorten or a namespace
  // that may be empty. With false and true, the pair of "" and "ex/a.zorv" prints as "
  // <unit>->a.zorv" when FILE lies in "ex/".
  auto pairs = [](const char* title, const Name_scope::Pairs& ps, bool first_is_file, bool second_is_file) {
    std::cout << title << ":";
    for (const auto& [a, b] : ps)
      std::cout << " " << (first_is_file ? file(a) : unit(a)) << "->" << (second_is_file ? file(b) : unit(b));
    std::cout << "\n";
  };
  pairs("type homes", s.type_homes, false, false);
  pairs("identity homes", s.identity_homes, false, false);
  pairs("interface homes", s.interface_homes, false, false);
  pairs("visible interfaces", s.visible_interfaces, true, false);
  pairs("reached", s.reachable_units, true, false);
  pairs("field owners", s.field_types, false, false);
  pairs("namespace files", s.module_units, false, true);
  pairs("namespace modules", s.qualifier_modules, false, false);
}

int dump(const Args& args) {
  auto text = Desugar_pipeline::read_file(args.file);
  if (!text) {
    std::cerr << "compile-dump: cannot read " << args.file << "\n";
    return 2;
  }
  auto syntax = Syntax_def::load_default();
  if (!syntax.ok()) {
    std::cerr << "compile-dump: " << syntax.error() << "\n";
    return 2;
  }
  // The directory keeps its final slash: "ex/a.zorv" gives "ex/". With no slash in the path,
  // find_last_of returns npos, adding 1 wraps to 0 and the prefix is empty, so the hook then
  // returns names unchanged.
  const std::string dir = args.file.substr(0, args.file.find_last_of('/') + 1);
  // The lambda holds its own copy of `dir`, because the hook stays installed after this function's
  // locals are gone. It is set before the compilation, so that every path printed below is
  // shortened alike.
  Span::set_display_hook([dir](std::string_view f) {
    return f.rfind(dir, 0) == 0 ? std::string(f.substr(dir.size())) : std::string(f);
  });
  CompileEnv env = Pipeline::env_without_prelude(syntax.value(), Cli::primitive_table());
  // The profile belongs to the environment, not to the settings, so it has to be in place before
  // compile_program receives `env`.
  env.profile = std::make_shared<const Profile>(args.profile);
  Pipeline::Compile_settings settings;
  settings.optimize = args.optimize;
  Pipeline::CompileResult result = Pipeline::compile_program(env, args.file, *text, settings);
  // The trace is read whether or not the compilation succeeded, which lets a failing FILE still
  // show how far it got.
  const auto& trace = Pipeline::trace_of_last();
  std::cout << "== phases\n";
  for (const auto& p : trace.phases) std::cout << p << "\n";
  std::cout << "== diagnostics\n";
  // Warnings are fetched apart from the result, so they are printed for a successful compilation
  // as well as ahead of the errors of a failed one.
  for (const auto& d : Pipeline::take_warnings()) std::cout << diag_line(d) << "\n";
  if (!result.ok())
    for (const auto& d : result.error()) std::cout << diag_line(d) << "\n";
  std::cout << "== imports\n";
  // The facts are tested first because a run may have left none; the section heading is printed
  // either way.
  if (trace.imports) print_imports(*trace.imports);
  std::cout << "== type-scope\n";
  if (trace.type_scope) print_type_scope(*trace.type_scope);
  std::cout << "== core\n";
  // The result holds a program only on success; after a failure the "== core" section stays empty.
  if (result.ok()) std::cout << Core_dump::dump(result.value().program) << "\n";
  return result.ok() ? 0 : 1;
}

int usage() {
  std::cerr << "usage: compile-dump [--no-opt] [--profile P] FILE\n";
  return 2;
}

}  // namespace

ZORV_TOOL_MAIN("compile-dump", argc, argv) {
  Args args;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--no-opt") {
      args.optimize = false;
    } else if (a == "--profile" && i + 1 < argc) {
      // An unknown profile name is a usage error, reported before anything is compiled.
      auto p = Profile::of_string(argv[++i]);
      if (!p) return usage();
      args.profile = *p;
    } else if (!a.empty() && a[0] == '-') {
      // A final --profile without a value also ends here, since the branch above needs a following
      // argument.
      return usage();
    } else {
      // When several files are given, the last one replaces the others.
      args.file = a;
    }
  }
  if (args.file.empty()) return usage();
  return Desugar_pipeline::run_tool("compile-dump", [&] { return dump(args); });
}

}  // namespace compile_dump_tool
