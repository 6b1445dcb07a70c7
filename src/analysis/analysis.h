// Source analysis: facts about a source text computed from its tokens and surface tree,
// without typing. Positions are byte offsets into the whole text (a span covers its start up
// to, not including, its stop); editors' UTF-16 offsets are converted at the edges.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/span.h"
#include "support/ordered_map.h"
#include "lexer/token.h"
#include "surface/surface.h"
#include "surface/walk_depth.h"

namespace zorv {
struct FixityEnv;  // desugar/fixity.h
struct DocLine;    // lexer/line_kind.h
namespace errors {
enum class Locale : uint8_t;  // errors/catalog.h
}
}  // namespace zorv

namespace zorv::Analysis {

// ---------------------------------------------------------------------------------------
// Foundations (analysis.cpp)

// File "", every position 0, fabrication 0: the span of the bare parse's placeholder entry.
Span empty_span();

// Whether the comment at `span` of `text` is private to the teacher: "{-!" or dashes then "!".
bool is_private_comment(std::string_view text, const Span& span);

// The declarations of already laid-out tokens, parsed with the default options; the
// diagnostics are dropped and the entry is a placeholder (an empty EKeyword at
// empty_span()). What the parser throws propagates.
SurfaceProgram parse_as_program(std::vector<Token> tokens);

// The text to put between double quotes in a JSON string: `"`, `\`, LF, CR and TAB as
// two-character escapes, other bytes below 32 as \u00xx (lower-case hex), every other byte
// (DEL and non-ASCII included) copied.
std::string json_escape(std::string_view s);

// ---------------------------------------------------------------------------------------
// Positions (positions.cpp). The width of a character is read from its first byte alone:
// < 128 one byte, < 224 two, < 240 three, else four (two UTF-16 units).

// The UTF-16 offset of a byte offset; inside a character counts that whole character.
int64_t utf16_of_byte(std::string_view text, int64_t byte);
// The byte offset of a UTF-16 offset, never past the text's length.
int64_t byte_of_utf16(std::string_view text, int64_t utf16);

// ---------------------------------------------------------------------------------------
// Occurrences and local scopes (occurrences.cpp, local_scope.cpp)

// What a written name refers to.
struct Local {
  int64_t binder;
};
struct Global {
  std::string name;
};
struct Type {
  std::string name;
};
struct Constructor {
  std::string name;
};
struct Class {
  std::string name;
};
struct Effect {
  std::string name;
};
struct Resumption {
  int64_t binder;
};
using OccurrenceKind = std::variant<Local, Global, Type, Constructor, Class, Effect, Resumption>;

struct Occurrence {
  int64_t start;
  int64_t stop;  // exclusive
  std::string name;
  OccurrenceKind kind;
  bool binding;  // the place that defines the name
};

// What is known of a local binder's definition.
struct Plain {
  Span span;  // Span::none when the binder has no span
};
struct Defined {
  int64_t block;
  std::vector<SurfaceDecl> decls;  // the group's declarations with this head, source order
  int32_t column;                  // of the first of them
};
struct LetBound {
  int64_t block;
  Span span;  // from the binder name to the end of the bound expression
  int32_t column;
  Span rhs;
};
using BinderInfo = std::variant<Plain, Defined, LetBound>;

struct Occurrences {
  std::vector<Occurrence> occurrences;  // newest first
  std::unordered_map<int64_t, BinderInfo> binders;
  std::unordered_map<int64_t, std::optional<int64_t>> parents;  // block -> enclosing block
};

// Thrown by the walk when the stack runs low on a pathologically deep tree (the exception of
// every walk over the surface tree, the shared traversal included).
using Surface::Walk_too_deep;

// One walk over the program: every name written in an expression or a pattern.
Occurrences rename_occurrences_full(const SurfaceProgram& program);
// The same walk keeping only the occurrences of local binders, the name of each binding
// place and no name for a use (the unused-locals lint's needs); binders and blocks whole.
Occurrences local_occurrences(const SurfaceProgram& program);
// The locals-only walk over the declarations that hold a local definition (a let, a where
// group, a block's definitions) alone: every local definition's binder, binding places and
// uses are there, numbered in the same order, and nothing else. No other declaration, and
// no expression that holds no definition while none is in scope, is walked; other binders
// have no entry and no occurrence, and the tree of blocks is not kept.
Occurrences local_definition_occurrences(const SurfaceProgram& program);
std::vector<Occurrence> rename_occurrences(const SurfaceProgram& program);

struct Capture {
  std::string name;  // the captured variable
  Span binder;       // where it is bound
  std::string via;   // the local definition through which it is captured
};

struct LocalScope {
  std::string name;  // the enclosing top-level definition, "" when none covers it
  // One group per block, outermost first: (definition span, column), by start offset.
  std::vector<std::vector<std::pair<Span, int32_t>>> groups;
  std::vector<Capture> captures;
};

// What lifting the local definition whose binding occurrence is exactly `span` needs;
// none for a parameter, a pattern variable, or a span that names no local binding (and
// for a tree too deep to walk).
std::optional<LocalScope> local_scope(const SurfaceProgram& program, const Span& span);

// local_scope for callers that ask about many definitions of one program: the walk and its
// indexes are made once, and each answer reads only the occurrences inside the definitions
// it takes. The program must outlive this object.
class Local_scopes {
 public:
  explicit Local_scopes(const SurfaceProgram& program);
  std::optional<LocalScope> at(const Span& span) const;

