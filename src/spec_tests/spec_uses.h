// The items of a unit that exercise one function: a census of every spec item of every file
// with the top-level names it uses (closed over the auxiliary definitions of its file), and
// the selection of the items that use the function, imports and qualification considered.
// Census and module headers are memoised per file content for the whole process.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "analysis/analysis.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Spec_uses {

// (file name, source text), in the caller's order.
using Unit = std::vector<std::pair<std::string, std::string>>;

struct CensusEntry {
  std::string file;
  int32_t kind = 0;  // 0 example, 1 property, 2 `test "…"` item
  int32_t line = 0;
  std::string owner;              // the owning definition, or the test's named function ("" if none)
  std::vector<std::string> uses;  // sorted
  friend bool operator==(const CensusEntry&, const CensusEntry&) = default;
};

// Lines of the selected examples and properties, lines of the selected `test` items.
using File_selection = std::pair<std::vector<int32_t>, std::vector<int32_t>>;

struct Selection {
  std::string defining_file;
  std::function<File_selection(const std::string& file)> per_file;
  int64_t count = 0;
};

// None when no file of the unit defines `fn` as a top-level function or constant.
std::optional<Selection> unit_selection(const std::shared_ptr<const Syntax_def>& syntax, const Unit& unit,
                                        const std::string& fn);

// ---- the pieces of the selection

// The top-level functions and constants of a source with their 1-based lines.
std::vector<std::pair<std::string, int32_t>> top_values(const std::shared_ptr<const Syntax_def>& syntax,
                                                        const std::string& source);
// What the selection needs of one file: its items, and each top-level definition without
// items of its own in the file with the names it uses directly (what links files together).
struct File_census {
  std::vector<CensusEntry> entries;
  std::vector<std::pair<std::string, std::vector<std::string>>> definitions;
};
File_census census_file(const std::shared_ptr<const Syntax_def>& syntax, const std::string& file,
                        const std::string& source);
// Per file of the unit, in its order.
std::vector<File_census> census(const std::shared_ptr<const Syntax_def>& syntax, const Unit& unit);

// Definition -> the names it uses.
using Graph = std::unordered_map<std::string, std::vector<std::string>>;
// Every name reachable from the roots (the roots included), sorted, each once.
std::vector<std::string> close_over(const Graph& graph, const std::vector<std::string>& roots);

using Header_lookup = std::function<Analysis::Module_header(const std::string& file)>;
// The module header of each file of the unit, asked at most once per file; other files have none.
Header_lookup headers(const std::shared_ptr<const Syntax_def>& syntax, const Unit& unit);

// Whether `name`, written in `file`, may denote the top-level `definition` of `defining_file`
// (the same file, a headerless sibling of a headerless file, or a module as the file's imports
// expose it).
bool refers(const Header_lookup& header_of, const std::string& file, const std::string& name,
            const std::string& defining_file, const std::string& definition);
// The definitions, across every file of the unit, from which `fn` of `defining_file` is
// reached (itself first): the call graph of all files, a definition with items of its own in
// its file stopping the way as it does inside one file. (file, definition) pairs.
std::vector<std::pair<std::string, std::string>> reaching(const Header_lookup& header_of, const Unit& unit,
                                                          const std::vector<File_census>& census,
                                                          const std::string& fn, const std::string& defining_file);
// The items that use `fn` (they own it or name it), or a definition from which it is reached.
std::vector<CensusEntry> items_using(const std::shared_ptr<const Syntax_def>& syntax, const Unit& unit,
                                     const std::optional<Header_lookup>& lookup, const std::string& fn,
                                     const std::string& defining_file, const std::vector<File_census>& census);

// ---- memo tables (process-wide)

template <typename V>
struct Memo_table {
  std::unordered_map<std::string, V> entries;
  Memo_table() { entries.reserve(32); }
};

struct Memo_state {
  std::shared_ptr<const Syntax_def> syntax;  // the last one used, kept alive so its address stays its own
  Memo_table<File_census> census;
  Memo_table<Analysis::Module_header> headers;
  int64_t computed = 0;  // computations run through `memo`, for tests
};
Memo_state& memo_state();
void reset_memo();

// The value stored for (file, source) under the current syntax, else compute()'s result,
// stored. ZORV_NO_CENSUS_MEMO=1 (read at every call) turns storing off.
template <typename V, typename F>
V memo(const std::shared_ptr<const Syntax_def>& syntax, Memo_table<V>& table, const std::string& file,
       const std::string& source, F&& compute);

namespace Detail {
bool memo_off();
// Empties both tables when `syntax` is not the one last used.
void follow_syntax(const std::shared_ptr<const Syntax_def>& syntax);
std::string memo_key(const std::string& file, const std::string& source);
}  // namespace Detail

template <typename V, typename F>
V memo(const std::shared_ptr<const Syntax_def>& syntax, Memo_table<V>& table, const std::string& file,
       const std::string& source, F&& compute) {
  if (Detail::memo_off()) {
    ++memo_state().computed;
    return compute();
  }
  Detail::follow_syntax(syntax);
  const std::string key = Detail::memo_key(file, source);
  if (auto it = table.entries.find(key); it != table.entries.end()) return it->second;
  ++memo_state().computed;
  V value = compute();
  if (table.entries.size() >= 256) table.entries.clear();
  table.entries.emplace(key, value);
  return value;
}

}  // namespace zorv::Spec_uses
