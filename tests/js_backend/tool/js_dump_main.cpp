// js-dump FILE: FILE compiled against the Prelude found on disk as build-js compiles it, then
// the JavaScript generator's analyses of it: the live top-level names in emission order, the
// arity table, the by-need set, the WHNF facts, the mutual tail groups (renumbered in order
// of first member, so the text never depends on hashing), the monadic flag and how many
// times the pass chain ran. Names are shown without the "$u<n>" suffixes of unique binders,
// so the text does not move when the Prelude grows; tables are sorted by shown name. When FILE does not compile: its errors
// as "CODE key LINE:COL". Exit status: 0, 1 when FILE does not compile, 2 on bad usage or an
// unreadable file, 70 on an internal failure.
#include <algorithm>
#include <cctype>
#include <iostream>
#include <map>
#include <string>

#include "loader/prim_table.h"
#include "desugar_pipeline.h"
#include "js_backend/js_backend.h"
#include "multi_program.h"
#include "pipeline/compile.h"
#include "tool_env.h"

namespace js_dump_tool {

namespace {

using namespace zorv;

std::string shown(Sym name) {
  const std::string& s = name.str();
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '$' && s[i + 1] == 'u' && i + 2 < s.size() && isdigit((unsigned char)s[i + 2])) {
      i += 2;
      while (i + 1 < s.size() && isdigit((unsigned char)s[i + 1])) ++i;
      continue;
    }
    out += s[i];
  }
  return out;
}

template <typename V>
std::vector<std::pair<std::string, V>> sorted(const Layer_journal::Table<V>& t) {
  std::vector<std::pair<std::string, V>> out;
  for (const auto& [k, v] : t) out.emplace_back(shown(k), v);
  std::sort(out.begin(), out.end());
  return out;
}

int dump(const std::string& file) {
  auto ready = Tool_env::prepare("js-dump", file);
  if (!ready) return 2;
  auto& [env, text] = *ready;
  Pipeline::CompileResult result = Pipeline::compile_program(env, file, text, {});
  if (!result.ok()) {
    for (const Diagnostic& d : result.error())
      std::cout << d.code << " " << d.key << " " << d.primary.span.start.line << ":" << d.primary.span.start.col
                << "\n";
    return 1;
  }
  const Pipeline::Compiled& c = result.value();
  Js_backend::Analysis a = Js_backend::analyse(Js_backend::Whole, nullptr, &c.data_env, c.program);
  const Js_backend::State& s = Js_backend::state();
  std::cout << "live:";
  for (Sym x : a.live) std::cout << " " << shown(x);
  std::cout << "\narity:";
  for (const auto& [k, v] : sorted(s.tables.arity)) std::cout << " " << k << "=" << v;
  std::cout << "\nby-need:";
  for (const auto& [k, v] : sorted(s.tables.by_need)) std::cout << " " << k;
  std::cout << "\nwhnf:";
  for (const auto& [k, v] : sorted(s.tables.whnf)) std::cout << " " << k << "=" << (v ? "yes" : "no");
  std::map<int, std::vector<std::string>> groups;
  for (const auto& [k, v] : sorted(s.tables.groups)) groups[v].push_back(k);
  std::vector<std::vector<std::string>> ordered;
  for (auto& [n, members] : groups) ordered.push_back(members);
  std::sort(ordered.begin(), ordered.end());
  std::cout << "\ngroups:";
  for (size_t i = 0; i < ordered.size(); ++i) {
    std::cout << " " << i << ":";
    for (size_t j = 0; j < ordered[i].size(); ++j) std::cout << (j ? "," : "") << ordered[i][j];
  }
  std::cout << "\nmonadic: " << (s.monadic ? "yes" : "no") << "\nchain runs: " << a.chain_runs << "\n";
  return 0;
}

}  // namespace

ZORV_TOOL_MAIN("js-dump", argc, argv) {
  if (argc != 2 || argv[1][0] == '-') {
    std::cerr << "usage: js-dump FILE\n";
    return 2;
  }
  const std::string file = argv[1];
  return Desugar_pipeline::run_tool("js-dump", [&] { return dump(file); });
}

}  // namespace js_dump_tool
