// The machinery every grammar rule shares: the mutable state of one parse, the token cursor
// with its movable fence, speculation that rolls everything back (diagnostics included), the
// nesting guards, the per-item step of declaration blocks, and the shared reporting
// operations (expecting a token, incomplete constructs, got slots, recovery placeholders,
// literal conversion). Grammar rules are declared in parser/grammar.h.
#pragma once

#include <functional>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "errors/diagnostic.h"
#include "lexer/token.h"
#include "parser/parse_options.h"
#include "support/guard.h"
#include "parser/splice_list.h"
#include "parser/token_store.h"
#include "support/result.h"
#include "surface/big_int.h"
#include "surface/surface.h"

namespace zorv {

// A (span, word) record: keyword hints and modifier words.
using Span_word = std::pair<Span, std::string>;

// The mutable record of one parse, shared by all grammar rules. The lists only grow (newest
// first) except through speculation, which puts back the very cells it saved: they are
// persistent lists, so a snapshot is one pointer per list and is exact even when a rule
// later rewrites the newest diagnostic.
struct ParserState {
  static constexpr int max_col = std::numeric_limits<int>::max();

  // The whole input; only reads_with_keyword swaps one briefly. A program parse releases
  // the chunks of the segments it has finished (release_read_tokens).
  Parser::Token_store tokens;
  int pos = 0;                // index of the next token
  Splice_list<Diagnostic> diags;  // newest first
  ParseOptions options;
  int stmt_col = max_col;     // column of the innermost statement block
  bool in_guard = false;      // `=` ends a chain, `_` is reported as a wildcard in a guard
  bool in_range_bound = false;  // an application halts before a touching `[`
  Splice_list<Surface::TeachingMark> marks;  // newest first
  int fence = 0;              // every index at or after it reads as an Eof
  bool margin_rule = true;    // declarations must start at column 0
  Splice_list<Surface::SpecItem> specs;  // newest first
  int local_depth = 0;        // nesting of where bodies, let blocks and block definitions
  int bracket_depth = 0;      // nesting of brackets entered through in_brackets
  int rule_depth = 0;         // recursive rules open at once (Nesting_guard)
  int block_col = 0;          // column where the declarations of the current block start
  Splice_list<Span_word> keyword_hints;   // newest first
  Splice_list<Span_word> modifier_words;  // newest first

