// Exercise markers: reading a teacher's marked correction. The `exercises` header, the
// `exercise` and `given` lines in front of definitions and the `(?! e)` holes are recognised
// by the parser; this module checks where they stand and says which names are exercises.
// Placement faults are French messages collected in the record, never exceptions.
#pragma once

#include <cstdint>
#include <functional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "common/span.h"
#include "errors/diagnostic.h"
#include "surface/surface.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Exercise_markers {

using Name_set = std::set<std::string>;  // ordered by byte comparison

enum class DefKind { Sig, Eqn, Data };
std::string_view kind_word(DefKind k);  // "sig", "eqn", "data"

struct ValueDef {
  std::string name;
  Span span;
  DefKind kind;
};

struct Guardable {
  bool named = false;   // Named(name) when true, Other(label) otherwise
  std::string name;     // the name, or the label
  Span span;
};

struct SpecExtent {
  int64_t start = 0;
  int64_t end = 0;
  std::string owner;
  bool owner_is_value = false;
  bool nested = false;
};

enum class MarkerKind { Exercise, Given };

struct MarkedCorrection {
  std::vector<Surface::SurfaceDecl> decls;
  std::vector<SpecExtent> spec_extents;
  std::vector<ValueDef> value_defs;
  std::function<bool(const std::string&)> is_exercise;
  // The four marker lists run from the last marker of the file to the first.
  std::vector<Span> holes;
  std::vector<Span> exercise_marks;
  std::vector<Span> given_marks;
  std::vector<Span> comments;  // as the lexer gives them
  std::vector<std::string> refusals;
  std::vector<std::string> warnings;
  std::vector<Guardable> guardables;
  std::vector<Span> headers;
  // The first declaration start after each `given` marker (used by the scope rule).
  std::vector<int64_t> given_starts;
  // The spans of the visibility words written before declarations (`pub`, `export`, …).
  std::vector<Span> visibility_words;
};

// The marked correction, or the front end's diagnostics (lexical, else parse errors).
using Reading = std::variant<MarkedCorrection, std::vector<Diagnostic>>;
Reading parse_marked(const Syntax_def& syntax, std::string_view file, std::string_view text);

int64_t line_start(std::string_view text, int64_t pos);
int64_t line_end_incl(std::string_view text, int64_t pos);
// 1 plus the number of newlines before `pos`.
int32_t line_of(std::string_view text, int64_t pos);

std::vector<ValueDef> value_defs(const std::vector<Surface::SurfaceDecl>& decls);
std::vector<Guardable> guardables(const std::vector<Surface::SurfaceDecl>& decls);
std::vector<SpecExtent> spec_extents(const std::vector<Surface::SpecItem>& items);
// From a `variant` declaration (by identity) to the function whose equations follow it.
std::unordered_map<const void*, std::string> variant_marker_owner(const std::vector<Surface::SurfaceDecl>& decls);

}  // namespace zorv::Exercise_markers
