/*
 * Joins several source files into one text and translates positions in that text back to the files
 * they came from. concat lays the files end to end and records for each a segment with its first
 * line, line count and byte offset; the remap functions find the segment holding a joined line and
 * subtract its start. Blanked lines become spaces of equal length, so that this subtraction still
 * fits the text as written.
 */
#include "loader/flat_unit.h"

#include <filesystem>

#include "errors/render.h"
#include "lexer/lexer.h"
#include "lexer/line_kind.h"
#include "spec_block/spec_block.h"
#include "support/ascii.h"
#include "support/text.h"

namespace zorv::Flat_unit {

namespace cli_flat_unit_detail {

// Empty until set_last_segments runs, and until then remap_last returns spans unchanged; each call
// replaces the whole list.
std::vector<FlatSegment> last_segments;

const std::shared_ptr<const Syntax_def>& default_syntax() {
  // Loaded once per process: a failed load is kept as null and is not tried again.
  static const std::shared_ptr<const Syntax_def> syntax = [] {
    auto s = Syntax_def::load_default();
    return s.ok() ? s.value() : nullptr;
  }();
  return syntax;
}

// The imported module's first component, for an import line of the unit.
std::string imported_name(std::string_view trimmed) {
  // Skips the six letters of "import" and the character after them, so the line must hold at least
  // 7 characters; "import Geo.Shapes" gives "Geo".
  std::string_view rest = Ascii::trim(trimmed.substr(7));
  size_t cut = rest.find('.');
  if (cut == std::string_view::npos) cut = rest.find(' ');
  return std::string(rest.substr(0, cut));
}

Position fix(const FlatSegment& seg, Position p) {
  p.offset = std::max<int64_t>(0, p.offset - seg.byte_offset);
  p.line = p.line - seg.first_line + 1;
  return p;
}

const FlatSegment* segment_of(const std::vector<FlatSegment>& segments, int32_t line) {
  for (const FlatSegment& s : segments)
    if (s.first_line <= line && line < s.first_line + s.line_count) return &s;
  return nullptr;
}

}  // namespace cli_flat_unit_detail

using namespace cli_flat_unit_detail;

FlatUnit concat(const std::shared_ptr<const Syntax_def>& given,
                const std::vector<std::pair<std::string, std::string>>& files) {
  std::shared_ptr<const Syntax_def> syntax = given ? given : default_syntax();
  std::vector<std::string> modules;
  for (const auto& [file, text] : files) modules.push_back(std::filesystem::path(file).stem().string());
  FlatUnit unit;
  unit.text.reserve(4096);
  int32_t line = 1;
  for (const auto& [file, text] : files) {
    std::vector<std::string> lines = Text::split_line_copies(text);
    if (syntax) {
      LineIndexRef index = Line_kind::of_source(syntax, text);
      for (size_t i = 0; i < lines.size(); ++i) {
        auto n = static_cast<int32_t>(i + 1);
        if (!Line_kind::is_code(*index, n)) continue;
        auto keyword = Line_kind::opens_keyword(*index, n);
        if (!keyword) continue;
        std::string_view t = Ascii::trim(lines[i]);
        bool blank = *keyword == "module" ||
                     (*keyword == "import" && t.size() > 7 &&
                      std::find(modules.begin(), modules.end(), imported_name(t)) != modules.end());
        if (blank) lines[i].assign(lines[i].size(), ' ');
      }
    }
    std::string processed;
    for (size_t i = 0; i < lines.size(); ++i) processed += (i ? "\n" : "") + lines[i];
    // Gives an empty file one line too, and keeps the next file from continuing this one's last
    // line.
    if (processed.empty() || processed.back() != '\n') processed += '\n';
    auto feeds = static_cast<int32_t>(std::count(processed.begin(), processed.end(), '\n'));
    unit.segments.push_back(FlatSegment{file, line, feeds, static_cast<int64_t>(unit.text.size())});
    unit.text += processed;
    line += feeds;
    errors::Render::register_source(file, text);
  }
  return unit;
}

Span remap_span(const std::vector<FlatSegment>& segments, const Span& span) {
  const FlatSegment* seg = segment_of(segments, span.start.line);
  if (!seg) return span;
  Span out = span;
  out.file = Sym(seg->file);
  out.start = fix(*seg, span.start);
  // The stop is shifted by the start's segment and not looked up itself: a span ending at column 0
  // after the file's last feed has a stop line that belongs to the next segment.
  out.stop = fix(*seg, span.stop);
  return out;
}

std::optional<std::pair<std::string, int32_t>> remap_line(const std::vector<FlatSegment>& segments, int32_t line) {
  if (line < 1) return std::nullopt;
  const FlatSegment* seg = segment_of(segments, line);
  if (!seg) return std::nullopt;
  return std::pair{seg->file, line - seg->first_line + 1};
}

Diagnostic remap_diag(const std::vector<FlatSegment>& segments, const Diagnostic& d,
                      const std::optional<Sym>& only_file) {
  // Spans of other files may have line numbers that fall inside a segment too; only_file keeps
  // those from being shifted.
  auto map = [&](const Span& span) {
    return only_file && span.file != *only_file ? span : remap_span(segments, span);
  };
  Diagnostic out = d;
  out.primary.span = map(d.primary.span);
  for (DiagnosticLabel& l : out.secondary) l.span = map(l.span);
  for (DiagnosticNote& n : out.notes)
    if (n.span) n.span = map(*n.span);
  for (Suggestion& s : out.suggestions) s.span = map(s.span);
  return out;
}

void set_last_segments(std::vector<FlatSegment> segments) { last_segments = std::move(segments); }

Span remap_last(const Span& span) { return remap_span(last_segments, span); }

// The keyword counts only as the first token of the text or after a line feed, and the walk goes
// on past the first line until it finds one.
bool source_declares_module(const Syntax_def& syntax, const std::string& file, const std::string& text) {
  auto block = Spec_block::extract(text);
  LexResult lexed = Lexer::lex(syntax, file, block->code);
  bool line_start = true;
  for (const Token& t : *lexed.tokens) {
    if (std::holds_alternative<TokenKind::Newline>(t.kind.v)) {
      line_start = true;
      continue;
    }
    if (const auto* kw = std::get_if<TokenKind::Kw>(&t.kind.v); kw && line_start && kw->text == "module") return true;
    line_start = false;
  }
  return false;
}

}  // namespace zorv::Flat_unit
