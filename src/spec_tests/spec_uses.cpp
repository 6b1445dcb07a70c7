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
#include "support/text.h"

namespace zorv::Spec_uses {

// The single state of the process, created on first use; the syntax check, the reset and the
// cached censuses and headers all work on this object.
Memo_state& memo_state() {
  static Memo_state s;
  return s;
}

// Drops the cached censuses and headers together with the remembered syntax.
void reset_memo() { memo_state() = Memo_state{}; }

namespace Detail {

// Only the exact value "1" turns the memo off; an unset variable, an empty one or "true" leaves it
// on. The variable is read again on each call.
bool memo_off() {
  const char* v = std::getenv("ZORV_NO_CENSUS_MEMO");
  return v != nullptr && std::string_view(v) == "1";
}

void follow_syntax(const std::shared_ptr<const Syntax_def>& syntax) {
  Memo_state& st = memo_state();
  // Cached results depend on the syntax they were computed with, so a change empties both caches.
  // Syntaxes are compared by pointer: an equal one in a new object also clears them. Keeping the
  // shared pointer ensures that the address cannot be reused by another syntax while entries
  // remain.
  if (st.syntax == syntax) return;
  st.census = {};
  st.headers = {};
  st.syntax = syntax;
}

// The digest makes an edited source miss the cache. The file name is part of the key because a
// census stores it in its entries, so two files with identical text need separate results; the
// zero byte keeps name and digest apart.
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
  // extract takes no syntax argument, so the syntax has to be set before the call.
  Spec_block::set_syntax(syntax);
  return Spec_block::extract(source);
}

// An absent list gives false, just like a list without the name; a caller for whom absence means
// something else has to test for it first.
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
    // Only functions and constants are values; other kinds of symbol are left out.
    if (s.kind != "function" && s.kind != "constant") continue;
    const auto line = std::upper_bound(starts.begin(), starts.end(), s.range.first) - starts.begin();
    out.emplace_back(s.name, int32_t(line));
  }
  return out;
}

// Returns the roots and everything reachable from them. With a using b, and b using a and c, the
// root a gives a, b, c; the cycle ends because a name enters the stack only when it is first seen.
std::vector<std::string> close_over(const Graph& graph, const std::vector<std::string>& roots) {
  std::unordered_set<std::string> seen;
  std::vector<std::string> stack;
  for (const std::string& root : roots) {
    if (!seen.insert(root).second) continue;
    stack.push_back(root);
    while (!stack.empty()) {  // an explicit stack: long chains of definitions do not recurse
      const std::string name = std::move(stack.back());
      stack.pop_back();
      // A name without an entry in the graph stays in the result but is not followed. This is how
      // the closure stops at imported names and at functions left out of the graph.
      if (auto it = graph.find(name); it != graph.end())
        for (auto used = it->second.rbegin(); used != it->second.rend(); ++used)
          if (seen.insert(*used).second) stack.push_back(*used);
    }
  }
  // The set has no fixed order, so sorting is what makes the result repeatable.
  std::vector<std::string> out(seen.begin(), seen.end());
  std::sort(out.begin(), out.end());
  return out;
}

File_census census_file(const std::shared_ptr<const Syntax_def>& syntax, const std::string& file,
                        const std::string& source) {
  const std::shared_ptr<const Spec_block::SpecBlock> block = extract_with(syntax, source);
  std::set<std::string> owners;
  for (const SpecExample& e : block->examples) owners.insert(Text::trimmed(e.fn));
  for (const SpecProperty& p : block->properties) owners.insert(Text::trimmed(p.fn));
  // A test may have no owning function; an empty name must not become an owner.
  for (const Spec_block::SpecTest& t : block->tests)
    if (!Text::trimmed(t.fn).empty()) owners.insert(Text::trimmed(t.fn));
  // A function with items of its own stops the closure: its items speak for what it uses.
  File_census out;
  Graph graph;
  // When the uses cannot be determined the graph stays empty, and each item then lists only the
  // names its own probe mentions.
  if (std::optional<Analysis::Value_uses> uses = Analysis::value_uses(*syntax, block->code))
    for (const auto& [def, names] : uses->per_definition)
      if (!owners.count(Text::trimmed(def))) {
        // The graph serves only the closure within this file; the same pairs are also kept in the
        // census so that reaching can follow uses from one file to another.
        graph.emplace(def, names);
        out.definitions.emplace_back(Text::trimmed(def), names);
      }

  // The kinds are 0 for an example, 1 for a property and 2 for a test; unit_selection depends on 2
  // to separate the tests. Uses are closed over here, so later steps need not expand an item's
  // names again.
  auto add = [&](int32_t kind, int32_t line, const std::string& owner, const std::string& probe) {
    out.entries.push_back(
        CensusEntry{file, kind, line, Text::trimmed(owner), close_over(graph, probe_uses(*syntax, probe))});
  };
  for (const SpecExample& e : block->examples) add(0, e.line, e.fn, probe_of_example(e));
  // The scope prefix is put in front of the claim inside one definition, so both are analysed as a
  // single text.
  for (const SpecProperty& p : block->properties)
    add(1, p.line, p.fn, "__sonde = " + p.scope.prefix + "(" + probe_of_property(p) + ")");
  for (const Spec_block::SpecTest& t : block->tests) add(2, t.line, t.fn, probe_of_test(t));
  return out;
}

