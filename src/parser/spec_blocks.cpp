// Specification sections written under a declaration (`examples`, `properties`, `tests`,
// ...): their header, their entries cut into token slices, their `test "…"` items, and
// their attachment to the declaration they follow. Everything recorded goes onto the
// state's `specs`; claims are read from the recorded ranges by spec_claims.cpp.
#include <set>

#include "lexer/segments.h"
#include "parser/decl_util.h"
#include "parser/parse_memo.h"
#include "support/failure.h"

namespace zorv::Parser {

using namespace Surface;

namespace {

// A token can be a spec keyword without being a section word, so both variants are tested and
// either miss gives null. parse_spec_section copies what the pointer refers to before it moves on.
const SpecSection* section_of(const Token& t) {
  const auto* k = std::get_if<TokenKind::SpecKw>(&t.kind.v);
  if (!k) return nullptr;
  const auto* s = std::get_if<SpecWord::Section>(&k->word.v);
  return s ? &s->section() : nullptr;
}

// The first index after hi that is not a Newline.
int fence_after(const ParserState& st, int hi) {
  int k = hi + 1;
  while (k < n_tokens(st) && is_newline(st.tokens[static_cast<size_t>(k)])) ++k;
  // The result equals n_tokens(st) when nothing but newlines follows hi, which is why the trials
  // clamp it before using it as a fence.
  return k;
}

// Bracket depth d and layout-brace depth v of a slice being cut; shared by sections and tests.
struct Slice_cut {
  // The two depths are kept apart so that a layout `}` can never close a written bracket, nor a
  // written `}` a layout block.
  int d = 0, v = 0;

