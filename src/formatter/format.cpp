// The formatting round trip: comments into buckets, declarations printed and proved one by
// one (or copied), the whole result re-read and compared, and formatted a second time.
#include "formatter/format.h"

#include <algorithm>
#include <utility>

#include "formatter/pretty_print.h"
#include "surface/pretty.h"
#include "surface/pretty_equal.h"

namespace zorv::Pretty {

using namespace Surface;

namespace {

// Rewrites a parsed source in the printer's layout and hands back the original text as soon as a
// check fails. format_program_with_comments drives it: once the non-blank bytes are accounted for,
// assemble assigns comments to declarations by offset and writes the declarations, then the main
// expression, into one shared buffer. A declaration that fails its own check is copied from the
// source, so it does not stop the others from being formatted. Offsets index the text they were
// read from, so source, program and trivia must travel as a matching set.
bool ascii_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\f'; }

// The member lists of the namespace markers, in order.
std::vector<std::vector<std::string>> namespace_markers(const SurfaceProgram& p) {
  std::vector<std::vector<std::string>> out;
  for (const SurfaceDecl& d : p.decls)
    if (const auto* ns = std::get_if<DNamespace>(&d->desc)) out.push_back(ns->members);
  return out;
}

// Every written byte of the source belongs to a declaration, a comment or the entry
// expression. What the tree keeps no node for (a `mutual` or `namespace` header, a stray
// separator) would be dropped by printing the declarations alone.
bool tree_covers_source(std::string_view source, const SurfaceProgram& p, const std::vector<CommentTrivia>& trivia) {
  std::vector<std::pair<int64_t, int64_t>> covered;
  covered.reserve(p.decls.size() + trivia.size() + 1);
  for (const SurfaceDecl& d : p.decls) {
    const Span e = decl_extent(d);
    covered.emplace_back(e.start.offset, e.stop.offset);
  }
  for (const CommentTrivia& c : trivia) covered.emplace_back(c.start, c.start + static_cast<int64_t>(c.text.size()));
  covered.emplace_back(p.entry->span.start.offset, p.entry->span.stop.offset);
  // Sorting by start lets a single sweep find the gaps between extents, with `at` as the furthest
  // stop reached so far.
  std::sort(covered.begin(), covered.end());
  int64_t at = 0;
  const int64_t size = static_cast<int64_t>(source.size());
  for (const auto& [start, stop] : covered) {
    for (int64_t i = at; i < std::min(start, size); ++i)
      if (!ascii_blank(source[static_cast<size_t>(i)])) return false;
    // Extents may overlap, so a shorter one must not pull `at` back: after [0,10) and [3,5) it
    // stays at 10, and if [12,20) follows, only bytes 10 and 11 are tested.
    at = std::max(at, stop);
  }
  for (int64_t i = at; i < size; ++i)
    if (!ascii_blank(source[static_cast<size_t>(i)])) return false;
  return true;
}

std::vector<std::pair<std::string, bool>> text_and_side(const std::vector<CommentTrivia>& cs) {
  std::vector<std::pair<std::string, bool>> out;
  out.reserve(cs.size());
  for (const CommentTrivia& c : cs) out.emplace_back(c.text, c.trailing);
  // Sorted so that the comparison ignores order but still counts duplicates: two equal comments do
  // not match one.
  std::stable_sort(out.begin(), out.end());
  return out;
}

}  // namespace

Span decl_extent(const SurfaceDecl& d) {
  const DeclDesc* desc = &d->desc;
  // The wrappers may nest in either order, so both are peeled until something else appears. The
  // merge below still starts from the outermost span, which keeps the wrapper inside the extent.
  while (true) {
    if (const auto* p = std::get_if<DPub>(desc)) desc = &p->inner->desc;
    else if (const auto* o = std::get_if<DOnce>(desc)) desc = &o->inner->desc;
    else break;
  }
  if (const auto* i = std::get_if<DImport>(desc)) return Span::merge(d->span, i->decl.end_span);
  return d->span;
}

Bucketed bucket_comments(const std::vector<SurfaceDecl>& decls, const std::vector<CommentTrivia>& comments) {
  Bucketed r;
  const size_t n = decls.size();
  r.buckets.resize(std::max<size_t>(n, 1));
  // Comments come in source order: a declaration that stops before one comment stops
  // before every later one, so the scan goes on from where the previous comment stopped.
  size_t i = 0;
  int64_t last_start = 0;
  for (const CommentTrivia& c : comments) {
    if (n == 0) {
      r.orphans.push_back(c);
      continue;
    }
    // Resuming is only valid while starts do not decrease. For a comment that starts earlier than
    // the one before it, `i` may already be past the right declaration, so the scan begins again.
    if (c.start < last_start) i = 0;
    last_start = c.start;
    for (;; ++i) {
      // Once here, `i` stays at n, so later comments in order come straight to this test, where
      // only the line tells a trailing comment from an orphan.
      if (i == n) {
        if (c.line == decl_extent(decls[n - 1]).stop.line)
          r.buckets[n - 1].trailing.push_back(c);
        else
          r.orphans.push_back(c);
        break;
      }
      const Span s = decl_extent(decls[i]);
      if (c.start < s.start.offset) {
        if (i == 0)
          r.buckets[0].leading.push_back(c);
        else if (c.line == decl_extent(decls[i - 1]).stop.line)
          r.buckets[i - 1].trailing.push_back(c);
        else
          r.buckets[i].leading.push_back(c);
        break;
      }
      // The stop is exclusive: a comment that starts exactly there is not interior and goes on to
      // the next declaration's tests.
      if (c.start < s.stop.offset) {
        r.buckets[i].interior.push_back(c);
        break;
      }
    }
  }
  return r;
}

SurfaceProgram strip_markers(const SurfaceProgram& p) {
  // Filters a copy, because the caller still compares the markers of the original program later.
  // The teaching marks are left in place for marker_kinds.
  SurfaceProgram q = p;
  std::erase_if(q.decls, [](const SurfaceDecl& d) { return std::holds_alternative<DNamespace>(d->desc); });
  return q;
}

std::vector<size_t> marker_kinds(const SurfaceProgram& p) {
  std::vector<size_t> kinds;
  kinds.reserve(p.marks.size());
  for (const TeachingMark& m : p.marks) kinds.push_back(m.index());
  return kinds;
}

std::optional<SurfaceExpr> main_expression(const SurfaceProgram& p) {
  const ExprDesc& d = p.entry->desc;
  if (const auto* v = std::get_if<EVar>(&d); v && v->name == "main") return std::nullopt;
  if (const auto* c = std::get_if<ECon>(&d); c && c->name == "Unit") return std::nullopt;
  if (const auto* l = std::get_if<ELit>(&d); l && std::holds_alternative<LInt>(l->lit)) return std::nullopt;
  return p.entry;
}

void emit_lines(const std::vector<CommentTrivia>& comments) {
  for (const CommentTrivia& c : comments) {
    if (c.blank_before) nl();
    out(c.text);
    nl();
  }
}

void emit_leading(const SurfaceDecl* previous, const SurfaceDecl& d, const std::vector<CommentTrivia>& leading) {
  const bool other_group = previous && !same_group(*previous, d);
  // Declarations are written without a line end, so this call only closes the previous one's line;
  // a blank line takes a second nl().
  if (previous) nl();
  for (size_t i = 0; i < leading.size(); ++i) {
    const CommentTrivia& c = leading[i];
    // A change of group can add a blank line above the first comment only, and only when a
    // declaration precedes it. Otherwise each comment's own blank_before decides.
    const bool blank = i == 0 ? (previous ? (c.blank_before || other_group) : c.blank_before) : c.blank_before;
    if (blank) nl();
    out(c.text);
    nl();
  }
  if (leading.empty()) {
    if (other_group) nl();
  } else if (leading.back().blank_after) {
    nl();
  }
}

std::string verbatim_slice(std::string_view source, const SurfaceDecl& d, const CommentBucket& bucket) {
  const int64_t size = static_cast<int64_t>(source.size());
  const Span extent = decl_extent(d);
  // Clamped to the text's size because substr throws when its start lies beyond the end.
  const int64_t start = std::min<int64_t>(extent.start.offset, size);
  int64_t stop = extent.stop.offset;
  // A declaration at [10,20) with a six-byte trailing comment at 22 is copied through byte 27,
  // including the original spacing between them.
  for (const CommentTrivia& c : bucket.trailing)
    stop = std::max(stop, std::min(c.start + static_cast<int64_t>(c.text.size()), size));
  stop = std::min(stop, size);
  auto trimmed = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (stop > start && trimmed(source[static_cast<size_t>(stop - 1)])) --stop;
  return std::string(source.substr(static_cast<size_t>(start), static_cast<size_t>(std::max<int64_t>(stop - start, 0))));
}

std::optional<std::string> format_decl_block(const Reparse& reparse, const SurfaceDecl& d, const CommentBucket& bucket) {
  // Interior comments are not handed to pp_decl, so printing would lose them; returning nothing
  // makes assemble copy the declaration, comments included.
  if (!bucket.interior.empty()) return std::nullopt;
  std::string text;
  try {
    text = render_isolated([&] { pp_decl(0, d); });
  } catch (const CannotPrint&) {
    return std::nullopt;
  }
  std::vector<CommentTrivia> trailing = bucket.trailing;
  std::stable_sort(trailing.begin(), trailing.end(),
                   [](const CommentTrivia& a, const CommentTrivia& b) { return a.start < b.start; });
  for (const CommentTrivia& c : trailing) {
    text += "  ";
    text += c.text;
  }
  std::optional<Reparsed> r = reparse(text);
  if (!r) return std::nullopt;
  // The text must read back as exactly one declaration, so output that splits in two or vanishes
  // is refused even if its first part matches.
  if (r->program.decls.size() != 1 || !eq_decl(r->program.decls[0], d)) return std::nullopt;
  if (text_and_side(bucket.trailing) != text_and_side(r->trivia)) return std::nullopt;
  return text;
}

std::string assemble(std::string_view source, const Reparse& reparse, const SurfaceProgram& program,
                     const std::vector<CommentTrivia>& trivia) {
  // The buffer is shared and assemble runs twice per format, so leftovers of the first pass would
  // end up in the second.
  reset();
  const std::vector<SurfaceDecl>& decls = program.decls;
  const Bucketed b = bucket_comments(decls, trivia);
  for (size_t i = 0; i < decls.size(); ++i) {
    const CommentBucket& bucket = b.buckets[i];
    emit_leading(i ? &decls[i - 1] : nullptr, decls[i], bucket.leading);
    // Written into the buffer only after the isolated rendering and its check are done.
    std::optional<std::string> text = format_decl_block(reparse, decls[i], bucket);
    out(text ? *text : verbatim_slice(source, decls[i], bucket));
  }
  const std::optional<SurfaceExpr> main = main_expression(program);
  std::vector<CommentTrivia> before, after;
  // Without a main expression there is nothing to stand before, so all orphans go to `after`.
  for (const CommentTrivia& c : b.orphans)
    (main && c.start < (*main)->span.start.offset ? before : after).push_back(c);
  if (!decls.empty()) nl();
  if (main) {
    // One blank line before the main expression, or before the comments above it when the
    // first of them brings its own.
    if (!decls.empty() && (before.empty() || !before.front().blank_before)) nl();
    emit_lines(before);
    // Unlike a declaration, the main expression has no verbatim fallback: CannotPrint leaves
    // assemble and the caller returns the whole source unchanged.
    pp_expr(0, *main);
    nl();
  }
  emit_lines(after);
  return buffer();
}

std::string format_program_with_comments(std::string_view source, const Reparse& reparse,
                                         const SurfaceProgram& program, const std::vector<CommentTrivia>& trivia) {
  const std::string unchanged(source);
  if (!tree_covers_source(source, program, trivia)) return unchanged;
  const SurfaceProgram p0 = strip_markers(program);
  // The per-declaration check expects exactly one declaration, so markers are dropped from its
  // re-reads just as they were from p0.
  const Reparse stripped = [&](std::string_view t) -> std::optional<Reparsed> {
    std::optional<Reparsed> r = reparse(t);
    if (r) r->program = strip_markers(r->program);
    return r;
  };
  try {
    const std::string text = assemble(source, stripped, p0, trivia);
    // Uses the plain callback rather than `stripped`, since the next comparison needs the markers
    // still present.
    std::optional<Reparsed> raw = reparse(text);
    if (!raw) return unchanged;
    // A namespace block printed as its qualified declarations would read back equal once
    // the markers are stripped: the markers themselves must survive too.
    if (namespace_markers(raw->program) != namespace_markers(program)) return unchanged;
    const SurfaceProgram p1 = strip_markers(raw->program);
    if (!programs_equal(p0, p1)) return unchanged;
    if (marker_kinds(p1) != marker_kinds(p0)) return unchanged;
    if (Trivia::fingerprints(raw->trivia) != Trivia::fingerprints(trivia)) return unchanged;
    // The second pass takes the new text with its own program and trivia, because offsets from the
    // original source would not fit it. A result that would change again when reformatted is
    // rejected.
    const std::string text2 = assemble(text, stripped, p1, raw->trivia);
    if (text2 != text) return unchanged;
    return text;
  } catch (const CannotPrint&) {
    return unchanged;
  }
}

}  // namespace zorv::Pretty
