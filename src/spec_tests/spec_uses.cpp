// The census of spec items by the names they use, and the selection of the items that use one
// function across the files of a unit.
#include "spec_tests/spec_uses.h"

#include <algorithm>
#include <cstdlib>
#include <set>
#include <unordered_set>

#include "common/content_memo.h"
#include "spec_block/spec_block.h"
#include "spec_tests/spec_blocking.h"
#include "support/ascii.h"

namespace zorv::Spec_uses {

Memo_state& memo_state() {
  static Memo_state s;
  return s;
}

void reset_memo() { memo_state() = Memo_state{}; }

namespace Detail {

bool memo_off() {
  const char* v = std::getenv("ZORV_NO_CENSUS_MEMO");
  return v != nullptr && std::string_view(v) == "1";
}

void follow_syntax(const std::shared_ptr<const Syntax_def>& syntax) {
  Memo_state& st = memo_state();
  if (st.syntax == syntax) return;
  st.census = {};
  st.headers = {};
  st.syntax = syntax;
}

std::string memo_key(const std::string& file, const std::string& source) {
  std::string key = file;
  key.push_back('\0');
  key += Content_memo::md5(source);
  return key;
}

}  // namespace Detail

namespace {

std::shared_ptr<const Spec_block::SpecBlock> extract_with(const std::shared_ptr<const Syntax_def>& syntax,
                                                          const std::string& source) {
  Spec_block::set_syntax(syntax);
  return Spec_block::extract(source);
}

std::string trimmed(std::string_view s) { return std::string(Ascii::trim(s)); }

bool has(const std::vector<std::string>& sorted, const std::string& name) {
  return std::binary_search(sorted.begin(), sorted.end(), name);
}

bool has_item(const std::optional<std::vector<std::string>>& names, const std::string& name) {
  return names && std::find(names->begin(), names->end(), name) != names->end();
}

}  // namespace

std::vector<std::pair<std::string, int32_t>> top_values(const std::shared_ptr<const Syntax_def>& syntax,
                                                        const std::string& source) {
  const std::string code = extract_with(syntax, source)->code;
  std::vector<int64_t> starts{0};
  for (size_t i = 0; i < code.size(); ++i)
    if (code[i] == '\n') starts.push_back(int64_t(i + 1));
  std::vector<std::pair<std::string, int32_t>> out;
  for (const Analysis::DocumentSymbol& s : Analysis::document_symbols(*syntax, code)) {
    if (s.kind != "function" && s.kind != "constant") continue;
    const auto line = std::upper_bound(starts.begin(), starts.end(), s.range.first) - starts.begin();
    out.emplace_back(s.name, int32_t(line));
  }
  return out;
}

std::vector<std::string> close_over(const Graph& graph, const std::vector<std::string>& roots) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> stack;
  for (const std::string& root : roots) {
    if (!seen.insert(root).second) continue;
    stack.push_back(root);
    while (!stack.empty()) {  // an explicit stack: long chains of definitions do not recurse
      const std::string name = std::move(stack.back());
      stack.pop_back();
      if (auto it = graph.find(name); it != graph.end())
        for (auto used = it->second.rbegin(); used != it->second.rend(); ++used)
          if (seen.insert(*used).second) stack.push_back(*used);
    }
  }
  std::vector<std::string> out(seen.begin(), seen.end());
  std::sort(out.begin(), out.end());
  return out;
}

std::vector<CensusEntry> census_file(const std::shared_ptr<const Syntax_def>& syntax, const std::string& file,
                                     const std::string& source) {
  const std::shared_ptr<const Spec_block::SpecBlock> block = extract_with(syntax, source);
  std::set<std::string> owners;
  for (const SpecExample& e : block->examples) owners.insert(trimmed(e.fn));
  for (const SpecProperty& p : block->properties) owners.insert(trimmed(p.fn));
  for (const Spec_block::SpecTest& t : block->tests)
    if (!trimmed(t.fn).empty()) owners.insert(trimmed(t.fn));
  // A function with items of its own stops the closure: its items speak for what it uses.
  Graph graph;
  if (std::optional<Analysis::Value_uses> uses = Analysis::value_uses(*syntax, block->code))
    for (const auto& [def, names] : uses->per_definition)
      if (!owners.count(trimmed(def))) graph.emplace(def, names);

  std::vector<CensusEntry> out;
  auto add = [&](int32_t kind, int32_t line, const std::string& owner, const std::string& probe) {
    out.push_back(CensusEntry{file, kind, line, trimmed(owner), close_over(graph, probe_uses(*syntax, probe))});
  };
  for (const SpecExample& e : block->examples) add(0, e.line, e.fn, probe_of_example(e));
  for (const SpecProperty& p : block->properties)
    add(1, p.line, p.fn, "__sonde = " + p.scope.prefix + "(" + probe_of_property(p) + ")");
  for (const Spec_block::SpecTest& t : block->tests) add(2, t.line, t.fn, probe_of_test(t));
  return out;
}

