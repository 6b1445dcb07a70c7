// Claims of spec sections and tests, read from recorded token ranges without moving the
// cursor: the range is split at its depth-0 markers (a `forall` prefix, `==>`, a connector)
// and each piece is tried as an expression; a piece that does not read cleanly keeps only
// its span, so that later stages can quote its source text.
#include "parser/decl_util.h"
#include "parser/parse_memo.h"

namespace zorv::Parser {

using namespace Surface;

namespace {

const Token& tok(const ParserState& st, int i) { return raw_token(st, i); }

// Layout delimiters stand for no source text of their own, so they do not count as code; written
// `;`, `{` and `}` do.
bool is_code(const ParserState& st, int i) {
  const Token& t = tok(st, i);
  if (is_newline(t) || is_eof(t)) return false;
  if (is_delim(t, ";") || is_delim(t, "{") || is_delim(t, "}")) return !spec_is_virtual(st, i);
  return true;
}

bool is_layout(const ParserState& st, int i, std::string_view text) {
  return is_delim(tok(st, i), text) && spec_is_virtual(st, i);
}

// The claim being read: its range, for the placement of empty pieces and the column trials
// start from.
struct Claim_reader {
  ParserState& st;
  int lo, hi;

  // Searches [from, hi] for a token outside all brackets and layout blocks opened since `from`. In
  // `f (a ==> b) ==> c`, with `f` at index 0, the arrow at 3 is hidden by the parenthesis and the
  // result is 6. The predicate runs before the depth changes, so it also sees an opening bracket
  // at depth 0.
  std::optional<int> find_depth0(const std::function<bool(const Token&)>& p, int from) const {
    int d = 0, v = 0;
    for (int i = from; i <= hi; ++i) {
      if (is_layout(st, i, ";")) continue;
      if (is_layout(st, i, "{")) {
        ++v;
        continue;
      }
      if (is_layout(st, i, "}")) {
        --v;
        continue;
      }
      const Token& t = tok(st, i);
      if (d == 0 && v == 0 && p(t)) return i;
      d += spec_depth_bump(t);
    }
    return std::nullopt;
  }

  // The first and last code tokens of [i, j].
  std::optional<std::pair<int, int>> code_bounds(int i, int j) const {
    int f = i;
    while (f <= j && !is_code(st, f)) ++f;
    if (f > j) return std::nullopt;
    // This scan needs no lower bound, since f is known to be code and stops it.
    int l = j;
    while (!is_code(st, l)) --l;
    return std::pair<int, int>{f, l};
  }

  std::optional<Span> code_span(int i, int j) const {
    auto b = code_bounds(i, j);
    if (!b) return std::nullopt;
    return Span::merge(tok(st, b->first).span, tok(st, b->second).span);
  }

  // A speculative trial of `read` over [f, l] alone; the value when it reads cleanly to the end.
  template <typename T, typename R>
  std::optional<T> trial(int f, int l, R read) const {
    // The fence lies past the trailing newlines, so that skip_newlines can bring the cursor up to
    // it after a complete reading.
    int fence = l + 1;
    while (fence < n_tokens(st) && is_newline(tok(st, fence))) ++fence;
    return speculate(st, [&](const Splice_list<Diagnostic>& snap) -> std::optional<T> {
      st.pos = f;
      st.fence = fence;
      // The column is that of the claim's first token, not of the piece, so every piece of one
      // claim is read against the same margin.
      st.stmt_col = col_of(tok(st, lo));
      st.in_guard = false;
      st.in_range_bound = false;
      st.bracket_depth = 0;
      T value = read();
      skip_newlines(st);
      // Stopping early or reporting anything at all, even a warning, discards the value.
      if (st.pos >= st.fence && Splice_list<Diagnostic>::same(st.diags, snap)) return value;
      return std::nullopt;
    });
  }

  // Always yields a segment: an expression if the piece reads cleanly, otherwise its span. An
  // empty piece gets a zero-width span at token i, or at the end of hi when i is past the range:
  // with hi = 9, seg(10, 9) sits where token 9 stops. claim_lacks_body relies on this zero width.
  ClaimSegment seg(int i, int j) const {
    auto b = code_bounds(i, j);
    if (!b) {
      const Span& base = tok(st, lo).span;
      Span at = i <= hi ? tok(st, i).span : tok(st, hi).span;
      Position p = i <= hi ? at.start : at.stop;
      Span s = base;
      s.start = p;
      s.stop = p;
      return SegText{s};
    }
    if (auto e = trial<SurfaceExpr>(b->first, b->second, [&] { return parse_expr(st); })) return SegExpr{*e};
    return SegText{Span::merge(tok(st, b->first).span, tok(st, b->second).span)};
  }