  // The Eof read at or past each fence value met, built on demand. References handed out by
  // peek stay valid for the state's whole life.
  mutable std::map<int, Token> fence_eofs;
  // The entry of fence_eofs for the fence value last asked about, so that peeking past the
  // fence skips the map. It is keyed on the value, so it stays exact however the fence moves
  // (speculation, Restore, plain assignment). A copied or moved state starts without it: the
  // pointer would name the other state's map.
  struct Fence_eof_cache {
    int fence = -1;
    const Token* eof = nullptr;
    Fence_eof_cache() = default;
    Fence_eof_cache(const Fence_eof_cache&) {}
    Fence_eof_cache& operator=(const Fence_eof_cache&) {
      fence = -1;
      eof = nullptr;
      return *this;
    }
  };
  mutable Fence_eof_cache fence_eof_cache;
  // How many keyword trials (reads_with_keyword) are running. Inside one, the then/else
  // repairs of nested ifs are skipped: their only effect (hints, the wording of a report)
  // is rolled back with the trial, and nested trials would cost exponential time. (The
  // per-parse memo stays out of the way while a token is replaced, so nothing read inside
  // a trial is replayed outside it.)
  int keyword_trial_depth = 0;
  // For each token index, the first index at or after it holding a `;` or `}` at the same
  // brace depth: where an item started there ends when the fence is farther (sibling_bound
  // reads it instead of rescanning, so nested blocks cost no more than their length).
  Parser::Chunked_list<int> item_ends;
  // The indices of the names that are near-misspellings of `else`, found on first use (the
  // misspelt-else hint looks its then-branch up here rather than scanning it).
  mutable std::optional<std::vector<int>> else_typos;
};

namespace Parser {

struct Token_marks;  // token_marks.h

// ---------------------------------------------------------------------------------------
// Cursor

// The item_ends table of a token list, or of its marks (token_marks.h).
std::vector<int> item_ends_of(const std::vector<Token>& tokens);
std::vector<int> item_ends_of(const Token_marks& marks);
// `chunked`: the tokens are held in chunks that release_read_tokens can free (worth the
// moves only when the parse has several segments to move past); else as one list. A list
// the caller keeps is copied into the state's chunks directly.
ParserState make_state(std::vector<Token>&& tokens, ParseOptions options = {}, bool margin_rule = true,
                       bool chunked = false);
ParserState make_state(const std::vector<Token>& tokens, ParseOptions options = {}, bool margin_rule = true,
                       bool chunked = false);
// The same with the list's item_ends table already made.
ParserState make_state(std::vector<Token>&& tokens, std::vector<int> item_ends, ParseOptions options, bool margin_rule,
                       bool chunked);
// A state that reads the caller's list in place instead of a copy (a keyword trial writes one
// token of it and puts it back): the list must outlive the state. What a program parse of a
// list its caller keeps uses, since that state ends with the parse.
ParserState make_state_reading(const std::vector<Token>& tokens, std::vector<int> item_ends, ParseOptions options,
                               bool margin_rule);
// Gives back the tokens no read can reach once the parse has moved on to index `from` (a
// segment start): backward reads from there skip Newlines to the last code token, then
// walk along its line at most. The fence Eofs met so far go too (they are rebuilt on
// demand).
void release_read_tokens(ParserState& st, int from);

// The fence Eof looked up (and built when first met) in fence_eofs; fence_eof's slow path.
const Token& fence_eof_lookup(const ParserState& st);

// A zero-width Eof at the stop of the last non-Newline token before the fence (Span::none
// when there is none, or when the fence is 0 or past the array).
inline const Token& fence_eof(const ParserState& st) {
  if (st.fence_eof_cache.fence == st.fence) return *st.fence_eof_cache.eof;
  return fence_eof_lookup(st);
}
// fence_eof out of line: the rare branch of peek_at, kept out of the rules that inline it.
[[gnu::noinline]] const Token& fence_eof_cold(const ParserState& st);
// The token at index k, or the fence Eof when k >= `fence`. Always inline: it is the
// parser's hottest call, and a call would cost more than its two tests.
[[gnu::always_inline]] inline const Token& peek_at(const ParserState& st, int k) {
  if (k >= 0 && k < st.fence && static_cast<size_t>(k) < st.tokens.size()) [[likely]]
    return st.tokens[static_cast<size_t>(k)];
  return fence_eof_cold(st);
}
// The token at `pos`, or the fence Eof when `pos` >= `fence`.
[[gnu::always_inline]] inline const Token& peek(const ParserState& st) { return peek_at(st, st.pos); }
// The nearest token at or before index k that is not a Newline; nullptr when none.
const Token* last_code(const ParserState& st, int k);
// The token before `pos`, nullptr at position 0.
const Token* prev_token(const ParserState& st);
// The token before position k, nullptr at position 0 or past the tokens.
const Token* token_before(const ParserState& st, int k);

// Always inline, as peek: the rules step over line breaks before nearly every token.
[[gnu::always_inline]] inline void advance(ParserState& st) {
  if (st.pos < st.fence) ++st.pos;
}
[[gnu::always_inline]] inline void skip_newlines(ParserState& st) {
  while (st.pos < st.fence && static_cast<size_t>(st.pos) < st.tokens.size() &&
         std::holds_alternative<TokenKind::Newline>(st.tokens[static_cast<size_t>(st.pos)].kind.v))
    ++st.pos;
}

// The stop byte offset of a equals the start byte offset of b.
bool adjacent(const Token& a, const Token& b);
// At least two characters and the first is ":".
bool is_ctor_op_string(std::string_view text);
// The operator text when the kind is an `Op` that is a constructor operator.
std::optional<std::string> ctor_op_name(const TokenKind& kind);

bool opens_line(const ParserState& st);
bool at_line_boundary(const ParserState& st);
bool at_item_boundary(const ParserState& st, const Token& tok);
bool at_construct_gap(const ParserState& st);
bool is_atom_start(const Token& tok);

// Token-kind tests used everywhere (inline: every rule asks them at every token).
namespace token_test_detail {
// The token is of kind K with exactly this text.
template <typename K>
inline bool kind_with_text(const Token& t, std::string_view text) {
  const auto* k = std::get_if<K>(&t.kind.v);
  return k && k->text == text;
}
}  // namespace token_test_detail
inline bool is_newline(const Token& t) { return std::holds_alternative<TokenKind::Newline>(t.kind.v); }
inline bool is_eof(const Token& t) { return std::holds_alternative<TokenKind::Eof>(t.kind.v); }
inline bool is_kw(const Token& t, std::string_view text) {
  return token_test_detail::kind_with_text<TokenKind::Kw>(t, text);
}
inline bool is_sym(const Token& t, std::string_view text) {
  return token_test_detail::kind_with_text<TokenKind::Sym>(t, text);
}
inline bool is_delim(const Token& t, std::string_view text) {
  return token_test_detail::kind_with_text<TokenKind::Delim>(t, text);
}
inline bool is_op(const Token& t, std::string_view text) {
  return token_test_detail::kind_with_text<TokenKind::Op>(t, text);
}
inline bool is_ident(const Token& t) { return std::holds_alternative<TokenKind::Ident>(t.kind.v); }
inline bool is_upper(const Token& t) { return std::holds_alternative<TokenKind::Upper>(t.kind.v); }
// `SpecKw` of a section descriptor (not a contextual word).
bool is_spec_section_kw(const Token& t);
// The text of an Ident / Upper / Op / Kw / Sym / Delim token; "" for the other kinds.
Token_text text_of(const Token& t);
inline int col_of(const Token& t) { return t.span.start.col; }

// ---------------------------------------------------------------------------------------
// Windows and nesting

// Where the item that starts at `pos` ends.
int sibling_bound(const ParserState& st);
int block_col_after_brace(const ParserState& st);

template <typename F>
auto with_block_col(ParserState& st, int col, F&& f) -> decltype(f()) {
  Restore<int> guard(st.block_col, col);
  return f();
}

template <typename F>
auto in_brackets(ParserState& st, F&& f) -> decltype(f()) {
  Restore<int> guard(st.bracket_depth, st.bracket_depth + 1);
  return f();
}

// One item of a declaration block. `parse_item` parses one item and says whether it gave a
// result; it is called once, then again for every misaligned further item (reported once).
void inner_step_core(ParserState& st, const std::function<bool()>& parse_item);

// The same over an item parser returning an optional result: the results in order (more than
// one when misaligned further items followed the first).
template <typename F>
auto inner_step(ParserState& st, F&& f)
    -> std::vector<typename decltype(f())::value_type> {
  std::vector<typename decltype(f())::value_type> out;
  inner_step_core(st, [&] {
    auto r = f();
    if (!r) return false;
    out.push_back(std::move(*r));
    return true;
  });
  return out;
}

// ---------------------------------------------------------------------------------------
// Speculation

// Every field but `tokens`, `options` and `margin_rule`.
struct Snapshot {
  int pos;
  Splice_list<Diagnostic> diags;
  int stmt_col;
  bool in_guard;
  bool in_range_bound;
  Splice_list<Surface::TeachingMark> marks;
  int fence;
  Splice_list<Surface::SpecItem> specs;
  int local_depth;
  int bracket_depth;
  int block_col;
  Splice_list<Span_word> keyword_hints;
  Splice_list<Span_word> modifier_words;