// Gives one census per file in the order of the unit. reaching pairs census[f] with unit[f] by
// position, so this order must be kept.
std::vector<File_census> census(const std::shared_ptr<const Syntax_def>& syntax, const Unit& unit) {
  std::vector<File_census> out;
  out.reserve(unit.size());
  for (const auto& entry : unit) {
    const auto& [file, source] = entry;
    // a lambda cannot capture a structured binding (clang 14)
    out.push_back(memo(syntax, memo_state().census, file, source,
                       [&] { return census_file(syntax, entry.first, entry.second); }));
  }
  return out;
}

Header_lookup headers(const std::shared_ptr<const Syntax_def>& syntax, const Unit& unit) {
  // Answers are remembered by file name for the life of the lookup, and copies of the returned
  // function share them; the content memo below also serves later lookups.
  auto asked = std::make_shared<std::unordered_map<std::string, Analysis::Module_header>>();
  asked->reserve(8);
  // The unit is held by reference, so it must outlive the returned function.
  return [syntax, &unit, asked](const std::string& file) -> Analysis::Module_header {
    if (auto it = asked->find(file); it != asked->end()) return it->second;
    Analysis::Module_header header;
    const auto in_unit = std::find_if(unit.begin(), unit.end(), [&](const auto& f) { return f.first == file; });
    // A file outside the unit gets an empty header, with no module name and no imports, and that
    // answer is remembered too.
    if (in_unit != unit.end()) {
      const std::string& source = in_unit->second;
      header = memo(syntax, memo_state().headers, file, source,
                    [&] { return Analysis::module_header(*syntax, extract_with(syntax, source)->code); });
    }
    asked->emplace(file, header);
    return header;
  };
}

// Decides whether `name`, as written in `file`, means `definition` of `defining_file`. Take module
// M defining f, imported with alias N and an exposing list of only g: `M.f` and `N.f` refer to it,
// but plain `f` does not.
bool refers(const Header_lookup& header_of, const std::string& file, const std::string& name,
            const std::string& defining_file, const std::string& definition) {
  const std::optional<std::string> module = header_of(defining_file).name;
  const std::string qualified = module ? *module + "." + definition : std::string();
  // Inside its own file a definition is known by its bare name, or by its qualified name if the
  // module has one.
  if (file == defining_file) return name == definition || (module && name == qualified);
  const Analysis::Module_header mine = header_of(file);
  // A defining file without a module name cannot be imported by name, so only another unnamed file
  // matches, and only through the bare name.
  if (!module) return !mine.name && name == definition;
  const auto import = std::find_if(mine.imports.begin(), mine.imports.end(),
                                   [&](const Analysis::Header_import& i) { return i.module == *module; });
  // Without an import of the module, only the fully qualified spelling is accepted.
  if (import == mine.imports.end()) return name == qualified;
  if (name == qualified) return true;
  if (import->alias && name == *import->alias + "." + definition) return true;
  // A bare name needs an import that does not hide it and that either has no exposing list, which
  // lets everything through, or lists it.
  return name == definition && !has_item(import->hiding, definition) &&
         (!import->exposing || has_item(import->exposing, definition));
}

