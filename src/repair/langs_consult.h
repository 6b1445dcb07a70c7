// Prior-language dictionaries: source modules of this language, one per language a user may
// know, whose top-level definitions are named like that language's functions and operators and
// whose bodies are the equivalent code here. This file reads them into entries that the notes
// on failing programs search by name, and gives the driver the Idris dictionary's definitions.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "surface/surface.h"
#include "syntax_def/syntax_def.h"

namespace zorv {

// How a dictionary name is written, decided in this order.
enum class EntryKind : uint8_t { Plain = 0, Operator = 1, Infix = 2, Method = 3 };

struct LangsEntry {
  std::string lang;                                // the language name given to `load`
  std::string name;                                // bare name of the defined value
  std::vector<std::optional<std::string>> params;  // a variable's name, absent for a wildcard
  std::string written;                             // the left-hand side as written
  SurfaceExpr body;                                // its spans index `source`
  std::string source;                              // the dictionary text that was parsed
  EntryKind kind = EntryKind::Plain;
  std::optional<SurfaceDecl> fixity;               // restricted to this one name
};

namespace Langs_consult {

// A file reader: the text of a path, or nothing.
using Reader = std::function<std::optional<std::string>(const std::string&)>;

// The process-wide tables: the dictionary cache, keyed by (path, text), and the paths whose
// failure to parse was already reported.
struct State {
  std::map<std::pair<std::string, std::string>, std::vector<LangsEntry>> cache;
  std::set<std::string> reported;
};
State& state();
void reset_state();

struct ParsedModule {
  std::string text;  // the source with its spec blocks set aside
  std::vector<SurfaceDecl> decls;
};

// The entries of `language`'s dictionary, `<data_root>/langs/<language>.zorv`. A missing file
// gives nothing silently; one that does not parse gives nothing and is reported once per path.
std::vector<LangsEntry> load(const Syntax_def& syntax, const Reader& read, const std::string& data_root,
                             const std::string& language);
// Absent when lexing or parsing reports anything.
std::optional<ParsedModule> parse_module(const Syntax_def& syntax, const std::string& file, std::string_view text);
std::vector<LangsEntry> entries_of_module(const std::string& language, const std::string& text,
                                          const std::vector<SurfaceDecl>& decls);
// The declarations of a preamble (everything but `main`), absent when the text does not parse.
std::optional<std::vector<SurfaceDecl>> definitions(const Syntax_def& syntax, const std::string& file,
                                                    std::string_view text);

// The bytes [i, j) of the text, or "" unless 0 <= i <= j <= its length.
std::string slice(std::string_view text, int64_t i, int64_t j);
std::string span_text(std::string_view text, const Span& span);
// The declaration inside any `pub` and `once` wrappers.
SurfaceDecl unwrap(const SurfaceDecl& decl);
// The type without enclosing groupings, constraint contexts and quantifiers.
SurfaceType strip_ty(const SurfaceType& ty);

}  // namespace Langs_consult
}  // namespace zorv
