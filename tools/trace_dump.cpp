// trace-dump [--in FILE] EXPR: prepares EXPR as the trace command does (the traced line
// compiled after FILE under "<trace>", the sites of its typed program, the tracer's
// environment from the Prelude, FILE and what they import, the expression read and read
// back from the compiled text) and prints what the tracer would start from: the prepared
// expression without and with list sugar, the environment's keys in registration order
// with arity, signature text and defining file, the constructor keys by written name, and
// the five site lists sorted. Exit status: 0 when prepared, 1 when EXPR does not parse or
// FILE cannot be read, 2 on bad usage. Built with the tests, not installed.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "loader/prelude_files.h"
#include "loader/prelude_load.h"
#include "common/io.h"
#include "errors/catalog.h"
#include "errors/render.h"
#include "eval/rt.h"
#include "multi_program.h"
#include "pipeline/compile.h"
#include "pipeline/pipeline.h"
#include "support/big_stack.h"
#include "trace/trace.h"

namespace trace_dump_tool {

namespace {

using namespace zorv;

// File names as the user gave them; the Prelude's as "Prelude".
std::string prelude_file;
std::string shown_file(const std::string& f) { return !f.empty() && f == prelude_file ? "Prelude" : f; }

std::string key_text(const Trace::Site_key& k) {
  return shown_file(k.file) + ":" + std::to_string(k.start) + "-" + std::to_string(k.stop);
}

template <typename Xs, typename F>
void print_sorted(const char* title, const Xs& xs, F&& line) {
  std::vector<std::string> lines;
  for (const auto& x : xs) lines.push_back(line(x));
  std::sort(lines.begin(), lines.end());
  std::cout << title << ":\n";
  for (const auto& l : lines) std::cout << "  " << l << "\n";
}

int dump(const std::optional<std::string>& in_file, const std::string& expr) {
  Gc_heap::Thread_scope collector_sees_this_thread;
  auto syntax = Cli::load_syntax();
  auto catalog = errors::Catalog::load(errors::Locale::En);
  if (!catalog.ok()) catalog = errors::Catalog::load_from_string("");
  Trace::TraceSource prelude{"Prelude", "", ""};
  if (auto path = Cli::find_prelude())
    if (auto text = Cli::assemble_prelude(*path); text.ok()) prelude = {"Prelude", *path, text.value()};
  prelude_file = prelude.file;
  std::string file_text;
  if (in_file) {
    auto r = Io::read_file(*in_file);
    if (!r.ok()) {
      std::fprintf(stderr, "error: %s\n", r.error().c_str());
      return 1;
    }
    file_text = r.value();
  }
  // The traced line compiled after the file, for the sites of its typed program.
  const std::string traced = file_text + "\nzorvTraceIt = " + expr + "\n";
  CompileEnv cenv = Cli::load_env(catalog.value(), {});
  auto compiled = Pipeline::compile_evaluated_line(cenv, "<trace>", traced, "zorvTraceIt", false);
  Pipeline::take_warnings();
  const Trace::TraceSites sites = compiled.ok() ? Trace_sites::of_term(compiled.value().program) : Trace::TraceSites{};
  Trace::set_sites(sites);
  // The tracer's environment.
  std::vector<Trace::TraceSource> sources{prelude};
  if (in_file) sources.push_back({*in_file, "<trace>", file_text});
  const std::string base = in_file ? std::filesystem::path(*in_file).parent_path().string() : "";
  const std::string stdlib = Cli::stdlib_root_of_prelude();
  auto resolve = [&](const std::vector<std::string>& segs) -> std::optional<std::string> {
    for (const auto& c : Pipeline::module_search_candidates(base, {}, stdlib, segs))
      if (std::filesystem::exists(c)) return c;
    return std::nullopt;
  };
  const Trace::TraceEnv env = Trace::env_of_sources(*syntax, Trace::with_imports(*syntax, resolve, sources));
  // The expression, read back from the compiled text when it is there.
  auto parsed = Trace::parse_expr(*syntax, env, expr);
  if (!parsed.ok()) {
    errors::Render::register_source("<trace>", expr + "\n");
    for (const auto& d : parsed.error()) std::cerr << errors::Render::render_to_string(catalog.value(), d);
    return 1;
  }
  auto binding = Trace::parse_binding(*syntax, env, traced, "<trace>", "zorvTraceIt");
  const SurfaceExpr e = binding.ok() ? binding.value() : parsed.value();

  Trace::state().list_sugar = false;
  std::cout << "expression: " << Trace::pp_expr(env, e) << "\n";
  Trace::state().list_sugar = true;
  std::cout << "with sugar: " << Trace::pp_expr(env, e) << "\n";
  std::cout << "environment:\n";
  for (const auto& key : env.order) {
    const Trace::FunctionDef& d = env.functions.at(key);
    const std::string file = shown_file(d.equations.empty() ? "" : d.equations.front().second->span.file.str());
    std::cout << "  " << key << "/" << d.arity;
    if (d.signature) std::cout << " : " << *d.signature;
    std::cout << "  [" << file << "]\n";
  }
  std::vector<std::pair<std::string, std::vector<std::string>>> cons(env.con_keys.begin(), env.con_keys.end());
  print_sorted("constructor keys", cons, [](const auto& c) {
    std::string s = c.first + " ->";
    for (const auto& k : c.second) s += " " + k;
    return s;
  });
  print_sorted("lazy arguments", sites.lazy_args,
               [](const auto& p) { return key_text(p.first) + " " + key_text(p.second); });
  print_sorted("lazy fields", sites.lazy_fields, key_text);
  print_sorted("forced", sites.forced, key_text);
  print_sorted("constructor sites", sites.cons,
               [](const auto& c) { return key_text(c.first.first) + " " + c.first.second + " -> " + c.second; });
  print_sorted("pattern sites", sites.patterns,
               [](const auto& p) { return key_text(p.first) + " " + Rt_dump::pat(p.second); });
  return 0;
}

int usage() {
  std::fprintf(stderr, "usage: trace-dump [--in FILE] EXPR\n");
  return 2;
}

}  // namespace

ZORV_TOOL_MAIN("trace-dump", argc, argv) {
  std::optional<std::string> in_file, expr;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--in" && i + 1 < argc)
      in_file = argv[++i];
    else if (!expr)
      expr = a;
    else
      return usage();
  }
  if (!expr) return usage();
  return Big_stack::run([&] { return dump(in_file, *expr); });
}

}  // namespace trace_dump_tool