  // What to do with one of `;`, `{`, `}` or an ordinary token at the cursor: true to take
  // it, false to end the slice.
  bool takes(const ParserState& st) {
    const Token& t = peek(st);
    bool virt = spec_is_virtual(st, st.pos);
    if (is_delim(t, ";")) {
      // A layout `;` separates lines of a block opened inside the slice and is taken there; with
      // no such block open it separates entries, so the slice ends. A written `;` is taken only
      // inside brackets.
      if (virt && v > 0) return true;
      return d > 0 && !virt;
    }
    if (is_delim(t, "{")) {
      (virt ? v : d)++;
      return true;
    }
    if (is_delim(t, "}")) {
      // A closing brace is taken only when this slice took an opening one of the same sort.
      // Otherwise it belongs to the enclosing body and must stay under the cursor for the caller
      // to see.
      if (virt && v > 0) {
        --v;
        return true;
      }
      if (d > 0 && !virt) {
        --d;
        return true;
      }
      return false;
    }
    // Braces have already returned above, so only parentheses and square brackets change d here.
    d += spec_depth_bump(t);
    return true;
  }
  bool level() const { return d == 0 && v == 0; }
};

bool at_margin_where(const Token& t) { return is_kw(t, "where") && col_of(t) == 0; }

// An error was reported since `before`. The warning that every `var` statement carries
// does not make a test line unreadable: such a line is a definition.
bool reported_error_since(const ParserState& st, const Splice_list<Diagnostic>& before) {
  // Looks only at the cells above `before`, so errors reported earlier in the parse do not count
  // against the current trial.
  return st.diags.any_since(before, [](const Diagnostic& d) { return d.severity == Severity::Error; });
}

}  // namespace

// Takes tokens from the cursor and leaves it on the token that ended the slice. The range runs
// from the first to the last token taken, both included, so newlines at either end stay out;
// nothing taken gives nullopt. With one_line, the first newline outside brackets and layout blocks
// ends the slice.
std::optional<Token_range> spec_slice_range(ParserState& st, bool one_line) {
  Slice_cut cut;
  std::optional<int> first, last;
  for (;;) {
    const Token& t = peek(st);
    // Tested before any depth, so an unclosed bracket cannot carry the slice past the start of a
    // segment.
    if (is_eof(t) || Segments::opens_segment(t)) break;
    if (is_newline(t)) {
      if (one_line && cut.level()) break;
      // Two newline tokens in a row are a blank line, which ends the slice unless a bracket or
      // layout block is still open.
      if (cut.level() && is_newline(peek_at(st, st.pos + 1))) break;
      int q = st.pos;
      skip_newlines(st);
      // A line that reads as a declaration ends the slice only once something has been taken. The
      // cursor then goes back to the newline, so the caller still sees the line break.
      if (cut.level() && first && reads_as_declaration(st)) {
        st.pos = q;
        break;
      }
      continue;
    }
    if (at_margin_where(t)) break;
    if (!cut.takes(st)) break;
    if (!first) first = st.pos;
    last = st.pos;
    advance(st);
  }
  if (!first) return std::nullopt;
  return Token_range{*first, *last};
}

std::optional<Span> spec_slice(ParserState& st, bool one_line) {
  auto r = spec_slice_range(st, one_line);
  if (!r) return std::nullopt;
  return spec_range_span(st, *r);
}

SpecSectionNode parse_spec_section(ParserState& st) {
  const Nesting_guard nesting_guard(st);
  const Token& word = peek(st);
  const SpecSection* d = section_of(word);
  // Being on a section word is a precondition, not a matter of user input: attach_specs and
  // salvage_specs both test is_spec_section_kw first.
  if (!d) throw InternalError("parse_spec_section : the cursor is not on a section word");
  const SpecSection section = *d;
  advance(st);
  const int32_t line = word.span.start.line;

  auto header_ends = [&] {
    const Token& t = peek(st);
    if (is_newline(t) || is_eof(t) || is_delim(t, ";") || is_delim(t, "}")) return true;
    if (is_delim(t, "{")) {
      const Token& next = peek_at(st, st.pos + 1);
      if (t.span.start.offset == next.span.start.offset && (next.span.start.line > line || is_delim(next, "}")))
        return true;
    }
    return false;
  };
  // Consumes the rest of the header line; the range of what was consumed.
  auto rest_of_header = [&]() -> std::optional<Token_range> {
    int from = st.pos;
    while (!header_ends()) advance(st);
    // A cursor already at the end of the header gives nullopt rather than an inverted range.
    if (st.pos == from) return std::nullopt;
    return Token_range{from, st.pos - 1};
  };

  std::vector<Token_range> ranges;
  std::optional<Span> header;
  switch (section.head) {
    case SpecHead::Items:
      // What follows the word on its own line becomes the first entry, ahead of those in the body.
      if (auto r = rest_of_header()) ranges.push_back(*r);
      break;
    case SpecHead::Binder:
      // A lone identifier is the header. If more follows it, the cursor goes back and the whole
      // line, identifier included, becomes an entry: `xs` alone names the binder, while `xs == ys`
      // is an entry starting at `xs`.
      if (is_ident(peek(st))) {
        const Token& n = peek(st);
        int at = st.pos;
        advance(st);
        header = n.span;
        if (!header_ends()) {
          st.pos = at;
          if (auto r = rest_of_header()) ranges.push_back(*r);
        }
      } else if (auto r = rest_of_header()) {
        ranges.push_back(*r);
      }
      break;
    case SpecHead::Count:
    case SpecHead::None:
      // Here the rest of the line is kept only as a span and never becomes an entry. Layout tokens
      // and newlines are trimmed from both ends, and a line with nothing else leaves the header
      // empty.
      if (auto r = rest_of_header()) {
        int f = r->first, l = r->second;
        auto code = [&](int i) {
          const Token& t = st.tokens[static_cast<size_t>(i)];
          return !is_newline(t) && !is_eof(t) &&
                 !((is_delim(t, ";") || is_delim(t, "{") || is_delim(t, "}")) && spec_is_virtual(st, i));
        };
        while (f <= l && !code(f)) ++f;
        while (l >= f && !code(l)) --l;
        if (f <= l) header = Span::merge(st.tokens[static_cast<size_t>(f)].span, st.tokens[static_cast<size_t>(l)].span);
      }
      break;
  }

  std::vector<SpecTest> tests;
  Span end_span = word.span;
  // When no body opens, the loop is skipped, but a range taken from the header is still turned
  // into an entry below.
  if (expect_kind(st, k_delim("{"), "'{'").ok()) {
    for (;;) {
      skip_newlines(st);
      const Token& t = peek(st);
      if (is_eof(t)) break;
      if (is_delim(t, ";")) {
        advance(st);
        continue;
      }
      if (is_delim(t, "}")) {
        end_span = t.span;
        advance(st);
        break;
      }
      int p = st.pos;
      if (section.items == SpecItems::Tests) {
        if (is_contextual(t, "test")) {
          tests.push_back(parse_spec_test(st));
        } else {
          report_expected_at(st, t, "a `test \"\xE2\x80\xA6\"` declaration");
          // The slice is cut and dropped, so the loop can go on to the next `test` after the
          // report.
          spec_slice_range(st);
        }
      } else {
        auto r = spec_slice_range(st);
        if (!r) break;
        ranges.push_back(*r);
      }
      if (st.pos == p) break;  // nothing could be consumed: the body ends here
    }
  }

  auto claim_of = [&](Token_range r) -> std::optional<Claim> {
    // A fallen equation yields no claim, so it never absorbs the range after it.
    auto [span, entry] = spec_item_of_range(st, r);
    if (const auto* c = std::get_if<EntryClaim>(&entry)) return c->claim;
    return std::nullopt;
  };
  std::vector<std::pair<Span, SpecEntry>> entries;
  // Entries are built only once all ranges are cut, because a `forall` line may first have to be
  // joined with the lines below it.
  for (const Token_range& r : absorb_forall_ranges(claim_of, std::move(ranges))) entries.push_back(spec_item_of_range(st, r));
  return SpecSectionNode{section.name, word.span, header, std::move(entries), std::move(tests), end_span};
}

// Joins a range whose claim stops after its prefix with the range that follows. The claim is read
// again on the grown range, so it can absorb several: if [3,9] and then [3,15] lack a body, the
// ranges [3,9], [11,15], [17,20] become [3,20]. A range with no successor is kept as it is.
std::vector<Token_range> absorb_forall_ranges(const std::function<std::optional<Claim>(Token_range)>& claim_of,
                                              std::vector<Token_range> ranges) {
  std::vector<Token_range> out;
  for (size_t i = 0; i < ranges.size(); ++i) {
    Token_range r = ranges[i];
    while (i + 1 < ranges.size()) {
      std::optional<Claim> c = claim_of(r);
      if (!c || !claim_lacks_body(*c)) break;
      r.second = ranges[i + 1].second;
      ++i;
    }
    out.push_back(r);
  }
  return out;
}

SpecTest parse_spec_test(ParserState& st) {
  const Nesting_guard nesting_guard(st);
  const Token& kw = peek(st);
  advance(st);
  const Token& name_tok = peek(st);
  std::string name;
  // Without a string the name stays empty and nothing is consumed; the recorded name span is then
  // that of whatever token follows the keyword.
  if (is_string_lit(name_tok)) {
    name = string_text(name_tok);
    advance(st);
  }

  // Cut the lines below into item ranges.
  Slice_cut cut;
  // Column of the first line that follows a newline met outside brackets and layout blocks; later
  // lines are compared with it to tell a new item from a continuation.
  std::optional<int> base;
  // Start indices of the deeper lines that were split off because they read as declarations; only
  // these are tried as fallen equations below.
  std::set<int> breaks;
  std::vector<Token_range> ranges;
  std::optional<int> first, last;
  auto close = [&] {
    if (first) ranges.push_back({*first, *last});
    first.reset();
    last.reset();
  };
  for (;;) {
    const Token& t = peek(st);
    if (is_eof(t) || Segments::opens_segment(t)) break;
    if (is_newline(t)) {
      int j = first_non_newline(st, st.pos);
      const Token& u = peek_at(st, j);
      // Breaking here leaves the cursor on the newline, so the token that ends the test is left
      // for the caller.
      if (is_eof(u) || Segments::opens_segment(u) || at_margin_where(u) ||
          ((is_delim(u, ";") || is_delim(u, "}")) && spec_is_virtual(st, j)))
        break;
      if (cut.level()) {
        int c = col_of(u);
        if (!base) base = c;
        // With base 4, a line at column 4 opens a new item only if it can start a statement or is
        // a `forall`; otherwise it continues the item above. A line at column 6 continues it too,
        // unless it reads as a declaration.
        if (c <= *base && (is_stmt_start(u) || is_kw(u, "forall"))) close();
        if (c > *base && first) {
          int q = st.pos;
          // reads_as_declaration looks from the cursor, so the cursor is moved to the line and put
          // back at once.
          st.pos = j;
          bool decl = reads_as_declaration(st);
          st.pos = q;
          if (decl) {
            close();
            breaks.insert(j);
          }
        }
      }
      st.pos = j;
      continue;
    }
    if (at_margin_where(t)) break;
    if (!cut.takes(st)) break;
    if (!first) first = st.pos;
    last = st.pos;
    advance(st);
  }
  // The last item has no following line to close it.
  close();

  auto claim_of = [&](Token_range r) -> std::optional<Claim> {
    // Only `forall` lines may absorb the next range; other items stay separate even when they read
    // badly.
    if (!is_kw(raw_token(st, r.first), "forall")) return std::nullopt;
    return parse_spec_claim(st, r);
  };
  std::vector<TestItem> items;
  for (const Token_range& r : absorb_forall_ranges(claim_of, std::move(ranges))) {
    const int lo = r.first, hi = r.second;
    const int fence = fence_after(st, hi);
    TestForm form = FormOther{};
    std::optional<std::string> fallen;
    if (is_kw(raw_token(st, lo), "forall")) {
      form = FormForall{};
    } else if (breaks.count(lo) && (fallen = read_fallen_equation(st, lo, fence))) {
      form = FormFallen{*fallen};
    } else {
      form = speculate(st, [&](const Splice_list<Diagnostic>& snap) -> TestForm {
        // The trial sees this item alone: the fence hides what follows, the statement column is
        // the item's own, and guard, range and bracket state left by the surrounding parse is
        // cleared.
        st.pos = lo;
        st.fence = std::min(fence, n_tokens(st));
        st.stmt_col = col_of(raw_token(st, lo));
        st.in_guard = false;
        st.in_range_bound = false;
        st.bracket_depth = 0;
        std::vector<SurfaceStmt> ss = parse_stmt_shared(st, true);
        skip_newlines(st);
        // A statement that stops short of the fence, or that reported an error, does not describe
        // the item. Warnings are let through, unlike in fallen_name.
        if (st.pos < st.fence || reported_error_since(st, snap)) return FormOther{};
        if (ss.size() == 1 && std::holds_alternative<SBind>(ss[0])) return FormBind{};
        if (!ss.empty() && (std::holds_alternative<SDefs>(ss[0]) || std::holds_alternative<SVar>(ss[0])))
          return FormDefs{};
        if (ss.size() == 1 && (std::holds_alternative<SExpr>(ss[0]) || std::holds_alternative<SAssign>(ss[0])))
          return FormExpr{};
        return FormOther{};
      });
    }
    std::optional<Claim> claim;
    // Bindings, definitions and fallen equations carry no claim. An item of no known form still
    // gets one, so that its pieces keep at least their spans.
    if (std::holds_alternative<FormForall>(form) || std::holds_alternative<FormExpr>(form) ||
        std::holds_alternative<FormOther>(form))
      claim = parse_spec_claim(st, r);
    items.push_back(TestItem{spec_range_span(st, r), std::move(form), std::move(claim)});
  }
  return SpecTest{kw.span, std::move(name), name_tok.span, std::move(items)};
}

std::pair<Span, SpecEntry> spec_item_of_range(ParserState& st, Token_range range) {
  Span span = spec_range_span(st, range);
  // The equation reading is tried first, so a range that reads cleanly as an equation is never
  // recorded as a claim.
  if (auto name = read_fallen_equation(st, range.first, fence_after(st, range.second))) return {span, EntryFallen{*name}};
  return {span, EntryClaim{parse_spec_claim(st, range)}};
}

namespace {
std::optional<std::string> fallen_name(ParserState& st, int lo, int fence);
}  // namespace

std::optional<std::string> read_fallen_equation(ParserState& st, int lo, int fence) {
  // The result is stored under lo and fence alone. fallen_name therefore sets the column, guard,
  // range and bracket state itself, so that the answer does not depend on where the caller stood.
  return memoized_pure<std::optional<std::string>>(st, Memo_rule::Fallen, lo, fence, &Parse_memo::fallen, [&] {
    return fallen_name(st, lo, fence);
  });
}

namespace {
std::optional<std::string> fallen_name(ParserState& st, int lo, int fence) {
  return speculate(st, [&](const Splice_list<Diagnostic>& snap) -> std::optional<std::string> {
    st.pos = lo;
    st.stmt_col = ParserState::max_col;
    st.in_guard = false;
    st.in_range_bound = false;
    st.bracket_depth = 0;
    st.fence = std::min(fence, n_tokens(st));
    std::optional<SurfaceDecl> d = try_parse_decl(st);
    // The list must be the very same cells as before the trial, so even a warning rejects the
    // reading, as does text left over on the line.
    if (!d || !Splice_list<Diagnostic>::same(st.diags, snap) || !at_line_boundary(st)) return std::nullopt;
    const Located<DeclDesc>* n = d->get();
    // The wrappers may be nested in either order, so they are peeled until neither matches. Any
    // declaration other than an equation then gives nullopt.
    for (;;) {
      if (const auto* p = std::get_if<DPub>(&n->desc)) {
        n = p->inner.get();
      } else if (const auto* o = std::get_if<DOnce>(&n->desc)) {
        n = o->inner.get();
      } else {
        break;
      }
    }
    if (const auto* eq = std::get_if<DEquation>(&n->desc)) return eq->name.text;
    return std::nullopt;
  });
}
}  // namespace

// ---------------------------------------------------------------------------------------
// Owners and attachment

SpecOwner spec_owner(const ParserState& st, std::string name, const Span& span, SpecOwnerKind kind) {
  // An owner met while local_depth is above zero is marked as local.
  return SpecOwner{std::move(name), span, kind, st.local_depth > 0};
}

SpecOwner sig_owner(const ParserState& st, const LocatedName& name) {
  return spec_owner(st, name.text, name.span ? *name.span : Span::none, SpecOwnerKind::Signature);
}

SpecOwner eqn_owner(const ParserState& st, const LocatedName& name) {
  return spec_owner(st, name.text, name.span ? *name.span : Span::none, SpecOwnerKind::Equation);
}

SpecOwner decl_owner(const ParserState& st, const SurfaceDecl& decl) {
  auto named = [&](const LocatedName& n, SpecOwnerKind kind) {
    // A name without a span of its own falls back to the whole declaration, whereas sig_owner and
    // eqn_owner fall back to Span::none.
    return spec_owner(st, n.text, n.span ? *n.span : decl->span, kind);
  };
  const DeclDesc& d = decl->desc;
  if (const auto* x = std::get_if<DSig>(&d)) return sig_owner(st, x->name);
  if (const auto* x = std::get_if<DEquation>(&d)) return eqn_owner(st, x->name);
  if (const auto* x = std::get_if<DData>(&d)) return named(x->name, SpecOwnerKind::Type);
  if (const auto* x = std::get_if<DTypeAlias>(&d)) return named(x->name, SpecOwnerKind::Type);
  if (const auto* x = std::get_if<DRecord>(&d)) return named(x->decl.name, SpecOwnerKind::Type);
  if (const auto* x = std::get_if<DInterface>(&d)) return named(x->decl.name, SpecOwnerKind::Other);
  if (const auto* x = std::get_if<DEffect>(&d)) return named(x->decl.name, SpecOwnerKind::Other);
  // Wrappers are looked through, so the owner is the declaration inside them.
  if (const auto* x = std::get_if<DPub>(&d)) return decl_owner(st, x->inner);
  if (const auto* x = std::get_if<DOnce>(&d)) return decl_owner(st, x->inner);
  return spec_owner(st, "", decl->span, SpecOwnerKind::Other);
}

void attach_specs(ParserState& st, const SpecOwner& owner) {
  for (;;) {
    int q = st.pos;
    skip_newlines(st);
    const Token& word = peek(st);
    if (!is_spec_section_kw(word)) {
      // The newlines skipped while looking for a section are given back, so the caller finds the
      // cursor where the declaration ended.
      st.pos = q;
      return;
    }
    SpecSectionNode section = parse_spec_section(st);
    // The list is persistent: push returns a new list and leaves saved ones unchanged, so the
    // result must be stored back.
    st.specs = st.specs.push(SpecSectionItem{owner, section});
    // A section after a type is reported but stays recorded, with the type as its owner.
    if (owner.kind == SpecOwnerKind::Type)
      report(st, "E0023", "after_type", word.span, {{"kw", section.word}, {"name", owner.name}});
  }
}

void salvage_specs(ParserState& st) {
  for (;;) {
    int found = -1;
    int limit = std::min(st.fence, n_tokens(st));
    for (int i = st.pos; i < limit; ++i) {
      const Token& t = st.tokens[static_cast<size_t>(i)];
      // The token at the cursor may itself open a segment; only a later one stops the search.
      if (i > st.pos && Segments::opens_segment(t)) break;
      // The brace must follow the word directly, so a section word used in any other way is not
      // picked up.
      if (is_spec_section_kw(t) && i + 1 < limit && is_delim(st.tokens[static_cast<size_t>(i + 1)], "{")) {
        found = i;
        break;
      }
    }
    if (found < 0) return;
    // Tokens between the old cursor and the section are skipped. Parsing the section consumes at
    // least its word, so each round moves forward and the loop ends.
    st.pos = found;
    Span word = peek(st).span;
    SpecSectionNode section = parse_spec_section(st);
    st.specs = st.specs.push(SpecSectionItem{spec_owner(st, "", word, SpecOwnerKind::Other), section});
  }
}

}  // namespace zorv::Parser
