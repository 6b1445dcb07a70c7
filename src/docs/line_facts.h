// What the lexer says of each line of a source text, by 0-based line number: comment line
// (and whether it opens a documentation comment), code line (where its first comment and
// its trailing "-- ^" note start), heading. Without the default syntax definition every
// line is "nothing".
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "docs/catalog.h"
#include "docs/render.h"
#include "lexer/line_kind.h"

namespace zorv::docs {

// The lexer's facts about each line, indexed by 0-based line number.
struct Line_facts {
  std::string source;
  std::vector<std::string> text;
  std::optional<LineIndexRef> index;
  std::vector<DocLine> doc;  // text.size() cells (NoDoc without an index)
  mutable std::optional<std::vector<DocRegion>> regions;  // the translatable regions, once computed

  explicit Line_facts(std::string_view src)
      : source(src), text(Render::split_lines(src)), index(Line_kind::of_default(src)) {
    doc.assign(text.size(), DocLine{DocLine::NoDoc{}});
    if (!index) return;
    std::vector<DocLine> cells = Line_kind::doc_lines(**index);
    for (size_t i = 0; i < text.size() && i + 1 < cells.size(); ++i) doc[i] = cells[i + 1];
  }
  const DocLine::CommentLine* comment(size_t i) const { return std::get_if<DocLine::CommentLine>(&doc[i].v); }
  const DocLine::CodeLine* code(size_t i) const { return std::get_if<DocLine::CodeLine>(&doc[i].v); }
  bool opens_doc(size_t i) const {
    const auto* c = comment(i);
    return c && c->kind == DocKind::DocBefore;
  }
  std::string comment_text(size_t i) const {
    const auto* c = comment(i);
    return c ? c->text : std::string();
  }
  bool heading(size_t i) const { return heading_of(i).has_value(); }
  // The line cut where its first comment starts (code lines only).
  std::string without_comment(size_t i) const {
    const auto* c = code(i);
    if (c && c->comment_col && *c->comment_col <= int64_t(text[i].size())) return text[i].substr(0, size_t(*c->comment_col));
    return text[i];
  }
  std::optional<Lexer::Heading> heading_of(size_t i) const {
    if (!index) return std::nullopt;
    return Line_kind::heading(**index, int32_t(i + 1));
  }
  // The facts of `source`, shared with the previous caller when it asked about the same
  // text (the documentation road reads one text several times in a row).
  static std::shared_ptr<const Line_facts> of(std::string_view source);
};

}  // namespace zorv::docs