 private:
  const SurfaceProgram& program_;
  bool too_deep_ = false;
  Occurrences walk_;
  std::unordered_map<int64_t, size_t> binding_of_;  // binder -> index of its first binding
  std::vector<size_t> by_start_;                    // occurrence indexes by start offset
};

// ---------------------------------------------------------------------------------------
// Colouring (highlight.cpp, semantic_roles.cpp, structure.cpp, redundant_parens.cpp,
// colouring.cpp). Tables are keyed by the start offset of a span; their words are static.

// Thrown by the colouring walks when the stack runs low; `analyze` falls back on it.
struct Colouring_too_deep : std::runtime_error {
  Colouring_too_deep() : std::runtime_error("nesting too deep for the colouring walks") {}
};

using Role_table = std::unordered_map<int64_t, std::string_view>;

// The lexical role of a token kind: "keyword", "operator", "punctuation", "number",
// "string", "variable", "constructor"; none for Newline and Eof.
std::optional<std::string_view> lexical_role(const TokenKind& kind);
// & < > and the double quote as entities; every other byte copied.
std::string html_escape(std::string_view s);
// The source with every token that has a lexical role in a <span class="t-ROLE">.
std::string highlight_html(const Syntax_def& syntax, std::string_view source);

// What the names and types of a program are, without typing: "function", "boundvar",
// "constructor", "type", "typevar". A later write at one offset wins; the entry
// expression is walked after the declarations.
Role_table semantic_roles(const SurfaceProgram& program);

struct Interval {
  int64_t start;
  int64_t stop;
  std::string_view kind;  // "type", "pattern", "expression", "innerpattern"
};
struct Structure {
  std::vector<Interval> intervals;  // the last added first
  Role_table marks;                 // "defname" at each signature and equation
};
Structure structure_intervals(const SurfaceProgram& program);
// Where the names of data types, interfaces and implementation heads stand.
std::vector<int64_t> type_head_offsets(const SurfaceProgram& program);

struct Paren_mark {
  int64_t open;   // the opening parenthesis
  int64_t close;  // the closing parenthesis
  std::string explanation;
  bool atomic;  // the content is an atom
  Span span;    // the parenthesised group
};
// The parentheses that change nothing, the last found first; none at all when the
// program's operators do not resolve.
std::vector<Paren_mark> redundant_parens(errors::Locale language, const FixityEnv& fixity,
                                         const SurfaceProgram& program);
// The spans of the marks around an atom, in the order of redundant_parens. When
// SCOPES_ABSENT is given, it is set to whether the read that looks for such groups went
// through the whole program, shallow and with ample stack, and met no `where`, block, `do`
// or comprehension (false whenever it could not tell).
std::vector<Span> severe_parens(const FixityEnv& fixity, const SurfaceProgram& program,
                                bool* scopes_absent = nullptr);

// The colouring answer: the text cut into segments, each with its structure, kinds and
// lexical roles, as JSON. `parse_text` (same length and offsets as `text`) is what is
// parsed; `extra_fields` are (key, JSON value) pairs appended to the object. Only a
// failure to lex `text` reaches the caller.
std::string analyze(const Syntax_def& syntax, const FixityEnv& fixity, errors::Locale language,
                    std::string_view file, std::string_view text,
                    std::optional<std::string_view> parse_text = std::nullopt,
                    const std::vector<std::pair<std::string, std::string>>& extra_fields = {});

// ---------------------------------------------------------------------------------------
// Unused local definitions (unused_locals.cpp)

struct Unused_definition {
  std::optional<std::string> name;  // none for a pattern binding
  Span span;                        // where a diagnostic points
  std::optional<Span> rhs;          // the right-hand side of a constant definition
};
// Local definitions nothing outside their own definition uses, by start offset (stable).
// Throws Walk_too_deep as the occurrence walk does.
std::vector<Unused_definition> unused_local_definitions(const SurfaceProgram& program);

// ---------------------------------------------------------------------------------------
// Occurrence keys (occurrence_keys.cpp). An occurrence's kind is its key: equal keys name
// the same thing.

bool is_value_ident(std::string_view name);
bool is_type_ctor_ident(std::string_view name);

using Name_set = std::set<std::string, std::less<>>;
Name_set top_value_names(const SurfaceProgram& program);
struct Type_ctor_names {
  Name_set types, records, constructors;
};
Type_ctor_names file_type_ctor_names(const SurfaceProgram& program);
struct Class_effect_names {
  Name_set classes, effects;
};
Class_effect_names file_class_effect_names(const SurfaceProgram& program);

// "local", "global", "type", "constructor", "class", "effect" ("resumption" has no key).
std::string_view kind_string(const OccurrenceKind& k);
bool same_key(const OccurrenceKind& a, const OccurrenceKind& b);

// The type-level names: types, constructors, classes, effects; newest first.
std::vector<Occurrence> type_ctor_occurrences(const SurfaceProgram& program);
// Value-level occurrences, then type-level ones.
std::vector<Occurrence> all_occurrences(const SurfaceProgram& program);

struct Covering_key {
  std::string name;
  std::string_view kind;
  OccurrenceKind key;
};
// The narrowest occurrence over `byte`, when it names something of this file.
std::optional<Covering_key> covering_key(const std::vector<Occurrence>& occurrences,
                                         const SurfaceProgram& program, int64_t byte);
std::optional<OccurrenceKind> global_key_of(const SurfaceProgram& program, std::string_view name,
                                            std::string_view kind);

struct Tagged_span {
  int64_t start;
  int64_t stop;
  bool definition;
  friend bool operator==(const Tagged_span&, const Tagged_span&) = default;
};
// Sorted by start, stop, then uses before definitions; no duplicates.
std::vector<std::pair<int64_t, int64_t>> spans_of_key(const std::vector<Occurrence>& occurrences,
                                                      const OccurrenceKind& key);
std::vector<Tagged_span> spans_tagged_of_key(const std::vector<Occurrence>& occurrences,
                                             const OccurrenceKind& key);
std::vector<std::pair<int64_t, int64_t>> global_spans_kind(const SurfaceProgram& program,
                                                           std::string_view name,
                                                           std::string_view kind);
std::vector<Tagged_span> global_spans_tagged_kind(const SurfaceProgram& program,
                                                  std::string_view name, std::string_view kind);
std::vector<std::pair<int64_t, int64_t>> global_spans(const SurfaceProgram& program,
                                                      std::string_view name);
std::vector<Tagged_span> global_spans_tagged(const SurfaceProgram& program, std::string_view name);

// ---------------------------------------------------------------------------------------
// Rename and references (rename.cpp): positions in and out are whole-text UTF-16 offsets.

// The UTF-16 offsets of byte offsets sorted ascending, in one walk (as utf16_of_byte).
std::vector<int64_t> utf16_of_sorted_bytes(std::string_view text, const std::vector<int64_t>& bytes);

struct Parsed_for_rename {
  std::vector<Token> tokens;  // as lexed, before layout
  SurfaceProgram program;
};
// None when lexing, layout or parsing throws (nesting too deep for the parser included).
std::optional<Parsed_for_rename> parse_for_rename(const Syntax_def& syntax, std::string_view text);

struct Rename_target {
  std::string name;
  std::string_view kind;
  std::vector<std::pair<int64_t, int64_t>> spans;  // bytes
};
std::optional<Rename_target> rename_at(const SurfaceProgram& program, int64_t byte);
// "[[start,stop],...]" in UTF-16 offsets.
std::string spans_json(std::string_view text, const std::vector<std::pair<int64_t, int64_t>>& spans);

// {"name":null} or {"name":"...","kind":"...","spans":[...]}.
std::string rename(const Syntax_def& syntax, std::string_view text, int64_t utf16);
// {"spans":[...]}.
std::string rename_global(const Syntax_def& syntax, std::string_view text, std::string_view name);
std::string rename_global_kind(const Syntax_def& syntax, std::string_view text,
                               std::string_view name, std::string_view kind);

struct References {
  std::string name;
  std::string_view kind;
  std::vector<Tagged_span> spans;  // UTF-16
};
std::optional<References> references_at(const Syntax_def& syntax, std::string_view text,
                                        int64_t utf16);
std::vector<Tagged_span> references_global(const Syntax_def& syntax, std::string_view text,
                                           std::string_view name);
std::vector<Tagged_span> references_global_kind(const Syntax_def& syntax, std::string_view text,
                                                std::string_view name, std::string_view kind);

// ---------------------------------------------------------------------------------------
// Value uses and module header (value_uses.cpp)

struct Value_uses {
  // One entry per top-level definition name, in order of first appearance: the outside
  // names its equations use, each once, the latest recorded use first.
  std::vector<std::pair<std::string, std::vector<std::string>>> per_definition;
  // The used names that lie in no top-level declaration.
  std::vector<std::string> free;
};
// None when the text cannot be parsed.
std::optional<Value_uses> value_uses(const Syntax_def& syntax, std::string_view text);

struct Header_import {
  std::string module;  // the path joined with "."
  std::optional<std::string> alias;
  std::optional<std::vector<std::string>> exposing;
  std::optional<std::vector<std::string>> hiding;
};
struct Module_header {
  std::optional<std::string> name;  // of the first `module` declaration
  std::vector<Header_import> imports;  // source order
};
// (none, no imports) when the text cannot be parsed.
Module_header module_header(const Syntax_def& syntax, std::string_view text);

// ---------------------------------------------------------------------------------------
// Signature help (signature_help.cpp)

struct Call_at {
  std::string name;  // the called name, a qualified one joined with "."
  int64_t active;    // the argument the cursor is in, from 0
  int64_t start;     // UTF-16 offset of the called name
};
// The narrowest application around the UTF-16 `cursor` whose head is a name.
std::optional<Call_at> signature_help_at(const Syntax_def& syntax, std::string_view text, int64_t cursor);

// ---------------------------------------------------------------------------------------
// Line tools (line_tools.cpp): rewrites and predicates on lines (without terminators).

// The built-in default syntax, loaded once on first need; null when it cannot be loaded.
std::shared_ptr<const Syntax_def> default_syntax();
// Forgets the kept default syntax (tests only).
void reset_default_syntax();

// Empty once blanks, tabs, CR, LF and FF are trimmed from both ends.
bool line_blank(std::string_view line);
// Not empty, and starting with a blank or a tab.
bool line_indented(std::string_view line);
// Blanks, tabs, CR, LF and FF removed from both ends.
std::string_view trim_line(std::string_view s);
// The text cut at every "\n" (a final CR stays on its line); one empty line for "".
std::vector<std::string_view> split_lines(std::string_view text);
// The non-empty words between blanks (32).
std::vector<std::string_view> blank_words(std::string_view s);
// The line without one leading "pub ", "export " or "private " after its indentation.
std::string strip_visibility(std::string_view line);
// The lines without the type-level declarations starting at the margin (with their
// indented continuation lines); `syntax` null means the default syntax. Without any
// syntax the lines come back unchanged.
std::vector<std::string> drop_type_level_decls(std::shared_ptr<const Syntax_def> syntax,
                                               const std::vector<std::string>& lines);

// ---------------------------------------------------------------------------------------
// Symbol index (symbol_index.cpp): the names a text declares at top level, read line by
// line without parsing.

struct SymbolInfo {
  std::optional<std::string> signature;  // the declaring line, trimmed
  std::string doc;                       // the doc comment's lines joined with "\n"
  int32_t line = 0;                      // from 1
};
// In declaration order (completion lists follow it), with the lookups of a standard map.
class SymbolIndex : public OrderedMap<std::string, SymbolInfo> {
 public:
  const_iterator find(const std::string& name) const { return begin() + std::ptrdiff_t(index_of(name)); }
  size_t count(const std::string& name) const { return contains(name) ? 1 : 0; }
  const SymbolInfo& at(const std::string& name) const {
    if (const SymbolInfo* info = OrderedMap::find(name)) return *info;
    throw std::out_of_range("symbol index: " + name);
  }
  void reserve(size_t) {}
};

// `syntax` null means the default syntax; without any syntax the index is empty.
SymbolIndex symbol_index(std::shared_ptr<const Syntax_def> syntax, std::string_view text);
// The type name and constructor names of a line starting with "data".
std::pair<std::optional<std::string>, std::vector<std::string>> data_names(std::string_view line);
// The interface a line starting with "interface" declares.
std::optional<std::string> interface_class_name(std::string_view line);
// Not empty, every byte one of ! # $ % & * + . / < = > ? \ ^ | - ~ : @.
bool is_op_token(std::string_view word);
// The doc markers of a line (Line_kind::doc_lines).
bool line_doc_start(const DocLine& d);
bool line_comment(const DocLine& d);
std::string strip_doc(const DocLine& d);
// A code line cut before its trailing doc comment, trimmed, with that comment's text.
std::optional<std::pair<std::string, std::string>> split_ctor_trailing(std::string_view line,
                                                                       const DocLine& d);

// ---------------------------------------------------------------------------------------
// Document symbols (document_symbols.cpp) and completion scope (scope.cpp)

struct DocumentSymbol {
  std::string name;
  std::optional<std::string> detail;
  std::string_view kind;  // "function", "constant", "type", "record", "alias", "interface",
                          // "effect", "implementation", "method", "constructor", "field",
                          // "operation"
  std::pair<int64_t, int64_t> range;      // bytes
  std::pair<int64_t, int64_t> selection;  // bytes
  std::vector<DocumentSymbol> children;
};
// The outline of the top-level declarations, in source order; empty when unparsable.
std::vector<DocumentSymbol> document_symbols(const Syntax_def& syntax, std::string_view text);
// The range of the first outline symbol holding a byte offset (both ends inclusive).
std::function<std::optional<std::pair<int64_t, int64_t>>(int64_t)> definitions_of(
    const Syntax_def& syntax, std::string_view text);

// The local names in scope at byte `pos` inside a top-level equation.
Name_set scope_names(const SurfaceProgram& program, int64_t pos);
// The same at a UTF-16 cursor, sorted; empty when unparsable.
std::vector<std::string> scope_at(const Syntax_def& syntax, std::string_view text, int64_t cursor);

// ---------------------------------------------------------------------------------------
// Symbol answers and name resolution (symbol_answers.cpp): JSON texts written by hand.

// A replacement doc text for a name; every caller passes none.
using DocOverride = std::function<std::optional<std::string>(std::string_view)>;
struct LibraryIndex {
  std::string module;
  std::string file;
  SymbolIndex index;
};
struct ProjectFile {
  std::string path;
  std::string text;
};
struct Import {
  std::string module;
  std::optional<std::string> alias;
};

// kind "file", "prelude" or "primitive" (written unescaped).
std::string sym_json(const DocOverride* doc_for, std::string_view kind, std::string_view name,
                     const SymbolInfo& info);
std::string lib_json(const DocOverride* doc_for, std::string_view file, std::string_view module,
                     std::string_view name, const SymbolInfo& info);
std::string project_json(std::string_view file, std::string_view name, const SymbolInfo& info);
std::string ambiguous_json(const DocOverride* doc_for, std::string_view name,
                           const std::vector<std::pair<std::string, SymbolInfo>>& candidates);
std::string unknown_json(std::string_view name);
std::string local_hover_json(std::string_view name, int64_t line);
std::string local_def_json(std::string_view name, int64_t line);
// `answer` with the shadowed entries appended; unchanged when there are none.
std::string with_shadows(const std::string& answer, const std::vector<std::string>& shadows);
std::string nothing_json();
std::optional<std::string> primitive_note(std::string_view name);
std::string primitive_json(std::string_view name, std::string_view note);

std::optional<std::string> def_of_name(const DocOverride* doc_for, const SymbolIndex& prelude,
                                       std::string_view name);
std::optional<std::string> def_of_resolved(const DocOverride* doc_for, const SymbolIndex& prelude,
                                           const std::vector<LibraryIndex>& libs, std::string_view name);
std::optional<std::string> lib_resolve(const DocOverride* doc_for, const std::vector<LibraryIndex>& libs,
                                       const std::vector<Import>& imports, std::string_view name);
std::vector<Import> imports_of(std::string_view text);
std::optional<std::string> module_name_of(std::string_view text);
std::string module_of_path(std::string_view path);
// Prelude keys ending with "." + name, by (ns_rank, key).
std::vector<std::pair<std::string, SymbolInfo>> namespaced_candidates(const SymbolIndex& prelude,
                                                                      std::string_view name);
int ns_rank(std::string_view key);
// The "prelude" answers a file or local definition of `name` hides.
std::vector<std::string> prelude_entries(const DocOverride* doc_for, const SymbolIndex& prelude,
                                         std::string_view name);
// The dotted name under a byte offset and its number of segments.
std::optional<std::pair<std::string, int>> qualified_name_at(const std::vector<Token>& tokens,
                                                             std::string_view text, int64_t pos);
// 1 plus the line feeds before min(offset, length).
int64_t line_of_byte(std::string_view text, int64_t offset);

// ---------------------------------------------------------------------------------------
// Hover and definition at a UTF-16 cursor (cursor_answers.cpp); always a JSON text.

struct Outside {
  const DocOverride* doc_for = nullptr;
  std::vector<ProjectFile> project;
  std::vector<LibraryIndex> libs;
};
std::string symbol_at(const Syntax_def& syntax, std::string_view text, int64_t cursor,
                      const SymbolIndex& prelude, const Outside& outside = {});
std::string def_at(const Syntax_def& syntax, std::string_view text, std::string_view parse_text,
                   int64_t cursor, const SymbolIndex& prelude, const Outside& outside = {});

}  // namespace zorv::Analysis
