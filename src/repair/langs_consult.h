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

#include "desugar/fixity.h"
#include "errors/diagnostic.h"
#include "parser/parse_options.h"
#include "repair/parse_repair.h"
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

// ---- Notes on failing programs --------------------------------------------------------

// The syntactic position of the expression a rewrite replaces.
struct SiteContext {
  enum Kind : uint8_t { Free, Tight, Whole, Operand } kind = Free;
  std::string op;  // for Operand
  static SiteContext free() { return {Free, ""}; }
  static SiteContext tight() { return {Tight, ""}; }
  static SiteContext whole() { return {Whole, ""}; }
  static SiteContext operand(std::string op) { return {Operand, std::move(op)}; }
};

// A juxtaposed name (start, stop) standing for an operator.
struct AliasSubstitution {
  int64_t start = 0, stop = 0;
  std::string op;
};

using Prec = std::function<int(const std::string&)>;

// One use of a dictionary name in the user's program.
struct NameSite {
  LangsEntry entry;
  Span name_span;
  std::vector<SurfaceExpr> args;
  SiteContext context;
  Prec prec;
  std::optional<std::vector<AliasSubstitution>> aliases;
};

// A proposed edit: the whole rewritten source, the replaced region [start, stop) of the
// unedited source, and the length of the replacement text.
struct CandidateEdit {
  std::string rewritten;
  int64_t start = 0, stop = 0, length = 0;
  friend bool operator==(const CandidateEdit&, const CandidateEdit&) = default;
};

using Renderer = std::function<std::string(const SiteContext&)>;
using Assignment = std::vector<std::pair<std::string, Renderer>>;

enum class ArgShape : uint8_t { Atom, Application, OperatorForm, Compound };

bool atomic(const SurfaceExpr& e);
ArgShape shape_of(const SurfaceExpr& e);
SurfaceExpr unparenthesized(const SurfaceExpr& e);
std::string substituted(const SiteContext& whole, const std::string& source, const SurfaceExpr& body,
                        const Assignment& assignment);
std::string render_arg(const std::string& source, const Prec& prec, const SurfaceExpr& arg, const SiteContext& ctx);
std::optional<std::string> replacement(const LangsEntry& entry, const Prec& prec, const std::vector<Renderer>& renderers,
                                       const SiteContext& ctx);
std::string body_text(const LangsEntry& entry, const Assignment& assignment);
std::optional<std::string> operator_alias(const LangsEntry& entry, const FixityEnv& fixity);
// The offset p mapped back over occurrences (sorted by start) each widened by two backquotes.
int64_t back_off(const std::vector<std::pair<std::string, Span>>& occurrences, int64_t p);

// Everything one call of `annotate` works with.
struct AnnotateInput {
  const Syntax_def* syntax = nullptr;
  ParseOptions options;
  FixityEnv fixity;
  Reader read;
  std::string data_root;
  std::vector<std::string> languages;
  bool repair_enabled = true;
  std::function<bool()> proof_allowed;
  std::optional<std::vector<SurfaceDecl>> unit_decls;
  std::function<bool(const std::string&)> known_name;  // may be empty
  std::string file;
  std::string source;
  Repair::Check check;
};

// The diagnostics in order, some with prior-language notes appended. `budget` counts the
// compilations the proofs may still run.
std::vector<Diagnostic> annotate(const AnnotateInput& input, int& budget, const std::vector<Diagnostic>& diags);

}  // namespace Langs_consult
}  // namespace zorv