  static Snapshot take(const ParserState& st);
  void restore(ParserState& st) const;
};

// Puts the snapshot back when it dies, also when a rule raises.
class Speculation_guard {
 public:
  explicit Speculation_guard(ParserState& st) : st_(st), snap_(Snapshot::take(st)) {}
  ~Speculation_guard() { snap_.restore(st_); }
  Speculation_guard(const Speculation_guard&) = delete;
  Speculation_guard& operator=(const Speculation_guard&) = delete;
  const Snapshot& snapshot() const { return snap_; }

 private:
  ParserState& st_;
  Snapshot snap_;
};

// f's result, with every effect on the state undone. f receives the diagnostics list of the
// snapshot, so it can tell whether it reported anything (Splice_list::same).
template <typename F>
auto speculate(ParserState& st, F&& f) -> decltype(f(std::declval<const Splice_list<Diagnostic>&>())) {
  Speculation_guard guard(st);
  return f(guard.snapshot().diags);
}

// Inside one speculation, reads with token k replaced by a `Kw` kw token with its span.
template <typename F>
auto reads_with_keyword(ParserState& st, int k, std::string_view kw, F&& f)
    -> decltype(f(std::declval<const Splice_list<Diagnostic>&>())) {
  return speculate(st, [&](const Splice_list<Diagnostic>& snap) {
    Token replaced = st.tokens.at(static_cast<size_t>(k));
    ++st.keyword_trial_depth;
    ScopeExit put_back([&] {
      st.tokens[static_cast<size_t>(k)] = replaced;
      --st.keyword_trial_depth;
    });
    st.tokens[static_cast<size_t>(k)] = Token{TokenKind{TokenKind::Kw{std::string(kw)}}, replaced.span};
    return f(snap);
  });
}

bool reads_as_declaration(ParserState& st);
// The local-definition test of the declaration grammar (a forward reference).
bool reads_as_block_definition(ParserState& st);

// ---------------------------------------------------------------------------------------
// Refusals

void refuse_decl_off_margin(ParserState& st, bool& reported_here, bool& previous_failed);
void refuse_misaligned_decl(ParserState& st, const Token& tok);

// ---------------------------------------------------------------------------------------
// Diagnostics and recovery

void push_diag(ParserState& st, Diagnostic d);
// A keyed error report (severity error) pushed onto `diags`.
void report(ParserState& st, std::string code, std::string key, const Span& span, Slots slots = {});
// `got`, `got_kind`, `got_value`, preceded by `expected` when given.
Slots slots_got(const TokenKind& kind, std::optional<std::string_view> expected = std::nullopt);
// The slots describing a token found, for every report that says what was found: the Eof
// of a lowered fence, or a token the layout made up, reads "the end of the definition"
// (got_kind "eob"); only the real end of the input reads as the end of the file.
Slots slots_found(const ParserState& st, const Token& t, std::optional<std::string_view> expected = std::nullopt);
std::string token_tag(const TokenKind& kind);
std::string token_value(const TokenKind& kind);
std::string pp_kind(const TokenKind& kind);
// The false-friend key of the slots' got_value, else the default.
std::string ff_variant(const Slots& slots, std::string_view default_key);

// Placement of a report about a missing token: prev is the token before the position (may
// be null), got the token found. `st` may be null (no window test then).
std::pair<Span, Slots> missing_token(const ParserState* st, const Token* prev, const Token& got);
Diagnostic note_if_at_eof(const ParserState& st, Diagnostic d);

Result<Token, Diagnostic> expect_kind(ParserState& st, const TokenKind& kind, std::string_view expected);
Result<Token, Diagnostic> expect_kind_ctx(ParserState& st, const TokenKind& kind, std::string_view key);
Result<Token, Diagnostic> expect_arrow(ParserState& st, bool accept_fat, std::string_view key);
// E0021 key at the placement of missing_token (prev, next token), marked at end of input.
Span report_incomplete(ParserState& st, std::string_view key, const Token* prev, Slots slots);

SurfaceExpr recovery_placeholder(const Span& span);
SurfaceType recovery_ty(const Span& span);

// The caller has parsed the first items (at least one); reads `, item` repeatedly, then the
// closer. Returns the items in order and the end span (the closer, or the last item's span).
template <typename T, typename F>
std::pair<std::vector<T>, Span> parse_separated_from(ParserState& st, std::string_view close,
                                                     std::string_view expected, F&& item, std::vector<T> items) {
  for (;;) {
    skip_newlines(st);
    if (!is_delim(peek(st), ",")) break;
    advance(st);
    skip_newlines(st);
    items.push_back(item());
  }
  auto closer = expect_kind(st, TokenKind{TokenKind::Delim{std::string(close)}}, expected);
  Span end = closer.ok() ? closer.value().span : items.back()->span;
  return {std::move(items), end};
}

// The same when the caller has parsed only the first item.
template <typename T, typename F>
std::pair<std::vector<T>, Span> parse_separated(ParserState& st, std::string_view close,
                                                std::string_view expected, F&& item, T first) {
  std::vector<T> items;
  items.push_back(std::move(first));
  return parse_separated_from(st, close, expected, std::forward<F>(item), std::move(items));
}

void refuse_reserved_name(ParserState& st, const Span& span);
bool the_refused(const ParserState& st);
void refuse_let_without_in(ParserState& st, const Token& tok, bool before_expr = false);
void redire_let_before_expr(ParserState& st, const Span& span);

void emit_invalid_number(ParserState& st, const Span& span, std::string_view lexeme);
Big_int int_of_lexeme(ParserState& st, const Span& span, std::string_view lexeme);
double float_of_lexeme(ParserState& st, const Span& span, std::string_view lexeme);

}  // namespace Parser
}  // namespace zorv
