// Claim text: building, measuring, indenting and mapping positions of segment lists.
#include "spec_block/spec_claim_text.h"

#include <algorithm>

#include "analysis/analysis.h"

namespace zorv::Spec_claim_text {

// Builds generated claim code as a list of segments and maps byte offsets in that text back to the
// user's file. Apart from src, the builders leave positions unset; anchor fills them in by label
// and has to run before indent_lines, which splits segments at line feeds and moves known
// positions along. text, ranges and source_pos all count bytes over the segments in order, so
// offsets fit only the list they came from. origins finally turns labels into spans of the whole
// program.
ClaimText lit(std::string text) { return {ClaimSegment{std::move(text), std::nullopt, std::nullopt, std::nullopt}}; }

ClaimText stu(std::optional<ClaimOrigin> origin, std::string label, std::string text) {
  return {ClaimSegment{std::move(text), std::move(label), std::move(origin), std::nullopt}};
}

ClaimText src(const Position& pos, std::string text) {
  return {ClaimSegment{std::move(text), std::nullopt, std::nullopt, pos}};
}

// The origin names the piece's own label, so origins reports the same span on both sides.
ClaimText guard(std::string text) { return stu(ClaimOrigin{GuardTruth{}, "guard"}, "guard", std::move(text)); }

void append(ClaimText& to, const ClaimText& more) { to.insert(to.end(), more.begin(), more.end()); }

ClaimText cat(std::initializer_list<ClaimText> parts) {
  ClaimText out;
  for (const ClaimText& p : parts) append(out, p);
  return out;
}

// Only rhs carries an origin, pointing back at lhs, so one comparison yields one site. With lhs "f
// x" and rhs "1", lhs covers bytes 2 to 5 and rhs 7 to 8.
ClaimText equiv_pair(const std::string& conn, std::string lhs, std::string rhs) {
  return cat({lit("(("), stu(std::nullopt, "lhs", std::move(lhs)), lit(", "),
              stu(ClaimOrigin{Comparison{conn}, "lhs"}, "rhs", std::move(rhs)), lit(") : Prelude.Pair a a)")});
}

ClaimText prop_bool(std::string prop) {
  return cat({lit("("), stu(ClaimOrigin{PropertyTruth{}, "prop"}, "prop", std::move(prop)), lit(" : Bool)")});
}

ClaimText prop_pair(std::string prop) { return cat({lit("("), prop_bool(std::move(prop)), lit(", True)")}); }

std::vector<std::string_view> split_lines(std::string_view text) { return Analysis::split_lines(text); }

std::string text(const ClaimText& segs) {
  std::string out;
  for (const ClaimSegment& s : segs) out += s.text;
  return out;
}

int64_t length(const ClaimText& segs) {
  int64_t n = 0;
  for (const ClaimSegment& s : segs) n += static_cast<int64_t>(s.text.size());
  return n;
}

ClaimText anchor(const Claim_anchors& anchors, ClaimText segs) {
  for (ClaimSegment& s : segs) {
    // Tool text and segments that already have a position stay untouched; for a repeated label the
    // first anchor wins.
    if (!s.label || s.pos) continue;
    for (const auto& [label, pos] : anchors)
      if (label == *s.label) {
        s.pos = pos;
        break;
      }
  }
  return segs;
}

Position advance(const Position& pos, std::string_view text, int64_t n) {
  Position p = pos;
  // The offset moves by the full n even when the walk below is clamped to the text.
  p.offset = pos.offset + n;
  const size_t k = static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(text.size())));
  for (size_t i = 0; i < k; ++i) {
    const unsigned char b = static_cast<unsigned char>(text[i]);
    if (b == '\n') {
      ++p.line;
      // UTF-8 continuation bytes (10xxxxxx) add no column: passing a two-byte "é" moves the offset
      // by 2 and the column by 1.
      p.col = 0;
    } else if ((b & 0xC0) != 0x80) {
      ++p.col;
    }
  }
  return p;
}

Position pos_in(std::string_view text, int64_t n) {
  const size_t k = static_cast<size_t>(std::clamp<int64_t>(n, 0, static_cast<int64_t>(text.size())));
  Position p{int32_t(n), 1, 0};
  for (size_t i = 0; i < k; ++i) {
    if (text[i] == '\n') {
      ++p.line;
      p.col = 0;
    } else {
      ++p.col;
    }
  }
  return p;
}

