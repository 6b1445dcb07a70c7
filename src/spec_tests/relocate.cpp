/*
 * Rewrites the spans of diagnostics that point into generated claim text, so that they point at
 * lines the user wrote. Each relocation builds its mapping from offsets relative to the start of
 * the claim or scope and hands it to map_diag_spans. The claim relocations pass two mappings: one
 * falls back on the whole example or line, the other gives none where no exact place is known.
 * Line numbers are looked up in the text registered with the renderer at the time of the call.
 * That registration is shared state, which Source_keeper saves and puts back.
 */
#include "spec_tests/relocate.h"

#include "errors/print.h"
#include "errors/render.h"
#include "spec_block/spec_claim_text.h"

namespace zorv::Spec_runner {

// Reads the member file, as f has already been moved from; this needs file to be declared before
// saved.
Source_keeper::Source_keeper(std::string f) : file(std::move(f)), saved(errors::Render::registered_source(file)) {}

// An empty saved means nothing was registered before, so the entry is cleared; registering an
// empty text would leave the file known to the renderer.
Source_keeper::~Source_keeper() {
  if (saved) errors::Render::register_source(file, *saved);
  else errors::Render::clear_source(file);
}

namespace {

std::vector<std::string_view> lines_of(const std::string& text) { return Spec_claim_text::split_lines(text); }

Span span_in(const std::string& file, Position start, Position stop) {
  Span s;
  s.file = Sym(file);
  s.start = start;
  s.stop = stop;
  s.fabricated = 0;
  return s;
}

// Only the start is tested, and there is no upper limit: everything from claim_offset to the end
// of the file counts as claim.
bool in_claim(const std::string& file, int64_t claim_offset, const Span& s) {
  return s.file.str() == file && s.start.offset >= claim_offset;
}

}  // namespace

std::optional<Span> line_span(const std::string& file, int32_t line) {
  if (line < 1) return std::nullopt;
  std::optional<std::string> text = errors::Render::source_text(file);
  if (!text) return std::nullopt;
  const std::vector<std::string_view> lines = lines_of(*text);
  if (size_t(line) > lines.size()) return std::nullopt;
  int64_t start = 0;
  for (int32_t k = 0; k + 1 < line; ++k) start += int64_t(lines[size_t(k)].size()) + 1;
  const std::string_view l = lines[size_t(line - 1)];
  int32_t i = 0;
  while (size_t(i) < l.size() && (l[size_t(i)] == ' ' || l[size_t(i)] == '\t')) ++i;
  const int32_t len = int32_t(l.size());
  return span_in(file, Position{int32_t(start + i), line, i}, Position{int32_t(start + len), line, len});
}

Diagnostic relocate_example_diag(const std::string& file, int64_t claim_offset, int64_t lhs_offset,
                                 int64_t rhs_offset, const SpecExample& example, const Diagnostic& d) {
  if (!example.lhs_span || !example.rhs_span) return d;
  const Span whole = span_in(file, example.lhs_span->start, example.rhs_span->stop);
  auto precise = [&](const Position& p) -> std::optional<Position> {
    const int64_t rel = p.offset - claim_offset;
    // Both ends are included, because a span's stop lies just after its last byte. With
    // claim_offset 100, lhs_offset 12 and lhs "f 1", offset 115 gives rel 15 and maps to the end
    // of the left side.
    if (lhs_offset <= rel && rel <= lhs_offset + int64_t(example.lhs.size()))
      return Spec_claim_text::advance(example.lhs_span->start, example.lhs, rel - lhs_offset);
    if (rhs_offset <= rel && rel <= rhs_offset + int64_t(example.rhs.size()))
      return Spec_claim_text::advance(example.rhs_span->start, example.rhs, rel - rhs_offset);
    return std::nullopt;
  };
  auto exact = [&](const Span& s) -> std::optional<Span> {
    if (!in_claim(file, claim_offset, s)) return s;
    std::optional<Position> a = precise(s.start), b = precise(s.stop);
    // A span may start in one side and stop in the other; one whose mapped ends are reversed is
    // dropped.
    if (a && b && b->offset >= a->offset) return span_in(file, *a, *b);
    return std::nullopt;
  };
  return map_diag_spans([&](const Span& s) { return exact(s).value_or(whole); }, exact, d);
}

Diagnostic relocate_in_text(const std::string& file, int64_t claim_offset, const ClaimText& claim, int32_t line,
                            const Diagnostic& d) {
  const std::optional<Span> whole = line_span(file, line);
  if (!whole) return d;
  auto exact = [&](const Span& s) -> std::optional<Span> {
    // Does not check that the span lies in the claim, so both callers below test in_claim first.
    std::optional<Position> a = Spec_claim_text::source_pos(claim, s.start.offset - claim_offset);
    std::optional<Position> b = Spec_claim_text::source_pos(claim, s.stop.offset - claim_offset);
    if (a && b && b->offset >= a->offset) return span_in(file, *a, *b);
    return std::nullopt;
  };
  return map_diag_spans(
      [&](const Span& s) { return in_claim(file, claim_offset, s) ? exact(s).value_or(*whole) : s; },
      [&](const Span& s) { return in_claim(file, claim_offset, s) ? exact(s) : std::optional<Span>(s); }, d);
}

Diagnostic relocate_to_line(const std::string& file, int64_t claim_offset, int32_t line, const Diagnostic& d) {
  const std::optional<Span> whole = line_span(file, line);
  if (!whole) return d;
  return map_diag_spans([&](const Span& s) { return in_claim(file, claim_offset, s) ? *whole : s; },
                        [&](const Span& s) {
                          return in_claim(file, claim_offset, s) ? std::nullopt : std::optional<Span>(s);
                        },
                        d);
}

Diagnostic relocate_scope(const std::string& file, int64_t scope_offset, const SpecScope& scope, const Diagnostic& d) {
  if (scope.prefix.empty()) return d;
  const std::optional<std::string> text = errors::Render::source_text(file);
  if (!text) return d;
  const std::vector<std::string_view> lines = lines_of(*text);
  std::vector<int64_t> starts;
  int64_t at = 0;
  for (std::string_view l : lines) {
    starts.push_back(at);
    at += int64_t(l.size()) + 1;
  }
  auto map = [&](const Position& p) -> std::optional<Position> {
    const int64_t rel = p.offset - scope_offset;
    // An offset equal to the prefix size is still accepted, as it can be the stop of a span.
    if (rel < 0 || rel > int64_t(scope.prefix.size())) return std::nullopt;
    size_t k = 0;
    for (int64_t i = 0; i < rel; ++i)
      if (scope.prefix[size_t(i)] == '\n') ++k;
    // The newlines before the position give its index in origins. "let" lines have no origin, and
    // the closing " in " lies past the last entry, so both become 0 and are refused below.
    const int32_t line = k < scope.origins.size() ? scope.origins[k].value_or(0) : 0;
    if (line < 1 || size_t(line) > lines.size()) return std::nullopt;
    // Takes off the padding render_scope added: with indent 2, column 6 of the copy is column 4 of
    // the source.
    const int32_t col = std::max(0, p.col - scope.indent);
    return Position{int32_t(starts[size_t(line - 1)] + col), line, col};
  };
  auto move = [&](const Span& s) {
    if (s.file.str() != file) return s;
    std::optional<Position> a = map(s.start), b = map(s.stop);
    // A span that cannot be mapped keeps its place.
    if (!a || !b || b->offset < a->offset) return s;
    Span out = s;
    out.start = *a;
    out.stop = *b;
    return out;
  };
  return map_diag_spans(move, [&](const Span& s) { return std::optional<Span>(move(s)); }, d);
}

}  // namespace zorv::Spec_runner
