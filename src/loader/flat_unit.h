// Flat units: sibling source files without a `module` header, compiled as one program.
// The files are joined with their module lines and their imports of each other blanked
// (lengths kept), and every position of the joined text maps back to the file written.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "common/span.h"
#include "errors/diagnostic.h"
#include "syntax_def/syntax_def.h"

namespace zorv {

// One file's place in the joined text.
struct FlatSegment {
  std::string file;
  int32_t first_line = 1;  // of the file's first line in the joined text
  int32_t line_count = 0;  // line feeds the file contributes
  int64_t byte_offset = 0;
};

struct FlatUnit {
  std::string text;
  std::vector<FlatSegment> segments;
};

namespace Flat_unit {

// Without a syntax definition the default one is used; when that cannot be loaded, no
// line is blanked. Registers each file's own text for diagnostic excerpts.
FlatUnit concat(const std::shared_ptr<const Syntax_def>& syntax,
                const std::vector<std::pair<std::string, std::string>>& files);
Span remap_span(const std::vector<FlatSegment>& segments, const Span& span);
std::optional<std::pair<std::string, int32_t>> remap_line(const std::vector<FlatSegment>& segments, int32_t line);
// Every span of the diagnostic, or with `only_file` only the spans in that file.
Diagnostic remap_diag(const std::vector<FlatSegment>& segments, const Diagnostic& d,
                      const std::optional<Sym>& only_file = std::nullopt);
void set_last_segments(std::vector<FlatSegment> segments);
Span remap_last(const Span& span);
// Whether a `module` keyword starts some line of the text as the compiler reads it.
bool source_declares_module(const Syntax_def& syntax, const std::string& file, const std::string& text);

}  // namespace Flat_unit
}  // namespace zorv
