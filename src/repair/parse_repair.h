// Repair of syntax errors: for a declaration that does not parse, one small token edit (or
// the lexical-fault schema's whole-line correction) proved by re-parsing the edited
// declaration on its own, reported as one E0022 diagnostic carrying the edit. Also the text
// utilities the other repairs share. Nothing here ever changes the user's file.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "errors/diagnostic.h"
#include "lexer/token.h"
#include "parser/parse_options.h"
#include "surface/surface.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Repair {

// A candidate text of the unit to its error diagnostics; empty when it compiles.
using Check = std::function<std::vector<Diagnostic>(const std::string&)>;

struct RepairFragment {
  std::string text;  // the declaration's lines joined by line feeds, no trailing one
  int32_t first_line = 1;
  int32_t last_line = 1;
  int64_t start_offset = 0;  // of the first line in the source
};

enum class EditKind : uint8_t { Insertion, Replacement, Deletion };

struct RepairEdit {
  int64_t start = 0;  // relative to the fragment text
  int64_t stop = 0;
  std::string replacement;
};

struct RepairCandidate {
  RepairEdit edit;
  EditKind kind = EditKind::Insertion;
  std::string token;  // what the message calls the token
  std::string got;    // the text found; empty for insertions and deletions
};

// (start, stop, source text) of one token.
using Token_span = std::tuple<int64_t, int64_t, std::string>;

std::pair<SurfaceProgram, std::vector<Diagnostic>> parse_text(const Syntax_def& syntax, const ParseOptions& options,
                                                              const std::string& text);
// Absent when the text does not parse cleanly; else (declarations, a module header written).
std::optional<std::pair<int, bool>> parse_shape(const Syntax_def& syntax, const ParseOptions& options,
                                                const std::string& text);
bool valid_repair(const Syntax_def& syntax, const ParseOptions& options, int minimum, const std::string& text);
std::vector<int64_t> line_starts(std::string_view text);
// Every token of the text with a non-empty span inside it; line ends and the end of input
// are not tokens an edit works on.
std::vector<Token_span> token_spans(const Syntax_def& syntax, const std::string& text);
RepairFragment fragment_of_segment(const std::vector<std::string>& lines, const std::vector<int64_t>& starts,
                                   int32_t first_line, int32_t last_line);
std::optional<std::pair<int64_t, std::string>> line_at(int64_t index, std::string_view text);
std::string apply_edit(const std::string& text, const RepairEdit& edit);
std::vector<RepairCandidate> candidates(const Syntax_def& syntax, const std::string& text);
// "equation:NAME", "signature:NAME" or "" for the declaration holding `position`.
std::string describe_repaired(int64_t position, const ParseOptions& options, const Syntax_def& syntax,
                              const std::string& text);

bool is_blank_or_indented(std::string_view line);
bool is_comment(std::string_view line);
std::optional<std::tuple<int64_t, int64_t, std::string>> recognize_decimal_comma(const Syntax_def& syntax,
                                                                                 int64_t line_index,
                                                                                 const std::string& text);
std::optional<std::tuple<int64_t, int64_t, std::string>> recognize_french_connective(const Syntax_def& syntax,
                                                                                     int64_t line_index,
                                                                                     const std::string& text);

// The parse diagnostics with every repairable declaration's syntax errors replaced by one
// E0022; `tokens` are the laid-out tokens of the whole source.
std::vector<Diagnostic> refine(const Syntax_def& syntax, const ParseOptions& options, const std::string& source,
                               const std::vector<Token>& tokens, const std::vector<Diagnostic>& diags);

// Whether ZORV_REPAIR_DEBUG is set (read at each use).
bool debug_on();

}  // namespace zorv::Repair
