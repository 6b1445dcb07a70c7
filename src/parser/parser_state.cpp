// The parser state: cursor and fence, windows and nesting, the item step, speculation and
// the two refusals of declarations that are not aligned where they should be.
#include "parser/parser_state.h"

#include <algorithm>

#include "lexer/segments.h"
#include "parser/decl_util.h"
#include "parser/parse_util.h"
#include "parser/token_marks.h"

namespace zorv::Parser {

namespace {

// The fence Eof's span: zero-width at the stop of the last non-Newline token before it.
Span fence_eof_span(const ParserState& st, int fence) {
  // A fence at 0 has no token before it, and one past the token count has no valid index to start
  // from, so both give no span.
  if (fence <= 0 || fence > n_tokens(st)) return Span::none;
  for (int k = fence - 1; k >= 0; --k) {
    const Token& t = st.tokens[static_cast<size_t>(k)];
    if (is_newline(t)) continue;
    Span s = t.span;
    // If the last code token runs from column 4 to column 7, the Eof sits at 7 with no width, so a
    // message about a missing token points just behind the code and not at a later line.
    s.start = s.stop;
    return s;
  }
  return Span::none;
}

}  // namespace

// ---------------------------------------------------------------------------------------
// Cursor

std::vector<int> item_ends_of(const std::vector<Token>& tokens) { return item_ends_of(Token_marks::of(tokens)); }

std::vector<int> item_ends_of(const Token_marks& marks) {
  const int n = static_cast<int>(marks.size());
  // Depths run from `lowest` to `highest`; nearest[d - lowest] is the nearest item end seen at
  // depth d. Walking back, the depth before each token follows from the depth after it.
  const int lowest = marks.lowest_depth;
  int depth = marks.final_depth;
  // Every slot starts at n, meaning that no end lies ahead. Subtracting `lowest` keeps the index
  // at 0 or above where the depth itself is negative.
  std::vector<int> nearest(static_cast<size_t>(marks.highest_depth - lowest) + 1, n);
  std::vector<int> ends(static_cast<size_t>(n));
  const Mark* const mark = marks.of_token.data();
  for (int i = n - 1; i >= 0; --i) {
    const Mark m = mark[i];
    // The depth is changed before the slot is chosen, so a `{` belongs to the item around it and a
    // `}` to the block it closes. For `a ; { b ; c } d` the ends are 1 1 8 4 4 6 6 8.
    if (m == Mark::open_brace) --depth;
    else if (m == Mark::close_brace) ++depth;
    const size_t slot = static_cast<size_t>(depth - lowest);
    // A `}` overwrites its slot as the walk enters a block from behind, so an end found in a later
    // block of the same depth cannot leak into an earlier one.
    if (m == Mark::semicolon || m == Mark::close_brace) nearest[slot] = i;
    ends[static_cast<size_t>(i)] = nearest[slot];
  }
  return ends;
}

namespace {

// The state over `tokens`, whose item ends are `ends`, held in chunks of 2^bits entries.
ParserState state_over(std::vector<int> ends, Token_store tokens, int bits, ParseOptions options, bool margin_rule) {
  ParserState st;
  // The item ends are chunked with the same `bits` that the callers give the token store, as
  // `release_read_tokens` releases both lists at the same index.
  st.item_ends = Chunked_list<int>(std::move(ends), bits);
  st.tokens = std::move(tokens);
  st.options = options;
  st.margin_rule = margin_rule;
  // Must follow the assignment of the tokens, which `n_tokens` counts. The fence starts behind the
  // last token, so the whole input is open.
  st.fence = n_tokens(st);
  return st;
}

// Tokens is a std::vector<Token> (moved into the chunks) or a const one (copied into them).
template <typename Tokens>
ParserState make_state_of(Tokens&& tokens, std::vector<int> item_ends, ParseOptions options, bool margin_rule,
                          bool chunked) {
  const int bits = chunked ? Chunk_settings::get().bits : Chunk_settings::whole_bits;
  return state_over(std::move(item_ends), Token_store(std::forward<Tokens>(tokens), bits), bits, options,
                    margin_rule);
}

}  // namespace

ParserState make_state(std::vector<Token>&& tokens, ParseOptions options, bool margin_rule, bool chunked) {
  // Computed while the vector still holds its tokens; `make_state_of` moves them into the store.
  std::vector<int> ends = item_ends_of(tokens);
  return make_state_of(std::move(tokens), std::move(ends), options, margin_rule, chunked);
}

ParserState make_state(const std::vector<Token>& tokens, ParseOptions options, bool margin_rule, bool chunked) {
  return make_state_of(tokens, item_ends_of(tokens), options, margin_rule, chunked);
}

ParserState make_state(std::vector<Token>&& tokens, std::vector<int> item_ends, ParseOptions options,
                       bool margin_rule, bool chunked) {
  return make_state_of(std::move(tokens), std::move(item_ends), options, margin_rule, chunked);
}

ParserState make_state_reading(const std::vector<Token>& tokens, std::vector<int> item_ends, ParseOptions options,
                               bool margin_rule) {
  return state_over(std::move(item_ends), Token_store(Token_store::Borrow{}, tokens), Chunk_settings::whole_bits,
                    options, margin_rule);
}

void release_read_tokens(ParserState& st, int from) {
  st.fence_eofs.clear();
  // The cache points at an entry of `fence_eofs`, so it has to be reset whenever that map is
  // cleared.
  st.fence_eof_cache = ParserState::Fence_eof_cache();
  if (from <= 0 || !st.tokens.would_release(static_cast<size_t>(from))) return;
  // The cut falls at the start of the line that holds the last code token before `from`, not at
  // `from`. With from = 12, newlines at 10 and 11, and a line running from 6 to 9, k stops at 6
  // and everything before index 5 may go.
  int k = std::min(from, n_tokens(st)) - 1;
  while (k >= 0 && is_newline(st.tokens[static_cast<size_t>(k)])) --k;
  if (k < 0) return;
  const int32_t line = st.tokens[static_cast<size_t>(k)].span.start.line;
  while (k > 0 && st.tokens[static_cast<size_t>(k - 1)].span.start.line == line) --k;
  // A walk tests the token before the one it stops at.
  if (k > 0) {
    st.tokens.release_before(static_cast<size_t>(k - 1));
    st.item_ends.release_before(static_cast<size_t>(k - 1));
  }
}

const Token& fence_eof_lookup(const ParserState& st) {
  auto it = st.fence_eofs.find(st.fence);
  if (it == st.fence_eofs.end())
    it = st.fence_eofs.emplace(st.fence, Token{TokenKind{TokenKind::Eof{}}, fence_eof_span(st, st.fence)}).first;
  // Set on a hit as well as on a miss, so the cache names the fence asked for last.
  st.fence_eof_cache.fence = st.fence;
  st.fence_eof_cache.eof = &it->second;
  return it->second;
}

const Token& fence_eof_cold(const ParserState& st) { return fence_eof(st); }

const Token* last_code(const ParserState& st, int k) {
  // An index past the end is pulled back to the last token; a negative one skips the loop and
  // gives nullptr.
  if (k >= n_tokens(st)) k = n_tokens(st) - 1;
  for (; k >= 0; --k)
    if (!is_newline(st.tokens[static_cast<size_t>(k)])) return &st.tokens[static_cast<size_t>(k)];
  return nullptr;
}

const Token* token_before(const ParserState& st, int k) {
  // k may equal the token count: with 5 tokens, k = 5 gives the last one and k = 6 gives nullptr.
  // A newline token is returned like any other, unlike in `last_code`.
  if (k <= 0 || k - 1 >= n_tokens(st)) return nullptr;
  return &st.tokens[static_cast<size_t>(k - 1)];
}

const Token* prev_token(const ParserState& st) { return token_before(st, st.pos); }

bool adjacent(const Token& a, const Token& b) { return a.span.stop.offset == b.span.start.offset; }

// The length test keeps a lone `:` out, while `::` passes.
bool is_ctor_op_string(std::string_view text) { return text.size() >= 2 && text[0] == ':'; }

std::optional<std::string> ctor_op_name(const TokenKind& kind) {
  if (const auto* op = std::get_if<TokenKind::Op>(&kind.v))
    if (is_ctor_op_string(op->text)) return op->text;
  return std::nullopt;
}

bool opens_line(const ParserState& st) {
  // True when the cursor stands just behind a newline token, not on it. The bound check covers a
  // cursor that has run past the tokens.
  return st.pos == 0 || (st.pos - 1 < n_tokens(st) && is_newline(st.tokens[static_cast<size_t>(st.pos - 1)]));
}

bool at_line_boundary(const ParserState& st) {
  // Reaching the fence counts as a boundary whatever token stands there. Further on, `opens_line`
  // accepts a cursor that has already stepped over the line break.
  if (st.pos >= st.fence) return true;
  const Token& t = peek(st);
  return is_newline(t) || is_eof(t) || is_delim(t, ";") || is_delim(t, "}") || opens_line(st);
}

bool at_item_boundary(const ParserState& st, const Token& tok) {
  // A `;`, `}` or `where` at column 0 continues or closes what is open, so it does not count as
  // the start of an item.
  return st.margin_rule && col_of(tok) == 0 && !is_delim(tok, ";") && !is_delim(tok, "}") &&
         !is_kw(tok, "where");
}

bool at_construct_gap(const ParserState& st) {
  const Token& t = peek(st);
  // Column 0 counts here even when the margin rule is off, unlike in `at_item_boundary`.
  return is_eof(t) || is_delim(t, ";") || is_delim(t, "}") || is_kw(t, "where") || col_of(t) == 0;
}

bool is_atom_start(const Token& tok) {
  using K = TokenKind;
  const auto& v = tok.kind.v;
  if (const auto* s = std::get_if<K::Sym>(&v)) return s->text == "?" || s->text == "_";
  if (const auto* d = std::get_if<K::Delim>(&v)) return d->text == "(" || d->text == "[";
  return std::holds_alternative<K::Int>(v) || std::holds_alternative<K::Float>(v) ||
         std::holds_alternative<K::Char>(v) || std::holds_alternative<K::String>(v) ||
         std::holds_alternative<K::StrInterpStart>(v) || std::holds_alternative<K::Ident>(v) ||
         std::holds_alternative<K::Upper>(v);
}

bool is_spec_section_kw(const Token& t) {
  const auto* k = std::get_if<TokenKind::SpecKw>(&t.kind.v);
  return k && std::holds_alternative<SpecWord::Section>(k->word.v);
}

Token_text text_of(const Token& t) {
  using K = TokenKind;
  const auto& v = t.kind.v;
  if (const auto* k = std::get_if<K::Ident>(&v)) return k->text;
  if (const auto* k = std::get_if<K::Upper>(&v)) return k->text;
  if (const auto* k = std::get_if<K::Op>(&v)) return k->text;
  if (const auto* k = std::get_if<K::Kw>(&v)) return k->text;
  if (const auto* k = std::get_if<K::Sym>(&v)) return k->text;
  if (const auto* k = std::get_if<K::Delim>(&v)) return k->text;
  // Literals, spec words, newlines and Eof come out as an empty text, so a caller cannot tell them
  // apart by it.
  return {};
}

// ---------------------------------------------------------------------------------------
// Windows and nesting

namespace {

// The index of the `;` or `}` at brace depth 0 that ends an item started at k, or the fence.
int scan_item(const ParserState& st, int k) {
  if (k >= st.fence) return st.fence;
  // The ends were computed over all tokens and know nothing of the current window: an end at 40
  // under a fence of 25 gives 25.
  return std::min(st.item_ends[static_cast<size_t>(k)], st.fence);
}

}  // namespace

int sibling_bound(const ParserState& st) {
  int j = scan_item(st, st.pos);
  if (j >= st.fence) return j;
  // An item made only of modifier words belongs to the next one.
  bool modifiers = false;
  for (int i = st.pos; i < j; ++i) {
    const Token& t = st.tokens[static_cast<size_t>(i)];
    if (is_newline(t)) continue;
    // The first code token that is not a modifier word settles it: the item stands by itself and
    // ends at j. An item with no code tokens also ends at j, as `modifiers` stays false.
    if (!Segments::is_modifier_word(t.kind)) return j;
    modifiers = true;
  }
  // With a modifier word at 0 and its `;` at 1, the scan starts again at 2 and the bound is the
  // end of the following item. This is done once; the second item is not tested for being
  // modifiers only.
  return modifiers ? scan_item(st, j + 1) : j;
}

int block_col_after_brace(const ParserState& st) {
  // The loop has no bound of its own and relies on `peek_at` giving an Eof at the end. In an empty
  // block the result is the column of that Eof.
  for (int i = st.pos;; ++i) {
    const Token& t = peek_at(st, i);
    if (is_eof(t)) return col_of(t);
    if (!is_newline(t) && !is_delim(t, ";")) return col_of(t);
  }
}

void inner_step_core(ParserState& st, const std::function<bool()>& parse_item) {
  // The item is parsed with the fence drawn in to its own end, so a faulty item cannot read into
  // its sibling.
  Restore<int> saved_fence(st.fence, sibling_bound(st));
  const Splice_list<Diagnostic> before = st.diags;
  bool had_result = parse_item();
  skip_newlines(st);
  bool reported = false;
  // Lines left over inside the item are taken here when they are indented deeper than the block
  // and read as declarations: with the block at column 2, a definition at column 4. Only the first
  // is reported, but each is parsed, so that what it holds is not lost.
  while (st.pos < st.fence && !is_eof(peek(st)) && opens_line(st) && col_of(peek(st)) > st.block_col &&
         reads_as_declaration(st)) {
    if (!reported) {
      refuse_misaligned_decl(st, peek(st));
      reported = true;
    }
    int p = st.pos;
    parse_item();
    skip_newlines(st);
    // An item parser that consumes nothing would keep the loop on the same token forever; jumping
    // to the fence ends it.
    if (st.pos == p) st.pos = st.fence;
  }
  if (st.pos < st.fence && !is_eof(peek(st))) {
    // Leftover tokens get a message only if nothing was reported since the step began, the
    // misaligned report above included, so one mistake does not yield two errors. `had_result`
    // speaks of the first parse alone and picks the wording.
    if (Splice_list<Diagnostic>::same(st.diags, before)) {
      const Token& t = peek(st);
      if (had_result)
        report(st, "E0020", "unexpected_trailing", t.span, slots_found(st, t));
      else
        report(st, "E0020", "expected_token", t.span, slots_found(st, t, "a declaration"));
    }
    // Has to run before the cursor jumps to the fence, while it still stands at the leftover
    // tokens.
    fwd::salvage_specs(st);
    st.pos = st.fence;
  }
}

// ---------------------------------------------------------------------------------------
// Speculation

Snapshot Snapshot::take(const ParserState& st) {
  // The values are matched to the fields by position, so their order must follow the declaration
  // of Snapshot. A field added there has to be added here and in `restore`, or an abandoned trial
  // would leave its change behind.
  return Snapshot{st.pos,         st.diags,       st.stmt_col,    st.in_guard,      st.in_range_bound,
                  st.marks,       st.fence,       st.specs,       st.local_depth,   st.bracket_depth,
                  st.block_col,   st.keyword_hints, st.modifier_words};
}

void Snapshot::restore(ParserState& st) const {
  st.pos = pos;
  // Putting the earlier list back drops whatever was pushed after the snapshot. Tokens, item ends
  // and options are not covered, so a trial that changes those must undo it separately.
  st.diags = diags;
  st.stmt_col = stmt_col;
  st.in_guard = in_guard;
  st.in_range_bound = in_range_bound;
  st.marks = marks;
  st.fence = fence;
  st.specs = specs;
  st.local_depth = local_depth;
  st.bracket_depth = bracket_depth;
  st.block_col = block_col;
  st.keyword_hints = keyword_hints;
  st.modifier_words = modifier_words;
}

bool reads_as_declaration(ParserState& st) {
  return speculate(st, [&](const Splice_list<Diagnostic>& snap) {
    // The column, flags and bracket depth are reset so that the answer does not depend on the
    // expression the cursor happens to stand in. The fence and the block column stay as they are.
    st.stmt_col = ParserState::max_col;
    st.in_guard = false;
    st.in_range_bound = false;
    st.bracket_depth = 0;
    std::optional<SurfaceDecl> d = fwd::try_parse_decl(st);
    // A declaration must be found, without a new diagnostic, and must stop at a line boundary; one
    // that parses but leaves text on its line does not count.
    return d.has_value() && Splice_list<Diagnostic>::same(st.diags, snap) && at_line_boundary(st);
  });
}

bool reads_as_block_definition(ParserState& st) { return fwd::reads_as_local_definition(st); }

// ---------------------------------------------------------------------------------------
// Refusals

void refuse_decl_off_margin(ParserState& st, bool& reported_here, bool& previous_failed) {
  const Token& t = peek(st);
  if (is_newline(t) || is_eof(t) || std::holds_alternative<TokenKind::SpecKw>(t.kind.v) ||
      std::holds_alternative<TokenKind::Delim>(t.kind.v) || is_kw(t, "where"))
    return;
  // A code token at the margin starts afresh: both flags are cleared, so the next stray
  // declaration can be reported. The tokens filtered out above leave the flags alone, even at
  // column 0.
  if (col_of(t) == 0) {
    reported_here = false;
    previous_failed = false;
    return;
  }
  // One report covers a run of off-margin lines, and none is made after a failed declaration,
  // whose remaining lines would otherwise each look like a stray one.
  if (st.margin_rule && opens_line(st) && !reported_here && !previous_failed) {
    reported_here = true;
    report(st, "E0020", "decl_off_margin", t.span, {{"col", dec(col_of(t))}});
  }
}

void refuse_misaligned_decl(ParserState& st, const Token& tok) {
  // In a block at column 0 the margin is the expected place, so the token's own column says
  // enough; for an inner block the message also carries the column it should have matched.
  if (st.block_col == 0)
    report(st, "E0020", "decl_off_margin", tok.span, {{"col", dec(col_of(tok))}});
  else
    report(st, "E0020", "decl_misaligned", tok.span,
           {{"col", dec(col_of(tok))}, {"base", dec(st.block_col)}});
}

// ---------------------------------------------------------------------------------------
// Helpers of the grammar files

Span span_to_prev(const ParserState& st, const Span& start) {
  // The token before the cursor is taken as it is, so after `skip_newlines` the span can reach
  // over a line break.
  const Token* p = prev_token(st);
  return p ? Span::merge(start, p->span) : start;
}

}  // namespace zorv::Parser
