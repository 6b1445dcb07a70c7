// Source analysis: facts about a source text computed from its tokens and surface tree,
// without typing. Positions are byte offsets into the whole text (a span covers its start up
// to, not including, its stop); editors' UTF-16 offsets are converted at the edges.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/span.h"
#include "lexer/token.h"
#include "surface/surface.h"

namespace zorv {
struct FixityEnv;  // desugar/fixity.h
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

// Thrown by the walk when the stack runs low on a pathologically deep tree.
struct Walk_too_deep {
  Span span;
};

// One walk over the program: every name written in an expression or a pattern.
Occurrences rename_occurrences_full(const SurfaceProgram& program);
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
// The spans of the marks around an atom, in the order of redundant_parens.
std::vector<Span> severe_parens(const FixityEnv& fixity, const SurfaceProgram& program);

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
// None when lexing, layout or parsing throws.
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

}  // namespace zorv::Analysis
