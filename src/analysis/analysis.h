// Source analysis: facts about a source text computed from its tokens and surface tree,
// without typing. Positions are byte offsets into the whole text (a span covers its start up
// to, not including, its stop); editors' UTF-16 offsets are converted at the edges.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/span.h"
#include "lexer/token.h"
#include "surface/surface.h"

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

}  // namespace zorv::Analysis
