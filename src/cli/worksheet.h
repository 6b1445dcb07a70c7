// Worksheets: the marked lines of a source file ("> expr", ">> expr" with the built-in
// marker) evaluated against the rest of the file, each on its own; with --update their
// results written back after them as comments.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "errors/catalog.h"
#include "eval/limits.h"
#include "pipeline/compile_env.h"
#include "syntax_def/syntax_def.h"

namespace zorv::Cli {

struct Worksheet_item {
  std::string expr;    // the expression (or the type query's expression)
  int64_t line = 0;    // index of its line, from 0
  bool run = false;    // a run line (the doubled marker): its computation is run
  bool type_query = false;
  int64_t column = 0;  // where the expression starts in its line, in bytes
};

struct Worksheet_lines {
  std::string program;  // the text with every worksheet line left empty, line count kept
  std::vector<Worksheet_item> items;
  std::vector<std::string> lines;  // the text split at line feeds
};

// An empty marker switches worksheets off.
Worksheet_lines extract_worksheet_lines(const Syntax_def& syntax, std::string_view text);

namespace Ws_outcome {
struct None {};      // nothing to evaluate
struct No_value {};  // a run line whose result is Unit
struct Failed {};    // its diagnostics or run-time error were printed
struct Text { std::string text; };
}  // namespace Ws_outcome
using Worksheet_outcome = std::variant<Ws_outcome::None, Ws_outcome::No_value, Ws_outcome::Failed, Ws_outcome::Text>;

// Compiles the item as one more line after the program (items never see each other) and
// evaluates it; diagnostics and run-time errors are printed on standard error, at the item's
// own line of `source` (the file as read).
Worksheet_outcome eval_worksheet_item(const errors::Catalog& catalog, const RunLimits& limits,
                                      const std::shared_ptr<const CompileEnv>& env, const std::string& program,
                                      const std::string& path, std::string_view source, const Worksheet_item& item);
// A diagnostic of the item compiled as the line appended at byte `appended_at`: what points
// into that line is moved onto the item's line of `source`, at the expression's columns.
Diagnostic at_item_line(std::string_view source, const std::string& path, int64_t appended_at,
                        const Worksheet_item& item, const Diagnostic& d);

// The line echoed before a result: the marker and a space (twice the marker for a run
// line), ":type " for a type query, then the expression.
std::string ws_echo(std::string_view marker, const Worksheet_item& item);
// The line without a previous result: cut before its first " --" and trimmed; without
// one, only its trailing spaces and tabs go.
std::string worksheet_line_base(std::string_view line);
// The file's lines with the results after their worksheet lines.
std::string worksheet_updated_text(const std::vector<std::string>& lines, const std::vector<Worksheet_item>& items,
                                   const std::vector<Worksheet_outcome>& outcomes);

// `worksheet [--update] PATH`: 0, or 1 when an item failed, the file has no worksheet
// line (unless updating) or cannot be read or written.
int worksheet_file(const errors::Catalog& catalog, const RunLimits& limits, bool update, const std::string& path);

}  // namespace zorv::Cli