namespace {

// Each module of the unit with the aliases the unit's files import it under.
using Aliases = std::unordered_map<std::string, std::vector<std::string>>;
Aliases aliases_of(const Header_lookup& header_of, const Unit& unit) {
  Aliases out;
  for (const auto& file : unit)
    for (const Analysis::Header_import& i : header_of(file.first).imports)
      if (i.alias) out[i.module].push_back(*i.alias);
  return out;
}

// The texts that may name `definition` of `file` somewhere in the unit: the bare name, the
// module's qualified name and the name under every alias of the module.
std::vector<std::string> spellings(const Header_lookup& header_of, const Aliases& aliases, const std::string& file,
                                   const std::string& definition) {
  // These are only candidates for a lookup by text: the same spelling may mean something else in
  // another file, so callers confirm each match with refers.
  std::vector<std::string> out{definition};
  const std::optional<std::string> module = header_of(file).name;
  if (!module) return out;
  out.push_back(*module + "." + definition);
  if (const auto it = aliases.find(*module); it != aliases.end())
    for (const std::string& alias : it->second) out.push_back(alias + "." + definition);
  // Several files may use the same alias, and an alias may equal the module name; without removing
  // duplicates the same target would be examined more than once.
  std::sort(out.begin(), out.end());
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace

std::vector<std::pair<std::string, std::string>> reaching(const Header_lookup& header_of, const Unit& unit,
                                                          const std::vector<File_census>& census,
                                                          const std::string& fn, const std::string& defining_file) {
  // Who names what: each text used by a definition, with the (file, definition) positions using it.
  std::unordered_map<std::string, std::vector<std::pair<size_t, size_t>>> users;
  // The index f is used on both the unit and the census, hence the double bound.
  for (size_t f = 0; f < census.size() && f < unit.size(); ++f)
    for (size_t d = 0; d < census[f].definitions.size(); ++d)
      for (const std::string& name : census[f].definitions[d].second) users[name].emplace_back(f, d);
  const Aliases aliases = aliases_of(header_of, unit);
  // `out` is both the result and the queue, and starts with the function itself, so the answer is
  // never empty.
  std::vector<std::pair<std::string, std::string>> out{{defining_file, fn}};
  std::set<std::pair<std::string, std::string>> seen{out.front()};
  // A worklist over the reversed call graph: every definition is taken once.
  for (size_t next = 0; next < out.size(); ++next) {
    // The pair is copied because emplace_back below may reallocate `out` and would leave a
    // reference dangling.
    const auto [file, definition] = out[next];
    for (const std::string& spelled : spellings(header_of, aliases, file, definition)) {
      const auto it = users.find(spelled);
      if (it == users.end()) continue;
      for (const auto& [f, d] : it->second) {
        const std::string& user_file = unit[f].first;
        const std::string& user = census[f].definitions[d].first;
        // A user that refers rejects is not marked as seen, since it may still be accepted through
        // another spelling or another definition. Functions with items of their own are missing
        // from the census definitions, so the walk does not pass through them.
        if (seen.count({user_file, user}) || !refers(header_of, user_file, spelled, file, definition)) continue;
        seen.insert({user_file, user});
        out.emplace_back(user_file, user);
      }
    }
  }
  return out;
}

std::vector<CensusEntry> items_using(const std::shared_ptr<const Syntax_def>& syntax, const Unit& unit,
                                     const std::optional<Header_lookup>& lookup, const std::string& fn,
                                     const std::string& defining_file, const std::vector<File_census>& census) {
  // A caller that already has a lookup can pass it and reuse its remembered headers; otherwise one
  // is built over this unit.
  const Header_lookup header_of = lookup ? *lookup : headers(syntax, unit);
  const std::string f = Text::trimmed(fn);
  // Each text that may name a reaching definition, with the definitions it may name.
  std::unordered_map<std::string, std::vector<std::pair<std::string, std::string>>> named;
  const Aliases aliases = aliases_of(header_of, unit);
  for (const auto& target : reaching(header_of, unit, census, f, defining_file))
    for (const std::string& spelled : spellings(header_of, aliases, target.first, target.second))
      named[spelled].push_back(target);
  auto uses = [&](const CensusEntry& e) {
    // An item owned by the function itself is selected even if its text never names the function.
    if (e.file == defining_file && e.owner == f) return true;
    // The map narrows the search by text, and refers then settles what the name means in the
    // item's own file.
    for (const std::string& name : e.uses)
      if (const auto it = named.find(name); it != named.end())
        for (const auto& [file, definition] : it->second)
          if (refers(header_of, e.file, name, file, definition)) return true;
    return false;
  };
  std::vector<CensusEntry> out;
  // The result follows the census: file by file, with examples, then properties, then tests.
  for (const File_census& file : census)
    for (const CensusEntry& e : file.entries)
      if (uses(e)) out.push_back(e);
  return out;
}

std::optional<Selection> unit_selection(const std::shared_ptr<const Syntax_def>& syntax, const Unit& unit,
                                        const std::string& fn) {
  const std::string f = Text::trimmed(fn);
  const auto defines = [&](const auto& file) {
    const auto values = top_values(syntax, file.second);
    return std::any_of(values.begin(), values.end(), [&](const auto& v) { return v.first == f; });
  };
  // The first file in unit order that defines the name is taken. No such file gives nullopt, which
  // differs from a selection with count 0, where the function exists but no item uses it.
  const auto defining = std::find_if(unit.begin(), unit.end(), defines);
  if (defining == unit.end()) return std::nullopt;
  const std::vector<CensusEntry> selected =
      items_using(syntax, unit, std::nullopt, f, defining->first, census(syntax, unit));
  // Shared ownership keeps the map alive inside the per_file function after this call returns.
  auto per_file = std::make_shared<std::unordered_map<std::string, File_selection>>();
  for (const CensusEntry& e : selected) {
    // Test lines go to `second` and the lines of examples and properties to `first`; the entry is
    // created when a file has its first selected item.
    File_selection& s = (*per_file)[e.file];
    (e.kind == 2 ? s.second : s.first).push_back(e.line);
  }
  Selection out;
  out.defining_file = defining->first;
  out.count = int64_t(selected.size());
  out.per_file = [per_file](const std::string& file) {
    // Uses find and not operator[], so asking about a file without selected items returns an empty
    // selection and adds nothing to the shared map.
    auto it = per_file->find(file);
    return it == per_file->end() ? File_selection{} : it->second;
  };
  return out;
}

}  // namespace zorv::Spec_uses