std::vector<CensusEntry> census(const std::shared_ptr<const Syntax_def>& syntax, const Unit& unit) {
  std::vector<CensusEntry> out;
  for (const auto& [file, source] : unit) {
    std::vector<CensusEntry> entries = memo(syntax, memo_state().census, file, source,
                                            [&] { return census_file(syntax, file, source); });
    out.insert(out.end(), std::make_move_iterator(entries.begin()), std::make_move_iterator(entries.end()));
  }
  return out;
}

Header_lookup headers(const std::shared_ptr<const Syntax_def>& syntax, const Unit& unit) {
  auto asked = std::make_shared<std::unordered_map<std::string, Analysis::Module_header>>();
  asked->reserve(8);
  return [syntax, &unit, asked](const std::string& file) -> Analysis::Module_header {
    if (auto it = asked->find(file); it != asked->end()) return it->second;
    Analysis::Module_header header;
    const auto in_unit = std::find_if(unit.begin(), unit.end(), [&](const auto& f) { return f.first == file; });
    if (in_unit != unit.end()) {
      const std::string& source = in_unit->second;
      header = memo(syntax, memo_state().headers, file, source,
                    [&] { return Analysis::module_header(*syntax, extract_with(syntax, source)->code); });
    }
    asked->emplace(file, header);
    return header;
  };
}

std::vector<CensusEntry> items_using(const std::shared_ptr<const Syntax_def>& syntax, const Unit& unit,
                                     const std::optional<Header_lookup>& lookup, const std::string& fn,
                                     const std::string& defining_file, const std::vector<CensusEntry>& entries) {
  const Header_lookup header_of = lookup ? *lookup : headers(syntax, unit);
  const std::string f = trimmed(fn);
  const std::optional<std::string> module = header_of(defining_file).name;
  const std::string qualified = module ? *module + "." + f : std::string();
  auto uses = [&](const CensusEntry& e) {
    if (e.file == defining_file) return e.owner == f || has(e.uses, f) || (module && has(e.uses, qualified));
    const Analysis::Module_header mine = header_of(e.file);
    if (!module) return !mine.name && has(e.uses, f);
    const auto import = std::find_if(mine.imports.begin(), mine.imports.end(),
                                     [&](const Analysis::Header_import& i) { return i.module == *module; });
    if (import == mine.imports.end()) return has(e.uses, qualified);
    if (has(e.uses, qualified)) return true;
    if (import->alias && has(e.uses, *import->alias + "." + f)) return true;
    return has(e.uses, f) && !has_item(import->hiding, f) && (!import->exposing || has_item(import->exposing, f));
  };
  std::vector<CensusEntry> out;
  for (const CensusEntry& e : entries)
    if (uses(e)) out.push_back(e);
  return out;
}

std::optional<Selection> unit_selection(const std::shared_ptr<const Syntax_def>& syntax, const Unit& unit,
                                        const std::string& fn) {
  const std::string f = trimmed(fn);
  const auto defines = [&](const auto& file) {
    const auto values = top_values(syntax, file.second);
    return std::any_of(values.begin(), values.end(), [&](const auto& v) { return v.first == f; });
  };
  const auto defining = std::find_if(unit.begin(), unit.end(), defines);
  if (defining == unit.end()) return std::nullopt;
  const std::vector<CensusEntry> selected =
      items_using(syntax, unit, std::nullopt, f, defining->first, census(syntax, unit));
  auto per_file = std::make_shared<std::unordered_map<std::string, File_selection>>();
  for (const CensusEntry& e : selected) {
    File_selection& s = (*per_file)[e.file];
    (e.kind == 2 ? s.second : s.first).push_back(e.line);
  }
  Selection out;
  out.defining_file = defining->first;
  out.count = int64_t(selected.size());
  out.per_file = [per_file](const std::string& file) {
    auto it = per_file->find(file);
    return it == per_file->end() ? File_selection{} : it->second;
  };
  return out;
}

}  // namespace zorv::Spec_uses