ClaimText indent_lines(int n, const ClaimText& segs) {
  ClaimText out;
  bool at_line_start = true;
  for (const ClaimSegment& s : segs) {
    const std::vector<std::string_view> pieces = split_lines(s.text);
    int64_t consumed = 0;
    for (size_t i = 0; i < pieces.size(); ++i) {
      const bool last = i + 1 == pieces.size();
      std::optional<Position> pos;
      if (s.pos) pos = advance(*s.pos, s.text, consumed);
      // Indentation goes in as its own unlabelled segment, so it never takes a user position. The
      // flag outlives the segment: text continuing a line is not indented again.
      if (at_line_start) append(out, lit(std::string(static_cast<size_t>(n), ' ')));
      at_line_start = !last;
      consumed += static_cast<int64_t>(pieces[i].size()) + (last ? 0 : 1);
      // A trailing line feed leaves an empty last piece, whose indentation is already written. A
      // wholly empty segment is kept, so its label still has a range.
      if (last && i > 0 && pieces[i].empty()) continue;
      std::string piece(pieces[i]);
      if (!last) piece += '\n';
      out.push_back(ClaimSegment{std::move(piece), s.label, s.origin, pos});
    }
  }
  return out;
}

std::vector<std::pair<std::string, Byte_range>> ranges(const ClaimText& segs) {
  std::vector<std::pair<std::string, Byte_range>> out;
  int64_t at = 0;
  for (const ClaimSegment& s : segs) {
    const int64_t stop = at + static_cast<int64_t>(s.text.size());
    if (s.label) {
      auto it = std::find_if(out.begin(), out.end(), [&](const auto& e) { return e.first == *s.label; });
      if (it == out.end())
        out.emplace_back(*s.label, Byte_range{at, stop});
      else
        it->second.second = stop;
    }
    at = stop;
  }
  return out;
}

std::optional<Byte_range> range(std::string_view label, const ClaimText& segs) {
  for (const auto& [l, r] : ranges(segs))
    if (l == label) return r;
  return std::nullopt;
}

std::optional<Position> source_pos(const ClaimText& segs, int64_t offset) {
  int64_t start = 0;
  for (const ClaimSegment& s : segs) {
    const int64_t stop = start + static_cast<int64_t>(s.text.size());
    // An offset just past a positioned segment maps to that segment's end, so an error at the end
    // of user text is still placed; after tool text it belongs to the next segment.
    if ((start <= offset && offset < stop) || (offset == stop && s.pos)) {
      if (!s.pos) return std::nullopt;
      return advance(*s.pos, s.text, offset - start);
    }
    start = stop;
  }
  return std::nullopt;
}

// The text of segs must start at byte base of program, since label ranges are shifted by base and
// then measured there.
std::vector<Origin_site> origins(Sym file, int64_t base, std::string_view program, const ClaimText& segs) {
  const auto rs = ranges(segs);
  auto range_of = [&](const std::string& label) -> std::optional<Byte_range> {
    for (const auto& [l, r] : rs)
      if (l == label) return r;
    return std::nullopt;
  };
  auto span_of = [&](Byte_range r) {
    Span s;
    s.file = file;
    s.start = pos_in(program, base + r.first);
    s.stop = pos_in(program, base + r.second);
    s.fabricated = 0;
    return s;
  };
  std::vector<Origin_site> out;
  for (const ClaimSegment& s : segs) {
    if (!s.label || !s.origin) continue;
    auto own = range_of(*s.label);
    auto rel = range_of(s.origin->related);
    if (!own || !rel) continue;
    out.emplace_back(span_of(*own), s.origin->kind, span_of(*rel));
  }
  // OriginKind has no ordering, so the key uses its index plus the connector. Pieces of one split
  // label give identical sites, which sorting makes adjacent for unique to drop.
  auto key = [](const Origin_site& o) {
    const auto& [a, k, b] = o;
    const std::string* conn = std::get_if<Comparison>(&k) ? &std::get<Comparison>(k).connector : nullptr;
    return std::make_tuple(a.start.offset, a.stop.offset, k.index(), conn ? *conn : std::string(), b.start.offset,
                           b.stop.offset);
  };
  std::sort(out.begin(), out.end(), [&](const Origin_site& x, const Origin_site& y) { return key(x) < key(y); });
  out.erase(std::unique(out.begin(), out.end()), out.end());
  return out;
}

}  // namespace zorv::Spec_claim_text