  std::optional<SurfaceType> ty_seg(int i, int j) const {
    auto b = code_bounds(i, j);
    if (!b) return std::nullopt;
    return trial<SurfaceType>(b->first, b->second, [&] { return parse_ty_expr(st); });
  }

  [[noreturn]] static void fail() { throw Spec_binder_syntax{}; }

  // A binder's type has no text fallback: an empty or unreadable one throws, which abandons the
  // whole prefix.
  SurfaceType need_ty(int i, int j) const {
    auto t = ty_seg(i, j);
    if (!t) fail();
    return *t;
  }

  // The binders of a `forall` prefix over [i, e]; any failure abandons the whole list.
  std::vector<ClaimBinder> binders(int i, int e) const {
    std::vector<ClaimBinder> out;
    int k = i;
    while (k <= e) {
      const Token& t = tok(st, k);
      if (is_newline(t)) {
        ++k;
        continue;
      }
      if (is_delim(t, ";") || is_delim(t, "{") || is_delim(t, "}")) {
        // Layout tokens from a prefix spread over lines are skipped; written ones have no place in
        // a binder list.
        if (!spec_is_virtual(st, k)) fail();
        ++k;
        continue;
      }
      if (is_ident(t)) {
        int r = k;
        while (r <= e && is_ident(tok(st, r))) ++r;
        // An unparenthesised annotation takes everything up to e as its type, so it ends the list:
        // `x y : T` gives one binder with two names. Without the colon, each name becomes a binder
        // of its own.
        if (r <= e && is_sym(tok(st, r), ":")) {
          std::vector<LocatedName> names;
          for (int x = k; x < r; ++x) names.push_back(ln(text_of(tok(st, x)), tok(st, x).span));
          SurfaceType ty = need_ty(r + 1, e);
          out.push_back(ClaimBinder{std::move(names), ty, std::nullopt, Span::merge(tok(st, i).span, tok(st, e).span)});
          return out;
        }
        for (int x = k; x < r; ++x)
          out.push_back(ClaimBinder{{ln(text_of(tok(st, x)), tok(st, x).span)}, std::nullopt, std::nullopt, tok(st, x).span});
        k = r;
        continue;
      }
      if (is_delim(t, "(")) {
        int close = -1, d = 0;
        for (int x = k + 1; x <= hi; ++x) {
          const Token& u = tok(st, x);
          if (d == 0 && is_delim(u, ")")) {
            close = x;
            break;
          }
          d += spec_depth_bump(u);
        }
        // A parenthesis that closes beyond the prefix, or not at all, is a syntax failure.
        if (close < 0 || close > e) fail();
        int r = k + 1;
        std::vector<LocatedName> names;
        while (r < close && is_ident(tok(st, r))) {
          names.push_back(ln(text_of(tok(st, r)), tok(st, r).span));
          ++r;
        }
        if (names.empty()) fail();
        Span span = Span::merge(t.span, tok(st, close).span);
        const Token& x = tok(st, r);
        if (r == close) {
          out.push_back(ClaimBinder{std::move(names), std::nullopt, std::nullopt, span});
        } else if (is_sym(x, ":")) {
          out.push_back(ClaimBinder{std::move(names), need_ty(r + 1, close - 1), std::nullopt, span});
        } else if (is_kw(x, "in") || is_sym(x, "\xE2\x88\x88")) {
          // The inner reader stops before the closing parenthesis, so the `..` found belongs to
          // this binder. The bounds go through seg and may therefore be plain text, unlike a type.
          Claim_reader inner{st, lo, close - 1};
          auto dots = inner.find_depth0([](const Token& u) { return is_sym(u, ".."); }, r + 1);
          if (!dots) fail();
          out.push_back(ClaimBinder{std::move(names), std::nullopt,
                                    BinderRange{RangeInterval{seg(r + 1, *dots - 1), seg(*dots + 1, close - 1)}}, span});
        } else if (is_op(x, "<")) {
          out.push_back(ClaimBinder{std::move(names), std::nullopt, BinderRange{RangeBelow{seg(r + 1, close - 1)}}, span});
        } else {
          fail();
        }
        k = close + 1;
        continue;
      }
      fail();
    }
    return out;
  }
};

}  // namespace

// A layout `;` or `{` carries the same span as the token after it, and a layout `}` has zero
// width. A written `{` at offsets 10 to 11 is followed by a token starting at 11 or later, so the
// offsets differ.
bool spec_is_virtual(const ParserState& st, int i) {
  const Token& t = tok(st, i);
  if (is_delim(t, ";") || is_delim(t, "{")) {
    const Token& next = tok(st, i + 1);
    return t.span.start.offset == next.span.start.offset && t.span.stop.offset == next.span.stop.offset;
  }
  if (is_delim(t, "}")) return t.span.start.offset == t.span.stop.offset;
  return false;
}

// The three bracket kinds count alike; whether an opener and its closer match is not checked.
int spec_depth_bump(const Token& t) {
  if (is_delim(t, "(") || is_delim(t, "[") || is_delim(t, "{")) return 1;
  if (is_delim(t, ")") || is_delim(t, "]") || is_delim(t, "}")) return -1;
  return 0;
}

bool is_connector(const Token& t) { return is_sym(t, "-->") || is_sym(t, "-->*") || is_op(t, "==="); }

// Trims both ends down to code but keeps at least one token, so a range holding only layout still
// has a span.
Span spec_range_span(const ParserState& st, Token_range range) {
  auto [lo, hi] = range;
  while (lo < hi && !is_code(st, lo)) ++lo;
  while (hi > lo && !is_code(st, hi)) --hi;
  return Span::merge(tok(st, lo).span, tok(st, hi).span);
}

namespace {
Claim read_claim(ParserState& st, Token_range range);
}  // namespace

Claim parse_spec_claim(ParserState& st, Token_range range) {
  // A claim is read for its entry and again where a test or a forall line asks for it.
  return memoized_pure<Claim>(st, Memo_rule::Claim, range.first, range.second, &Parse_memo::claims,
                              [&] { return read_claim(st, range); });
}

namespace {
// Peels the claim from the left, with `start` moving past each part found. For `forall x . p ==> a
// === b` at indices 0 to 7, the dot at 2 sets start to 3, the arrow at 4 gives premise [3,3] and
// start 5, and the connector at 6 leaves body [5,5] and right side [7,7].
Claim read_claim(ParserState& st, Token_range range) {
  auto [lo, hi] = range;
  Claim_reader r{st, lo, hi};
  Claim c{std::nullopt, {}, std::nullopt, SegText{Span::none}, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false};
  // Scans the whole range at any depth, prefix included.
  for (int i = lo; i <= hi; ++i)
    if (is_sym(tok(st, i), "\xE2\x88\x83")) c.has_exists = true;

  int start = lo;
  if (is_kw(tok(st, lo), "forall"))
    if (auto dot = r.find_depth0([](const Token& t) { return is_op(t, "."); }, lo + 1)) {
      try {
        c.binders = r.binders(lo + 1, *dot - 1);
        c.forall_span = Span::merge(tok(st, lo).span, tok(st, *dot).span);
        start = *dot + 1;
      } catch (const Spec_binder_syntax&) {
        // `start` and forall_span are still untouched here, so the unreadable prefix stays in the
        // text of the pieces read below.
        c.binders.clear();
      }
    }

  // Only the first arrow splits: `a ==> b ==> c` has premise `a`, and the rest goes on to the
  // body.
  if (auto p = r.find_depth0([](const Token& t) { return is_op(t, "==>"); }, start)) {
    c.premise = r.seg(start, *p - 1);
    start = *p + 1;
  }

  if (auto k = r.find_depth0(is_connector, start)) {
    const Token& conn = tok(st, *k);
    c.connector = std::pair<std::string, Span>{std::string(text_of(conn)), conn.span};
    c.body = r.seg(start, *k - 1);
    c.rhs = r.seg(*k + 1, hi);
    c.body_span = r.code_span(start, *k - 1);
    c.rhs_span = r.code_span(*k + 1, hi);
  } else {
    c.body = r.seg(start, hi);
  }
  return c;
}
}  // namespace

// True for a prefix with nothing after it: in `forall x .` at indices 0 to 2, the body is seg(3,
// 2), which has zero width. The same holds when the text ends right after `==>`.
bool claim_lacks_body(const Claim& c) {
  if (!c.forall_span || c.connector) return false;
  const auto* text = std::get_if<SegText>(&c.body);
  return text && text->span.start.offset == text->span.stop.offset;
}

}  // namespace zorv::Parser
